// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioFile.h"
#include "platform/Result.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct pa_context;
struct pa_mainloop_api;
struct pa_operation;
struct pa_proplist;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

// One capture buffer. The queue owns it from allocateBuffer until dispose; the input
// call-back receives it filled (mAudioDataByteSize bytes of whole packets) and hands it
// back with enqueueBuffer.
struct AudioQueueBuffer {
    quint32 mAudioDataBytesCapacity = 0;
    void* mAudioData = nullptr;
    quint32 mAudioDataByteSize = 0;
};

// The level of one channel in decibels relative to full scale: 0 at full scale,
// negative below it, kAudioQueueSilenceDecibels for digital silence.
struct AudioQueueLevelMeterState {
    float mAveragePower = 0;
    float mPeakPower = 0;
};
inline constexpr float kAudioQueueSilenceDecibels = -120.0f;

// Where a delivered buffer starts, in frames since the queue was first started.
struct AudioTimeStamp {
    double mSampleTime = 0;
};

enum class AudioQueueProperty { IsRunning };

struct AudioQueueError {
    enum class Code {
        NoServer, // no audio server answered (none running, or PULSE_SERVER is wrong)
        ServerTimeout, // the server did not answer in time
        ServerStopped, // the server stopped answering while the stream was open
        SourceLost, // the microphone went away, or the server moved capture to another
        NoSource, // the server has no such (or no default) microphone
        StreamFailed, // the server refused or dropped the capture stream
        UnsupportedFormat, // not 16-bit linear PCM
        InvalidBuffer, // a buffer this queue did not allocate, or one already queued
        TooManyListeners,
        MeteringDisabled,
        Disposed,
        WrongThread, // dispose from inside a call-back
    };
    Code code;
    QString message;
};

// The input queue: a PulseAudio record stream on PulseAudio's default source (or the
// one PULSE_SOURCE names) at the format's rate, delivered in buffers of the caller's
// size. Its own thread (a pa_threaded_mainloop) fills the enqueued buffers in order and
// hands each one, full, to the input call-back; the call-back writes it out and
// enqueues it again. No buffer is allocated, copied twice or queued to another thread
// while capture runs.
//
// The running-state listeners and the input call-back run on the queue's thread.
// Every other operation belongs to one controlling thread (the main thread); each of
// its waits for the server ends after Timeouts::server at most, so a server that is gone
// or stuck makes operations fail, never hang.
//
// While the stream runs, the queue's thread asks the server for the stream's timing every
// third of Timeouts::stall; a server that leaves a question unanswered for that long has
// stopped (a stopped or hung process keeps its socket open, so nothing else tells). The
// queue then fails: it stops running (the listeners hear of it), failure() gives the
// cause, and no later operation waits for that server. The same happens when the
// microphone goes away or the server moves the stream to another source, so that audio
// from somewhere else is never taken for the recording.
//
// Level metering keeps, per channel, the RMS power (average) and the peak of the most
// recent ~50 ms of captured audio.
class AudioQueue {
public:
    using Status = Result<std::monostate, AudioQueueError>;
    using InputCallback = void (*)(void* userData, AudioQueue* queue, AudioQueueBuffer* buffer,
        const AudioTimeStamp* startTime, quint32 numPackets, const AudioStreamPacketDescription* packetDescriptions);
    using PropertyListener = void (*)(void* userData, AudioQueue* queue, AudioQueueProperty property);

    enum class Stopping { Immediately, AfterQueuedAudio };

    static constexpr int kMaxBuffers = 16;
    static constexpr int kMaxChannels = 8;

    // How long the controlling thread waits for the server.
    struct Timeouts {
        // For each answer: the connection, the stream, an operation.
        std::chrono::milliseconds server = std::chrono::seconds(4);
        // While capturing: how long an unanswered question means the server has stopped.
        std::chrono::milliseconds stall = std::chrono::milliseconds(1500);
    };

    // Connects to the server and opens a corked record stream; fails when there is no
    // server, no source or the format is not 16-bit linear PCM.
    static Result<std::unique_ptr<AudioQueue>, AudioQueueError> newInput(
        const AudioStreamBasicDescription& format, InputCallback callback, void* userData);
    // The same with other waits for the server: shorter ones, for tests.
    static Result<std::unique_ptr<AudioQueue>, AudioQueueError> newInput(
        const AudioStreamBasicDescription& format, InputCallback callback, void* userData, const Timeouts& timeouts);
    // Tears the stream down without calling the listeners.
    ~AudioQueue();
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    AudioStreamBasicDescription streamDescription() const { return m_format; }
    quint32 maximumOutputPacketSize() const { return m_format.mBytesPerPacket; }
    // Linear PCM has no magic cookie.
    quint32 magicCookieSize() const { return 0; }
    bool isRunning() const { return m_running.load(); }

    Status addPropertyListener(AudioQueueProperty property, PropertyListener listener, void* userData);
    Status setLevelMeteringEnabled(bool enabled);
    // Fills `channels` entries (at most the format's channel count).
    Status currentLevelMeterDB(AudioQueueLevelMeterState* levels, quint32 channels) const;

    Result<AudioQueueBuffer*, AudioQueueError> allocateBuffer(quint32 byteSize);
    // Callable from the input call-back as well as from the controlling thread.
    Status enqueueBuffer(AudioQueueBuffer* buffer);

    Status start();
    // Stops capturing; what was captured stays for flush. The queue is still running.
    Status pause();
    // Hands everything captured so far to the call-back, a part-filled buffer included.
    // Fails when the server does not confirm that nothing more is on its way (the end of
    // the audio may then be missing); what had arrived is handed over all the same.
    Status flush();
    // Stops capturing and tells the listeners. The queue stops even when this fails: the
    // failure says that the server did not confirm it, or (AfterQueuedAudio) that the
    // flush failed.
    Status stop(Stopping when);
    // Forgets the enqueued buffers and the audio in them that was not delivered.
    Status reset();
    // Stops (calling the listeners) and closes the stream; the queue is then dead, also
    // when stopping failed, which the result then says. Only WrongThread leaves it alive.
    Status dispose(Stopping when);

    // Why the stream ended by itself (the server stopped answering or went away, the
    // microphone went away or was replaced); nullopt while it has not. Callable from the
    // running-state listener.
    std::optional<AudioQueueError> failure() const;

    // Bytes the server captured while no buffer was enqueued.
    quint64 overrunBytes() const { return m_overrunBytes.load(); }

private:
    struct Listener {
        PropertyListener function = nullptr;
        void* userData = nullptr;
    };
    class Lock;

    AudioQueue(
        const AudioStreamBasicDescription& format, InputCallback callback, void* userData, const Timeouts& timeouts);
    Status connect();
    void teardown();
    Status checkAlive() const;
    AudioQueueError serverError(AudioQueueError::Code code, const char* what) const;
    template <typename Done> bool waitUntil(Done done, std::chrono::milliseconds timeout);
    struct OperationResult;
    Status waitFor(pa_operation* operation, OperationResult& result, const char* what);
    Status cork(bool corked);
    Status flushLocked();
    template <typename F> void runOnQueueThread(F&& job);

    // The queue thread's side.
    static void contextStateChanged(pa_context*, void* self);
    static void streamStateChanged(pa_stream*, void* self);
    static void streamReadable(pa_stream*, size_t, void* self);
    static void streamEvent(pa_stream*, const char* name, pa_proplist*, void* self);
    void readAvailable();
    void consume(const quint8* bytes, size_t size);
    void meter(const quint8* bytes, size_t size);
    void deliverHead();
    void setRunning(bool running);
    void requestCork(bool cork);
    void fail(AudioQueueError error);
    static void streamMoved(pa_stream*, void* self);
    static void livenessTick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    void armLiveness();
    void disarmLiveness();

    AudioStreamBasicDescription m_format;
    InputCallback m_callback;
    void* m_userData;
    Timeouts m_timeouts;

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    bool m_disposed = false;
    bool m_accepting = false; // captured audio goes into buffers (false after stop)
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_failed { false };
    bool m_corkRequested = false; // told the session that the server corked us
    std::optional<AudioQueueError> m_failure; // under the mainloop lock
    QString m_sourceName; // under the mainloop lock
    pa_time_event* m_livenessTimer = nullptr;
    pa_operation* m_livenessProbe = nullptr; // the question the server has not answered yet
    quint64 m_livenessProbeSentUsec = 0;

    std::vector<std::unique_ptr<AudioQueueBuffer>> m_buffers;
    std::vector<std::unique_ptr<quint8[]>> m_storage;
    std::array<AudioQueueBuffer*, kMaxBuffers> m_enqueued {};
    int m_head = 0;
    int m_enqueuedCount = 0;
    double m_sampleTime = 0;
    std::atomic<quint64> m_overrunBytes { 0 };
    std::array<Listener, 4> m_listeners {};

    std::atomic<bool> m_metering { false };
    quint32 m_meterWindowFrames = 0;
    quint32 m_meterFrames = 0;
    std::array<double, kMaxChannels> m_sumSquares {};
    std::array<int, kMaxChannels> m_peak {};
    std::array<std::atomic<float>, kMaxChannels> m_averageDb;
    std::array<std::atomic<float>, kMaxChannels> m_peakDb;
};
