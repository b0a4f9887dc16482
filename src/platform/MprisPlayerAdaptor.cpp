// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MprisPlayerAdaptor.h"

#include "platform/RemoteControlEvents.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// Presents the current recording to the desktop as an MPRIS player. State comes in through
// setNowPlaying() and clearNowPlaying(), which return the names of the changed properties and
// leave announcing them to the caller; the getters answer from that state. Playback calls go out
// through the command handler, which must be callable because it is invoked unchecked, and seeks
// through the handlers given to setSeeking(). A command does not alter the playing state here:
// that changes only when the application reports it back.
MprisPlayerAdaptor::MprisPlayerAdaptor(QObject* parent, CommandHandler onCommand)
    : QDBusAbstractAdaptor(parent)
    , m_onCommand(std::move(onCommand))
{
}

// The 9.2e12 limit keeps the product below 9.2e18, just under the signed 64-bit maximum of about
// 9.22e18, so the rounding cannot overflow. A length of 2.5 seconds becomes 2500000.
QStringList MprisPlayerAdaptor::setNowPlaying(const QString& title, double lengthSeconds, bool playing)
{
    Track track;
    track.title = title;
    // A length that is unknown (NaN), endless or negative is left out rather than sent
    // as a nonsense number of microseconds.
    if (std::isfinite(lengthSeconds) && lengthSeconds >= 0 && lengthSeconds < 9.2e12)
        track.lengthMicroseconds = std::llround(lengthSeconds * 1e6);
    return update(std::move(track), playing);
}

QStringList MprisPlayerAdaptor::clearNowPlaying()
{
    return update(std::nullopt, false);
}

QStringList MprisPlayerAdaptor::update(std::optional<Track> track, bool playing)
{
    // Read before the members change, since playbackStatus() depends on both of them.
    const QString statusBefore = playbackStatus();
    QStringList changed;
    // Title and length alone decide whether the track is the same. Going from paused to playing on
    // an unchanged track keeps its number and returns just "PlaybackStatus"; a first track that
    // starts playing returns "PlaybackStatus" and "Metadata".
    const bool sameTrack = track && m_track && track->title == m_track->title
        && track->lengthMicroseconds == m_track->lengthMicroseconds;
    if (track.has_value() != m_track.has_value() || (track && !sameTrack)) {
        // A new track id tells the desktop that this is another recording, not the old
        // one with new details.
        if (track)
            track->number = ++m_lastTrackNumber;
        m_track = std::move(track);
        changed << QStringLiteral("Metadata");
    }
    m_playing = playing && m_track.has_value();
    if (playbackStatus() != statusBefore)
        changed.prepend(QStringLiteral("PlaybackStatus"));
    return changed;
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    if (!m_track)
        return QStringLiteral("Stopped");
    return m_playing ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    QVariantMap map;
    if (!m_track)
        return map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())));
    map.insert(QStringLiteral("xesam:title"), m_track->title);
    if (m_track->lengthMicroseconds)
        map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(*m_track->lengthMicroseconds));
    return map;
}

void MprisPlayerAdaptor::PlayPause()
{
    m_onCommand(RemoteControlEvents::kRemoteControlTogglePlayPause);
}

void MprisPlayerAdaptor::Play()
{
    // The application is sent only a toggle, so a Play during playback must be dropped or it would
    // pause. With no track m_playing is false, and the toggle is still sent.
    if (!m_playing)
        m_onCommand(RemoteControlEvents::kRemoteControlTogglePlayPause);
}

void MprisPlayerAdaptor::Pause()
{
    if (m_playing)
        m_onCommand(RemoteControlEvents::kRemoteControlTogglePlayPause);
}

void MprisPlayerAdaptor::Next()
{
    m_onCommand(RemoteControlEvents::kRemoteControlNextTrack);
}

void MprisPlayerAdaptor::Previous()
{
    m_onCommand(RemoteControlEvents::kRemoteControlPreviousTrack);
}

// MPRIS requires the method, so the call is accepted without effect.
void MprisPlayerAdaptor::Stop() { }

void MprisPlayerAdaptor::setSeeking(PositionSource position, SeekHandler seekTo)
{
    m_position = std::move(position);
    m_seekTo = std::move(seekTo);
}

QString MprisPlayerAdaptor::trackId() const
{
    return m_track ? QStringLiteral("/org/murmo/Murmo/Track/%1").arg(m_track->number) : QString();
}

// Microseconds, held between 0 and the track's length when that is known: 61.5 seconds in a
// 60-second recording gives 60000000.
qlonglong MprisPlayerAdaptor::position() const
{
    if (!m_track || !m_position)
        return 0;
    const double seconds = m_position();
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    const qlonglong microseconds = std::llround(seconds * 1e6);
    return m_track->lengthMicroseconds ? std::min(microseconds, *m_track->lengthMicroseconds) : microseconds;
}

void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    if (!m_track || !m_seekTo)
        return;
    const qlonglong current = position();
    // Saturating: an offset near the ends of the range must not wrap around.
    qlonglong target = 0;
    if (__builtin_add_overflow(current, Offset, &target))
        target = Offset > 0 ? std::numeric_limits<qlonglong>::max() : 0;
    // Seeking back 8 seconds from second 5 gives -3000000, which becomes the start of the track.
    if (target < 0)
        target = 0;
    // Past the end is the next track, as the desktop's controls expect.
    if (m_track->lengthMicroseconds && target > *m_track->lengthMicroseconds) {
        // Only a target beyond the length gets here; one exactly at the end is an ordinary seek.
        Next();
        return;
    }
    seekTo(target);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
{
    // A position for a track no longer current, or outside the track, is ignored.
    if (!m_track || !m_seekTo || TrackId.path() != trackId() || Position < 0)
        return;
    if (m_track->lengthMicroseconds && Position > *m_track->lengthMicroseconds)
        return;
    seekTo(Position);
}

void MprisPlayerAdaptor::seekTo(qlonglong microseconds)
{
    // As with commands: the call is answered first, then the list moves.
    const QPointer<MprisPlayerAdaptor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, microseconds] {
            // Checked again because setSeeking() may have removed the handler while the call was
            // queued.
            if (!self || !self->m_seekTo)
                return;
            self->m_seekTo(double(microseconds) / 1e6);
            // Reports the position read back after the move, not the one requested, so listeners
            // get what the source really says.
            emit self->Seeked(self->position());
        },
        Qt::QueuedConnection);
}

void MprisPlayerAdaptor::OpenUri(const QString&) { }
