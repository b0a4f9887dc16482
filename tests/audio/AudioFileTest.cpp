// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioFile.h"
#include "library/RecordingController.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes recordings through AudioFile into a temporary folder and has outside programs read them
// back, so the writer is not checked by its own reader. Ramps of numbered samples make a lost,
// repeated or misplaced frame visible: one helper builds the bytes to write, its twin the integers
// expected back, and aifc and soxi report what is on disk. A shared fixture supplies the folder
// and the create and write steps, and parameterized tests run one body over rates, packet
// positions and damaged headers. The last part forges header fields at fixed offsets, which ties
// it to the exact layout that AudioFile writes.
AudioStreamBasicDescription recordingFormat(double rate)
{
    return AudioStreamBasicDescription::recordingFormat(rate);
}

// Big-endian samples first, first + step, ... (wrapping as 16-bit values do).
QByteArray ramp(int frames, int first, int step = 1)
{
    QByteArray bytes;
    for (int i = 0; i < frames; ++i) {
        // Narrowing to qint16 does the wrapping, and the unsigned copy makes both byte extractions
        // work on a value from 0 to 65535. For example, -150 becomes 0xff6a and is stored as ff,
        // then 6a.
        const quint16 v = quint16(qint16(first + i * step));
        bytes.append(char(v >> 8));
        bytes.append(char(v & 0xff));
    }
    return bytes;
}

// Python's aifc reads the file: its parameters and every sample.
QJsonObject readWithAifc(const QString& path)
{
    // The '>' in the unpack format reads big-endian whatever the host's byte order. The sample
    // count comes from the bytes actually returned, not from the header's frame count, so a header
    // that claims more than there is shows up as a difference between the two.
    const char* script = R"PY(
import aifc, json, struct, sys, warnings
warnings.simplefilter('ignore')
f = aifc.open(sys.argv[1], 'rb')
n = f.getnframes()
raw = f.readframes(n)
print(json.dumps(dict(channels=f.getnchannels(), width=f.getsampwidth(), rate=f.getframerate(), frames=n,
                      comptype=f.getcomptype().decode(), samples=list(struct.unpack('>%dh' % (len(raw) // 2), raw)))))
)PY";
    const auto result
        = TestSupport::run(TestSupport::python(), { QStringLiteral("-c"), QString::fromUtf8(script), path });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // If the script fails, this is an empty object, from which callers read zeros and empty lists.
    // The exit code check above is therefore what tells a failed read from a file that really
    // holds no frames.
    return QJsonDocument::fromJson(result.out).object();
}

QList<int> samplesOf(const QJsonObject& aifc)
{
    QList<int> out;
    for (const auto& v : aifc.value("samples").toArray())
        out << v.toInt();
    return out;
}

// The integers that ramp() encodes for the same arguments. The two formulas must stay in step, or
// correct files will be reported as wrong.
QList<int> rampValues(int frames, int first, int step = 1)
{
    QList<int> out;
    for (int i = 0; i < frames; ++i)
        out << int(qint16(first + i * step));
    return out;
}

// The exit code is not looked at: a soxi that fails shows up in the caller as text that does not
// match the expected value.
QString soxi(const QString& option, const QString& path)
{
    return QString::fromUtf8(TestSupport::run(QStringLiteral("soxi"), { option, path }).out).trimmed();
}

// GoogleTest builds a fresh fixture for every test, so the default name take.aiff can be used
// throughout without one test seeing another's file.
class AudioFileTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("take.aiff")) const { return dir.path() + u'/' + name; }

    // Reports a failure with EXPECT, since ASSERT cannot be used in a function that returns a
    // value. The caller gets null then and has to assert on the pointer before using it.
    std::unique_ptr<AudioFile> create(double rate, const QString& name = QStringLiteral("take.aiff"))
    {
        auto file = AudioFile::create(path(name), recordingFormat(rate));
        EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.error().message.toStdString());
        return file.ok() ? std::move(file.value()) : nullptr;
    }

    // A packet here is one mono 16-bit frame, hence two bytes per packet; `at` counts packets, not
    // bytes. Returns 0 after a failed write, so a caller comparing the count fails as well.
    static quint32 write(AudioFile& file, qint64 at, const QByteArray& bytes)
    {
        auto written = file.writePackets(at, quint32(bytes.size() / 2), bytes.constData(), quint32(bytes.size()));
        EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message.toStdString());
        return written.ok() ? written.value() : 0;
    }

    // Removes the folder and the files in it when the fixture is destroyed.
    QTemporaryDir dir;
};

} // namespace

class AudioFileRateTest : public AudioFileTest, public ::testing::WithParamInterface<int> { };

TEST_P(AudioFileRateTest, WritesPlainAiffThatOtherReadersAccept)
{
    const int rate = GetParam();
    auto file = create(rate);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->magicCookieDataSize(), 0u);
    // PCM needs no codec setup data, so the size above is zero and setting an empty cookie has to
    // succeed.
    EXPECT_TRUE(file->setMagicCookieData(nullptr, 0).ok());
    // This ramp ends at 149 and the next starts at 150, so the two writes form one unbroken run
    // from -150 to 349 and a fault at the seam breaks it.
    EXPECT_EQ(write(*file, 0, ramp(300, -150)), 300u);
    EXPECT_EQ(write(*file, 300, ramp(200, 150)), 200u);
    EXPECT_EQ(file->packetCount(), 500);
    EXPECT_DOUBLE_EQ(file->estimatedDuration(), 500.0 / rate);
    file->close();
    file->close(); // closing twice is harmless

    const QByteArray bytes = TestSupport::readFile(path());
    EXPECT_EQ(bytes.left(4), QByteArray("FORM"));
    // In an IFF file the form type follows the four-byte FORM tag and the four-byte size, hence
    // offset 8.
    EXPECT_EQ(bytes.mid(8, 4), QByteArray("AIFF")) << "plain AIFF, not AIFF-C";
    EXPECT_EQ(soxi("-t", path()), QStringLiteral("aiff"));
    EXPECT_EQ(soxi("-r", path()), QString::number(rate));
    EXPECT_EQ(soxi("-c", path()), QStringLiteral("1"));
    EXPECT_EQ(soxi("-b", path()), QStringLiteral("16"));
    EXPECT_EQ(soxi("-e", path()), QStringLiteral("Signed Integer PCM"));
    EXPECT_EQ(soxi("-s", path()), QStringLiteral("500"));

    const QJsonObject aifc = readWithAifc(path());
    EXPECT_EQ(aifc.value("channels").toInt(), 1);
    EXPECT_EQ(aifc.value("width").toInt(), 2);
    EXPECT_EQ(aifc.value("rate").toInt(), rate);
    // NONE is the AIFF name for uncompressed samples.
    EXPECT_EQ(aifc.value("comptype").toString(), QStringLiteral("NONE"));
    EXPECT_EQ(samplesOf(aifc), rampValues(300, -150) + rampValues(200, 150)) << "big-endian samples, in order";
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioFileRateTest, ::testing::Values(11025, 22050, 44100));

TEST_F(AudioFileTest, TheHeaderOnDiskAlwaysDescribesTheAudioWrittenSoFar)
{
    auto file = create(22050);
    ASSERT_TRUE(file);
    // A valid, empty file from the start (sox refuses any AIFF without samples, even its own).
    EXPECT_EQ(readWithAifc(path()).value("frames").toInt(), 0);
    // The size is 12 bytes of FORM header, 26 of COMM chunk and 16 of SSND header with its offset
    // and block size: 12 + 26 + 16 = 54.
    EXPECT_EQ(QFileInfo(path()).size(), 54) << "no placeholder sizes in the header";
    for (int chunk = 1; chunk <= 3; ++chunk) {
        // Chunk 2, for example, goes to frame 1000 with values from 2000. Nothing is closed or
        // flushed here, so the write itself must leave both samples and header readable by others.
        write(*file, (chunk - 1) * 1000, ramp(1000, chunk * 1000));
        // Read by another process while this one still has the file open, as after a kill.
        const QJsonObject aifc = readWithAifc(path());
        EXPECT_EQ(aifc.value("frames").toInt(), chunk * 1000);
        EXPECT_EQ(aifc.value("samples").toArray().size(), chunk * 1000);
    }
    // And libsndfile's read-write mode, which refuses a header that lies, takes it.
    auto reopened = AudioFile::open(path(), AudioFile::Permissions::ReadWrite);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message.toStdString();
    EXPECT_EQ(reopened.value()->packetCount(), 3000);
}

// One write into a file of 1,000 frames: where it starts, how long it is and how long the file
// must be in the end.
struct PacketCase {
    const char* name;
    qint64 at;
    int frames;
    qint64 expectedFrames; // in the file afterwards; -1: the write is refused
};

class AudioFilePacketTest : public AudioFileTest, public ::testing::WithParamInterface<PacketCase> { };

// An existing file of 1,000 frames (ramp from 0), reopened for reading and writing.
TEST_P(AudioFilePacketTest, WritesLandAtTheirPacketIndex)
{
    const PacketCase& c = GetParam();
    {
        // The inner scope destroys the writer before the file is reopened, so the test works on a
        // finished file through a single handle.
        auto file = create(11025);
        ASSERT_TRUE(file);
        write(*file, 0, ramp(1000, 0));
    }
    auto opened = AudioFile::open(path(), AudioFile::Permissions::ReadWrite);
    ASSERT_TRUE(opened.ok()) << opened.error().message.toStdString();
    AudioFile& file = *opened.value();
    EXPECT_EQ(file.dataFormat(), recordingFormat(11025));
    EXPECT_EQ(file.packetCount(), 1000);

    // Starting at -20000 in steps of 3, these values stay negative, apart from both the old
    // samples (0 to 999) and the second write (5000 to 5009), so each stretch of the result can be
    // told by its values.
    const QByteArray fresh = ramp(c.frames, -20000, 3);
    // Calls writePackets directly because some cases expect a refusal, which the write() helper
    // would report as a test failure.
    auto written = file.writePackets(c.at, quint32(c.frames), fresh.constData(), quint32(fresh.size()));
    QList<int> expected = rampValues(1000, 0);
    // `expected` keeps the original ramp here, so the comparison at the end also proves that a
    // refused write changed nothing.
    if (c.expectedFrames < 0) {
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().code, AudioFileError::Code::InvalidPacket);
    } else {
        ASSERT_TRUE(written.ok()) << written.error().message.toStdString();
        EXPECT_EQ(written.value(), quint32(c.frames));
        // A second write carries straight on.
        const QByteArray more = ramp(10, 5000);
        EXPECT_EQ(write(file, c.at + c.frames, more), 10u);
        // Old samples before the write, both new runs, then whatever old samples lie beyond them.
        // Writing 300 frames at 400 leaves 400 + 300 + 10 + 290 = 1000; writing 300 at 900 runs
        // past the end, mid() gives an empty list, and the total is 1210.
        expected = expected.mid(0, int(c.at)) + rampValues(c.frames, -20000, 3) + rampValues(10, 5000)
            + expected.mid(int(c.at) + c.frames + 10);
    }
    file.close();
    const QJsonObject aifc = readWithAifc(path());
    EXPECT_EQ(aifc.value("frames").toInt(), expected.size());
    EXPECT_EQ(samplesOf(aifc), expected);
    if (c.expectedFrames >= 0) {
        // Checks the table's figure against the list built above, so a mistake in either one is
        // noticed.
        EXPECT_EQ(expected.size(), c.expectedFrames);
    }
}

// Index 1000 is the first free position and is accepted as an append; 1001 would leave a hole of
// one frame and is refused. The counts include the ten frames of the second write, hence 1510 for
// an append of 500.
INSTANTIATE_TEST_SUITE_P(Positions, AudioFilePacketTest,
    ::testing::Values(PacketCase { "AppendAtTheEnd", 1000, 500, 1510 },
        PacketCase { "OverwriteInside", 400, 300, 1000 }, PacketCase { "OverwritePastTheEnd", 900, 300, 1210 },
        PacketCase { "AtStart", 0, 50, 1000 }, PacketCase { "GapAfterTheEnd", 1001, 10, -1 },
        PacketCase { "BeforeTheStart", -1, 10, -1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioFileTest, CreateReplacesAnyFileAlreadyThere)
{
    ASSERT_TRUE(TestSupport::writeFile(path(), QByteArray(100000, 'x')));
    auto file = create(44100);
    ASSERT_TRUE(file);
    write(*file, 0, ramp(10, 1));
    file->close();
    EXPECT_EQ(readWithAifc(path()).value("frames").toInt(), 10);
    // Ten frames take 54 + 20 = 74 bytes, so a size under 1000 shows that the old contents were
    // cut off, not just overwritten at the front.
    EXPECT_LT(QFileInfo(path()).size(), 1000);
}

TEST_F(AudioFileTest, FailuresAreValuesNotCrashes)
{
    auto missingFolder = AudioFile::create(dir.path() + QStringLiteral("/no/such/folder.aiff"), recordingFormat(22050));
    ASSERT_FALSE(missingFolder.ok());
    EXPECT_EQ(missingFolder.error().code, AudioFileError::Code::CannotCreate);
    EXPECT_FALSE(missingFolder.error().message.isEmpty());

    // A FIFO where the recording goes is not waited on, nor replaced.
    const QString fifo = path(QStringLiteral("fifo.aiff"));
    // Opening a FIFO for writing normally blocks until a reader turns up, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(TestSupport::run(QStringLiteral("mkfifo"), { fifo }).exitCode, 0);
    EXPECT_EQ(AudioFile::create(fifo, recordingFormat(22050)).error().code, AudioFileError::Code::CannotCreate);
    EXPECT_TRUE(QFileInfo::exists(fifo));
    EXPECT_FALSE(QFileInfo(fifo).isFile());

    AudioStreamBasicDescription littleEndian = recordingFormat(22050);
    // Clears just the byte-order flag, so the refusal can be put down to that one difference from
    // the accepted format.
    littleEndian.mFormatFlags &= ~kLinearPCMFormatFlagIsBigEndian;
    EXPECT_EQ(AudioFile::create(path(), littleEndian).error().code, AudioFileError::Code::UnsupportedFormat);

    auto missing = AudioFile::open(path(QStringLiteral("absent.aiff")), AudioFile::Permissions::ReadWrite);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, AudioFileError::Code::CannotOpen);

    // The name ends in .aiff, so a refusal has to come from the contents.
    ASSERT_TRUE(TestSupport::writeFile(path(QStringLiteral("text.aiff")), "not audio at all"));
    EXPECT_FALSE(AudioFile::open(path(QStringLiteral("text.aiff")), AudioFile::Permissions::Read).ok());

    auto file = create(22050);
    ASSERT_TRUE(file);
    file->close();
    const QByteArray bytes = ramp(4, 0);
    // Four frames of two bytes make the 8 bytes passed, so the arguments are consistent and the
    // closed state is the reason for the error.
    EXPECT_EQ(file->writePackets(0, 4, bytes.constData(), 8).error().code, AudioFileError::Code::Closed);

    // The file closed above without samples is still a valid AIFF, so opening it for reading
    // succeeds and the write is what gets refused.
    auto readOnly = AudioFile::open(path(), AudioFile::Permissions::Read);
    ASSERT_TRUE(readOnly.ok());
    EXPECT_EQ(
        readOnly.value()->writePackets(0, 4, bytes.constData(), 8).error().code, AudioFileError::Code::NotWritable);
}

TEST_F(AudioFileTest, FilesOfOtherSampleFormatsAreReadButNeverAppendedTo)
{
    // Written by sox: 24-bit AIFF and a WAV file.
    const QString deep = path(QStringLiteral("deep.aiff"));
    const QString wav = path(QStringLiteral("other.wav"));
    ASSERT_EQ(TestSupport::run(QStringLiteral("sox"),
                  { "-n", "-r", "8000", "-b", "24", "-c", "1", deep, "synth", "2", "sine", "300" })
                  .exitCode,
        0);
    ASSERT_EQ(TestSupport::run(QStringLiteral("sox"),
                  { "-n", "-r", "8000", "-b", "16", "-c", "1", wav, "synth", "1", "sine", "300" })
                  .exitCode,
        0);
    // The 24-bit file is refused for appending, yet its duration can still be read below; the WAV
    // file is refused even for reading.
    EXPECT_EQ(
        AudioFile::open(deep, AudioFile::Permissions::ReadWrite).error().code, AudioFileError::Code::NotAppendable);
    EXPECT_EQ(AudioFile::open(wav, AudioFile::Permissions::Read).error().code, AudioFileError::Code::UnsupportedFormat);
    // 16000 frames at 8000 Hz give exactly 2.0, which a double holds exactly, so no tolerance is
    // needed.
    EXPECT_EQ(AudioFile::estimatedDurationOfFile(deep), 2.0);
    EXPECT_EQ(TestSupport::readFile(deep).size(), QFileInfo(deep).size());
    EXPECT_EQ(soxi("-s", deep), QStringLiteral("16000")) << "untouched";
}

TEST_F(AudioFileTest, TheStoreMeasuresAStoppedRecordingWithTheInstalledReader)
{
    // Declared before the store, so it also outlives it when the test ends.
    TestSupport::TemporaryHome home;
    UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), true);
    RecordingController store;
    store.loadRecordings();
    // Has to be in place before the notification below, which is when the store measures the
    // recording.
    AudioFile::installAsDurationReader(store);

    const QString recording = store.nextRecordingPath().toLocalFile();
    {
        // The scope ends the writer before the store is told that recording has stopped.
        auto file = AudioFile::create(recording, recordingFormat(11025));
        ASSERT_TRUE(file.ok());
        // 1.5 s would be 16537.5 frames, so this is the first whole count past it. A length
        // rounded to tenths or to whole seconds would fail the comparison below.
        write(*file.value(), 0, ramp(16538, 0)); // 1.5 s and a bit
    }
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    ASSERT_EQ(store.recordings().size(), 1);
    // A length that was not set becomes -1 and fails the comparison, where value() would throw.
    EXPECT_DOUBLE_EQ(store.recordings().first()->trackLength.value_or(-1), 16538.0 / 11025);
    EXPECT_EQ(store.recordings().first()->fileSize, QFileInfo(recording).size());

    // Not an audio file: the length stays as it was.
    ASSERT_TRUE(TestSupport::writeFile(recording, "garbage"));
    store.setCurrentRecordingWithIndex(0);
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    EXPECT_DOUBLE_EQ(store.recordings().first()->trackLength.value_or(-1), 16538.0 / 11025);
    // The seven bytes of "garbage": the size is updated even though the length could not be
    // measured.
    EXPECT_EQ(store.recordings().first()->fileSize, 7);
}

// --- a recording cut short ------------------------------------------------------

namespace {

// A header of Murmo's own layout: FORM at 0, COMM at 12, SSND at 38, samples from 54.
constexpr qint64 kFormSizeAt = 4;
// Past the 8-byte COMM chunk header and the 2-byte channel count: 12 + 8 + 2.
constexpr qint64 kFramesAt = 22;
constexpr qint64 kSsndSizeAt = 42;
// Past the SSND chunk header and its offset and block size fields: 38 + 8 + 8.
constexpr qint64 kDataAt = 54;

// Overwrites four bytes in place, high byte first as AIFF requires; the array must already reach
// beyond at + 3. The value 1000 is written as 00 00 03 e8.
void put32(QByteArray& bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

struct RepairCase {
    const char* name;
    int fileFrames; // whole frames on disk
    bool halfFrame; // one byte more
    // The header's claims; -1 for what a header of `claimedFrames` frames says.
    qint64 claimedFrames;
    // 64 bits wide so that a claim such as 0xfffffff0 stays positive and is not mistaken for the
    // -1 that asks for the derived size.
    qint64 claimedSsnd = -1;
    qint64 claimedForm = -1;
    int expectedFrames = -1; // after the repair; -1 when the file is left as it is
};

class InterruptedRecordingRepairTest : public AudioFileTest, public ::testing::WithParamInterface<RepairCase> { };

} // namespace

TEST_P(InterruptedRecordingRepairTest, TheHeaderCoversEveryWholeFrameOrTheFileIsLeftAlone)
{
    const RepairCase& c = GetParam();
    {
        // Starts from a healthy file and damages a copy of its bytes afterwards, so the forged
        // fields are the difference from a normal recording, apart from the optional extra byte.
        auto file = create(22050);
        ASSERT_TRUE(file);
        ASSERT_EQ(write(*file, 0, ramp(c.fileFrames, -500, 7)), quint32(c.fileFrames));
    }
    QFile disk(path());
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
    QByteArray bytes = disk.readAll();
    disk.close();
    // Confirms the layout that the fixed offsets rely on before anything is patched through them.
    ASSERT_EQ(bytes.size(), kDataAt + 2 * c.fileFrames);
    if (c.halfFrame)
        bytes.append(char(0x5a));
    // The SSND size counts its 8 bytes of offset and block size plus the samples, and the FORM
    // size counts everything after its own first 8 bytes. A claim of 10 frames gives 8 + 20 = 28
    // and 38 + 28 = 66.
    const quint32 ssnd = quint32(c.claimedSsnd >= 0 ? c.claimedSsnd : 8 + 2 * c.claimedFrames);
    put32(bytes, kFramesAt, quint32(c.claimedFrames));
    put32(bytes, kSsndSizeAt, ssnd);
    put32(bytes, kFormSizeAt, quint32(c.claimedForm >= 0 ? c.claimedForm : 38 + ssnd));
    ASSERT_TRUE(disk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(disk.write(bytes), bytes.size());
    disk.close();

    if (c.expectedFrames >= 0) {
        // Every state a repair passes through, a kill included, still plays.
        const auto played = TestSupport::run(QStringLiteral("sox"), { path(), QStringLiteral("-n") });
        EXPECT_EQ(played.exitCode, 0) << played.err.toStdString();
    }
    const auto repaired = AudioFile::repairInterruptedRecording(path());
    if (c.expectedFrames < 0) {
        EXPECT_FALSE(repaired.ok());
        ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
        EXPECT_EQ(disk.readAll(), bytes) << "not a byte changed";
        // What cannot be repaired must not be opened for appending either.
        EXPECT_FALSE(AudioFile::open(path(), AudioFile::Permissions::ReadWrite).ok());
        return;
    }
    ASSERT_TRUE(repaired.ok()) << repaired.error().toStdString();
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
    // In the HalfAFrame case the header is already right, but dropping the odd byte still counts
    // as a change; AlreadyWhole has to report none.
    EXPECT_EQ(repaired.value(), disk.readAll() != bytes) << "a change is reported as one";
    disk.close();
    EXPECT_EQ(QFileInfo(path()).size(), kDataAt + 2 * c.expectedFrames) << "the partial frame is cut off";
    EXPECT_EQ(soxi("-s", path()), QString::number(c.expectedFrames));
    const QJsonObject aifc = readWithAifc(path());
    EXPECT_EQ(aifc.value("frames").toInt(), c.expectedFrames);
    EXPECT_EQ(samplesOf(aifc), rampValues(c.expectedFrames, -500, 7));
    // Mended, it can be continued; a second repair finds nothing to do.
    EXPECT_TRUE(AudioFile::open(path(), AudioFile::Permissions::ReadWrite).ok());
    const auto again = AudioFile::repairInterruptedRecording(path());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value());
}

// For 1,000 frames the right sizes are 2008 for SSND and 2046 for FORM. The two killed cases claim
// 808 with 846, then 2008 with 846, which follows a repair that writes the frame count, then SSND,
// then FORM. The last four rows expect a refusal: impossible claims, fewer frames on disk than
// claimed, or an SSND size that ends inside a sample.
INSTANTIATE_TEST_SUITE_P(Files, InterruptedRecordingRepairTest,
    ::testing::Values(RepairCase { "TailOfOneFrame", 1000, false, 999, -1, -1, 1000 },
        RepairCase { "TailOfManyFrames", 4000, false, 10, -1, -1, 4000 },
        RepairCase { "OnlyTheEmptyHeaderWasWritten", 3000, false, 0, -1, -1, 3000 },
        RepairCase { "HalfAFrame", 1000, true, 1000, -1, -1, 1000 },
        RepairCase { "ManyFramesAndAHalf", 1000, true, 3, -1, -1, 1000 },
        RepairCase { "AlreadyWhole", 1000, false, 1000, -1, -1, 1000 },
        // A repair killed after its frame count, or after its SSND size too: the FORM
        // size still names the old end.
        RepairCase { "KilledAfterTheFrameCount", 1000, false, 1000, 8 + 2 * 400, 38 + 8 + 2 * 400, 1000 },
        RepairCase { "KilledAfterTheSsndSize", 1000, false, 1000, 8 + 2 * 1000, 38 + 8 + 2 * 400, 1000 },
        RepairCase { "HugeClaims", 1000, false, 0x7ffffff0, 0xfffffff0, 0xfffffff8 },
        RepairCase { "HugeFrameCountOnly", 1000, false, 0x7ffffff0, 8 + 2 * 10, 38 + 8 + 2 * 10 },
        RepairCase { "TruncatedFile", 500, false, 1000 },
        RepairCase { "OddSsndSize", 1000, false, 10, 8 + 2 * 10 + 1, 38 + 8 + 2 * 10 + 1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioFileTest, RepairLeavesOtherLayoutsAlone)
{
    // Stereo, and sound data with an offset: not ours, whatever their sizes.
    const QString stereo = path(QStringLiteral("stereo.aiff"));
    TestSupport::run(QStringLiteral("sox"),
        { QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"), QStringLiteral("2"),
            QStringLiteral("-b"), QStringLiteral("16"), stereo, QStringLiteral("trim"), QStringLiteral("0"),
            QStringLiteral("0.1") });
    // Stands in for checking sox's exit code: without the file, the refusal below would prove
    // nothing about stereo.
    ASSERT_TRUE(QFileInfo::exists(stereo));
    QFile file(stereo);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Four bytes are one more 16-bit stereo frame, so the file has a tail its header does not
    // cover, like a recording cut short. The layout has to be what rules it out.
    ASSERT_EQ(file.write(QByteArray(4, '\0')), 4);
    file.close();
    // Taken after the extra frame is added, so a repair that trimmed the tail would be noticed.
    const qint64 size = QFileInfo(stereo).size();
    EXPECT_FALSE(AudioFile::repairInterruptedRecording(stereo).ok());
    EXPECT_EQ(QFileInfo(stereo).size(), size);
    EXPECT_FALSE(AudioFile::repairInterruptedRecording(path(QStringLiteral("missing.aiff"))).ok());
}
