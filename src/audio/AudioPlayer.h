// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// Plays one audio file through the sound server: libsndfile reads the file, a PulseAudio
// playback stream (role "music", on its own mainloop thread) plays it.
//
// The position is what the listener hears: it comes from the stream's timing (the
// server's read position less the output latency), not from what has been handed to the
// server, so it stays true through pauses, seeks and buffering.
//
// When the server asks the stream to cork (role-based corking while a phone call plays)
// the player pauses and tells the AudioSession; the uncork request is passed on the same
// way, and resuming is left to whoever reacts to the interruption.
//
// All methods belong to the main thread; the delegate is called there too.
class AudioPlayer : public QObject {
public:
    enum class Error {
        FileNotFound,
        FileNotReadable,
        NotAudio, // libsndfile does not recognise the file
        UnsupportedFormat, // a rate or channel count the server cannot take
        NoAudioServer, // nothing answers at the server address
        ServerTimeout, // the server did not complete the connection in time
        StreamFailed, // the server refused the playback stream
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // The last sample has been played (successfully), or playback broke off because
        // the server went away (not successfully). The player is stopped either way.
        virtual void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) = 0;
    };

    static constexpr std::chrono::milliseconds kDefaultConnectTimeout { 5000 };

    // Opens `path` and connects a paused playback stream for it. Fails without waiting
    // longer than `connectTimeout` for the server.
    static Result<std::unique_ptr<AudioPlayer>, Error> create(
        const QString& path, std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout);
    ~AudioPlayer() override;

    // Borrowed; the delegate must outlive the player or be reset first.
    void setDelegate(Delegate* delegate) { m_delegate = delegate; }
    Delegate* delegate() const { return m_delegate; }

    double duration() const; // seconds
    double currentTime() const; // seconds, the position being heard
    // Moves the position (clamped to the file); playback, if running, goes on from there.
    void setCurrentTime(double seconds);

    // Starts or continues playback from the current position; false when the stream is
    // gone (the server went away).
    bool play();
    void pause();
    // Halts playback; the file stays loaded and the position stays where it is.
    void stop();
    bool isPlaying() const;

    static const char* errorString(Error error);

private:
    struct Engine;
    explicit AudioPlayer(std::unique_ptr<Engine> engine);
    void deliverFinished(bool successfully);

    std::unique_ptr<Engine> m_engine;
    Delegate* m_delegate = nullptr;
};
