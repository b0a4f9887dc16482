// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QtGlobal>

#include <variant>

// A four-character code as the session's properties and categories use them: the first
// character in the high byte.
constexpr quint32 fourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
        | quint32(quint8(code[3]));
}

// The process-wide audio session: which category of audio use is in force (media
// playback or recording), whether the session is active, and the interruption listener.
//
// On this platform an interruption is the sound server asking one of our streams to
// cork (module-role-cork does so when a "phone" stream starts on the same sink) and later
// to uncork. Every stream reports those requests through streamCorkRequested(); the
// session folds them into one interruption: it begins with the first stream that is
// corked and ends when the last corked stream is uncorked again, so a player and a
// recorder corked together give a single begin and a single end.
//
// Everything but streamCorkRequested() belongs to the main thread.
class AudioSession {
public:
    // Called on the main thread with kInterruptionBegan or kInterruptionEnded.
    using InterruptionListener = void (*)(void* clientData, quint32 interruptionState);

    // The audio-category property; its value is one of the categories, 4 bytes.
    static constexpr quint32 kPropertyAudioCategory = fourCharCode("acat");
    static constexpr quint32 kCategoryMediaPlayback = fourCharCode("medi");
    static constexpr quint32 kCategoryRecordAudio = fourCharCode("reca");

    static constexpr quint32 kInterruptionEnded = 0;
    static constexpr quint32 kInterruptionBegan = 1;

    enum class Error {
        AlreadyInitialized, // initialize() was called before; the first listener stays
        UnknownProperty,
        BadPropertySize, // the category is a 4-byte value
        UnknownCategory,
    };
    using Status = Result<std::monostate, Error>;

    // Registers the interruption listener and its client data. Only the first call
    // succeeds; a later one changes nothing and reports AlreadyInitialized.
    static Status initialize(InterruptionListener listener, void* clientData);
    static bool isInitialized();

    // Sets a session property. The only one is kPropertyAudioCategory with a 4-byte
    // category value (a quint32 in host order). Works before initialize() too: nothing
    // here needs the listener.
    static Status setProperty(quint32 propertyId, quint32 dataSize, const void* data);
    static Status setCategory(quint32 category);
    static quint32 category(); // 0 until a category is set

    static Status setActive(bool active);
    static bool isActive();

    // True between the interruption's begin and end.
    static bool isInterrupted();

    // Thread-safe; callable from any thread, notably a PulseAudio mainloop thread. The
    // server asked one of our streams to cork (true: an interruption begins for it) or
    // to uncork (false). Each stream pairs every true with exactly one false, and sends
    // the false also when it goes away while corked. The request is handed to the main
    // thread, which calls the listener when the interruption as a whole begins or ends.
    static void streamCorkRequested(bool cork);

    static const char* errorString(Error error);

private:
    AudioSession() = delete;
    static void handleCorkRequest(bool cork);
};

// The interruption listener that the list screen registers: state kInterruptionBegan
// posts "PhoneInterruptBeginning", kInterruptionEnded posts "PhoneInterruptEnding", both
// without object or user info; any other state posts nothing. Call it on the main thread.
void audioInterruptionListenerCallback(void* clientData, quint32 interruptionState);
