// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioPlayer.h"

#include <QObject>
#include <QString>

#include <memory>

class QTemporaryDir;

// Plays the application's alert sounds (qrc:/murmo/sounds/<name>) through the sound
// server when a local notification fires. The audio layer reads files, so each sound is
// copied out of the resources into a private folder first (once per player). One sound
// at a time: a new one replaces the one playing. Main thread.
class AlertSoundPlayer : public QObject, public AudioPlayer::Delegate {
public:
    explicit AlertSoundPlayer(QObject* parent = nullptr);
    ~AlertSoundPlayer() override;

    // The resource that holds the sound of that name.
    static QString resourcePath(const QString& soundName);

    // False when there is no such sound or it cannot be played (no sound server); the
    // reason is logged.
    bool play(const QString& soundName);
    bool isPlaying() const;

    void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) override;

private:
    QString extract(const QString& soundName);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<AudioPlayer> m_player;
    quint64 m_started = 0; // sounds started so far
};
