// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioPlayer.h"

#include "PlaybackTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace PlaybackTestSupport;

namespace {

constexpr int kCaptureRate = 22050;
// The test signal: a square wave whose sign flips every kEdgeSpacing seconds, so that
// every edge marks a known position in the file.
constexpr double kSquareHz = 4.0;
constexpr double kEdgeSpacing = 1.0 / (2 * kSquareHz);
constexpr double kTolerance = 0.050;

// What reaches the sink: parec, a separate client, records the sink's monitor. Every
// block it delivers is stamped on arrival; the earliest arrival among neighbouring blocks
// bounds the time at which each sample came through.
class MonitorCapture {
public:
    MonitorCapture(const QString& monitor, const QElapsedTimer& clock)
        : m_clock(clock)
    {
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, [this] { take(); });
        m_parec.start(QStringLiteral("parec"),
            { QStringLiteral("--device=") + monitor, QStringLiteral("--rate=%1").arg(kCaptureRate),
                QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"), QStringLiteral("--latency-msec=5"),
                QStringLiteral("--raw") });
    }
    ~MonitorCapture()
    {
        m_parec.kill();
        m_parec.waitForFinished(5000);
    }

    // True once the capture is live: parec has connected and the monitor delivers. It must
    // be before anything is played, since a sink that buffers ahead hands the monitor
    // whatever it renders at once, and a capture that joins later never sees that part.
    bool started() { return m_parec.waitForStarted(5000) && (!m_data.isEmpty() || m_parec.waitForReadyRead(5000)); }

    // Clock times (seconds) of the sign changes of the captured signal.
    std::vector<double> edges() const
    {
        std::vector<double> result;
        int sign = 0;
        const auto* s = reinterpret_cast<const qint16*>(m_data.constData());
        for (qint64 k = 0; k < m_data.size() / 2; ++k) {
            const int now = s[k] > 8000 ? 1 : s[k] < -8000 ? -1 : 0;
            if (now == 0)
                continue;
            if (sign != 0 && now != sign)
                result.push_back(timeOf(k));
            sign = now;
        }
        return result;
    }

    // Clock time of the last sample that was not (near) silence.
    std::optional<double> lastSound() const
    {
        const auto* s = reinterpret_cast<const qint16*>(m_data.constData());
        for (qint64 k = m_data.size() / 2 - 1; k >= 0; --k) {
            if (std::abs(s[k]) > 8000)
                return timeOf(k);
        }
        return std::nullopt;
    }

private:
    struct Block {
        double arrival;
        qint64 endSample;
    };

    void take()
    {
        m_data += m_parec.readAllStandardOutput();
        m_blocks.push_back({ m_clock.nsecsElapsed() / 1e9, m_data.size() / 2 });
    }

    double timeOf(qint64 sample) const
    {
        double best = 1e18;
        for (const auto& block : m_blocks) {
            if (block.endSample <= sample)
                continue;
            if (block.endSample > sample + kCaptureRate / 5)
                break;
            best = std::min(best, block.arrival - double(block.endSample - sample) / kCaptureRate);
        }
        return best;
    }

    const QElapsedTimer& m_clock;
    QProcess m_parec;
    QByteArray m_data;
    std::vector<Block> m_blocks;
};

// The player's reported position, sampled every 2 ms on the shared clock.
class PositionLog {
public:
    PositionLog(const AudioPlayer& player, const QElapsedTimer& clock)
        : m_player(player)
        , m_clock(clock)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(2);
    }

    // A sample now, besides the timer's: taken on both sides of a seek, so that no
    // reading is interpolated across the jump when a busy machine delays the timer.
    void sample() { m_samples.push_back({ m_clock.nsecsElapsed() / 1e9, m_player.currentTime() }); }

    std::optional<double> at(double when) const
    {
        for (size_t i = 1; i < m_samples.size(); ++i) {
            const auto& [t1, p1] = m_samples[i];
            if (t1 < when)
                continue;
            const auto& [t0, p0] = m_samples[i - 1];
            return t1 == t0 ? p1 : p0 + (p1 - p0) * (when - t0) / (t1 - t0);
        }
        return std::nullopt;
    }

private:
    const AudioPlayer& m_player;
    const QElapsedTimer& m_clock;
    QTimer m_timer;
    std::vector<std::pair<double, double>> m_samples;
};

class FinishRecorder : public AudioPlayer::Delegate {
public:
    explicit FinishRecorder(const QElapsedTimer& clock)
        : m_clock(clock)
    {
    }
    void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) override
    {
        calls.push_back({ m_clock.nsecsElapsed() / 1e9, successfully, player->isPlaying(), player->currentTime() });
    }
    struct Call {
        double when;
        bool successfully;
        bool playingAfter;
        double positionAfter;
    };
    std::vector<Call> calls;

private:
    const QElapsedTimer& m_clock;
};

// Waits for `condition`, looking every millisecond (QTRY_* looks every 50 ms).
template <typename Condition> bool waitFor(Condition condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { m_clock.start(); }

    QString square(const QString& name, double seconds)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(makeSound(path, seconds, 22050, 1, { QStringLiteral("square"), QString::number(kSquareHz) }));
        return path;
    }

    std::unique_ptr<AudioPlayer> open(const QString& path)
    {
        auto created = AudioPlayer::create(path);
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : AudioPlayer::errorString(created.error()));
        return created.ok() ? std::move(created).value() : nullptr;
    }

    // The file edges heard when playing [from, end), in order.
    static std::vector<double> fileEdges(double from, double end)
    {
        std::vector<double> result;
        for (int n = 1; n * kEdgeSpacing < end - 1e-9; ++n) {
            if (n * kEdgeSpacing > from + 1e-9)
                result.push_back(n * kEdgeSpacing);
        }
        return result;
    }

    // Every captured edge, in order, must be the expected file edge, and the position the
    // player reported at the moment it reached the sink must lie within the tolerance.
    static void expectHeardEdges(
        const MonitorCapture& capture, const PositionLog& log, const std::vector<double>& expected)
    {
        const auto heard = capture.edges();
        std::string reportedText;
        for (double when : heard)
            reportedText += " " + std::to_string(log.at(when).value_or(-1));
        ASSERT_EQ(heard.size(), expected.size())
            << "edges that reached the sink; positions reported then:" << reportedText;
        for (size_t i = 0; i < heard.size(); ++i) {
            const auto reported = log.at(heard[i]);
            ASSERT_TRUE(reported.has_value());
            EXPECT_NEAR(*reported, expected[i], kTolerance) << "edge " << i << " at " << expected[i] << " s";
        }
    }

    PrivateSink m_sink;
    QTemporaryDir m_dir;
    QElapsedTimer m_clock;
};

// --- creation ---------------------------------------------------------------------

struct BadFileCase {
    const char* name;
    enum Kind { Missing, Directory, Content, TruncatedAiff, Unreadable } kind;
    const char* content;
    AudioPlayer::Error error;
};

class AudioPlayerBadFileTest : public ::testing::TestWithParam<BadFileCase> { };

TEST_P(AudioPlayerBadFileTest, CreationFailsWithTheReason)
{
    const auto& c = GetParam();
    if (c.kind == BadFileCase::Unreadable && ::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.aiff"));
    switch (c.kind) {
    case BadFileCase::Missing:
        break;
    case BadFileCase::Directory:
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("recording.aiff")));
        break;
    case BadFileCase::Content:
        ASSERT_TRUE(TestSupport::writeFile(path, QByteArray(c.content)));
        break;
    case BadFileCase::TruncatedAiff: {
        ASSERT_TRUE(makeSound(path, 0.5, 22050, 1, { QStringLiteral("sine"), QStringLiteral("440") }));
        ASSERT_TRUE(TestSupport::writeFile(path, TestSupport::readFile(path).left(24)));
        break;
    }
    case BadFileCase::Unreadable:
        ASSERT_TRUE(makeSound(path, 0.5, 22050, 1, { QStringLiteral("sine"), QStringLiteral("440") }));
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        break;
    }

    auto created = AudioPlayer::create(path);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), c.error) << AudioPlayer::errorString(created.error());
}

INSTANTIATE_TEST_SUITE_P(Files, AudioPlayerBadFileTest,
    ::testing::Values(BadFileCase { "Missing", BadFileCase::Missing, nullptr, AudioPlayer::Error::FileNotFound },
        BadFileCase { "Directory", BadFileCase::Directory, nullptr, AudioPlayer::Error::NotAudio },
        BadFileCase { "Empty", BadFileCase::Content, "", AudioPlayer::Error::NotAudio },
        BadFileCase { "Text", BadFileCase::Content, "just some notes\n", AudioPlayer::Error::NotAudio },
        BadFileCase { "TruncatedAiff", BadFileCase::TruncatedAiff, nullptr, AudioPlayer::Error::NotAudio },
        BadFileCase { "Unreadable", BadFileCase::Unreadable, nullptr, AudioPlayer::Error::FileNotReadable }),
    [](const auto& info) { return std::string(info.param.name); });

// No sink of our own here: these tests point the client at servers that are not there.
class AudioPlayerNoServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = m_dir.filePath(QStringLiteral("a.aiff"));
        ASSERT_TRUE(makeSound(m_file, 0.5, 22050, 1, { QStringLiteral("sine"), QStringLiteral("440") }));
    }
    QTemporaryDir m_dir;
    QString m_file;
};

TEST_F(AudioPlayerNoServerTest, CreationFailsAtOnce)
{
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("no-server"))));
    auto created = AudioPlayer::create(m_file);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), AudioPlayer::Error::NoAudioServer);
}

TEST_F(AudioPlayerNoServerTest, AServerThatNeverAnswersTimesOut)
{
    // Accepts the connection (the kernel completes it) and never says a word.
    QLocalServer silent;
    const QString socket = m_dir.filePath(QStringLiteral("silent"));
    ASSERT_TRUE(silent.listen(socket));
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket));

    QElapsedTimer waited;
    waited.start();
    auto created = AudioPlayer::create(m_file, std::chrono::milliseconds(300));
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), AudioPlayer::Error::ServerTimeout);
    EXPECT_LT(waited.elapsed(), 10000) << "the connection wait is bounded";
}

struct FormatCase {
    const char* name;
    int rate;
    int channels;
    double seconds;
};

class AudioPlayerFormatTest : public AudioPlayerTest, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(AudioPlayerFormatTest, DurationIsTheFilesLength)
{
    REQUIRE_PULSE_SINK(m_sink);
    const auto& c = GetParam();
    const QString path = m_dir.filePath(QStringLiteral("f.aiff"));
    ASSERT_TRUE(makeSound(path, c.seconds, c.rate, c.channels, { QStringLiteral("sine"), QStringLiteral("440") }));
    // sox's own reading of the file is the reference.
    const auto soxi = TestSupport::run(QStringLiteral("soxi"), { QStringLiteral("-D"), path });
    ASSERT_EQ(soxi.exitCode, 0);
    const double expected = QString::fromUtf8(soxi.out).trimmed().toDouble();

    auto player = open(path);
    ASSERT_TRUE(player);
    EXPECT_NEAR(player->duration(), expected, 1e-6);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentTime(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioPlayerFormatTest,
    ::testing::Values(FormatCase { "Low", 11025, 1, 0.5 }, FormatCase { "Medium", 22050, 1, 3.0 },
        FormatCase { "HighStereo", 44100, 2, 1.25 }),
    [](const auto& info) { return std::string(info.param.name); });

// --- what is heard --------------------------------------------------------------------

enum class Halt { Pause, Stop };

class AudioPlayerHaltTest : public AudioPlayerTest, public ::testing::WithParamInterface<Halt> { };

// Plays from 1.2 s with a halt in the middle. Each edge of the square wave that reaches
// the sink must be the next one of the file, and the position the player reported at that
// moment must be the edge's place in the file; the halt loses and repeats nothing, the
// position holds still while halted, and the end comes once, after the last sound.
TEST_P(AudioPlayerHaltTest, PositionFollowsWhatReachesTheSink)
{
    REQUIRE_PULSE_SINK(m_sink);
    MonitorCapture capture(m_sink.monitor(), m_clock);
    ASSERT_TRUE(capture.started());
    auto player = open(square(QStringLiteral("square.aiff"), 3.0));
    ASSERT_TRUE(player);
    FinishRecorder finish(m_clock);
    player->setDelegate(&finish);

    PositionLog log(*player, m_clock);

    player->setCurrentTime(1.2);
    EXPECT_NEAR(player->currentTime(), 1.2, 1e-4);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());

    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 1.9; }, 10000));
    if (GetParam() == Halt::Pause)
        player->pause();
    else
        player->stop();
    EXPECT_FALSE(player->isPlaying());
    const double haltedAt = player->currentTime();
    // The server's figures settle within a few milliseconds of the halt; from then on the
    // position holds still.
    pump(100);
    const double held = player->currentTime();
    EXPECT_NEAR(held, haltedAt, kTolerance);
    pump(300);
    EXPECT_NEAR(player->currentTime(), held, 0.001) << "the position stands still while halted";
    ASSERT_TRUE(player->play());

    QTRY_COMPARE_WITH_TIMEOUT(finish.calls.size(), size_t(1), 10000);
    pump(300);
    ASSERT_EQ(finish.calls.size(), size_t(1));
    EXPECT_TRUE(finish.calls[0].successfully);
    EXPECT_FALSE(finish.calls[0].playingAfter);
    EXPECT_EQ(finish.calls[0].positionAfter, 0.0) << "a finished player starts over";

    expectHeardEdges(capture, log, fileEdges(1.2, 3.0));
    const auto lastSound = capture.lastSound();
    ASSERT_TRUE(lastSound.has_value());
    EXPECT_GT(finish.calls[0].when, *lastSound - kTolerance) << "the end is reported once the last sample is heard";
    EXPECT_LT(finish.calls[0].when, *lastSound + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Halts, AudioPlayerHaltTest, ::testing::Values(Halt::Pause, Halt::Stop),
    [](const auto& info) { return std::string(info.param == Halt::Pause ? "Pause" : "Stop"); });

// A seek while playing: the position jumps at once, and what reaches the sink after it is
// the new place, reported right, with no stray sound from before the seek.
TEST_F(AudioPlayerTest, SeekWhilePlayingIsHeardAtTheNewPlace)
{
    REQUIRE_PULSE_SINK(m_sink);
    MonitorCapture capture(m_sink.monitor(), m_clock);
    ASSERT_TRUE(capture.started());
    auto player = open(square(QStringLiteral("square.aiff"), 3.0));
    ASSERT_TRUE(player);
    FinishRecorder finish(m_clock);
    player->setDelegate(&finish);
    PositionLog log(*player, m_clock);

    ASSERT_TRUE(player->play());
    // Just past an edge, so that the sound still on its way to the sink holds no edge; the
    // new place has the same sign as the old, so that the splice makes no edge either.
    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 0.51; }, 10000));
    log.sample();
    player->setCurrentTime(2.3);
    log.sample();
    EXPECT_NEAR(player->currentTime(), 2.3, kTolerance) << "still playing, so it may have moved on a little";
    EXPECT_TRUE(player->isPlaying());

    QTRY_COMPARE_WITH_TIMEOUT(finish.calls.size(), size_t(1), 10000);
    auto expected = fileEdges(0.0, 0.51);
    const auto after = fileEdges(2.3, 3.0);
    expected.insert(expected.end(), after.begin(), after.end());
    expectHeardEdges(capture, log, expected);
}

TEST_F(AudioPlayerTest, PositionsOutsideTheFileAreClamped)
{
    REQUIRE_PULSE_SINK(m_sink);
    auto player = open(square(QStringLiteral("square.aiff"), 0.5));
    ASSERT_TRUE(player);
    FinishRecorder finish(m_clock);
    player->setDelegate(&finish);

    player->setCurrentTime(-3.0);
    EXPECT_EQ(player->currentTime(), 0.0);
    player->setCurrentTime(10.0);
    EXPECT_NEAR(player->currentTime(), player->duration(), 1e-4);
    // Playing from the very end has nothing left to play: the end comes without a sound.
    ASSERT_TRUE(player->play());
    QTRY_COMPARE_WITH_TIMEOUT(finish.calls.size(), size_t(1), 10000);
    EXPECT_TRUE(finish.calls[0].successfully);
}

TEST_F(AudioPlayerTest, ReleasingThePlayerRemovesItsStream)
{
    REQUIRE_PULSE_SINK(m_sink);
    auto streamsOnSink = [this] {
        // Sink inputs list the sink by index; find ours by name first.
        const auto sinks = TestSupport::run(
            QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks") });
        QString index;
        for (const auto& line : QString::fromUtf8(sinks.out).split(QLatin1Char('\n'))) {
            const auto fields = line.split(QLatin1Char('\t'));
            if (fields.size() > 1 && fields[1] == m_sink.name())
                index = fields[0];
        }
        const auto inputs = TestSupport::run(QStringLiteral("pactl"),
            { QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs") });
        int count = 0;
        for (const auto& line : QString::fromUtf8(inputs.out).split(QLatin1Char('\n'))) {
            const auto fields = line.split(QLatin1Char('\t'));
            count += fields.size() > 1 && fields[1] == index;
        }
        return count;
    };

    auto player = open(square(QStringLiteral("square.aiff"), 3.0));
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->play());
    EXPECT_EQ(streamsOnSink(), 1);
    player.reset();
    QTRY_COMPARE_WITH_TIMEOUT(streamsOnSink(), 0, 5000);
}

} // namespace
