// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The Player interface of Murmo's MPRIS object. The desktop's transport buttons become
// remote-control subtypes handed to `onCommand` (on the thread the adaptor lives on);
// what the media controls show is the now-playing state kept here. The position is read
// from, and seeks go to, the handlers given with setSeeking (seeks, like commands, are
// handed on after the bus call is answered). Stopping and opening URIs are accepted and
// ignored; rate and volume stay at 1.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate CONSTANT)
    Q_PROPERTY(double MaximumRate READ rate CONSTANT)
    Q_PROPERTY(bool CanGoNext READ canControl CONSTANT)
    Q_PROPERTY(bool CanGoPrevious READ canControl CONSTANT)
    Q_PROPERTY(bool CanPlay READ canControl CONSTANT)
    Q_PROPERTY(bool CanPause READ canControl CONSTANT)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl CONSTANT)
public:
    using CommandHandler = std::function<void(int subtype)>;
    // Seconds into the track now playing or paused.
    using PositionSource = std::function<double()>;
    // Moves to a position in seconds; called on the adaptor's thread, after the call.
    using SeekHandler = std::function<void(double seconds)>;

    MprisPlayerAdaptor(QObject* parent, CommandHandler onCommand);

    // Each returns the names of the properties whose value changed, for PropertiesChanged.
    QStringList setNowPlaying(const QString& title, double lengthSeconds, bool playing);
    QStringList clearNowPlaying();

    // Without both, Position reads 0 and seeking is ignored.
    void setSeeking(PositionSource position, SeekHandler seekTo);

    bool isPlaying() const { return m_playing; }

    QString playbackStatus() const;
    QVariantMap metadata() const;
    double rate() const { return 1.0; }
    void setRate(double) { }
    double volume() const { return 1.0; }
    void setVolume(double) { }
    // Microseconds, as MPRIS counts them.
    qlonglong position() const;
    bool canControl() const { return true; }
    bool canSeek() const { return bool(m_seekTo); }
    // The object path the Metadata gives as the track id; empty without a track.
    QString trackId() const;

public slots:
    void PlayPause();
    void Play();
    void Pause();
    void Next();
    void Previous();
    void Stop();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

signals:
    // After a seek asked for through Seek or SetPosition: the new position.
    void Seeked(qlonglong Position);

private:
    struct Track {
        QString title;
        std::optional<qlonglong> lengthMicroseconds;
        quint64 number = 0;
    };

    QStringList update(std::optional<Track> track, bool playing);
    void seekTo(qlonglong microseconds);

    CommandHandler m_onCommand;
    PositionSource m_position;
    SeekHandler m_seekTo;
    std::optional<Track> m_track;
    bool m_playing = false;
    quint64 m_lastTrackNumber = 0;
};
