// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/aq_Player.h"

#include "audio/Logging.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include <QUrl>

aq_Player::aq_Player() = default;

aq_Player::~aq_Player() = default;

// Replaces any current player. On failure no player remains and m_lastError holds the reason; on
// success m_lastError is empty.
void aq_Player::startPlaying(const QUrl& url)
{
    m_player.reset();
    m_lastError.reset();
    // A local file is passed as a plain path, any other URL as its full text.
    auto created = AudioPlayer::create(url.isLocalFile() ? url.toLocalFile() : url.toString());
    if (!created) {
        qCWarning(lcAudio) << "cannot play" << url.toDisplayString() << "-"
                           << AudioPlayer::errorString(created.error());
        m_lastError = created.error();
        return;
    }
    m_player = std::move(created).value();
    m_player->setDelegate(this);
    // A start time at or past the end is skipped: with a duration of 10, a start of 12 leaves the
    // new player's position untouched.
    if (m_startTime < m_player->duration())
        m_player->setCurrentTime(m_startTime);
    if (!m_player->play()) {
        qCWarning(lcAudio) << "cannot play" << url.toDisplayString() << "- the playback stream is gone";
        m_lastError = AudioPlayer::Error::StreamFailed;
        m_player.reset();
    }
}

void aq_Player::stop()
{
    if (m_player)
        m_player->stop();
}

void aq_Player::pause()
{
    if (m_player)
        m_player->pause();
}

void aq_Player::resume()
{
    m_lastError.reset();
    // Unlike in startPlaying(), a failure here keeps the player, so currentPlayTime() still asks
    // it for the position.
    if (m_player && !m_player->play()) {
        qCWarning(lcAudio) << "cannot resume playback: the playback stream is gone";
        m_lastError = AudioPlayer::Error::StreamFailed;
    }
}

bool aq_Player::playing() const
{
    return m_player && m_player->isPlaying();
}

double aq_Player::currentPlayTime() const
{
    return m_player ? m_player->currentTime() : 0.0;
}

void aq_Player::setPlayTime(double seconds)
{
    // Stored even without a player or when past the end, so the next startPlaying() can apply it
    // to its own file.
    m_startTime = seconds;
    if (m_player && seconds < m_player->duration())
        m_player->setCurrentTime(seconds);
}

void aq_Player::audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully)
{
    Q_UNUSED(successfully);
    // Ignores a finish reported by a player that is no longer the current one, which would
    // otherwise end the newer playback.
    if (player != m_player.get())
        return;
    if (m_seeking) {
        // The user still holds the slider: keep the file so that the position can move.
        if (!m_player->play())
            qCWarning(lcAudio) << "cannot go on playing while seeking: the playback stream is gone";
        return;
    }
    NotificationCenter::defaultCenter().postNotification(EventNames::PlayingStopped);
    m_player.reset();
    // After a natural finish the next playback starts at the beginning; stop() leaves the stored
    // start time alone.
    m_startTime = 0.0;
}
