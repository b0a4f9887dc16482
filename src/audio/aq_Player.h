// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioPlayer.h"

#include <memory>
#include <optional>

class QUrl;

// Plays one recording at a time for the recordings list, from a chosen start position,
// and posts "PlayingStopped" when a recording has played to its end. While the user drags
// the time slider (`seeking`), running off the end keeps the file loaded and playing so
// that the slider can still move the position.
//
// Main thread only.
class aq_Player : public AudioPlayer::Delegate {
public:
    aq_Player();
    ~aq_Player() override;
    aq_Player(const aq_Player&) = delete;
    aq_Player& operator=(const aq_Player&) = delete;

    // Replaces any loaded file with the one at `url` (a local file URL) and plays it from
    // the stored start time, or from the beginning when that lies at or past the end. A
    // file that cannot be played leaves nothing loaded and posts nothing; lastError()
    // then says why.
    void startPlaying(const QUrl& url);
    // Halts playback; the file stays loaded and the stored start time is kept.
    void stop();
    void pause();
    // Continues the loaded file; when its stream is gone, lastError() says so.
    void resume();
    bool playing() const;
    // Why the last startPlaying() or resume() could not play; nullopt when it played.
    std::optional<AudioPlayer::Error> lastError() const { return m_lastError; }
    double currentPlayTime() const;
    // Stores the start time for the next startPlaying() and, when a file is loaded and
    // the time lies before its end, moves the position there.
    void setPlayTime(double seconds);

    bool seeking() const { return m_seeking; }
    void setSeeking(bool seeking) { m_seeking = seeking; }

    void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) override;

    // The loaded file's player, or null; for the transport's duration and for tests.
    AudioPlayer* player() const { return m_player.get(); }

private:
    std::unique_ptr<AudioPlayer> m_player;
    std::optional<AudioPlayer::Error> m_lastError;
    double m_startTime = 0.0;
    bool m_seeking = false;
};
