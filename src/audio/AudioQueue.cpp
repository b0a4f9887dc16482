// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioQueue.h"

#include "audio/AudioSession.h"
#include "audio/Logging.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using QueueResult = Result<std::unique_ptr<AudioQueue>, AudioQueueError>;

// Fragments of this length keep the level meter current and bound what is still on
// its way from the server when capture pauses.
constexpr pa_usec_t kFragmentUsec = 20'000;
// The meter publishes one level per window of this length. At 48,000 Hz it is 2,400 frames, two
// and a half of the 20 ms fragments, so a window can span several reads.
constexpr quint32 kMeterWindowMs = 50;

AudioQueueError queueError(AudioQueueError::Code code, const QString& message)
{
    return { code, message };
}

// Turns a linear level from 0 to 1 into decibels, so half of full scale gives about -6.02. The
// result stays between the silence floor and 0.
float decibels(double fractionOfFullScale)
{
    // The negated test catches NaN as well as zero and negative values; none of them may reach the
    // logarithm.
    if (!(fractionOfFullScale > 0))
        return kAudioQueueSilenceDecibels;
    const double db = 20.0 * std::log10(fractionOfFullScale);
    return float(std::clamp(db, double(kAudioQueueSilenceDecibels), 0.0));
}

// Rejects any layout the rest of the queue could not handle: meter() reads two bytes per sample,
// and consume() and the silence filler count in whole frames. Stereo must therefore have 4 bytes
// per frame and 4 per packet. Either byte order passes, since connect() and meter() both look at
// the big-endian flag.
bool isSupportedFormat(const AudioStreamBasicDescription& f)
{
    constexpr quint32 pcm = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
    // The floor comparison refuses fractional rates such as 44,100.5, because connect() passes the
    // rate to the server as an integer.
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & pcm) == pcm && f.mBitsPerChannel == 16
        && f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= quint32(AudioQueue::kMaxChannels)
        && f.mFramesPerPacket == 1 && f.mBytesPerFrame == 2 * f.mChannelsPerFrame
        && f.mBytesPerPacket == f.mBytesPerFrame && f.mSampleRate >= 1 && f.mSampleRate <= PA_RATE_MAX
        && f.mSampleRate == std::floor(f.mSampleRate);
}

} // namespace

// Where the answer to one stream request lands. It lives on the stack of the method that waits, so
// the request must be finished or cancelled before that method returns; waitFor() sees to this.
struct AudioQueue::OperationResult {
    pa_threaded_mainloop* mainloop;
    bool finished = false;
    bool success = false;

    // Runs on the mainloop thread and wakes the waiter. The fields are written before the signal,
    // so the waiter's condition already holds when it looks again.
    static void done(pa_stream*, int success, void* data)
    {
        auto* result = static_cast<OperationResult*>(data);
        result->finished = true;
        result->success = success != 0;
        pa_threaded_mainloop_signal(result->mainloop, 0);
    }
};

// The threaded mainloop's lock, taken only when the caller is not the mainloop's own
// thread: call-backs run with the lock already held, and it is not recursive.
class AudioQueue::Lock {
public:
    // A null mainloop makes the lock do nothing. That is the state after teardown(), and it lets
    // methods called later reach their disposed check instead of locking a freed mainloop.
    explicit Lock(pa_threaded_mainloop* mainloop)
        : m_mainloop(mainloop)
        , m_owned(mainloop && !pa_threaded_mainloop_in_thread(mainloop))
    {
        if (m_owned)
            pa_threaded_mainloop_lock(m_mainloop);
    }
    ~Lock()
    {
        if (m_owned)
            pa_threaded_mainloop_unlock(m_mainloop);
    }
    // A copy would unlock the mainloop a second time.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* m_mainloop;
    bool m_owned;
};

AudioQueue::AudioQueue(
    const AudioStreamBasicDescription& format, InputCallback callback, void* userData, const Timeouts& timeouts)
    : m_format(format)
    , m_callback(callback)
    , m_userData(userData)
    , m_timeouts(timeouts)
{
    // Until the first meter window is complete, readers get silence rather than an undefined
    // level.
    for (auto& level : m_averageDb)
        level.store(kAudioQueueSilenceDecibels);
    for (auto& level : m_peakDb)
        level.store(kAudioQueueSilenceDecibels);
    // At 8,000 Hz a window has 400 frames; at 4,000 Hz it would have 200 and is raised to 256, so
    // that very low rates still average over a useful number of samples.
    m_meterWindowFrames = std::max<quint32>(256, quint32(format.mSampleRate) * kMeterWindowMs / 1000);
    m_buffers.reserve(kMaxBuffers);
    m_storage.reserve(kMaxBuffers);
}

// A queue that was not disposed is dismantled here without a final flush and without telling the
// listeners. Call dispose() first when the last audio matters.
AudioQueue::~AudioQueue()
{
    if (!m_disposed)
        teardown();
}

QueueResult AudioQueue::newInput(const AudioStreamBasicDescription& format, InputCallback callback, void* userData)
{
    return newInput(format, callback, userData, Timeouts());
}

QueueResult AudioQueue::newInput(
    const AudioStreamBasicDescription& format, InputCallback callback, void* userData, const Timeouts& timeouts)
{
    if (!isSupportedFormat(format) || !callback) {
        const auto error = queueError(
            AudioQueueError::Code::UnsupportedFormat, QStringLiteral("the input queue records 16-bit linear PCM only"));
        qCWarning(lcAudio).noquote() << error.message;
        return QueueResult::failure(error);
    }
    std::unique_ptr<AudioQueue> queue(new AudioQueue(format, callback, userData, timeouts));
    // When connecting fails halfway, the queue goes out of scope here and its destructor releases
    // whatever connect() had already created.
    const Status connected = queue->connect();
    if (!connected) {
        qCWarning(lcAudio).noquote() << "cannot capture audio:" << connected.error().message;
        return QueueResult::failure(connected.error());
    }
    return queue;
}

// Adds the context's latest error text to the message. Call it right after the failing request and
// with the lock held, before another request can change that error.
AudioQueueError AudioQueue::serverError(AudioQueueError::Code code, const char* what) const
{
    const int error = m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN;
    return queueError(code, QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(pa_strerror(error))));
}

// Waits on the mainloop until `done` holds or the time is up. The caller holds the lock exactly
// once; the wait gives it up so that call-backs can run and change what `done` looks at. Any
// signal can end a single wait, so the condition is tested again after each one.
template <typename Done> bool AudioQueue::waitUntil(Done done, std::chrono::milliseconds timeout)
{
    if (done())
        return true;
    struct Timer {
        pa_threaded_mainloop* mainloop;
        bool expired = false;
    } timer { m_mainloop };
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            t->expired = true;
            pa_threaded_mainloop_signal(t->mainloop, 0);
        },
        &timer);
    while (!done() && !timer.expired)
        pa_threaded_mainloop_wait(m_mainloop);
    // The event points at the local timer, so it must be gone before this frame ends.
    api->time_free(event);
    // Asking once more, rather than looking at the timer, counts an answer that arrived together
    // with the timeout as a success.
    return done();
}

// Runs `job` on the mainloop thread and returns when it is done, so that buffer call-backs and
// listeners are called from that one thread. Callers on other threads must hold the lock once.
// Already on the mainloop thread, the job runs directly, since waiting there for itself would
// hang.
template <typename F> void AudioQueue::runOnQueueThread(F&& job)
{
    if (!m_mainloop)
        return;
    if (pa_threaded_mainloop_in_thread(m_mainloop)) {
        job();
        return;
    }
    struct Pending {
        std::remove_reference_t<F>* job;
        pa_threaded_mainloop* mainloop;
        bool done = false;
    } pending { &job, m_mainloop };
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(m_mainloop),
        [](pa_mainloop_api*, void* data) {
            auto* p = static_cast<Pending*>(data);
            (*p->job)();
            p->done = true;
            pa_threaded_mainloop_signal(p->mainloop, 0);
        },
        &pending);
    // There is no timeout: the job and its flag are on this stack, so leaving early would hand the
    // mainloop dangling pointers.
    while (!pending.done)
        pa_threaded_mainloop_wait(m_mainloop);
}

// Waits for a server request and turns its outcome into a status. It takes over the caller's
// reference to the operation and releases it on every path. Three outcomes are kept apart:
// answered, timed out, and cut short because the stream failed in the meantime.
AudioQueue::Status AudioQueue::waitFor(pa_operation* operation, OperationResult& result, const char* what)
{
    // The library gives no operation when the request could not even be sent.
    if (!operation)
        return Status::failure(serverError(AudioQueueError::Code::StreamFailed, what));
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* mainloop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
        },
        m_mainloop);
    // A stream that fails meanwhile (the liveness check found the server stopped) ends
    // the wait at once: that server answers nothing more.
    const bool settled = waitUntil(
        [&] { return result.finished || pa_operation_get_state(operation) != PA_OPERATION_RUNNING || m_failed.load(); },
        m_timeouts.server);
    // This is asked separately from `settled`, which is also true when the wait ended through
    // m_failed without any answer.
    const bool answered = result.finished || pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
    // After cancelling, the library no longer calls OperationResult::done, which would otherwise
    // write into a result that has left the stack.
    if (!answered)
        pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    if (!answered) {
        // A plain timeout condemns the whole queue, not just this request. If the stream had
        // failed already, fail() has run and the reason is stored.
        if (!settled) {
            const AudioQueueError stopped = queueError(AudioQueueError::Code::ServerStopped,
                QStringLiteral("%1: the sound server stopped answering").arg(QLatin1String(what)));
            runOnQueueThread([&] { fail(stopped); });
        }
        // The stored reason wins over the general text, so a request interrupted by a lost
        // microphone reports SourceLost.
        return Status::failure(m_failure.value_or(queueError(AudioQueueError::Code::ServerStopped,
            QStringLiteral("%1: the sound server stopped answering").arg(QLatin1String(what)))));
    }
    // An operation can also end without its call-back having run, for instance when the stream
    // goes down; that counts as a failure too.
    if (!result.finished || !result.success)
        return Status::failure(serverError(AudioQueueError::Code::StreamFailed, what));
    return std::monostate {};
}

// Builds everything in order of dependence: mainloop thread, context, then a corked record stream.
// It returns early on failure and leaves the clean-up to teardown(), which copes with any of these
// still being null.
AudioQueue::Status AudioQueue::connect()
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        return Status::failure(queueError(AudioQueueError::Code::StreamFailed, QStringLiteral("no audio thread")));
    pa_threaded_mainloop_set_name(m_mainloop, "murmo-capture");
    // Without a running thread there is nothing to lock or stop, so the mainloop is freed here and
    // set to null, which makes teardown() return at once.
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        return Status::failure(queueError(AudioQueueError::Code::StreamFailed, QStringLiteral("no audio thread")));
    }

    // From here on the thread is live and its objects may be touched only under the lock.
    Lock lock(m_mainloop);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Murmo");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.murmo.Murmo");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "org.murmo.Murmo");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Murmo", props);
    // The context has its own copy of the properties.
    pa_proplist_free(props);
    if (!m_context)
        return Status::failure(queueError(AudioQueueError::Code::NoServer, QStringLiteral("no audio client context")));
    // Must be set before connecting, since this call-back's signal is what wakes the wait below.
    pa_context_set_state_callback(m_context, contextStateChanged, this);
    // Never spawn a server of our own: without one, recording fails and says so.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Status::failure(serverError(AudioQueueError::Code::NoServer, "cannot connect to the audio server"));
    // A context that fails also ends the wait, so a refusal is reported at once. The two checks
    // that follow tell silence (ServerTimeout) from refusal (NoServer).
    const bool settled = waitUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        m_timeouts.server);
    if (!settled)
        return Status::failure(queueError(AudioQueueError::Code::ServerTimeout,
            QStringLiteral("the audio server did not answer within %1 ms").arg(qint64(m_timeouts.server.count()))));
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return Status::failure(serverError(AudioQueueError::Code::NoServer, "cannot connect to the audio server"));

    pa_sample_spec sampleSpec {};
    sampleSpec.format = (m_format.mFormatFlags & kLinearPCMFormatFlagIsBigEndian) ? PA_SAMPLE_S16BE : PA_SAMPLE_S16LE;
    sampleSpec.rate = quint32(m_format.mSampleRate);
    sampleSpec.channels = quint8(m_format.mChannelsPerFrame);
    pa_channel_map map;
    // Extending also yields a map for channel counts that have no standard layout, by filling up
    // with auxiliary channels.
    pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);

    props = pa_proplist_new();
    // A recording, not something to be ducked or corked like music.
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Recording");
    m_stream = pa_stream_new_with_proplist(m_context, "Recording", &sampleSpec, &map, props);
    pa_proplist_free(props);
    if (!m_stream)
        return Status::failure(serverError(AudioQueueError::Code::StreamFailed, "cannot create the capture stream"));
    // The call-backs are in place before the stream connects, so no state change, fragment or move
    // can be missed.
    pa_stream_set_state_callback(m_stream, streamStateChanged, this);
    pa_stream_set_read_callback(m_stream, streamReadable, this);
    pa_stream_set_event_callback(m_stream, streamEvent, this);
    pa_stream_set_moved_callback(m_stream, streamMoved, this);

    // A value of -1 leaves the choice to the server. Only the fragment size is fixed: 20 ms of
    // mono at 48,000 Hz is 960 frames, or 1,920 bytes.
    pa_buffer_attr attributes;
    attributes.maxlength = quint32(-1);
    attributes.tlength = quint32(-1);
    attributes.prebuf = quint32(-1);
    attributes.minreq = quint32(-1);
    attributes.fragsize = quint32(pa_usec_to_bytes(kFragmentUsec, &sampleSpec));
    // Corked until start(); PULSE_SOURCE or the server's default picks the microphone.
    if (pa_stream_connect_record(
            m_stream, nullptr, &attributes, pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY))
        < 0)
        return Status::failure(serverError(AudioQueueError::Code::StreamFailed, "cannot open the capture stream"));
    const bool ready = waitUntil(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        m_timeouts.server);
    if (!ready)
        return Status::failure(queueError(AudioQueueError::Code::ServerTimeout,
            QStringLiteral("the audio server did not open the capture stream in time")));
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        // Having no source at all gets its own code, so callers can tell a missing microphone from
        // other stream failures.
        const bool noSource = pa_context_errno(m_context) == PA_ERR_NOENTITY;
        return Status::failure(
            serverError(noSource ? AudioQueueError::Code::NoSource : AudioQueueError::Code::StreamFailed,
                noSource ? "no microphone to record from" : "the capture stream failed"));
    }
    const char* device = pa_stream_get_device_name(m_stream);
    // PulseAudio refuses a stream for a microphone it does not have; PipeWire's pulse
    // service takes the name as a wish and records from its default instead. A named
    // microphone that is missing is missing on both.
    const QByteArray asked = qgetenv("PULSE_SOURCE");
    // The comparison works because the server reports the name of the source it really attached.
    // With the variable unset or empty, any source is accepted.
    if (!asked.isEmpty() && (!device || asked != device)) {
        qCWarning(lcAudio) << "the microphone" << asked << "is missing; the server offered" << device;
        return Status::failure(
            queueError(AudioQueueError::Code::NoSource, QStringLiteral("no microphone to record from")));
    }
    if (device) {
        // Kept for the messages about a lost microphone, since after a move the stream reports the
        // new device's name.
        m_sourceName = QString::fromUtf8(device);
        qCDebug(lcAudio) << "capturing from" << device << "at" << sampleSpec.rate << "Hz";
    }
    return std::monostate {};
}

// Takes everything down in reverse order of creation. It must not run on the mainloop thread,
// which it stops and joins. A second call finds the mainloop null and does nothing.
void AudioQueue::teardown()
{
    if (!m_mainloop)
        return;
    {
        Lock lock(m_mainloop);
        // Balances a cork request that is still open, or the session would go on counting a stream
        // that no longer exists.
        requestCork(false);
        // The timer and its probe refer to the stream and the mainloop, so they go first.
        disarmLiveness();
        if (m_stream) {
            // Detaching the call-backs first keeps the disconnect below from being reported
            // through streamStateChanged() as a failure.
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_event_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    // The lock was released at the end of the block above, because stopping waits for the thread
    // to end and that thread needs the lock to finish.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
    m_running.store(false);
}

// Tells whether the stream can still take requests; the caller holds the lock. The stored failure
// is looked at before the stream state, so that callers get the original cause rather than a
// general "gone".
AudioQueue::Status AudioQueue::checkAlive() const
{
    if (m_disposed)
        return Status::failure(queueError(AudioQueueError::Code::Disposed, QStringLiteral("the queue is disposed")));
    if (m_failure)
        return Status::failure(*m_failure);
    if (m_failed.load() || !m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return Status::failure(
            queueError(AudioQueueError::Code::StreamFailed, QStringLiteral("the capture stream is gone")));
    return std::monostate {};
}

// Listeners are called on the queue thread. A slot with a null function is free; registering the
// same function twice takes two slots, and it is then called twice.
AudioQueue::Status AudioQueue::addPropertyListener(
    AudioQueueProperty property, PropertyListener listener, void* userData)
{
    Lock lock(m_mainloop);
    switch (property) {
    case AudioQueueProperty::IsRunning:
        break;
    }
    for (auto& slot : m_listeners) {
        if (!slot.function) {
            slot = { listener, userData };
            return std::monostate {};
        }
    }
    return Status::failure(queueError(AudioQueueError::Code::TooManyListeners, QStringLiteral("too many listeners")));
}

AudioQueue::Status AudioQueue::setLevelMeteringEnabled(bool enabled)
{
    if (m_disposed)
        return Status::failure(queueError(AudioQueueError::Code::Disposed, QStringLiteral("the queue is disposed")));
    // Atomic, because consume() reads it on the queue thread while this method takes no lock.
    m_metering.store(enabled);
    return std::monostate {};
}

// Fills at most `channels` entries; entries beyond the recorded channels are left as they were.
// Reading needs no lock, so a meter can poll without holding up capture.
AudioQueue::Status AudioQueue::currentLevelMeterDB(AudioQueueLevelMeterState* levels, quint32 channels) const
{
    if (!m_metering.load())
        return Status::failure(queueError(AudioQueueError::Code::MeteringDisabled, QStringLiteral("metering is off")));
    const quint32 count = std::min(channels, m_format.mChannelsPerFrame);
    for (quint32 c = 0; c < count; ++c)
        levels[c] = { m_averageDb[c].load(std::memory_order_relaxed), m_peakDb[c].load(std::memory_order_relaxed) };
    return std::monostate {};
}

// The queue owns the buffer and its bytes for as long as the queue exists; callers get a borrowed
// pointer. A new buffer takes no audio until it is passed to enqueueBuffer().
Result<AudioQueueBuffer*, AudioQueueError> AudioQueue::allocateBuffer(quint32 byteSize)
{
    using R = Result<AudioQueueBuffer*, AudioQueueError>;
    if (m_disposed)
        return R::failure(queueError(AudioQueueError::Code::Disposed, QStringLiteral("the queue is disposed")));
    // A buffer smaller than one packet would have no usable space in consume(), which would then
    // hand it over empty.
    if (byteSize < m_format.mBytesPerPacket || m_buffers.size() >= size_t(kMaxBuffers))
        return R::failure(queueError(AudioQueueError::Code::InvalidBuffer,
            QStringLiteral("cannot allocate a buffer of %1 bytes").arg(byteSize)));
    Lock lock(m_mainloop);
    auto storage = std::make_unique<quint8[]>(byteSize);
    auto buffer = std::make_unique<AudioQueueBuffer>();
    buffer->mAudioDataBytesCapacity = byteSize;
    buffer->mAudioData = storage.get();
    m_storage.push_back(std::move(storage));
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().get();
}

// Appends a buffer to the ring of those waiting to be filled. The input call-back may call it too,
// which is how a buffer goes round again once its audio has been taken.
AudioQueue::Status AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer)
{
    Lock lock(m_mainloop);
    if (m_disposed)
        return Status::failure(queueError(AudioQueueError::Code::Disposed, QStringLiteral("the queue is disposed")));
    const bool ours = std::any_of(
        m_buffers.begin(), m_buffers.end(), [buffer](const auto& owned) { return owned.get() == buffer; });
    bool queued = false;
    // The ring starts at m_head and wraps, so positions are taken modulo its size. In a ring of 8
    // with the head at 6 and 3 buffers waiting, slots 6, 7 and 0 are searched and the new buffer
    // goes into slot 1.
    for (int i = 0; i < m_enqueuedCount; ++i)
        queued = queued || m_enqueued[(m_head + i) % kMaxBuffers] == buffer;
    // Refusing foreign and repeated buffers also keeps the ring from overflowing, as no more than
    // kMaxBuffers can be allocated.
    if (!ours || queued)
        return Status::failure(queueError(AudioQueueError::Code::InvalidBuffer,
            ours ? QStringLiteral("the buffer is already enqueued")
                 : QStringLiteral("the buffer belongs to another queue")));
    buffer->mAudioDataByteSize = 0;
    m_enqueued[(m_head + m_enqueuedCount) % kMaxBuffers] = buffer;
    ++m_enqueuedCount;
    return std::monostate {};
}

// Asks the server to pause or resume the stream and waits for its answer. The caller holds the
// lock once and has checked that the stream is alive.
AudioQueue::Status AudioQueue::cork(bool corked)
{
    // A call-back occupies the very thread that would have to receive the answer, so waiting there
    // could not end.
    if (pa_threaded_mainloop_in_thread(m_mainloop))
        return Status::failure(
            queueError(AudioQueueError::Code::WrongThread, QStringLiteral("called from a call-back")));
    OperationResult result { m_mainloop };
    return waitFor(pa_stream_cork(m_stream, corked ? 1 : 0, OperationResult::done, &result), result,
        corked ? "cannot pause capture" : "cannot start capture");
}

AudioQueue::Status AudioQueue::start()
{
    Lock lock(m_mainloop);
    if (const Status alive = checkAlive(); !alive)
        return alive;
    // Set before the uncork, because the first fragments can arrive before the answer does and
    // would otherwise be dropped.
    m_accepting = true;
    if (const Status uncorked = cork(false); !uncorked) {
        qCWarning(lcAudio).noquote() << uncorked.error().message;
        return uncorked;
    }
    // After a pause the queue still counts as running, so starting again does not notify the
    // listeners a second time.
    runOnQueueThread([this] {
        if (!m_running.load())
            setRunning(true);
    });
    return std::monostate {};
}

// Leaves m_running and m_accepting as they are: the liveness check goes on during a pause, and
// fragments still arriving are kept.
AudioQueue::Status AudioQueue::pause()
{
    Lock lock(m_mainloop);
    if (const Status alive = checkAlive(); !alive)
        return alive;
    // The server answers the cork after every fragment it sent before it, so once the
    // answer is in, all audio captured up to the pause is here for flush.
    return cork(true);
}

AudioQueue::Status AudioQueue::flush()
{
    Lock lock(m_mainloop);
    if (m_disposed)
        return Status::failure(queueError(AudioQueueError::Code::Disposed, QStringLiteral("the queue is disposed")));
    return flushLocked();
}

// The mainloop lock is recursive, but waiting on it releases one level only: code that
// waits for the queue thread must hold it exactly once, so stop() comes here directly.
AudioQueue::Status AudioQueue::flushLocked()
{
    // A round trip, so fragments already on their way are received first. A stream that
    // is gone sends nothing more: what it sent is all there is.
    OperationResult result { m_mainloop };
    const Status received = checkAlive().ok()
        ? waitFor(pa_stream_update_timing_info(m_stream, OperationResult::done, &result), result, "flush")
        : Status(std::monostate {});
    // Without the round trip some audio may still be on its way; what has arrived is
    // handed over all the same.
    runOnQueueThread([this] {
        readAvailable();
        if (m_enqueuedCount > 0 && m_enqueued[m_head]->mAudioDataByteSize > 0)
            deliverHead();
    });
    // Reports the round trip, so a failure here means the end may be incomplete, not that nothing
    // was delivered.
    return received;
}

// Ends the recording but keeps the stream and the enqueued buffers, so start() can be called
// again. A stream that has already failed skips the cork and still goes through the rest.
AudioQueue::Status AudioQueue::stop(Stopping when)
{
    Lock lock(m_mainloop);
    if (m_disposed)
        return Status::failure(queueError(AudioQueueError::Code::Disposed, QStringLiteral("the queue is disposed")));
    const Status flushed = when == Stopping::AfterQueuedAudio ? flushLocked() : Status(std::monostate {});
    // Cleared after the flush, which needs it set, and before the cork, so audio that arrives
    // while the cork is under way is dropped.
    m_accepting = false;
    const Status corked = checkAlive().ok() ? cork(true) : Status(std::monostate {});
    runOnQueueThread([this] {
        // Audio left in a partly filled buffer must not end up at the beginning of the next
        // recording.
        if (m_enqueuedCount > 0)
            m_enqueued[m_head]->mAudioDataByteSize = 0;
        if (m_running.load())
            setRunning(false);
    });
    // The flush error comes first, since it is the one that tells of possibly missing audio.
    return flushed.ok() ? corked : flushed;
}

// Discards received audio and forgets the enqueued buffers. They stay allocated, but each must be
// enqueued again before it is filled.
AudioQueue::Status AudioQueue::reset()
{
    Lock lock(m_mainloop);
    if (m_disposed)
        return Status::failure(queueError(AudioQueueError::Code::Disposed, QStringLiteral("the queue is disposed")));
    runOnQueueThread([this] {
        // Reading with acceptance switched off empties the stream without filling buffers; the
        // earlier value is then put back, so a running capture goes on.
        const bool accepting = m_accepting;
        m_accepting = false;
        readAvailable(); // received but not delivered: dropped
        m_accepting = accepting;
        for (int i = 0; i < m_enqueuedCount; ++i)
            m_enqueued[(m_head + i) % kMaxBuffers]->mAudioDataByteSize = 0;
        m_head = 0;
        m_enqueuedCount = 0;
    });
    return std::monostate {};
}

// Ends the queue for good. The teardown happens even when stopping fails, and that failure is
// still returned; disposing again succeeds without doing anything.
AudioQueue::Status AudioQueue::dispose(Stopping when)
{
    if (m_mainloop && pa_threaded_mainloop_in_thread(m_mainloop))
        return Status::failure(
            queueError(AudioQueueError::Code::WrongThread, QStringLiteral("dispose from a call-back")));
    if (m_disposed)
        return std::monostate {};
    const Status stopped = m_running.load() ? stop(when) : Status(std::monostate {});
    teardown();
    // Set last, because stop() refuses to work on a disposed queue.
    m_disposed = true;
    return stopped;
}

// --- the queue thread -------------------------------------------------------------

void AudioQueue::contextStateChanged(pa_context*, void* self)
{
    // Only wakes the waiter in connect(), which reads the state itself.
    pa_threaded_mainloop_signal(static_cast<AudioQueue*>(self)->m_mainloop, 0);
}

void AudioQueue::streamStateChanged(pa_stream* stream, void* self)
{
    auto* queue = static_cast<AudioQueue*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        // Read here, before any later request can replace the context's error.
        const int error = pa_context_errno(queue->m_context);
        // A microphone that goes away with nowhere to move the stream to ends it.
        const bool sourceGone = error == PA_ERR_NOENTITY || error == PA_ERR_KILLED;
        queue->fail(queueError(sourceGone ? AudioQueueError::Code::SourceLost : AudioQueueError::Code::StreamFailed,
            sourceGone ? QStringLiteral("the microphone \u201c%1\u201d went away").arg(queue->m_sourceName)
                       : QStringLiteral("the sound server ended the capture stream: %1")
                             .arg(QString::fromUtf8(pa_strerror(error)))));
    }
    pa_threaded_mainloop_signal(queue->m_mainloop, 0);
}

void AudioQueue::streamReadable(pa_stream*, size_t, void* self)
{
    // The size passed in is not needed, as readAvailable() goes on until the stream is empty.
    static_cast<AudioQueue*>(self)->readAvailable();
}

void AudioQueue::streamEvent(pa_stream*, const char* name, pa_proplist*, void* self)
{
    auto* queue = static_cast<AudioQueue*>(self);
    if (std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0)
        queue->requestCork(true);
    else if (std::strcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) == 0)
        queue->requestCork(false);
}

// Passes on changes only: cork, cork, uncork reaches the session as one cork and one uncork.
void AudioQueue::requestCork(bool cork)
{
    // The session counts requests per stream: one uncork for every cork, also when the
    // stream goes away while corked.
    if (cork == m_corkRequested)
        return;
    m_corkRequested = cork;
    AudioSession::streamCorkRequested(cork);
}

// Drains the stream on the queue thread. Fragments are read and dropped even when they are not
// accepted, or they would pile up and surface in a later recording.
void AudioQueue::readAvailable()
{
    if (!m_stream)
        return;
    static constexpr quint8 kSilence[4096] = {};
    // Silence is written in whole frames. With three channels a frame has 6 bytes, so the chunk is
    // 4,092 bytes instead of 4,096; a split frame would shift the channels.
    const size_t silenceChunk = sizeof kSilence - sizeof kSilence % m_format.mBytesPerFrame;
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        // A size of zero means nothing is waiting, and in that case there must be no drop. A null
        // pointer with a size above zero is a hole, which does have to be dropped.
        if (pa_stream_peek(m_stream, &data, &size) < 0 || size == 0)
            return;
        if (m_accepting) {
            if (data) {
                consume(static_cast<const quint8*>(data), size);
            } else {
                // A hole: the server lost audio here. Silence keeps the timing.
                for (size_t left = size; left > 0;) {
                    const size_t n = std::min(left, silenceChunk);
                    consume(kSilence, n);
                    left -= n;
                }
            }
        }
        pa_stream_drop(m_stream);
    }
}

// Copies audio into the waiting buffers and hands over each one as it fills. With buffers of 1,000
// usable bytes, 900 of them filled, a fragment of 1,920 bytes is split into 100, 1,000 and 820.
void AudioQueue::consume(const quint8* bytes, size_t size)
{
    // Metering comes before the buffers, so levels keep moving even when no buffer is free.
    if (m_metering.load(std::memory_order_relaxed))
        meter(bytes, size);
    const quint32 packetBytes = m_format.mBytesPerPacket;
    while (size > 0) {
        if (m_enqueuedCount == 0) {
            // With no buffer waiting the rest of the fragment is lost and only counted.
            m_overrunBytes.fetch_add(size, std::memory_order_relaxed);
            return;
        }
        // Fetched anew on each pass, since deliverHead() moves the head and its call-back may
        // enqueue more buffers.
        AudioQueueBuffer* buffer = m_enqueued[m_head];
        // Buffers are handed over holding whole packets only.
        const quint32 usable = buffer->mAudioDataBytesCapacity - buffer->mAudioDataBytesCapacity % packetBytes;
        const size_t n = std::min<size_t>(usable - buffer->mAudioDataByteSize, size);
        std::memcpy(static_cast<quint8*>(buffer->mAudioData) + buffer->mAudioDataByteSize, bytes, n);
        buffer->mAudioDataByteSize += quint32(n);
        bytes += n;
        size -= n;
        if (buffer->mAudioDataByteSize == usable)
            deliverHead();
    }
}

// Gathers squares and peaks per channel and publishes them when a window is full. The running sums
// are members, so a window carries over from one fragment to the next.
void AudioQueue::meter(const quint8* bytes, size_t size)
{
    const quint32 channels = m_format.mChannelsPerFrame;
    const bool bigEndian = m_format.mFormatFlags & kLinearPCMFormatFlagIsBigEndian;
    const size_t frames = size / m_format.mBytesPerFrame;
    for (size_t f = 0; f < frames; ++f) {
        for (quint32 c = 0; c < channels; ++c) {
            const quint8* p = bytes + (f * channels + c) * 2;
            // Builds the sample byte by byte, independent of the machine's own byte order. The
            // little-endian bytes 0x00 0x80 give 0x8000, which becomes -32,768.
            const int sample = bigEndian ? qint16(quint16(p[0] << 8 | p[1])) : qint16(quint16(p[1] << 8 | p[0]));
            // Squares are summed as doubles, as a few full-scale squares of about 1.07 billion
            // would overflow an int.
            m_sumSquares[c] += double(sample) * sample;
            m_peak[c] = std::max(m_peak[c], std::abs(sample));
        }
        if (++m_meterFrames == m_meterWindowFrames) {
            for (quint32 c = 0; c < channels; ++c) {
                // Dividing by 32,768 maps the largest negative sample to exactly 1, or 0 dB. A
                // steady 16,384 gives 0.5, about -6 dB.
                const double rms = std::sqrt(m_sumSquares[c] / m_meterFrames) / 32768.0;
                m_averageDb[c].store(decibels(rms), std::memory_order_relaxed);
                m_peakDb[c].store(decibels(m_peak[c] / 32768.0), std::memory_order_relaxed);
                m_sumSquares[c] = 0;
                m_peak[c] = 0;
            }
            m_meterFrames = 0;
        }
    }
}

// Gives the oldest waiting buffer to the input call-back. There must be at least one in the ring.
void AudioQueue::deliverHead()
{
    AudioQueueBuffer* buffer = m_enqueued[m_head];
    // The buffer leaves the ring before the call-back runs; otherwise enqueueing it again from
    // there would be refused as a duplicate.
    m_head = (m_head + 1) % kMaxBuffers;
    --m_enqueuedCount;
    const quint32 packets = buffer->mAudioDataByteSize / m_format.mBytesPerPacket;
    buffer->mAudioDataByteSize = packets * m_format.mBytesPerPacket;
    // The time stamp is the position of the buffer's first packet, counted in packets handed over:
    // after one buffer of 960 the next starts 960 later. It lives on this stack, so the call-back
    // must copy it to keep it.
    const AudioTimeStamp start { m_sampleTime };
    m_sampleTime += packets;
    m_callback(m_userData, this, buffer, &start, packets, nullptr);
}

// Runs on the queue thread. The flag is stored before the listeners are called, so a listener that
// asks sees the new state.
void AudioQueue::setRunning(bool running)
{
    m_running.store(running);
    if (running)
        armLiveness();
    else
        disarmLiveness();
    for (const Listener& listener : m_listeners) {
        if (listener.function)
            listener.function(listener.userData, this, AudioQueueProperty::IsRunning);
    }
}

// Puts the queue into its final failed state; nothing clears it, so start() is refused from then
// on. It runs on the queue thread, or through runOnQueueThread().
void AudioQueue::fail(AudioQueueError error)
{
    // The first cause is the one that counts; what follows from it adds nothing.
    if (m_failure)
        return;
    if (m_running.load())
        qCWarning(lcAudio).noquote() << "capture lost:" << error.message;
    m_failure = std::move(error);
    // Set after the reason is stored, so code that sees this flag under the lock finds the reason
    // too.
    m_failed.store(true);
    // Nothing that arrives from now on belongs to the recording: after a move it would
    // be another microphone's audio.
    m_accepting = false;
    requestCork(false);
    if (m_running.load())
        setRunning(false);
    // setRunning() has done this for a running queue; repeating it does no harm and covers one
    // that was not running.
    disarmLiveness();
    // Wakes a waitFor() in progress, whose condition includes m_failed.
    pa_threaded_mainloop_signal(m_mainloop, 0);
}

// Returns a copy made under the lock, since the queue thread may be storing the reason at that
// moment.
std::optional<AudioQueueError> AudioQueue::failure() const
{
    Lock lock(m_mainloop);
    return m_failure;
}

// A move is treated as a loss, even though the stream itself would carry on with the other device.
void AudioQueue::streamMoved(pa_stream* stream, void* self)
{
    auto* queue = static_cast<AudioQueue*>(self);
    const char* device = pa_stream_get_device_name(stream);
    const QString now = device ? QString::fromUtf8(device) : QString();
    queue->fail(queueError(AudioQueueError::Code::SourceLost,
        QStringLiteral("the microphone \u201c%1\u201d went away or was replaced; the sound server moved recording to "
                       "\u201c%2\u201d")
            .arg(queue->m_sourceName, now)));
}

void AudioQueue::armLiveness()
{
    // Arming twice would lose the first timer, and a failed queue has nothing left to watch.
    if (m_livenessTimer || !m_mainloop || m_failed.load())
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when {};
    pa_gettimeofday(&when);
    // Due immediately, so the first probe goes out as soon as capture starts; livenessTick() sets
    // the later times itself.
    m_livenessTimer = api->time_new(api, &when, livenessTick, this);
}

void AudioQueue::disarmLiveness()
{
    // A probe still under way is cancelled before its reference is released. Both parts are set to
    // null, so calling this again has no effect.
    if (m_livenessProbe) {
        pa_operation_cancel(m_livenessProbe);
        pa_operation_unref(m_livenessProbe);
        m_livenessProbe = nullptr;
    }
    if (m_livenessTimer) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
        api->time_free(m_livenessTimer);
        m_livenessTimer = nullptr;
    }
}

// Keeps at most one question open to the server and fails the queue when it stays unanswered for
// the stall time. With a stall of 3,000 ms, ticks come every 1,000 ms: a probe sent at 0 that is
// still open at 3,000 ends the capture.
void AudioQueue::livenessTick(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
{
    auto* queue = static_cast<AudioQueue*>(self);
    const pa_usec_t stall
        = pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(queue->m_timeouts.stall).count());
    const pa_usec_t now = pa_rtclock_now();
    // An answered probe is released first, so this same tick can go on to send the next one.
    if (queue->m_livenessProbe && pa_operation_get_state(queue->m_livenessProbe) != PA_OPERATION_RUNNING) {
        pa_operation_unref(queue->m_livenessProbe);
        queue->m_livenessProbe = nullptr;
    }
    if (queue->m_livenessProbe) {
        if (now - queue->m_livenessProbeSentUsec >= stall) {
            queue->fail(queueError(AudioQueueError::Code::ServerStopped,
                QStringLiteral("the sound server stopped answering for %1 ms")
                    .arg(qint64(queue->m_timeouts.stall.count()))));
            return; // fail() freed the timer
        }
    } else if (queue->m_stream && pa_stream_get_state(queue->m_stream) == PA_STREAM_READY) {
        // Any question will do; the server answers this one from the stream's own state.
        queue->m_livenessProbe = pa_stream_update_timing_info(queue->m_stream, nullptr, nullptr);
        queue->m_livenessProbeSentUsec = now;
    }
    timeval when {};
    pa_gettimeofday(&when);
    // Three looks per stall time, but at least 10 ms apart: a stall of 15 ms would give 5 ms and
    // is raised to 10.
    pa_timeval_add(&when, std::max<pa_usec_t>(stall / 3, 10'000));
    // A time event fires once, so each tick has to set the next.
    api->time_restart(event, &when);
}
