// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioSession.h"

#include "audio/Logging.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstring>

namespace {

// Main-thread state; streamCorkRequested() is the one entry from other threads and it
// only posts to the main thread.
struct SessionState {
    bool initialized = false;
    AudioSession::InterruptionListener listener = nullptr;
    // Handed back unchanged as the first argument of each listener call.
    void* clientData = nullptr;
    quint32 category = 0;
    bool active = false;
    // Streams corked at the moment; an interruption lasts while this is above zero. It needs no
    // atomic, since it is changed only in handleCorkRequest(), which runs on the main thread.
    int corkedStreams = 0;
};

// The state is built on the first call, so use from another file's static initialisers does not
// depend on initialisation order.
SessionState& state()
{
    static SessionState s;
    return s;
}

// Reads the code from the high byte down, undoing fourCharCode(): the value made from "medi" is
// logged as "medi".
QString categoryText(quint32 code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(char((code >> shift) & 0xff));
    return text;
}

} // namespace

AudioSession::Status AudioSession::initialize(InterruptionListener listener, void* clientData)
{
    auto& s = state();
    if (s.initialized) {
        qCDebug(lcAudio) << "audio session already initialised; keeping the first listener";
        return Status::failure(Error::AlreadyInitialized);
    }
    // A separate flag records the registration, so a null listener also counts as the first one
    // and later calls are refused.
    s.initialized = true;
    s.listener = listener;
    s.clientData = clientData;
    return std::monostate {};
}

bool AudioSession::isInitialized()
{
    return state().initialized;
}

AudioSession::Status AudioSession::setProperty(quint32 propertyId, quint32 dataSize, const void* data)
{
    if (propertyId != kPropertyAudioCategory)
        return Status::failure(Error::UnknownProperty);
    // Checked before the copy below, which reads exactly four bytes from data.
    if (dataSize != sizeof(quint32) || !data)
        return Status::failure(Error::BadPropertySize);
    quint32 value;
    // Copied bytewise because data carries no promise of quint32 alignment.
    std::memcpy(&value, data, sizeof value);
    // A rejected value returns before the state is touched, so the previous category stays in
    // force.
    if (value != kCategoryMediaPlayback && value != kCategoryRecordAudio)
        return Status::failure(Error::UnknownCategory);
    if (state().category != value)
        qCDebug(lcAudio) << "audio session category" << categoryText(value);
    state().category = value;
    return std::monostate {};
}

AudioSession::Status AudioSession::setCategory(quint32 category)
{
    return setProperty(kPropertyAudioCategory, sizeof category, &category);
}

quint32 AudioSession::category()
{
    return state().category;
}

AudioSession::Status AudioSession::setActive(bool active)
{
    if (state().active != active)
        qCDebug(lcAudio) << "audio session" << (active ? "active" : "inactive");
    state().active = active;
    return std::monostate {};
}

bool AudioSession::isActive()
{
    return state().active;
}

// Follows the requests the main thread has already handled; one that is still queued does not show
// here yet.
bool AudioSession::isInterrupted()
{
    return state().corkedStreams > 0;
}

void AudioSession::streamCorkRequested(bool cork)
{
    // The application object is also the context of the queued call below: the lambda runs on that
    // object's thread and is dropped if the object is destroyed first.
    auto* app = QCoreApplication::instance();
    if (!app) {
        // Without an application there is no main loop to deliver to (a command-line
        // tool playing a file); the request has nobody to inform.
        return;
    }
    // Always queued, also from the main thread: the stream's owner may be in the middle
    // of a call, and the listener's observers expect a clean stack.
    QMetaObject::invokeMethod(
        app, [cork] { handleCorkRequest(cork); }, Qt::QueuedConnection);
}

// Counts corked streams and calls the listener only when the count leaves or reaches zero. With a
// player and a recorder, cork requests take it to 1 (begin) and 2 (silent), and uncork requests to
// 1 (silent) and 0 (end).
void AudioSession::handleCorkRequest(bool cork)
{
    auto& s = state();
    if (cork) {
        // The count changes before the listener is called, so isInterrupted() already returns true
        // inside it.
        if (++s.corkedStreams != 1)
            return;
        qCInfo(lcAudio) << "audio interruption begins";
        if (s.listener)
            s.listener(s.clientData, kInterruptionBegan);
        return;
    }
    // Keeps the count from going negative. At -1, the next cork request would only bring it back
    // to 0 and its interruption would never be announced.
    if (s.corkedStreams == 0) {
        qCWarning(lcAudio) << "uncork request without a corked stream; ignored";
        return;
    }
    if (--s.corkedStreams != 0)
        return;
    qCInfo(lcAudio) << "audio interruption ends";
    if (s.listener)
        s.listener(s.clientData, kInterruptionEnded);
}

const char* AudioSession::errorString(Error error)
{
    switch (error) {
    case Error::AlreadyInitialized:
        return "the audio session is already initialised";
    case Error::UnknownProperty:
        return "unknown audio session property";
    case Error::BadPropertySize:
        return "the audio category is a 4-byte value";
    case Error::UnknownCategory:
        return "unknown audio category";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new enumerator has no text.
    return "unknown error";
}

void audioInterruptionListenerCallback(void* clientData, quint32 interruptionState)
{
    // The client data is never read, so registering this listener with null is fine.
    Q_UNUSED(clientData);
    auto& center = NotificationCenter::defaultCenter();
    switch (interruptionState) {
    case AudioSession::kInterruptionBegan:
        center.postNotification(EventNames::PhoneInterruptBeginning);
        break;
    case AudioSession::kInterruptionEnded:
        center.postNotification(EventNames::PhoneInterruptEnding);
        break;
    default:
        break;
    }
}
