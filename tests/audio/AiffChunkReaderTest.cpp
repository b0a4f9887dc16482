// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AiffChunkReader.h"
#include "audio/AudioFile.h"
#include "audio/AudioPlayer.h"
#include "audio/aq_Recorder.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace {

// Builds AIFF files of many shapes in a temporary folder and puts each through the same steps:
// open for appending, measure, create a player. The table of cases pairs a maker function with the
// results expected from those steps, and a parameterised test walks it, comparing a fingerprint of
// the file before and after. Patched cases start from a recording written by AudioFile itself, so
// it has to exist before a maker runs. Two further tests follow the same rule through real appends
// and through aq_Recorder.
constexpr int kRate = 11025;
constexpr int kFrames = 5000;

// Rewrites a plain AIFF file (COMM, then SSND) the way a hostile or foreign writer would.
// Independent of our reader: it finds the chunks with its own walk.
const char* kCraftScript = R"PY(
import struct, sys
kind, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
b = bytearray(open(src, 'rb').read())
def chunks():
    at, out = 12, {}
    while at + 8 <= len(b):
        cid, size = bytes(b[at:at+4]), struct.unpack('>I', b[at+4:at+8])[0]
        out[cid] = at
        at += 8 + size + (size & 1)
    return out
c = chunks()
comm, ssnd = c[b'COMM'], c[b'SSND']
def put32(at, v): b[at:at+4] = struct.pack('>I', v)
if kind == 'ssnd_offset_huge':
    put32(ssnd + 8, 0x7ffffff0)
elif kind == 'ssnd_block_size':
    put32(ssnd + 12, 4096)
elif kind == 'huge_sizes':
    put32(4, 0xfffffff0); put32(ssnd + 4, 0xffffffe0)
elif kind == 'frames_mismatch':
    put32(comm + 10, struct.unpack('>I', b[comm+10:comm+14])[0] + 100)
elif kind == 'extra_chunk':
    b[ssnd:ssnd] = b'NAME' + struct.pack('>I', 4) + b'take'
    put32(4, len(b) - 8)
elif kind == 'short_comm':
    put32(comm + 4, 10)
elif kind == 'rate_not_a_number':
    b[comm + 16:comm + 18] = b'\x7f\xff'
elif kind == 'many_chunks':
    junk = (b'JUNK' + struct.pack('>I', 2) + b'xx') * 100
    b[comm:comm] = junk
    put32(4, len(b) - 8)
elif kind == 'trailing_bytes':
    b += b'\x55' * 1000
elif kind == 'header_only':
    b = b[:30]
elif kind == 'no_ssnd':
    b = b[:ssnd]
    put32(4, len(b) - 8)
elif kind == 'sparse_consistent':
    # A header for 3 GB of audio; the file is then made that long, sparse, by truncate.
    total = 3 << 30
    put32(4, total - 8); put32(ssnd + 4, total - ssnd - 8)
    put32(comm + 10, (total - ssnd - 16) // 2)
    b = b[:ssnd + 16]
else:
    sys.exit('unknown kind ' + kind)
open(dst, 'wb').write(b)
)PY";

// The assertion only leaves this helper, not its caller, so a maker that calls it carries on with
// its next step. The tests wrap such calls in ASSERT_NO_FATAL_FAILURE to stop there.
void run(const QString& program, const QStringList& arguments)
{
    const auto result = TestSupport::run(program, arguments);
    ASSERT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.err.toStdString();
}

// A recording exactly as the recorder writes it: kFrames frames at kRate.
void writeOwnRecording(const QString& path)
{
    auto file = AudioFile::create(path, AudioStreamBasicDescription::recordingFormat(kRate));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    // Two bytes a frame, 16-bit mono, so 10000 bytes in all. Both bytes of a sample are equal,
    // which makes each one 0x1010 in either byte order.
    QByteArray samples(kFrames * 2, '\x10');
    const auto written = file.value()->writePackets(0, kFrames, samples.constData(), quint32(samples.size()));
    ASSERT_TRUE(written.ok());
    ASSERT_EQ(written.value(), quint32(kFrames));
}

// What a file is, cheaply: its type, size and first megabyte (the sparse files are 3 GB).
QByteArray fingerprint(const QString& path)
{
    // lstat describes a link itself and not what it points to, and it opens nothing, so a link to
    // a device or a FIFO can be fingerprinted without reading from it.
    struct stat info { };
    // A path with nothing there gets a fingerprint too, so comparing before and after also shows
    // that a refused open did not create the file.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "absent";
    QByteArray print = QByteArray::number(qint64(info.st_mode)) + ':' + QByteArray::number(qint64(info.st_size));
    // Only regular files are opened: reading a FIFO would wait for a writer. The small cases,
    // about 10 kB for a patched recording, are hashed whole.
    if (S_ISREG(info.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            print += ':' + QCryptographicHash::hash(file.read(1 << 20), QCryptographicHash::Sha1).toHex();
    }
    return print;
}

// What measuring must return: Own is 5000 / 11025, about 0.4535 s; Sparse is the length of the 3
// GB recording; None is no value; Any accepts no value or a plausible number, for files where
// either answer will do.
enum class Length { Own, Sparse, None, Any };

struct HostileCase {
    const char* name;
    // Makes the file at `path`; `own` is a recording as we write them, for patching.
    std::function<void(const QString& own, const QString& path)> make;
    // When set, opening for reading and writing must fail with this code, and the file must keep
    // its fingerprint through all the steps.
    std::optional<AudioFileError::Code> continuing; // nullopt: opens for appending
    Length length;
    // When empty, the result of creating a player is not checked at all, because success also
    // depends on a sound server being there.
    std::optional<AudioPlayer::Error> playing; // an error playback must give at once
};

void craft(const char* kind, const QString& own, const QString& path)
{
    // With -c, Python puts "-c" itself in argv[0], so the kind, source and destination arrive as
    // argv[1] to argv[3]. Source and destination are separate files, so the recording stays
    // unpatched.
    run(TestSupport::python(),
        { QStringLiteral("-c"), QString::fromUtf8(kCraftScript), QString::fromLatin1(kind), own, path });
}

// Delays the crafting until the test has its paths. The lambda keeps the bare pointer, so kind
// must outlive the table; the string literals passed here do.
std::function<void(const QString&, const QString&)> crafted(const char* kind)
{
    return [kind](const QString& own, const QString& path) { craft(kind, own, path); };
}

std::function<void(const QString&, const QString&)> sox(QStringList options)
{
    return [options](const QString&, const QString& path) {
        // sox applies options to the file name that follows them, so these describe the output.
        // The -t among them overrides the extension, which is how WAV data ends up in a file named
        // .aiff. The effect comes after the output name.
        run(QStringLiteral("sox"),
            QStringList { QStringLiteral("-n") } + options + QStringList { path, "synth", "0.5", "sine", "300" });
    };
}

using Code = AudioFileError::Code;

// Each row gives a name, a maker, the open error, the length and the player error. Names become
// test names, so they must be unique and hold only letters, digits or underscores. Just two rows
// may be appended to: the plain recording and the consistent 3 GB one. A row can be refused for
// appending and still have an exact length, as ForeignChunk does.
const HostileCase kCases[] = {
    { "OwnRecording", [](const QString& own, const QString& path) { QFile::copy(own, path); }, std::nullopt,
        Length::Own, std::nullopt },
    { "HugeSoundOffset", crafted("ssnd_offset_huge"), Code::NotAppendable, Length::Any, std::nullopt },
    { "SoundBlockSize", crafted("ssnd_block_size"), Code::NotAppendable, Length::Any, std::nullopt },
    { "HugeClaimedSizes", crafted("huge_sizes"), Code::NotAppendable, Length::Any, std::nullopt },
    { "FrameCountDisagrees", crafted("frames_mismatch"), Code::NotAppendable, Length::Any, std::nullopt },
    { "ForeignChunk", crafted("extra_chunk"), Code::NotAppendable, Length::Own, std::nullopt },
    { "ShortCommonChunk", crafted("short_comm"), Code::NotAppendable, Length::Any, std::nullopt },
    { "RateNotANumber", crafted("rate_not_a_number"), Code::NotAppendable, Length::Any, std::nullopt },
    { "SixtyFourChunksAndMore", crafted("many_chunks"), Code::NotAppendable, Length::Any, std::nullopt },
    { "BytesPastTheClaimedEnd", crafted("trailing_bytes"), Code::NotAppendable, Length::Any, std::nullopt },
    { "HeaderCutShort", crafted("header_only"), Code::NotAppendable, Length::None, std::nullopt },
    { "NoSoundChunk", crafted("no_ssnd"), Code::NotAppendable, Length::Any, std::nullopt },
    { "TruncatedAudio",
        [](const QString& own, const QString& path) {
            QFile::copy(own, path);
            // The header takes 54 bytes, so 3946 bytes of sound remain, or 1973 frames, while the
            // header still claims 5000.
            run(QStringLiteral("truncate"), { "-s", "4000", path });
        },
        Code::NotAppendable, Length::Any, std::nullopt },
    { "ZeroLength",
        [](const QString&, const QString& path) {
            // truncate creates the file, since nothing is at the path yet.
            run(QStringLiteral("truncate"), { "-s", "0", path });
        },
        Code::NotAppendable, Length::None, AudioPlayer::Error::NotAudio },
    { "SparseThreeGigabytesPastTheHeader",
        [](const QString& own, const QString& path) {
            QFile::copy(own, path);
            // The header still describes the short recording; the added length is a hole that
            // takes almost no disk space. This differs from the next case, where the header claims
            // the whole 3 GB.
            run(QStringLiteral("truncate"), { "-s", "3G", path });
        },
        Code::NotAppendable, Length::Any, std::nullopt },
    { "SparseThreeGigabyteRecording",
        [](const QString& own, const QString& path) {
            // The script writes just the 54 header bytes and must run first: it opens the file
            // with 'wb', which would throw away a length set earlier.
            craft("sparse_consistent", own, path);
            run(QStringLiteral("truncate"), { "-s", "3G", path });
        },
        std::nullopt, Length::Sparse, std::nullopt },
    { "AifcBySox", sox({ "-r", "11025", "-b", "16", "-c", "1", "-t", "aifc" }), Code::NotAppendable, Length::Any,
        std::nullopt },
    { "EightBitBySox", sox({ "-r", "11025", "-b", "8", "-c", "1", "-t", "aiff" }), Code::NotAppendable, Length::Any,
        std::nullopt },
    { "TwentyFourBitBySox", sox({ "-r", "11025", "-b", "24", "-c", "1", "-t", "aiff" }), Code::NotAppendable,
        Length::Any, std::nullopt },
    { "StereoBySox", sox({ "-r", "11025", "-b", "16", "-c", "2", "-t", "aiff" }), Code::NotAppendable, Length::Any,
        std::nullopt },
    // sox adds a comment chunk: a foreign layout even at our own format.
    { "OurFormatBySox", sox({ "-r", "11025", "-b", "16", "-c", "1", "-t", "aiff" }), Code::NotAppendable, Length::Any,
        std::nullopt },
    { "WavRenamed", sox({ "-r", "11025", "-b", "16", "-c", "1", "-t", "wav" }), Code::NotAppendable, Length::None,
        std::nullopt },
    { "LinkToDevZero",
        [](const QString&, const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
        Code::CannotOpen, Length::None, AudioPlayer::Error::NotAudio },
    { "Fifo", [](const QString&, const QString& path) { run(QStringLiteral("mkfifo"), { path }); }, Code::CannotOpen,
        Length::None, AudioPlayer::Error::NotAudio },
    { "Directory", [](const QString&, const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, Code::CannotOpen,
        Length::None, AudioPlayer::Error::NotAudio },
    { "Missing", [](const QString&, const QString&) {}, Code::CannotOpen, Length::None,
        AudioPlayer::Error::FileNotFound },
};

class HostileAiffTest : public ::testing::TestWithParam<HostileCase> {
protected:
    // A new folder for each case, removed with the fixture, so the fixed file names below cannot
    // collide between cases.
    QTemporaryDir dir;
};

} // namespace

// Every kind of file that may lie in the Documents folder: continuing refuses all but our
// own layout before libsndfile opens anything for writing and leaves the file as it was;
// measuring and playing never crash or hang.
TEST_P(HostileAiffTest, OnlyOurOwnLayoutIsAppendedToAndNothingCrashesOrHangs)
{
    const HostileCase& c = GetParam();
    const QString own = dir.filePath(QStringLiteral("own.aiff"));
    const QString path = dir.filePath(QStringLiteral("take.aiff"));
    ASSERT_NO_FATAL_FAILURE(writeOwnRecording(own));
    ASSERT_NO_FATAL_FAILURE(c.make(own, path));
    const QByteArray before = fingerprint(path);

    // Started only after the file is made, so the start-up time of Python or sox does not count
    // against the limit.
    QElapsedTimer timer;
    timer.start();
    {
        // The inner scope ends the opened object before the fingerprint is taken, so anything
        // written while closing would show up too.
        auto opened = AudioFile::open(path, AudioFile::Permissions::ReadWrite);
        if (c.continuing) {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error().code, *c.continuing) << opened.error().message.toStdString();
            EXPECT_TRUE(opened.error().message.contains(path)) << "the message names the file";
        } else {
            EXPECT_TRUE(opened.ok()) << opened.error().message.toStdString();
        }
    }
    if (c.continuing) {
        EXPECT_EQ(fingerprint(path), before) << "a refused file is left as it was";
    }

    // Measured after the open above, so for the two appendable rows it also shows that opening and
    // closing left the length unchanged.
    const std::optional<double> length = AudioFile::estimatedDurationOfFile(path);
    switch (c.length) {
    case Length::Own:
        EXPECT_EQ(length, double(kFrames) / kRate);
        break;
    case Length::Sparse:
        // 3 GB less the 54 header bytes, at two bytes a frame, is 1610612709 frames, about 146087
        // s. The LL suffix is needed because 3 << 30 does not fit a 32-bit int.
        EXPECT_EQ(length, double(((3LL << 30) - 54) / 2) / kRate);
        break;
    case Length::None:
        EXPECT_EQ(length, std::nullopt);
        break;
    case Length::Any:
        if (length) {
            // Both comparisons are false for a NaN, so that fails as well. The upper bound is
            // generous: even the largest 32-bit frame count at 11025 Hz lasts only about 389566 s.
            EXPECT_TRUE(*length >= 0 && *length < 1e7) << *length;
        }
        break;
    }

    // No sound server is needed to be refused; with one, a playable file gets a player.
    {
        const auto player = AudioPlayer::create(path, std::chrono::milliseconds(500));
        if (c.playing) {
            ASSERT_FALSE(player.ok());
            EXPECT_EQ(player.error(), *c.playing);
        }
    }
    // The time is looked at once the calls have returned, so this catches a slow step; a call that
    // never returns would hang the test itself.
    EXPECT_LT(timer.elapsed(), 10000) << "nothing reads a device or waits on a FIFO";
    if (c.continuing) {
        // Taken again because measuring and creating a player have also had the file since the
        // first comparison.
        EXPECT_EQ(fingerprint(path), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileAiffTest, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

// Our own file, appended to and read back by sox: the vetting lets through exactly what
// the recorder continues, and the result holds the old audio and the new.
TEST(AiffChunkReaderTest, OurLayoutStaysAppendableAcrossAppends)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.aiff"));
    ASSERT_NO_FATAL_FAILURE(writeOwnRecording(path));
    // The second round opens a file that has already been appended to, so the header left by the
    // first append has to pass the same check.
    for (int round = 1; round <= 2; ++round) {
        auto opened = AudioFile::open(path, AudioFile::Permissions::ReadWrite);
        ASSERT_TRUE(opened.ok()) << opened.error().message.toStdString();
        QByteArray samples(2000, '\x20');
        // Writing starts at the current packet count: 5000 in the first round and 6000 in the
        // second. Each round adds 1000 frames, which are 2000 bytes, so the file ends at 7000
        // frames.
        ASSERT_TRUE(opened.value()->writePackets(opened.value()->packetCount(), 1000, samples.constData(), 2000).ok());
    }
    const auto frames = TestSupport::run(QStringLiteral("soxi"), { QStringLiteral("-s"), path });
    EXPECT_EQ(frames.out.trimmed(), QByteArray::number(kFrames + 2000));
    const QByteArray bytes = TestSupport::readFile(path);
    // Reads the layout from the bytes in memory, so the chunk reader is tested here directly and
    // must agree with the count soxi gave.
    const auto layout = AiffChunkReader::read(bytes.constData(), bytes.size());
    ASSERT_TRUE(layout.ok()) << layout.error().toStdString();
    EXPECT_EQ(layout.value().frames, quint32(kFrames + 2000));
    EXPECT_TRUE(AiffChunkReader::checkAppendable(layout.value()).ok());
}

// Continue Recording on a crafted file: the recorder says why and leaves the file alone.
TEST(AiffChunkReaderTest, ContinuingACraftedFileIsRefusedWithTheReason)
{
    TestSupport::TemporaryHome home;
    const QString own = home.path() + QStringLiteral("/own.aiff");
    const QString path = home.path() + QStringLiteral("/crafted.aiff");
    ASSERT_NO_FATAL_FAILURE(writeOwnRecording(own));
    ASSERT_NO_FATAL_FAILURE(craft("ssnd_offset_huge", own, path));
    const QByteArray before = TestSupport::readFile(path);
    int stops = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        EventNames::RecordingStopped, nullptr, [&](const Notification&) { ++stops; });

    aq_Recorder recorder;
    recorder.setQuality(0);
    auto record = RecordingFileInfo::createEmpty();
    // The record carries the true length of the recording, so the crafted sound offset is the only
    // thing wrong with what the recorder is given.
    record->trackLength = double(kFrames) / kRate;
    recorder.continueRecording(QUrl::fromLocalFile(path), record);
    EXPECT_EQ(recorder.captureError().kind, aq_Recorder::CaptureError::Kind::CannotAppendToFile);
    // continueRecording is not checked through a return value; the reason is read from
    // captureError. The word "offset" ties the message to the field that was crafted, not just to
    // some failure.
    EXPECT_TRUE(recorder.captureError().message.contains(QStringLiteral("offset")))
        << recorder.captureError().message.toStdString();
    // Runs the event loop for a while so that late notifications can arrive. The stop that follows
    // comes after a refused start, and the two together must post exactly one RecordingStopped.
    QTest::qWait(200);
    recorder.stopRecording();
    // The observer holds a reference to the local counter, so it has to be removed before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(TestSupport::readFile(path), before) << "continuing wrote nothing";
}
