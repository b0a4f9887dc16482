// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/aq_Recorder.h"
#include "audio/AudioFile.h"
#include "library/RecordingController.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include <signal.h>

namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// What Python's aifc module (and numpy on the samples) makes of an AIFF file: the
// format, the frame count, the dominant frequency, level and longest run of exact zeros
// of the frames from `from` to `to` (the end when -1), and whether every frame before
// `from` still holds `constant`.
const char* kProbeScript = R"PY(
import aifc, json, sys, warnings
warnings.simplefilter('ignore')
import numpy as np
f = aifc.open(sys.argv[1], 'rb')
n = f.getnframes()
raw = f.readframes(n)
s = np.frombuffer(raw, dtype='>i2').astype(np.float64)
start, constant, end = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
out = dict(channels=f.getnchannels(), width=f.getsampwidth(), rate=f.getframerate(), frames=n,
           comptype=f.getcomptype().decode(), samples=len(s))
out['prefixKept'] = bool(np.all(s[:start] == constant)) if start > 0 else True
seg = s[start:end] if end >= 0 else s[start:]
if len(seg) >= 1024:
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    out['peakHz'] = float(np.argmax(spectrum[1:]) + 1) * f.getframerate() / len(seg)
    edges = np.diff(np.concatenate(([0], (seg == 0).astype(np.int8), [0])))
    runs = np.where(edges == -1)[0] - np.where(edges == 1)[0]
    out['longestZeroRun'] = int(runs.max()) if len(runs) else 0
    out['longestZeroRunAt'] = int(np.where(edges == 1)[0][np.argmax(runs)]) if len(runs) else -1
    out['rmsDb'] = float(20 * np.log10(np.sqrt(np.mean(seg ** 2)) / 32768 + 1e-12))
print(json.dumps(out))
)PY";

QJsonObject probe(const QString& path, qint64 from = 0, int constant = 0, qint64 to = -1)
{
    const auto result = TestSupport::run(TestSupport::python(),
        { QStringLiteral("-c"), QString::fromUtf8(kProbeScript), path, QString::number(from), QString::number(constant),
            QString::number(to) });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).object();
}

QString soxi(const QString& option, const QString& path)
{
    const auto result = TestSupport::run(QStringLiteral("soxi"), { option, path });
    return QString::fromUtf8(result.out).trimmed();
}

// Every reader agrees: plain AIFF, mono, 16 bits, `rate`, `frames` frames.
void expectAiff(const QString& path, int rate, qint64 frames)
{
    EXPECT_EQ(TestSupport::readFile(path).mid(8, 4), QByteArray("AIFF")) << "plain AIFF, not AIFF-C";
    EXPECT_EQ(soxi("-t", path), QStringLiteral("aiff"));
    EXPECT_EQ(soxi("-r", path), QString::number(rate));
    EXPECT_EQ(soxi("-c", path), QStringLiteral("1"));
    EXPECT_EQ(soxi("-b", path), QStringLiteral("16"));
    EXPECT_EQ(soxi("-s", path), QString::number(frames));
    const QJsonObject aifc = probe(path);
    EXPECT_EQ(aifc.value("channels").toInt(), 1);
    EXPECT_EQ(aifc.value("width").toInt(), 2);
    EXPECT_EQ(aifc.value("rate").toInt(), rate);
    EXPECT_EQ(aifc.value("frames").toInteger(), frames);
    EXPECT_EQ(aifc.value("samples").toInteger(), frames) << "the header promises no more than the file holds";
    EXPECT_EQ(aifc.value("comptype").toString(), QStringLiteral("NONE"));
}

void expectSine(const QJsonObject& probed, int rate)
{
    EXPECT_NEAR(probed.value("peakHz").toDouble(), 440.0, 440.0 * 0.02);
    // A hole in the packet numbering would read back as a stretch of zeros.
    EXPECT_LT(probed.value("longestZeroRun").toInt(), rate / 200)
        << "more than 5 ms of digital silence, from frame " << probed.value("longestZeroRunAt").toInt()
        << " of the new audio";
}

// Writes `seconds` of a constant sample value: audio that new capture cannot be mistaken for.
void writeConstantRecording(const QString& path, int rate, double seconds, qint16 value)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = 14;
    format.mBytesPerPacket = format.mBytesPerFrame = 2;
    format.mFramesPerPacket = format.mChannelsPerFrame = 1;
    format.mBitsPerChannel = 16;
    auto file = AudioFile::create(path, format);
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    const qint64 frames = qint64(seconds * rate);
    QByteArray bytes;
    for (qint64 i = 0; i < frames; ++i) {
        bytes.append(char(quint16(value) >> 8));
        bytes.append(char(quint16(value) & 0xff));
    }
    auto written = file.value()->writePackets(0, quint32(frames), bytes.constData(), quint32(bytes.size()));
    ASSERT_TRUE(written.ok());
    ASSERT_EQ(written.value(), quint32(frames));
}

qint64 packets(const aq_Recorder& recorder)
{
    return recorder.recorderData().mCurrentPacket;
}

// The test server's microphone is the monitor of a null sink that renders up to two
// seconds ahead, so a new capture stream may wait that long for its first audio. Tests
// wait for packets to reach the file instead of for a fixed time.
bool waitForPackets(const aq_Recorder& recorder, qint64 atLeast, int timeoutMs = 8000)
{
    return waitFor([&] { return packets(recorder) >= atLeast; }, timeoutMs);
}

bool havePulse()
{
    return !qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE");
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), true);
        m_stopsToken = NotificationCenter::defaultCenter().addObserver(
            EventNames::RecordingStopped, nullptr, [this](const Notification&) { ++stops; });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(m_stopsToken); }

    QString scratch(const QString& name) const { return home.path() + u'/' + name; }
    QUrl scratchUrl(const QString& name) const { return QUrl::fromLocalFile(scratch(name)); }

    TestSupport::TemporaryHome home;
    int stops = 0;

private:
    NotificationCenter::ObserverToken m_stopsToken = 0;
};

// A sound server of one test's own, recording from the monitor of a null sink, so that the
// test can kill it or stop it in its tracks. start() points PULSE_SERVER at it; call it
// through ASSERT_NO_FATAL_FAILURE.
struct PrivateServer {
    QTemporaryDir runtime;
    QProcess process;

    void start()
    {
        const QString socket = runtime.path() + QStringLiteral("/native");
        const QString config = runtime.path() + QStringLiteral("/server.pa");
        ASSERT_TRUE(TestSupport::writeFile(config,
            QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 "
                           "socket=%1\n"
                           "load-module module-null-sink sink_name=doomed\n"
                           "load-module module-null-sink sink_name=spare\n"
                           "set-default-source doomed.monitor\n")
                .arg(socket)
                .toUtf8()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("HOME"), runtime.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("pulseaudio"),
            { QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("-F"), config,
                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--log-target=stderr") });
        ASSERT_TRUE(process.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 10000))
            << process.readAllStandardError().toStdString();
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket));
    }
};

#define REQUIRE_PULSE()                                                                                                \
    if (!havePulse())                                                                                                  \
    GTEST_SKIP() << "needs the PulseAudio test server (scripts/with-services)"

} // namespace

// --- buffer sizes ---------------------------------------------------------------

struct BufferCase {
    const char* name;
    double sampleRate;
    quint32 bytesPerPacket;
    double seconds;
    quint32 expected;
};

class BufferSizeTest : public ::testing::TestWithParam<BufferCase> { };

TEST_P(BufferSizeTest, HalfSecondOfPacketsCappedAt64K)
{
    const BufferCase& c = GetParam();
    AudioStreamBasicDescription format;
    format.mSampleRate = c.sampleRate;
    format.mBytesPerPacket = c.bytesPerPacket;
    quint32 size = 12345;
    aq_Recorder::deriveBufferSize(nullptr, format, c.seconds, &size);
    EXPECT_EQ(size, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferSizeTest,
    ::testing::Values(BufferCase { "Good", 11025, 2, 0.5, 11025 }, BufferCase { "Better", 22050, 2, 0.5, 22050 },
        BufferCase { "Best", 44100, 2, 0.5, 44100 }, BufferCase { "JustBelowCap", 65535, 1, 1.0, 65535 },
        BufferCase { "Capped", 192000, 2, 0.5, 65536 }, BufferCase { "FractionCutDown", 11025, 2, 0.25, 5512 },
        BufferCase { "NoPacketSizeNoQueue", 22050, 0, 0.5, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderQualityTest, UnknownCodesRecordAt22050)
{
    for (const auto& [code, rate] :
        std::vector<std::pair<int, double>> { { 0, 11025 }, { 1, 22050 }, { 2, 44100 }, { 5, 22050 }, { -1, 22050 } }) {
        aq_Recorder recorder;
        recorder.setQuality(code);
        recorder.setupAudioFormat();
        const AudioStreamBasicDescription f = recorder.recorderData().mDataFormat;
        EXPECT_EQ(f.mSampleRate, rate) << "code " << code;
        EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(f.mFormatFlags, 14u);
        EXPECT_EQ(f.mBytesPerPacket, 2u);
        EXPECT_EQ(f.mFramesPerPacket, 1u);
        EXPECT_EQ(f.mBytesPerFrame, 2u);
        EXPECT_EQ(f.mChannelsPerFrame, 1u);
        EXPECT_EQ(f.mBitsPerChannel, 16u);
    }
}

// --- recording against the server ---------------------------------------------

struct QualityCase {
    const char* name;
    int quality;
    int rate;
    quint32 bufferBytes;
};

class RecordQualityTest : public RecorderTest, public ::testing::WithParamInterface<QualityCase> { };

TEST_P(RecordQualityTest, RecordsTheFeedAcrossPauseAndResume)
{
    REQUIRE_PULSE();
    const QualityCase& c = GetParam();
    const QString path = scratch(QStringLiteral("take.aiff"));
    aq_Recorder recorder;
    recorder.setQuality(c.quality);
    recorder.startRecording(QUrl::fromLocalFile(path));
    ASSERT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None)
        << recorder.captureError().message.toStdString();
    EXPECT_EQ(recorder.recorderData().bufferByteSize, c.bufferBytes);
    EXPECT_TRUE(recorder.recorderData().mIsRunning);
    EXPECT_TRUE(recorder.isInhibitingSleep());

    ASSERT_TRUE(waitForPackets(recorder, c.rate));
    QTest::qWait(100);
    recorder.pause();
    // The pause delivered what was captured so far, the part-filled buffer included:
    // the file holds all of it.
    const qint64 beforePause = packets(recorder);
    EXPECT_EQ(soxi("-s", path), QString::number(beforePause));
    QTest::qWait(400);
    EXPECT_EQ(packets(recorder), beforePause) << "nothing is captured while paused";

    recorder.resume();
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None);
    ASSERT_TRUE(waitForPackets(recorder, beforePause + c.rate));
    recorder.stopRecording();
    const qint64 total = packets(recorder);
    EXPECT_FALSE(recorder.isInhibitingSleep());
    EXPECT_EQ(recorder.recorderData().mAudioFile, nullptr) << "closed";
    EXPECT_EQ(stops, 1);

    // About two seconds in all, numbered without a gap: the file's frames are exactly the
    // packets the recorder counted, and no stretch of it is missing.
    EXPECT_GE(total, qint64(c.rate * 2));
    EXPECT_LT(total, qint64(c.rate * 3.2));
    expectAiff(path, c.rate, total);
    const QJsonObject probed = probe(path);
    expectSine(probed, c.rate);
    EXPECT_NEAR(probed.value("rmsDb").toDouble(), -9.0, 1.0) << "the feed at its level throughout";
}

INSTANTIATE_TEST_SUITE_P(Qualities, RecordQualityTest,
    ::testing::Values(QualityCase { "Good", 0, 11025, 11025 }, QualityCase { "Better", 1, 22050, 22050 },
        QualityCase { "Best", 2, 44100, 44100 }, QualityCase { "UnknownCodeIsBetter", 5, 22050, 22050 }),
    [](const auto& info) { return std::string(info.param.name); });

// Makes the header of the AIFF in `aiff` claim `frames` frames.
void claimFrames(QByteArray& aiff, quint32 frames)
{
    const auto put32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            aiff[at + i] = char(value >> (24 - 8 * i));
    };
    put32(22, frames); // COMM's frame count
    put32(42, 8 + 2 * frames); // SSND's size
    put32(4, 38 + 8 + 2 * frames); // FORM's size
}

struct ContinueCase {
    const char* name;
    std::optional<double> storedLength;
    qint64 firstPacket;
    // The header claims this many frames fewer than the file holds, which has half a
    // frame more: a recording cut short that no start-up has mended.
    int headerBehind = 0;
};

class ContinueTest : public RecorderTest, public ::testing::WithParamInterface<ContinueCase> { };

// The existing file holds 10.5 s at 22,050 Hz (231,525 frames) of a constant value.
TEST_P(ContinueTest, NewAudioStartsAtTheStoredLength)
{
    REQUIRE_PULSE();
    const ContinueCase& c = GetParam();
    constexpr qint16 kOld = 1000;
    const QString path = scratch(QStringLiteral("earlier.aiff"));
    writeConstantRecording(path, 22050, 10.5, kOld);
    if (c.headerBehind > 0) {
        QByteArray aiff = TestSupport::readFile(path);
        claimFrames(aiff, quint32(231525 - c.headerBehind));
        aiff.append(char(0x11));
        ASSERT_TRUE(TestSupport::writeFile(path, aiff));
    }
    auto record = RecordingFileInfo::createEmpty();
    record->fileName = QStringLiteral("earlier.aiff");
    record->trackLength = c.storedLength;
    record->quality = 1;

    aq_Recorder recorder;
    recorder.setQuality(record->quality);
    recorder.continueRecording(QUrl::fromLocalFile(path), record);
    ASSERT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None)
        << recorder.captureError().message.toStdString();
    EXPECT_EQ(packets(recorder), c.firstPacket);
    ASSERT_TRUE(waitForPackets(recorder, c.firstPacket + 22050));
    recorder.stopRecording();

    const qint64 end = packets(recorder);
    const qint64 frames = std::max<qint64>(end, 231525);
    expectAiff(path, 22050, frames);
    const QJsonObject probed = probe(path, c.firstPacket, kOld, end);
    EXPECT_TRUE(probed.value("prefixKept").toBool()) << "the audio before the first new packet is untouched";
    expectSine(probed, 22050);
    EXPECT_NEAR(probed.value("rmsDb").toDouble(), -9.0, 1.0) << "all new packets are the feed";
}

INSTANTIATE_TEST_SUITE_P(Lengths, ContinueTest,
    ::testing::Values(ContinueCase { "StoredLength", 10.5, 231525 },
        ContinueCase { "NoStoredLengthUsesTheFilesEnd", std::nullopt, 231525 },
        ContinueCase { "ShorterLengthOverwritesTheTail", 5.0, 110250 },
        ContinueCase { "LengthPastTheEndStopsAtTheEnd", 20.0, 231525 },
        ContinueCase { "AHeaderBehindItsAudioIsMendedFirst", std::nullopt, 231525, 11025 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, StopWhilePausedClosesTheFileAndPostsOnce)
{
    REQUIRE_PULSE();
    const QString path = scratch(QStringLiteral("paused.aiff"));
    aq_Recorder recorder;
    recorder.setQuality(1);
    recorder.startRecording(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitForPackets(recorder, 1));
    recorder.pause();
    recorder.stopRecording();
    EXPECT_TRUE(recorder.recordingFinished());
    EXPECT_EQ(recorder.recorderData().mAudioFile, nullptr);
    EXPECT_EQ(recorder.recorderData().mQueue, nullptr);
    recorder.stopRecording(); // a second stop neither closes nor posts again
    QTest::qWait(300);
    EXPECT_EQ(stops, 1);
    expectAiff(path, 22050, recorder.recorderData().mCurrentPacket);
}

TEST_F(RecorderTest, CallsThatDoNotFitTheStateAreRefused)
{
    REQUIRE_PULSE();
    const QString path = scratch(QStringLiteral("once.aiff"));
    const QString other = scratch(QStringLiteral("other.aiff"));
    aq_Recorder recorder;
    recorder.setQuality(1);
    recorder.startRecording(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitForPackets(recorder, 1));
    const AudioQueue* queue = recorder.recorderData().mQueue;

    recorder.startRecording(QUrl::fromLocalFile(other)); // already recording
    recorder.resume(); // never paused
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_EQ(recorder.recorderData().mQueue, queue) << "the running queue is left alone";
    const qint64 before = packets(recorder);
    ASSERT_TRUE(waitForPackets(recorder, before + 1)) << "capture goes on";
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None);

    recorder.stopRecording();
    recorder.resume(); // finished: a recorder records once
    recorder.startRecording(QUrl::fromLocalFile(other));
    EXPECT_EQ(recorder.recorderData().mQueue, nullptr);
    EXPECT_FALSE(QFileInfo::exists(other));
    QTest::qWait(200);
    EXPECT_EQ(stops, 1);
    expectAiff(path, 22050, recorder.recorderData().mCurrentPacket);
}

struct MeterCase {
    const char* name;
    const char* source; // PULSE_SOURCE, or nullptr for the server's default (the sine)
    double averageLow, averageHigh, peakLow, peakHigh;
};

class MeterTest : public RecorderTest, public ::testing::WithParamInterface<MeterCase> { };

TEST_P(MeterTest, LevelsFollowTheInput)
{
    REQUIRE_PULSE();
    const MeterCase& c = GetParam();
    if (c.source)
        qputenv("PULSE_SOURCE", c.source);
    aq_Recorder recorder;
    recorder.setQuality(2);
    recorder.startRecording(scratchUrl(QStringLiteral("meter.aiff")));
    ASSERT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None);
    ASSERT_TRUE(waitForPackets(recorder, 1));
    for (int i = 0; i < 10; ++i) {
        float average = 1, peak = 1;
        recorder.getAudioLevels(&average, &peak);
        EXPECT_FALSE(std::isnan(average) || std::isinf(average));
        EXPECT_FALSE(std::isnan(peak) || std::isinf(peak));
        EXPECT_LE(average, peak);
        EXPECT_LE(peak, 0.0f);
        EXPECT_GE(average, c.averageLow);
        EXPECT_LE(average, c.averageHigh);
        EXPECT_GE(peak, c.peakLow);
        EXPECT_LE(peak, c.peakHigh);
        QTest::qWait(60);
    }
    recorder.stopRecording();
}

// The feed is a sine at half of full scale: -6 dBFS peak, -9 dBFS RMS.
INSTANTIATE_TEST_SUITE_P(Sources, MeterTest,
    ::testing::Values(MeterCase { "Sine", nullptr, -10.5, -7.5, -7.5, -4.5 },
        MeterCase { "Silence", "silentmic", -120.0, -60.0, -120.0, -60.0 }),
    [](const auto& info) { return std::string(info.param.name); });

// --- capture that cannot start ------------------------------------------------

enum class NoServer { MissingSocket, RefusedPort, UnsetWithoutRuntimeFolder };

class NoServerTest : public RecorderTest, public ::testing::WithParamInterface<NoServer> { };

TEST_P(NoServerTest, TheErrorIsReportedStopStillPostsAndNothingIsLeftBehind)
{
    switch (GetParam()) {
    case NoServer::MissingSocket:
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + scratch(QStringLiteral("no-such-server"))));
        break;
    case NoServer::RefusedPort:
        qputenv("PULSE_SERVER", "tcp:127.0.0.1:1");
        break;
    case NoServer::UnsetWithoutRuntimeFolder:
        // Nothing names a server, and the usual places hold none.
        qunsetenv("PULSE_SERVER");
        qunsetenv("DISPLAY");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch(QStringLiteral("empty-runtime"))));
        break;
    }
    RecordingController store;
    store.loadRecordings();
    AudioFile::installAsDurationReader(store);
    aq_Recorder recorder;
    recorder.setLibraryStore(&store);
    QSignalSpy errors(&recorder, &aq_Recorder::captureErrorChanged);

    const QUrl url = store.nextRecordingPath();
    recorder.setQuality(1);
    QElapsedTimer timer;
    timer.start();
    recorder.startRecording(url);
    EXPECT_LT(timer.elapsed(), 10000) << "the connect wait is bounded";
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::NoAudioServer);
    EXPECT_FALSE(recorder.captureError().message.isEmpty());
    EXPECT_TRUE(waitFor([&] { return errors.count() == 1; }, 2000));

    float average = 0, peak = 0;
    recorder.getAudioLevels(&average, &peak);
    EXPECT_EQ(average, kAudioQueueSilenceDecibels) << "no meter reading without capture";
    EXPECT_EQ(peak, kAudioQueueSilenceDecibels);
    recorder.pause();
    recorder.resume();
    // A resume is a new attempt, and it fails again: the record screen must hear of it.
    EXPECT_TRUE(waitFor([&] { return errors.count() == 2; }, 2000)) << "each failed attempt is reported";
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::NoAudioServer);
    recorder.stopRecording();
    QTest::qWait(100);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(errors.count(), 2) << "stopping reports nothing more";

    // Nothing was ever captured: no empty "Untitled" in the library, no file left over.
    EXPECT_TRUE(store.recordings().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(url.toLocalFile()));
    EXPECT_FALSE(QFileInfo::exists(RecordingController::recordingInProgressPath()));
}

INSTANTIATE_TEST_SUITE_P(Servers, NoServerTest,
    ::testing::Values(NoServer::MissingSocket, NoServer::RefusedPort, NoServer::UnsetWithoutRuntimeFolder),
    [](const auto& info) {
        switch (info.param) {
        case NoServer::MissingSocket:
            return std::string("MissingSocket");
        case NoServer::RefusedPort:
            return std::string("RefusedPort");
        case NoServer::UnsetWithoutRuntimeFolder:
            break;
        }
        return std::string("UnsetWithoutRuntimeFolder");
    });

// Named during the session, the empty file has moved: it goes from where it is now, and
// a file that has since taken its old name stays.
TEST_F(RecorderTest, AnEmptyNewRecordingNamedDuringTheSessionLeavesNothingEither)
{
    qputenv("PULSE_SERVER", QFile::encodeName("unix:" + scratch(QStringLiteral("no-such-server"))));
    RecordingController store;
    store.loadRecordings();
    AudioFile::installAsDurationReader(store);
    aq_Recorder recorder;
    recorder.setLibraryStore(&store);
    const QUrl url = store.nextRecordingPath();
    recorder.startRecording(url);
    ASSERT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::NoAudioServer);
    ASSERT_TRUE(store.updateRecordingWithName(store.currentRecording(), QStringLiteral("Talk")));
    const QString moved = RecordingController::NSURLWithFileName(*store.currentRecording()->fileName).toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(moved));
    ASSERT_TRUE(TestSupport::writeFile(url.toLocalFile(), "someone else's"));

    recorder.stopRecording();
    EXPECT_FALSE(QFileInfo::exists(moved));
    EXPECT_EQ(TestSupport::readFile(url.toLocalFile()), QByteArray("someone else's"));
    EXPECT_TRUE(store.recordings().isEmpty());
}

TEST_F(RecorderTest, AFileThatCannotBeCreatedIsReported)
{
    REQUIRE_PULSE();
    aq_Recorder recorder;
    recorder.startRecording(scratchUrl(QStringLiteral("missing-folder/take.aiff")));
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::CannotCreateFile);
    QTest::qWait(700); // capture runs on with nowhere to write
    recorder.stopRecording();
    EXPECT_EQ(stops, 1);
}

TEST_F(RecorderTest, ContinuingAFileOfAnotherRateIsRefused)
{
    REQUIRE_PULSE();
    const QString path = scratch(QStringLiteral("fast.aiff"));
    writeConstantRecording(path, 44100, 1.0, 7);
    auto record = RecordingFileInfo::createEmpty();
    record->trackLength = 1.0;
    aq_Recorder recorder;
    recorder.setQuality(1);
    recorder.continueRecording(QUrl::fromLocalFile(path), record);
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::CannotOpenFile);
    QTest::qWait(600);
    recorder.stopRecording();
    EXPECT_EQ(stops, 1);
    expectAiff(path, 44100, 44100); // untouched
}

TEST_F(RecorderTest, AServerThatGoesAwayEndsCaptureWithAnError)
{
    REQUIRE_PULSE();
    PrivateServer server;
    ASSERT_NO_FATAL_FAILURE(server.start());

    const QString path = scratch(QStringLiteral("cut.aiff"));
    aq_Recorder recorder;
    QSignalSpy errors(&recorder, &aq_Recorder::captureErrorChanged);
    recorder.setQuality(0);
    recorder.startRecording(QUrl::fromLocalFile(path));
    ASSERT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None)
        << recorder.captureError().message.toStdString();
    ASSERT_TRUE(waitForPackets(recorder, 1));

    server.process.kill();
    ASSERT_TRUE(server.process.waitForFinished(10000));
    EXPECT_TRUE(waitFor([&] { return errors.count() == 1; }, 5000));
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::CaptureLost);

    recorder.pause();
    recorder.resume(); // no server to come back to: still no crash, no hang
    recorder.stopRecording();
    QTest::qWait(100);
    EXPECT_EQ(stops, 1);
    expectAiff(path, 11025, packets(recorder));
}

enum class Halt { Pause, Stop };

class StuckServerTest : public RecorderTest, public ::testing::WithParamInterface<Halt> { };

// A server that stops answering keeps its socket open, so the stream looks alive while
// every wait for the server runs out: the audio still on its way to the file is lost,
// and the recorder must say so instead of pausing or stopping as if all were well.
TEST_P(StuckServerTest, AHaltTheServerDoesNotConfirmIsACaptureError)
{
    REQUIRE_PULSE();
    PrivateServer server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    const QString path = scratch(QStringLiteral("stuck.aiff"));
    aq_Recorder recorder;
    QSignalSpy errors(&recorder, &aq_Recorder::captureErrorChanged);
    recorder.setQuality(0);
    recorder.startRecording(QUrl::fromLocalFile(path));
    ASSERT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None)
        << recorder.captureError().message.toStdString();
    ASSERT_TRUE(waitForPackets(recorder, 1));

    ASSERT_EQ(::kill(pid_t(server.process.processId()), SIGSTOP), 0);
    // With the queue's default waits: the first one ends when the liveness check finds
    // the server stopped, and the rest do not wait at all.
    QElapsedTimer halting;
    halting.start();
    if (GetParam() == Halt::Pause)
        recorder.pause();
    else
        recorder.stopRecording();
    RecordProperty("halt_ms", int(halting.elapsed()));
    EXPECT_LT(halting.elapsed(), 2500) << "the caller is not kept waiting for a stopped server";
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::ServerStopped)
        << recorder.captureError().message.toStdString();
    EXPECT_TRUE(waitFor([&] { return errors.count() == 1; }, 2000)) << "the record screen hears of it once";

    server.process.kill(); // SIGKILL ends a stopped process too
    ASSERT_TRUE(server.process.waitForFinished(10000));
    if (GetParam() == Halt::Pause)
        recorder.stopRecording();
    QTest::qWait(100);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(errors.count(), 1);
    // What did arrive is in the file, under a header that says so.
    expectAiff(path, 11025, packets(recorder));
}

INSTANTIATE_TEST_SUITE_P(Halts, StuckServerTest, ::testing::Values(Halt::Pause, Halt::Stop),
    [](const auto& info) { return std::string(info.param == Halt::Pause ? "Pause" : "Stop"); });

// --- capture trouble while recording ---------------------------------------------

// Runs pactl against the test's own server; gives its output.
QString pactl(const QStringList& arguments)
{
    const auto result = TestSupport::run(QStringLiteral("pactl"), arguments);
    EXPECT_EQ(result.exitCode, 0) << "pactl " << arguments.join(u' ').toStdString() << ": " << result.err.toStdString();
    return QString::fromUtf8(result.out).trimmed();
}

struct TroubleCase {
    const char* name;
    // Does the harm to the running capture; the server's PID is given.
    std::function<void(qint64 serverPid, const QString& micModule)> fault;
    aq_Recorder::CaptureError::Kind expected;
};

class CaptureTroubleTest : public RecorderTest, public ::testing::WithParamInterface<TroubleCase> { };

// Trouble that leaves the stream looking alive or feeds it from elsewhere: it is noticed
// within about two seconds with the queue's default waits, the count of packets stops,
// Done does not keep the caller waiting, and the file holds what was captured before.
TEST_P(CaptureTroubleTest, IsNoticedSoonAndDoneReturnsAtOnce)
{
    REQUIRE_PULSE();
    const TroubleCase& c = GetParam();
    PrivateServer server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    // A microphone of the test's own that it can take away again.
    const QString micModule = pactl({ QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
        QStringLiteral("master=doomed.monitor"), QStringLiteral("source_name=testmic_private") });
    ASSERT_FALSE(micModule.isEmpty());
    pactl({ QStringLiteral("set-default-source"), QStringLiteral("testmic_private") });

    const QString path = scratch(QStringLiteral("trouble.aiff"));
    aq_Recorder recorder;
    QSignalSpy errors(&recorder, &aq_Recorder::captureErrorChanged);
    recorder.setQuality(0);
    recorder.startRecording(QUrl::fromLocalFile(path));
    ASSERT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::None)
        << recorder.captureError().message.toStdString();
    ASSERT_TRUE(waitForPackets(recorder, 1));

    QElapsedTimer noticed;
    noticed.start();
    c.fault(server.process.processId(), micModule);
    ASSERT_TRUE(waitFor([&] { return errors.count() >= 1; }, 4000)) << "the trouble is reported";
    const qint64 noticedMs = noticed.elapsed();
    RecordProperty("noticed_ms", int(noticedMs));
    EXPECT_LT(noticedMs, 2500) << "noticed within about 2 s";
    EXPECT_EQ(recorder.captureError().kind, c.expected) << recorder.captureError().message.toStdString();
    EXPECT_FALSE(recorder.captureError().message.isEmpty());

    // Nothing more reaches the file: not silence from a stopped server, not another
    // microphone's audio.
    const qint64 atError = packets(recorder);
    QTest::qWait(600);
    EXPECT_EQ(packets(recorder), atError) << "the count stops";

    // Done as the record screen does it: pause, then stop.
    QElapsedTimer done;
    done.start();
    recorder.pause();
    recorder.stopRecording();
    RecordProperty("done_ms", int(done.elapsed()));
    EXPECT_LT(done.elapsed(), 1000) << "Done does not wait for a server known to be gone";
    QTest::qWait(100);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(errors.count(), 1) << "one report for one cause";
    server.process.kill(); // SIGKILL ends a stopped process too
    ASSERT_TRUE(server.process.waitForFinished(10000));
    expectAiff(path, 11025, packets(recorder));
}

INSTANTIATE_TEST_SUITE_P(Faults, CaptureTroubleTest,
    ::testing::Values(TroubleCase { "ServerStopsAnswering",
                          [](qint64 pid, const QString&) { ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0); },
                          aq_Recorder::CaptureError::Kind::ServerStopped },
        TroubleCase { "MicrophoneUnplugged",
            [](qint64, const QString& module) {
                pactl({ QStringLiteral("unload-module"), module });
            },
            aq_Recorder::CaptureError::Kind::MicrophoneLost },
        TroubleCase { "CaptureMovedToAnotherSource",
            [](qint64, const QString&) {
                const QString outputs
                    = pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs") });
                // The remapped microphone has a source output of its own; ours is the
                // one a client made over the native protocol.
                QString index;
                for (const QString& line : outputs.split(u'\n')) {
                    if (line.contains(QStringLiteral("protocol-native")))
                        index = line.section(u'\t', 0, 0);
                }
                ASSERT_FALSE(index.isEmpty()) << outputs.toStdString();
                pactl({ QStringLiteral("move-source-output"), index, QStringLiteral("spare.monitor") });
            },
            aq_Recorder::CaptureError::Kind::MicrophoneLost }),
    [](const auto& info) { return std::string(info.param.name); });

// --- a recording process that is killed -----------------------------------------

struct KillCase {
    const char* name;
    bool continuing;
    // After the kill, the header is put back to what it said this many frames earlier,
    // with half a frame after the audio: the file of a process killed between writing
    // audio and rewriting the header that covers it.
    int headerBehind = 0;
};

class KilledRecordingTest : public RecorderTest, public ::testing::WithParamInterface<KillCase> { };

TEST_P(KilledRecordingTest, TheFileSurvivesAndTheNextStartListsIt)
{
    REQUIRE_PULSE();
    const KillCase& c = GetParam();
    constexpr int kRate = 22050;
    qint64 earlierFrames = 0;
    if (c.continuing) {
        // One finished recording of a second, in the library.
        RecordingController store;
        store.loadRecordings();
        AudioFile::installAsDurationReader(store);
        const QUrl url = store.nextRecordingPath();
        store.currentRecording()->quality = 1;
        writeConstantRecording(url.toLocalFile(), kRate, 1.0, 1000);
        NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
        ASSERT_EQ(store.recordings().size(), 1);
        earlierFrames = kRate;
    }

    QProcess helper;
    helper.start(QStringLiteral(MURMO_HELPER_RECORDING_PROCESS),
        { home.path(), c.continuing ? QStringLiteral("continue") : QStringLiteral("new"), QStringLiteral("1") });
    ASSERT_TRUE(helper.waitForStarted(10000));
    QByteArray output;
    QString path;
    ASSERT_TRUE(waitFor(
        [&] {
            helper.waitForReadyRead(20);
            output += helper.readAllStandardOutput();
            const auto match = QRegularExpression(QStringLiteral("started (.*)\n")).match(QString::fromUtf8(output));
            path = match.captured(1);
            return match.hasMatch() || helper.state() != QProcess::Running;
        },
        15000));
    ASSERT_FALSE(path.isEmpty()) << output.toStdString() << helper.readAllStandardError().toStdString();

    // The last "packets N" the helper printed: N packets were in the file by then.
    const auto lastReport = [&] {
        output += helper.readAllStandardOutput();
        qint64 last = -1;
        for (auto it = QRegularExpression(QStringLiteral("packets (\\d+)\n")).globalMatch(QString::fromUtf8(output));
             it.hasNext();)
            last = it.next().captured(1).toLongLong();
        return last;
    };
    // Once the first buffer is in the file, audio flows in real time: from then on, every
    // second of wall time is a second of audio captured.
    qint64 firstWritten = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            helper.waitForReadyRead(20);
            firstWritten = lastReport() - earlierFrames;
            return firstWritten > 0;
        },
        10000));
    QElapsedTimer recording;
    recording.start();
    while (recording.elapsed() < 1800)
        helper.waitForReadyRead(20);
    const qint64 recordedMs = recording.elapsed();
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(10000));
    const qint64 reported = lastReport();
    if (c.headerBehind > 0) {
        QByteArray aiff = TestSupport::readFile(path);
        claimFrames(aiff, quint32((aiff.size() - 54) / 2 - c.headerBehind));
        aiff.append(char(0x11));
        ASSERT_TRUE(TestSupport::writeFile(path, aiff));
    }

    // The header dates from its last rewrite; the audio after it is on disk too.
    const qint64 frames = (QFileInfo(path).size() - 54) / 2;
    EXPECT_LE(soxi("-s", path).toLongLong(), frames);
    RecordProperty("tail_frames", int(frames - soxi("-s", path).toLongLong()));
    EXPECT_GE(frames, reported);

    // The next start, in a fresh process: the application's own list command, whose
    // recovery mends the header to cover every whole frame written.
    const auto listed = TestSupport::run(
        QStringLiteral(MURMO_EXECUTABLE), { QStringLiteral("--home"), home.path(), QStringLiteral("list") });
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();

    // Everything the process wrote is there, and it lost at most the half-second buffer
    // it was filling (and the fragment on its way from the server).
    const double captured = double(firstWritten) / kRate + recordedMs / 1000.0;
    const double kept = double(frames - earlierFrames) / kRate;
    EXPECT_GE(kept, captured - 0.5 - 0.05) << "kept " << kept << " s of " << captured << " s";
    RecordProperty("lost_ms", int((captured - kept) * 1000));
    expectAiff(path, kRate, frames);
    expectSine(probe(path, earlierFrames, 1000), kRate);

    const QString xml = QString::fromUtf8(listed.out);
    EXPECT_EQ(xml.count(QStringLiteral("<Recording>")), 1) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<RecordingName>Untitled</RecordingName>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<TrackLength>%1</TrackLength>").arg(frames / kRate))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<FileSize>%1</FileSize>").arg(QFileInfo(path).size())));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Quality>1</Quality>")));
    EXPECT_FALSE(QFileInfo::exists(RecordingController::recordingInProgressPath()));

    // ... and the manifest it wrote keeps the measured length for good.
    RecordingController store;
    store.loadRecordings();
    ASSERT_EQ(store.recordings().size(), 1);
    EXPECT_DOUBLE_EQ(store.recordings().first()->trackLength.value_or(-1), double(frames) / kRate);
    EXPECT_EQ(store.recordings().first()->fileSize, QFileInfo(path).size());

    // The recovered recording can be continued: new audio goes after all of it.
    QProcess again;
    again.start(QStringLiteral(MURMO_HELPER_RECORDING_PROCESS),
        { home.path(), QStringLiteral("continue"), QStringLiteral("1") });
    ASSERT_TRUE(again.waitForStarted(10000));
    QByteArray continued;
    qint64 continuedTo = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            again.waitForReadyRead(20);
            continued += again.readAllStandardOutput();
            for (auto it
                 = QRegularExpression(QStringLiteral("packets (\\d+)\n")).globalMatch(QString::fromUtf8(continued));
                 it.hasNext();)
                continuedTo = it.next().captured(1).toLongLong();
            return continuedTo > frames + kRate / 4 || again.state() != QProcess::Running;
        },
        15000))
        << continued.toStdString() << again.readAllStandardError().toStdString();
    again.kill();
    ASSERT_TRUE(again.waitForFinished(10000));
    ASSERT_GT(continuedTo, frames + kRate / 4) << again.readAllStandardError().toStdString();
    const auto relisted = TestSupport::run(
        QStringLiteral(MURMO_EXECUTABLE), { QStringLiteral("--home"), home.path(), QStringLiteral("list") });
    ASSERT_EQ(relisted.exitCode, 0) << relisted.err.toStdString();
    const qint64 total = soxi("-s", path).toLongLong();
    EXPECT_GE(total, continuedTo);
    EXPECT_EQ(QFileInfo(path).size(), 54 + 2 * total) << "the header covers the whole file again";
    expectAiff(path, kRate, total);
    expectSine(probe(path, earlierFrames, 1000, frames), kRate);
    expectSine(probe(path, frames, 1000), kRate);
}

INSTANTIATE_TEST_SUITE_P(Recordings, KilledRecordingTest,
    ::testing::Values(KillCase { "New", false }, KillCase { "Continued", true },
        KillCase { "NewWithTheHeaderBehind", false, 9000 }, KillCase { "ContinuedWithTheHeaderBehind", true, 9000 }),
    [](const auto& info) { return std::string(info.param.name); });
