// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AlertSoundPlayer.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The reminder sound is checked from two sides: the file built into the program, and the player
// that sends it to the sound server. The header is first read at fixed offsets, then soxi reads a
// copy on disk and has to agree. The playback test looks for this process among the server's
// streams, and the last test offers names that the player must refuse. What needs soxi or the test
// sound server is skipped without them.
QString soxi()
{
    return QStandardPaths::findExecutable(QStringLiteral("soxi"));
}

} // namespace

// The reminder's sound as the build made it: a Core Audio Format file of 0.8 s of 16-bit
// mono PCM at 44.1 kHz, read by sox as an independent reader, and its header read by hand.
TEST(AlertSound, TheResourceIsTheGeneratedCafFile)
{
    QFile resource(AlertSoundPlayer::resourcePath(QStringLiteral("alarmsound.caf")));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly)) << "qrc:/murmo/sounds/alarmsound.caf is built in";
    const QByteArray bytes = resource.readAll();

    // "caff", version 1, then the audio description chunk first, as the format demands.
    ASSERT_GE(bytes.size(), 8 + 12 + 32);
    // The size check above, 8 + 12 + 32 = 52 bytes, covers the furthest read below, four bytes at
    // offset 48.
    EXPECT_EQ(bytes.left(4), "caff");
    EXPECT_EQ(qFromBigEndian<quint16>(bytes.constData() + 4), 1);
    EXPECT_EQ(bytes.mid(8, 4), "desc");
    EXPECT_EQ(qFromBigEndian<qint64>(bytes.constData() + 12), 32);
    // The rate is a big-endian double. Its bytes are swapped as an integer and then copied bit for
    // bit, since a cast would convert the integer's value instead.
    const quint64 rateBits = qFromBigEndian<quint64>(bytes.constData() + 20);
    double rate;
    std::memcpy(&rate, &rateBits, sizeof rate);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(bytes.mid(28, 4), "lpcm");
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData() + 44), 1u) << "channels per frame";
    EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData() + 48), 16u) << "bits per channel";

    // The checks by hand have run by now, so only the second reading is lost.
    if (soxi().isEmpty())
        GTEST_SKIP() << "soxi is not installed";
    // soxi is a separate program and cannot open a Qt resource, so it gets a real file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("alarmsound.caf"));
    ASSERT_TRUE(TestSupport::writeFile(copy, bytes));
    // The sample count follows from the length: 0.8 s at 44100 samples a second is 35280.
    const struct {
        const char* option;
        const char* expected;
    } fields[] = { { "-t", "caf" }, { "-r", "44100" }, { "-c", "1" }, { "-b", "16" }, { "-s", "35280" },
        { "-D", "0.800000" }, { "-e", "Signed Integer PCM" } };
    for (const auto& field : fields) {
        const TestSupport::ProcessResult result = TestSupport::run(soxi(), { QString::fromLatin1(field.option), copy });
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out.trimmed(), QByteArray(field.expected)) << "soxi " << field.option;
    }
}

TEST(AlertSound, PlaysThroughTheSoundServerToItsEnd)
{
    if (qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE"))
        GTEST_SKIP() << "needs the test PulseAudio server (scripts/with-services)";
    AlertSoundPlayer player;
    ASSERT_TRUE(player.play(QStringLiteral("alarmsound.caf")));
    EXPECT_TRUE(player.isPlaying());

    // The server sees a playback stream from this process.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    bool seen = false;
    // The stream may take a moment to appear, so the server is asked up to 20 times, 50 ms apart.
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        const QByteArray inputs
            = TestSupport::run(QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") }).out;
        // The closing quote keeps process 12 from matching 123.
        seen = inputs.contains("application.process.id = \"" + pid + "\"");
        if (!seen)
            QTest::qWait(50);
    }
    EXPECT_TRUE(seen) << "no sink input of this process";

    // Nothing stops the player here; it has to notice the end of the sound itself.
    QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), 5000);
    // It can play again.
    EXPECT_TRUE(player.play(QStringLiteral("alarmsound.caf")));
}

TEST(AlertSound, OnlyTheApplicationsOwnSoundsArePlayed)
{
    AlertSoundPlayer player;
    // The last two names lead to the real sound, so a file that is merely missing cannot explain
    // their refusal.
    for (const char* name : { "", "missing.caf", "../sounds/alarmsound.caf", "/murmo/sounds/alarmsound.caf" }) {
        EXPECT_FALSE(player.play(QString::fromLatin1(name))) << name;
        EXPECT_FALSE(player.isPlaying()) << name;
    }
}
