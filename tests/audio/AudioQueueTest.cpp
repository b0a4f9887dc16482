// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioQueue.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Recording format at the given rate. The tests below rely on a packet being two bytes, so one
// second at 22050 Hz takes 44100 bytes.
AudioStreamBasicDescription pcm(double rate)
{
    return AudioStreamBasicDescription::recordingFormat(rate);
}

// What the call-backs saw, from the queue's thread.
struct Capture {
    // One delivered buffer, copied out as plain values during the call-back, because the buffer
    // itself goes straight back into the queue and may be refilled before the test looks.
    struct Delivery {
        quint32 packets;
        quint32 bytes;
        double sampleTime;
        std::thread::id thread;
    };
    // The call-back names only the property, so running is what the queue answered when asked from
    // inside the listener.
    struct RunningChange {
        bool running;
        std::thread::id thread;
    };
    // Guards deliveries and changes, which the queue's thread appends to while the test thread
    // reads. Mutable so that count() can be const.
    mutable std::mutex mutex;
    std::vector<Delivery> deliveries;
    std::vector<RunningChange> changes;
    // Read by input() without the lock, so it must be settled before the queue starts. While true,
    // a few buffers circulate for as long as the queue runs.
    bool requeue = true;

    // Takes the lock itself, so it must not be called with mutex held: std::mutex is not
    // recursive. The tests therefore ask for counts first and lock only for the detailed checks.
    size_t count() const
    {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }

    // Static so that it fits a plain function pointer; self brings back the Capture given to
    // newInput, which must outlive the queue.
    static void input(void* self, AudioQueue* queue, AudioQueueBuffer* buffer, const AudioTimeStamp* start,
        quint32 packets, const AudioStreamPacketDescription*)
    {
        auto* capture = static_cast<Capture*>(self);
        {
            // The lock covers only the record and is released before enqueueBuffer, so this call
            // into the queue is not made while holding it.
            std::lock_guard lock(capture->mutex);
            capture->deliveries.push_back(
                { packets, buffer->mAudioDataByteSize, start->mSampleTime, std::this_thread::get_id() });
        }
        if (capture->requeue) {
            EXPECT_TRUE(queue->enqueueBuffer(buffer).ok()) << "a delivered buffer goes back into its queue";
        }
    }
    // Asks for the state at the moment of the notice, so isRunning() must be callable from a
    // listener and must already give the new value: true for a start, false for a stop.
    static void listener(void* self, AudioQueue* queue, AudioQueueProperty)
    {
        auto* capture = static_cast<Capture*>(self);
        std::lock_guard lock(capture->mutex);
        capture->changes.push_back({ queue->isRunning(), std::this_thread::get_id() });
    }
};

// Polls about every 10 ms and returns false once the time is up. The condition is tested before
// the clock, so it is tried at least once even with a timeout of 0.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The test server's microphone is the monitor of a null sink that renders up to two
// seconds ahead, so a new stream may wait that long for its first audio. With metering
// on, the meter shows when it arrives.
bool waitForAudio(const AudioQueue& queue)
{
    return waitFor(
        [&] {
            AudioQueueLevelMeterState level;
            // A failed read counts as no audio yet, and level is looked at only after a successful
            // one. The -60 threshold lies far below the peak near -6 that the meter test expects,
            // so real sound passes it at once.
            return queue.currentLevelMeterDB(&level, 1).ok() && level.mPeakPower > -60;
        },
        8000);
}

// Each test gets a fresh fixture and so an empty Capture. The queues are locals of the test bodies
// and are destroyed before the capture member that their call-backs write to.
class AudioQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE"))
            GTEST_SKIP() << "needs the PulseAudio test server (scripts/with-services)";
    }

    // Returns a queue that is wired to capture and has its buffers, sized in bytes, allocated and
    // enqueued, but is not started. Returns null after recording a failure when creation fails, so
    // callers must assert the pointer before using it.
    std::unique_ptr<AudioQueue> newQueue(double rate, std::initializer_list<quint32> bufferSizes)
    {
        auto queue = AudioQueue::newInput(pcm(rate), Capture::input, &capture);
        EXPECT_TRUE(queue.ok()) << (queue.ok() ? "" : queue.error().message.toStdString());
        // ASSERT macros need a function returning void, so the early exit is written out.
        if (!queue.ok())
            return nullptr;
        // Registered before the test can call start(), so that the first change to running is
        // caught too.
        EXPECT_TRUE(
            queue.value()->addPropertyListener(AudioQueueProperty::IsRunning, Capture::listener, &capture).ok());
        for (quint32 size : bufferSizes) {
            auto buffer = queue.value()->allocateBuffer(size);
            EXPECT_TRUE(buffer.ok());
            if (buffer.ok()) {
                EXPECT_TRUE(queue.value()->enqueueBuffer(buffer.value()).ok());
            }
        }
        return std::move(queue.value());
    }

    Capture capture;
};

} // namespace

struct DeliveryCase {
    const char* name;
    double rate;
    quint32 bufferBytes;
};

class AudioQueueDeliveryTest : public AudioQueueTest, public ::testing::WithParamInterface<DeliveryCase> { };

// Three equal buffers go round through Capture::input, and the recorded deliveries are compared
// only after the queue has been stopped and disposed of.
TEST_P(AudioQueueDeliveryTest, HandsOverFullBuffersInOrderOnItsOwnThread)
{
    const DeliveryCase& c = GetParam();
    auto queue = newQueue(c.rate, { c.bufferBytes, c.bufferBytes, c.bufferBytes });
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->streamDescription(), pcm(c.rate));
    EXPECT_EQ(queue->maximumOutputPacketSize(), 2u);
    EXPECT_EQ(queue->magicCookieSize(), 0u);
    EXPECT_FALSE(queue->isRunning());

    ASSERT_TRUE(queue->start().ok());
    EXPECT_TRUE(queue->isRunning());
    // Five deliveries from three buffers show that re-enqueued ones are filled again. With
    // half-second buffers that takes 2.5 seconds plus the wait for first audio, well inside the
    // limit.
    ASSERT_TRUE(waitFor([&] { return capture.count() >= 5; }, 15000));
    ASSERT_TRUE(queue->stop(AudioQueue::Stopping::Immediately).ok());
    EXPECT_FALSE(queue->isRunning());
    const size_t delivered = capture.count();
    // Time for a queue that was still capturing to give itself away: a Small buffer lasts 10 ms,
    // so about thirty more could arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(capture.count(), delivered) << "nothing after stop";
    EXPECT_TRUE(queue->dispose(AudioQueue::Stopping::Immediately).ok());

    // Held to the end of the test, so count() is not used below. Being declared after queue, the
    // lock is released before the queue is destroyed.
    std::lock_guard lock(capture.mutex);
    // Rounds down to whole two-byte packets: 11025 becomes 11024 bytes, or 5512 packets. The other
    // cases are even and stay as they are.
    const quint32 whole = c.bufferBytes - c.bufferBytes % 2;
    // Sample time counts packets from zero, so each delivery must start where the last one ended:
    // 0, 5512, 11024 in the Good case. Exact comparison works because a double holds such whole
    // numbers exactly.
    double expectedTime = 0;
    for (const auto& d : capture.deliveries) {
        EXPECT_EQ(d.bytes, whole) << "a full buffer of whole packets";
        EXPECT_EQ(d.packets, whole / 2);
        EXPECT_EQ(d.sampleTime, expectedTime) << "one buffer straight after the other";
        EXPECT_NE(d.thread, std::this_thread::get_id());
        expectedTime += d.packets;
    }
    ASSERT_EQ(capture.changes.size(), 2u) << "started, stopped; dispose after stop says nothing";
    EXPECT_TRUE(capture.changes[0].running);
    EXPECT_FALSE(capture.changes[1].running);
    for (const auto& change : capture.changes)
        EXPECT_NE(change.thread, std::this_thread::get_id()) << "listeners run on the queue's thread";
    EXPECT_EQ(queue->overrunBytes(), 0u) << "re-enqueued buffers keep up";
}

// The first three cases hold half a second per buffer; Small holds 441 packets, or 10 ms, and so
// turns buffers around fifty times as often. The lambda makes name the test's suffix, so names
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Rates, AudioQueueDeliveryTest,
    ::testing::Values(DeliveryCase { "Good", 11025, 11025 }, DeliveryCase { "Better", 22050, 22050 },
        DeliveryCase { "Best", 44100, 44100 }, DeliveryCase { "Small", 44100, 882 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioQueueTest, FlushHandsOverAPartBufferAndResetDropsTheRest)
{
    // One buffer of four seconds: only flush can hand it over within this test.
    auto queue = newQueue(22050, { 4 * 44100 });
    ASSERT_TRUE(queue);
    // waitForAudio reads the meter, which refuses while metering is off; without this line it
    // would run out its time and fail.
    ASSERT_TRUE(queue->setLevelMeteringEnabled(true).ok());
    ASSERT_TRUE(queue->start().ok());
    ASSERT_TRUE(waitForAudio(*queue));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(queue->pause().ok());
    EXPECT_TRUE(queue->isRunning()) << "a paused queue still runs";
    EXPECT_EQ(capture.count(), 0u);
    // The delivery must be finished when flush() returns, since the count is checked at once with
    // no wait.
    ASSERT_TRUE(queue->flush().ok());
    ASSERT_EQ(capture.count(), 1u);
    {
        std::lock_guard lock(capture.mutex);
        const auto& d = capture.deliveries[0];
        // The lower bound is 13230 packets, the 600 ms slept after the first sound. The upper one
        // is 66150, or three seconds, below the 88200 the buffer holds, so the buffer really was
        // only part full.
        EXPECT_GT(d.packets, 22050u * 6 / 10) << "what was captured before the pause";
        EXPECT_LT(d.packets, 22050u * 3);
        EXPECT_EQ(d.bytes, d.packets * 2);
    }
    // Capture::input has put the buffer back by now. Flushing with no new audio must succeed
    // without a call-back, not deliver an empty buffer.
    EXPECT_TRUE(queue->flush().ok());
    EXPECT_EQ(capture.count(), 1u) << "nothing new while paused";

    // Resume, capture a little, then drop it.
    ASSERT_TRUE(queue->start().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Pausing comes first so that no fresh audio can arrive between reset() and flush(); the flush
    // then shows that nothing was kept.
    ASSERT_TRUE(queue->pause().ok());
    ASSERT_TRUE(queue->reset().ok());
    ASSERT_TRUE(queue->flush().ok());
    EXPECT_EQ(capture.count(), 1u) << "reset dropped the undelivered audio";
    EXPECT_TRUE(queue->dispose(AudioQueue::Stopping::Immediately).ok());
    std::lock_guard lock(capture.mutex);
    // Both pauses and the second start() add no change, because a paused queue still counts as
    // running.
    ASSERT_EQ(capture.changes.size(), 2u) << "start, and the stop inside dispose";
    EXPECT_FALSE(capture.changes.back().running);
}

TEST_F(AudioQueueTest, DisposingAfterTheQueuedAudioHandsItOverFirst)
{
    auto queue = newQueue(44100, { 4 * 88200 });
    ASSERT_TRUE(queue);
    ASSERT_TRUE(queue->setLevelMeteringEnabled(true).ok());
    ASSERT_TRUE(queue->start().ok());
    ASSERT_TRUE(waitForAudio(*queue));
    // Capture::input runs during this call and expects its enqueueBuffer to succeed, so the queue
    // may refuse buffers as Disposed only after the hand-over.
    ASSERT_TRUE(queue->dispose(AudioQueue::Stopping::AfterQueuedAudio).ok());
    EXPECT_FALSE(queue->isRunning());
    std::lock_guard lock(capture.mutex);
    ASSERT_EQ(capture.deliveries.size(), 1u) << "the part-filled buffer";
    EXPECT_GT(capture.deliveries[0].packets, 0u);
    ASSERT_EQ(capture.changes.size(), 2u);
    EXPECT_FALSE(capture.changes.back().running);
}

// Neither queue is started before the checks, so mine cannot be delivered in between and is still
// waiting when it is enqueued a second time.
TEST_F(AudioQueueTest, BuffersMustBeThisQueuesAndQueuedOnce)
{
    auto queue = newQueue(22050, {});
    auto other = newQueue(22050, {});
    ASSERT_TRUE(queue && other);
    auto mine = queue->allocateBuffer(1000);
    auto theirs = other->allocateBuffer(1000);
    ASSERT_TRUE(mine.ok() && theirs.ok());
    EXPECT_EQ(mine.value()->mAudioDataBytesCapacity, 1000u);
    EXPECT_TRUE(queue->enqueueBuffer(mine.value()).ok());
    EXPECT_EQ(queue->enqueueBuffer(mine.value()).error().code, AudioQueueError::Code::InvalidBuffer);
    EXPECT_EQ(queue->enqueueBuffer(theirs.value()).error().code, AudioQueueError::Code::InvalidBuffer);
    EXPECT_EQ(queue->allocateBuffer(1).error().code, AudioQueueError::Code::InvalidBuffer) << "smaller than a packet";
    EXPECT_TRUE(queue->dispose(AudioQueue::Stopping::Immediately).ok());
    EXPECT_EQ(queue->start().error().code, AudioQueueError::Code::Disposed);
    // Disposed must win over InvalidBuffer here, as mine was already in the queue when it was
    // disposed of.
    EXPECT_EQ(queue->enqueueBuffer(mine.value()).error().code, AudioQueueError::Code::Disposed);
}

TEST_F(AudioQueueTest, TheMeterReadsOnlyWhenEnabledAndStartsAtSilence)
{
    auto queue = newQueue(44100, { 44100, 44100, 44100 });
    ASSERT_TRUE(queue);
    // Filled with 1 so that a read which reports success without writing anything fails the
    // silence checks.
    AudioQueueLevelMeterState level { 1, 1 };
    EXPECT_EQ(queue->currentLevelMeterDB(&level, 1).error().code, AudioQueueError::Code::MeteringDisabled);
    ASSERT_TRUE(queue->setLevelMeteringEnabled(true).ok());
    // Reading works before start(): the meter depends on being enabled, not on the queue running.
    ASSERT_TRUE(queue->currentLevelMeterDB(&level, 1).ok());
    EXPECT_EQ(level.mAveragePower, kAudioQueueSilenceDecibels);
    EXPECT_EQ(level.mPeakPower, kAudioQueueSilenceDecibels);
    ASSERT_TRUE(queue->start().ok());
    ASSERT_TRUE(waitForAudio(*queue));
    // waitForAudio returns at the first sound, when the metered stretch may still be partly
    // silent; a little longer lets the average settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(queue->currentLevelMeterDB(&level, 1).ok());
    // A sine at half of full scale peaks at 20 * log10(0.5), about -6 dB, and its RMS level lies 3
    // dB lower, at about -9.
    EXPECT_NEAR(level.mPeakPower, -6.0, 1.5);
    EXPECT_NEAR(level.mAveragePower, -9.0, 1.5);
}

// --- no server, no microphone -------------------------------------------------

struct UnavailableCase {
    const char* name;
    // Serves twice: as the error to check for and as the switch key that chooses how the failure
    // is brought about.
    AudioQueueError::Code expected;
};

class AudioQueueUnavailableTest : public ::testing::TestWithParam<UnavailableCase> { };

TEST_P(AudioQueueUnavailableTest, CreatingTheQueueFailsInBoundedTime)
{
    const UnavailableCase& c = GetParam();
    QTemporaryDir dir;
    const QByteArray socketPath = QFile::encodeName(dir.path() + QStringLiteral("/server"));
    // Stays -1 unless the silent server is set up. That socket must remain open until newInput has
    // returned, or the silence would become a broken connection.
    int listener = -1;
    AudioQueue::Timeouts timeouts;
    switch (c.expected) {
    case AudioQueueError::Code::NoServer:
        // No socket exists at this path in this case, so connecting fails outright.
        qputenv("PULSE_SERVER", "unix:" + socketPath);
        break;
    case AudioQueueError::Code::ServerTimeout: {
        // A socket that takes the connection and never says a word.
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is left uncopied, so the path stays terminated.
        std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Listening is enough: the kernel completes a client's connection without accept(), and
        // then nobody reads or answers.
        ASSERT_EQ(::listen(listener, 4), 0);
        qputenv("PULSE_SERVER", "unix:" + socketPath);
        // Nothing will answer, however long the queue waits.
        timeouts.server = std::chrono::milliseconds(500);
        break;
    }
    case AudioQueueError::Code::NoSource:
        if (qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE"))
            GTEST_SKIP() << "needs the PulseAudio test server (scripts/with-services)";
        // The server stays reachable and only the source name is wrong, which separates this error
        // from NoServer.
        qputenv("PULSE_SOURCE", "no_such_microphone");
        break;
    default:
        FAIL();
    }
    Capture capture;
    QElapsedTimer timer;
    timer.start();
    auto queue = AudioQueue::newInput(pcm(22050), Capture::input, &capture, timeouts);
    ASSERT_FALSE(queue.ok());
    EXPECT_EQ(queue.error().code, c.expected) << queue.error().message.toStdString();
    EXPECT_FALSE(queue.error().message.isEmpty());
    // Three seconds of slack on top of the server timeout in force: 500 + 3000 ms for the silent
    // server.
    EXPECT_LT(timer.elapsed(), timeouts.server.count() + 3000) << "liveness: the wait is bounded";
    if (listener >= 0)
        ::close(listener);
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioQueueUnavailableTest,
    ::testing::Values(UnavailableCase { "NoServer", AudioQueueError::Code::NoServer },
        UnavailableCase { "SilentServer", AudioQueueError::Code::ServerTimeout },
        UnavailableCase { "NoMicrophone", AudioQueueError::Code::NoSource }),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no sound server, because the refusals must come before a connection is tried; otherwise a
// machine without one would report a different error.
TEST(AudioQueueFormatTest, OnlySixteenBitLinearPcmIsCaptured)
{
    Capture capture;
    AudioStreamBasicDescription deep = pcm(44100);
    deep.mBitsPerChannel = 24;
    // The sizes follow the depth, 24 bits being 3 bytes, so the description agrees with itself and
    // the depth is what gets refused.
    deep.mBytesPerFrame = deep.mBytesPerPacket = 3;
    EXPECT_EQ(
        AudioQueue::newInput(deep, Capture::input, &capture).error().code, AudioQueueError::Code::UnsupportedFormat);
    AudioStreamBasicDescription fractional = pcm(22050.5);
    EXPECT_EQ(AudioQueue::newInput(fractional, Capture::input, &capture).error().code,
        AudioQueueError::Code::UnsupportedFormat);
    // A missing call-back is reported with the same code as a bad format.
    EXPECT_EQ(
        AudioQueue::newInput(pcm(22050), nullptr, &capture).error().code, AudioQueueError::Code::UnsupportedFormat);
}

// Steady capture allocates nothing on the queue's thread: a helper process counts every
// malloc made there while a recording runs.
TEST_F(AudioQueueTest, SteadyCaptureAllocatesNothingPerBuffer)
{
    const auto result
        = TestSupport::run(QStringLiteral(MURMO_HELPER_CAPTURE_ALLOCATIONS), { QStringLiteral("5") }, {}, 60000);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QString out = QString::fromUtf8(result.out);
    const auto buffers = QRegularExpression(QStringLiteral("buffers=(\\d+)")).match(out);
    const auto allocations = QRegularExpression(QStringLiteral("capture_thread_allocations=(\\d+)")).match(out);
    ASSERT_TRUE(buffers.hasMatch() && allocations.hasMatch()) << out.toStdString();
    // A minimum of buffers, so that zero allocations cannot come from a run that recorded nothing.
    EXPECT_GE(buffers.captured(1).toInt(), 8) << out.toStdString();
    EXPECT_EQ(allocations.captured(1).toInt(), 0) << out.toStdString();
}
