// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioExporter.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// A sine tone written by sox as a recording is kept: 16-bit mono AIFF.
QString makeTone(const QString& path, int rate, double seconds, int frequency = 440)
{
    // The rate, depth and channel options stand before the output name and so describe the output;
    // its .aiff ending picks the format. The tone is kept at half volume.
    const auto result = TestSupport::run(QStringLiteral("sox"),
        { QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-b"), QStringLiteral("16"),
            QStringLiteral("-c"), QStringLiteral("1"), path, QStringLiteral("synth"), QString::number(seconds),
            QStringLiteral("sine"), QString::number(frequency), QStringLiteral("vol"), QStringLiteral("0.5") });
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // path is returned even when sox fails.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return path;
}

// ffprobe's view of a file: its duration, sample rate, codec and tags (lower-case keys).
QJsonObject probe(const QString& path)
{
    const auto result = TestSupport::run(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
            QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), path });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Output that is not JSON gives an empty object, and the chained lookups on it then yield
    // empty values, so the callers' comparisons fail without a crash.
    return QJsonDocument::fromJson(result.out).object();
}

QString tag(const QJsonObject& probed, const QString& key)
{
    // Tags sit on the container (FLAC, MP3, WAV) or on the stream (Ogg).
    const auto find = [&](const QJsonObject& tags) {
        // Compares key by key because the case differs between formats: a Vorbis comment may be
        // reported as TITLE, another tag as title.
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (it.key().compare(key, Qt::CaseInsensitive) == 0)
                return it.value().toString();
        return QString();
    };
    QString found = find(probed.value("format").toObject().value("tags").toObject());
    // The first stream is asked only when the container has no such tag or an empty one.
    if (found.isEmpty())
        found = find(probed.value("streams").toArray().at(0).toObject().value("tags").toObject());
    return found;
}

// Decodes with ffmpeg and measures with numpy: the decoded length in seconds and the
// strongest frequency.
struct Decoded {
    // Both stay zero when decoding fails, which lies far outside the tolerances the round-trip
    // test allows.
    double seconds = 0;
    double peakHz = 0;
};
Decoded decode(const QString& path)
{
    // Everything is resampled to 48000 Hz mono, so the length is samples / 48000 whatever the
    // file's own rate. Three seconds give 144000 samples and a bin width of 1/3 Hz, so 440 Hz
    // falls in bin 1320. The Hann window keeps the tone from smearing over distant bins. A failing
    // ffmpeg raises an exception, which shows as a non-zero exit code.
    const char* script = R"PY(
import subprocess, sys, numpy as np
raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', sys.argv[1], '-f', 's16le', '-ac', '1', '-ar', '48000', '-'],
                     check=True, capture_output=True).stdout
x = np.frombuffer(raw, dtype='<i2').astype(float)
spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
print(len(x) / 48000.0, np.argmax(spectrum) * 48000.0 / len(x))
)PY";
    const auto result
        = TestSupport::run(TestSupport::python(), { QStringLiteral("-c"), QString::fromUtf8(script), path });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList fields = QString::fromUtf8(result.out).split(u' ', Qt::SkipEmptyParts);
    Decoded decoded;
    // The script prints exactly two numbers; with anything else the zeros are kept and no field is
    // read out of range.
    if (fields.size() == 2) {
        decoded.seconds = fields[0].toDouble();
        decoded.peakHz = fields[1].toDouble();
    }
    return decoded;
}

// The format's own tool accepts the file.
void checkWithFormatTool(AudioExportFormat format, const QString& path, const QString& title)
{
    switch (format) {
    case AudioExportFormat::Opus: {
        const auto info = TestSupport::run(QStringLiteral("opusinfo"), { path });
        EXPECT_EQ(info.exitCode, 0) << info.out.toStdString() << info.err.toStdString();
        // opusinfo prints the tags as KEY=value, so the title is checked here without going
        // through ffprobe. The other formats do not use the title parameter.
        EXPECT_TRUE(info.out.contains(("TITLE=" + title).toUtf8())) << info.out.toStdString();
        const QString wav = path + QStringLiteral(".wav");
        const auto dec = TestSupport::run(QStringLiteral("opusdec"), { QStringLiteral("--quiet"), path, wav });
        EXPECT_EQ(dec.exitCode, 0) << dec.err.toStdString();
        // A plain WAV header is 44 bytes, so a larger file means that sound was really decoded.
        EXPECT_TRUE(QFileInfo(wav).size() > 44);
        // Has to go: the round-trip test counts the files in this folder afterwards and expects
        // only the source and the copy.
        QFile::remove(wav);
        break;
    }
    case AudioExportFormat::Flac: {
        // Decodes the whole file without writing output, and compares the result with the checksum
        // stored in it when there is one.
        const auto test
            = TestSupport::run(QStringLiteral("flac"), { QStringLiteral("-t"), QStringLiteral("-s"), path });
        EXPECT_EQ(test.exitCode, 0) << test.err.toStdString();
        break;
    }
    case AudioExportFormat::Wav:
    case AudioExportFormat::Aiff: {
        const auto info = TestSupport::run(QStringLiteral("soxi"), { QStringLiteral("-t"), path });
        EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
        // soxi names the type it found in the file, so formatName must return the same spelling
        // that sox uses for these two formats.
        EXPECT_EQ(QString::fromUtf8(info.out).trimmed(), AudioExporter::formatName(format));
        break;
    }
    case AudioExportFormat::Mp3:
        EXPECT_EQ(probe(path).value("streams").toArray().at(0).toObject().value("codec_name").toString(),
            QStringLiteral("mp3"));
        break;
    }
}

struct RoundTrip {
    AudioExportFormat format;
    int sourceRate;
    int expectedRate; // of the copy, as ffprobe reads it
    // False for AIFF alone in the table below; the tag checks are then skipped.
    bool tagged; // the format carries title and comment
};

class AudioExporterRoundTripTest : public ::testing::TestWithParam<RoundTrip> { };

} // namespace

// Exports a three-second tone in one format and reads the copy back with outside tools, so an
// error shared by the exporter's own writing and reading could not hide. Progress and leftovers in
// the folder are checked last.
TEST_P(AudioExporterRoundTripTest, IndependentReadersFindTheToneTheLengthAndTheTags)
{
    const RoundTrip c = GetParam();
    QTemporaryDir dir;
    const QString source = makeTone(dir.filePath("tone.aiff"), c.sourceRate, 3.0, 440);
    const QString target = dir.filePath("copy." + AudioExporter::fileExtension(c.format));
    AudioExportOptions options;
    options.format = c.format;
    // Characters outside ASCII here and a line break in the comment show that the tags keep their
    // encoding and are not cut at the first line.
    options.title = QStringLiteral("Lecture — Übung 3");
    options.comment = QStringLiteral("Notes\nwith a second line");
    QList<double> reported;
    // The callback gets the fraction done and returns true to go on; returning false cancels the
    // export, as the failure test does.
    const auto status = AudioExporter::exportFile(source, target, options, [&](double f) {
        reported << f;
        return true;
    });
    ASSERT_TRUE(status.ok()) << status.error().message.toStdString();

    checkWithFormatTool(c.format, target, options.title);
    const QJsonObject probed = probe(target);
    // ffprobe writes the sample rate as a JSON string, so it is read as text first and then
    // converted.
    EXPECT_EQ(
        probed.value("streams").toArray().at(0).toObject().value("sample_rate").toString().toInt(), c.expectedRate);
    if (c.tagged) {
        EXPECT_EQ(tag(probed, "title"), options.title);
        EXPECT_EQ(tag(probed, "comment"), options.comment);
    }
    const Decoded decoded = decode(target);
    // Codecs that work in frames can add padding at either end. One MP3 frame at 22050 Hz is 576
    // samples, about 26 ms, so even a single frame left untrimmed would fail this limit of 20 ms.
    EXPECT_NEAR(decoded.seconds, 3.0, 0.020);
    EXPECT_NEAR(decoded.peakHz, 440.0, 2.0);

    ASSERT_FALSE(reported.isEmpty());
    // Equal neighbours are allowed; a step back is not.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_DOUBLE_EQ(reported.last(), 1.0);
    // Only the copy is left in the folder: no temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Opus appears with three source rates and is expected at 48000 each time, since that is the rate
// it is decoded at. The other formats must keep the rate of the source.
INSTANTIATE_TEST_SUITE_P(Formats, AudioExporterRoundTripTest,
    ::testing::Values(RoundTrip { AudioExportFormat::Opus, 22050, 48000, true },
        RoundTrip { AudioExportFormat::Opus, 44100, 48000, true },
        RoundTrip { AudioExportFormat::Opus, 16000, 48000, true },
        RoundTrip { AudioExportFormat::Flac, 22050, 22050, true },
        RoundTrip { AudioExportFormat::Mp3, 22050, 22050, true },
        RoundTrip { AudioExportFormat::Wav, 22050, 22050, true },
        RoundTrip { AudioExportFormat::Aiff, 22050, 22050, false }),
    [](const auto& info) {
        // The rate is part of the name because Opus occurs more than once and test names must be
        // unique.
        return AudioExporter::formatName(info.param.format).toStdString() + "_" + std::to_string(info.param.sourceRate);
    });

TEST(AudioExporterTest, FlacAndWavKeepEverySample)
{
    QTemporaryDir dir;
    const QString source = makeTone(dir.filePath("tone.aiff"), 22050, 1.0, 1000);
    for (AudioExportFormat format : { AudioExportFormat::Flac, AudioExportFormat::Wav, AudioExportFormat::Aiff }) {
        // Named copy and not tone, so the AIFF export does not aim at its own source.
        const QString target = dir.filePath("copy." + AudioExporter::fileExtension(format));
        AudioExportOptions options;
        options.format = format;
        ASSERT_TRUE(AudioExporter::exportFile(source, target, options).ok());
        // ffmpeg decodes the copy, sox the source: the raw samples are the same bytes.
        const auto compare = TestSupport::run(QStringLiteral("bash"),
            { QStringLiteral("-c"),
                QStringLiteral("cmp <(ffmpeg -v error -i \"$1\" -f s16le -) <(sox \"$2\" -t raw -e signed -b 16 -L -)"),
                QStringLiteral("cmp"), target, source });
        EXPECT_EQ(compare.exitCode, 0) << AudioExporter::formatName(format).toStdString() << compare.out.toStdString();
    }
}

TEST(AudioExporterTest, OpusFollowsTheBitrateSetting)
{
    QTemporaryDir dir;
    // Twenty seconds, so the fixed cost of the Ogg headers hardly counts. At 24000 bit/s the file
    // should be near 60000 bytes, at 64000 near 160000.
    const QString source = makeTone(dir.filePath("tone.aiff"), 22050, 20.0, 300);
    qint64 sizes[2] = {};
    const int bitrates[2] = { 24000, 64000 };
    for (int i = 0; i < 2; ++i) {
        AudioExportOptions options;
        options.opusBitrate = bitrates[i];
        const QString target = dir.filePath(QStringLiteral("copy%1.opus").arg(i));
        ASSERT_TRUE(AudioExporter::exportFile(source, target, options).ok());
        sizes[i] = QFileInfo(target).size();
        // Within a fifth of the asked bitrate (the encoder varies it, and Ogg adds a little).
        const double bitsPerSecond = double(sizes[i]) * 8.0 / 20.0;
        EXPECT_NEAR(bitsPerSecond, bitrates[i], bitrates[i] * 0.2) << bitrates[i];
    }
    EXPECT_LT(sizes[0], sizes[1]);
}

TEST(AudioExporterTest, FailuresLeaveNoFileAndKeepWhatWasThere)
{
    QTemporaryDir dir;
    const QString source = makeTone(dir.filePath("tone.aiff"), 22050, 2.0);
    const QString target = dir.filePath("copy.opus");
    // Most cases below aim at this file, so its content shows whether a failed export touched a
    // copy that was already there.
    ASSERT_TRUE(TestSupport::writeFile(target, "an older copy"));

    struct Case {
        const char* what;
        QString source;
        QString target;
        AudioExportError::Code code;
        bool cancel;
    };
    TestSupport::writeFile(dir.filePath("text.aiff"), "not audio at all");
    const Case cases[] = {
        { "missing source", dir.filePath("gone.aiff"), target, AudioExportError::Code::CannotOpen, false },
        { "source not audio", dir.filePath("text.aiff"), target, AudioExportError::Code::CannotOpen, false },
        { "folder missing", source, dir.filePath("nowhere/copy.opus"), AudioExportError::Code::CannotCreate, false },
        { "target is a folder", source, dir.path(), AudioExportError::Code::CannotCreate, false },
        { "cancelled", source, target, AudioExportError::Code::Cancelled, true },
    };
    for (const Case& c : cases) {
        int calls = 0;
        const auto status = AudioExporter::exportFile(c.source, c.target, {}, [&](double) {
            ++calls;
            // Only the cancelling case ever returns false, and not before the third call, so the
            // export is already under way when it stops. The two-second source has to be long
            // enough for three reports.
            return !(c.cancel && calls == 3);
        });
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error().code, c.code) << c.what << ": " << status.error().message.toStdString();
        EXPECT_FALSE(status.error().message.isEmpty()) << c.what;
        // Checked for every case, including the two that aim at another path.
        EXPECT_EQ(TestSupport::readFile(target), QByteArray("an older copy")) << c.what;
        // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
        // The list comes sorted by name, which is the order the expected names are in.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left, (QStringList { "copy.opus", "text.aiff", "tone.aiff" })) << c.what;
    }
}

TEST(AudioExporterTest, AFullDiskFailsTheCopyAndLeavesNoPartialFile)
{
    // Skipping also returns from the test, so nothing below runs without the right to mount.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    QTemporaryDir dir;
    // A minute: far more than the file system takes in any of the formats.
    const QString source = makeTone(dir.filePath("tone.aiff"), 22050, 60.0);
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    // Even root may be refused, for example inside a container, and the test is then skipped, not
    // failed. The source lies outside this mount, so only the copy can run out of space.
    if (mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=32k") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here";
    // Unmounts on every way out, including a failed assertion. It is declared after the temporary
    // folder and so destroyed before it, which takes the mount away before the folder is removed.
    // MNT_DETACH works even if something still has a file open there.
    struct Unmount {
        QByteArray path;
        ~Unmount() { umount2(path.constData(), MNT_DETACH); }
    } unmount { QFile::encodeName(small) };

    for (AudioExportFormat format : { AudioExportFormat::Opus, AudioExportFormat::Flac, AudioExportFormat::Mp3,
             AudioExportFormat::Wav, AudioExportFormat::Aiff }) {
        AudioExportOptions options;
        options.format = format;
        const QString target = small + "/copy." + AudioExporter::fileExtension(format);
        const auto status = AudioExporter::exportFile(source, target, options);
        ASSERT_FALSE(status.ok()) << AudioExporter::formatName(format).toStdString();
        EXPECT_EQ(status.error().code, AudioExportError::Code::WriteFailed)
            << AudioExporter::formatName(format).toStdString() << ": " << status.error().message.toStdString();
        // Matters for the next round as well: a file left behind would use up part of the 32 kB
        // and the next format would start with less room.
        EXPECT_TRUE(QDir(small).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << AudioExporter::formatName(format).toStdString();
    }
}

TEST(AudioExporterTest, AJobReportsOnItsOwnThreadAndCanBeCancelled)
{
    QTemporaryDir dir;
    const QString source = makeTone(dir.filePath("tone.aiff"), 22050, 30.0);
    {
        AudioExportOptions flac;
        flac.format = AudioExportFormat::Flac;
        AudioExportJob job(source, dir.filePath("done.flac"), flac);
        // Both spies are attached before start, so that no early signal is lost.
        QSignalSpy progress(&job, &AudioExportJob::progressChanged);
        QSignalSpy finished(&job, &AudioExportJob::finished);
        job.start();
        // Waiting runs the event loop, which lets signals from the job arrive, and gives up after
        // 30 seconds.
        ASSERT_TRUE(finished.wait(30000));
        // The signal's arguments as used here: the first tells success, the second carries text
        // and the third tells whether the job was cancelled.
        EXPECT_TRUE(finished.at(0).at(0).toBool());
        EXPECT_GT(progress.size(), 1);
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("done.flac")));
    }
    {
        AudioExportJob job(source, dir.filePath("cancelled.opus"), {});
        QSignalSpy finished(&job, &AudioExportJob::finished);
        // Cancels from the first progress report, so the job has certainly begun. Further reports
        // may call cancel again. The 30-second source leaves work to be interrupted.
        QObject::connect(&job, &AudioExportJob::progressChanged, &job, [&job](double) { job.cancel(); });
        job.start();
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_TRUE(finished.at(0).at(2).toBool()) << "cancelled";
        // Cancelling is not reported as an error: success is false, but there is no text to show.
        EXPECT_TRUE(finished.at(0).at(1).toString().isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cancelled.opus")));
    // Covers both jobs at once: the finished copy stays, and the cancelled one leaves nothing
    // behind under any name, hidden or not.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList { "done.flac", "tone.aiff" }));
}
