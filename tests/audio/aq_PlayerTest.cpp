// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/aq_Player.h"

#include "PlaybackTestSupport.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

using namespace PlaybackTestSupport;

namespace {

// Counts "PlayingStopped" and checks that it comes bare, as its observers expect.
class PlayingStoppedCounter {
public:
    PlayingStoppedCounter()
    {
        m_token = NotificationCenter::defaultCenter().addObserver(
            EventNames::PlayingStopped, nullptr, [this](const Notification& n) {
                ++count;
                bare = bare && !n.object && n.userInfo.isEmpty();
            });
    }
    ~PlayingStoppedCounter() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    int count = 0;
    bool bare = true;

private:
    NotificationCenter::ObserverToken m_token;
};

class aq_PlayerTest : public ::testing::Test {
protected:
    QUrl sound(const QString& name, double seconds)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(makeSound(path, seconds, 22050, 1, { QStringLiteral("sine"), QStringLiteral("440") }));
        return QUrl::fromLocalFile(path);
    }

    PrivateSink m_sink;
    QTemporaryDir m_dir;
    aq_Player m_player;
    PlayingStoppedCounter m_stopped;
};

// The start rule, on a 3-second file: a stored time before the end is where playback
// starts; at or past the end it starts from the beginning.
struct StartCase {
    const char* name;
    double stored;
    double expected;
};

class aq_PlayerStartTest : public aq_PlayerTest, public ::testing::WithParamInterface<StartCase> { };

TEST_P(aq_PlayerStartTest, StartsAtTheStoredTimeWhenItIsInsideTheFile)
{
    REQUIRE_PULSE_SINK(m_sink);
    const auto& c = GetParam();
    const QUrl url = sound(QStringLiteral("three.aiff"), 3.0);
    m_player.setPlayTime(c.stored);
    m_player.startPlaying(url);
    ASSERT_NE(m_player.player(), nullptr);
    EXPECT_TRUE(m_player.playing());
    // Playing from the first moment: within what a listener could tell apart.
    EXPECT_NEAR(m_player.currentPlayTime(), c.expected, 0.05);
    // ...and goes on from there.
    QTRY_VERIFY_WITH_TIMEOUT(m_player.currentPlayTime() > c.expected + 0.2, 10000);
    EXPECT_LT(m_player.currentPlayTime(), c.expected + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Times, aq_PlayerStartTest,
    ::testing::Values(StartCase { "Zero", 0.0, 0.0 }, StartCase { "Inside", 1.2, 1.2 },
        StartCase { "AtTheEnd", 3.0, 0.0 }, StartCase { "PastTheEnd", 4.5, 0.0 }),
    [](const auto& info) { return std::string(info.param.name); });

struct SetPlayTimeCase {
    const char* name;
    double to;
    bool moves;
};

class aq_PlayerSetPlayTimeTest : public aq_PlayerTest, public ::testing::WithParamInterface<SetPlayTimeCase> { };

TEST_P(aq_PlayerSetPlayTimeTest, MovesALoadedPlayerOnlyInsideTheFile)
{
    REQUIRE_PULSE_SINK(m_sink);
    const auto& c = GetParam();
    m_player.setPlayTime(0.5);
    m_player.startPlaying(sound(QStringLiteral("three.aiff"), 3.0));
    ASSERT_NE(m_player.player(), nullptr);
    m_player.pause();
    const double before = m_player.currentPlayTime();
    m_player.setPlayTime(c.to);
    EXPECT_NEAR(m_player.currentPlayTime(), c.moves ? c.to : before, 1e-3);
    // The value is stored either way: a new start uses it.
    m_player.startPlaying(sound(QStringLiteral("five.aiff"), 5.0));
    EXPECT_NEAR(m_player.currentPlayTime(), c.to, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Times, aq_PlayerSetPlayTimeTest,
    ::testing::Values(SetPlayTimeCase { "Inside", 2.0, true }, SetPlayTimeCase { "AtTheEnd", 3.0, false },
        SetPlayTimeCase { "PastTheEnd", 4.5, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(aq_PlayerTest, TheEndPostsPlayingStoppedOnceAndResets)
{
    REQUIRE_PULSE_SINK(m_sink);
    const QUrl url = sound(QStringLiteral("short.aiff"), 0.4);
    m_player.setPlayTime(0.1);
    m_player.startPlaying(url);
    ASSERT_TRUE(m_player.playing());

    QTRY_COMPARE_WITH_TIMEOUT(m_stopped.count, 1, 10000);
    QTest::qWait(500);
    EXPECT_EQ(m_stopped.count, 1);
    EXPECT_TRUE(m_stopped.bare);
    EXPECT_EQ(m_player.player(), nullptr);
    EXPECT_FALSE(m_player.playing());
    EXPECT_EQ(m_player.currentPlayTime(), 0.0);

    // The start time went back to 0 with the end (not the 0.1 it was): playback starts
    // at once, so the position may already have moved a few milliseconds.
    m_player.startPlaying(url);
    EXPECT_NEAR(m_player.currentPlayTime(), 0.0, 0.05);
}

TEST_F(aq_PlayerTest, RunningOffTheEndWhileSeekingKeepsThePlayer)
{
    REQUIRE_PULSE_SINK(m_sink);
    m_player.setSeeking(true);
    m_player.startPlaying(sound(QStringLiteral("short.aiff"), 0.4));
    AudioPlayer* loaded = m_player.player();
    ASSERT_NE(loaded, nullptr);

    // Watch the position run up and fall back: the file ended and started over. (The
    // player is at 0 and stopped a moment before its end call-back has it play again.)
    double highest = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const double now = m_player.currentPlayTime();
            highest = std::max(highest, now);
            return highest > 0.3 && now < highest - 0.2 && m_player.playing();
        }(),
        10000);
    EXPECT_EQ(m_stopped.count, 0);
    EXPECT_EQ(m_player.player(), loaded);
    EXPECT_TRUE(m_player.playing());

    // Once the slider is let go, the next end is an ordinary one.
    m_player.setSeeking(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_stopped.count, 1, 10000);
    EXPECT_EQ(m_player.player(), nullptr);
}

TEST_F(aq_PlayerTest, StopKeepsTheFileAndTheStartTime)
{
    REQUIRE_PULSE_SINK(m_sink);
    m_player.setPlayTime(1.0);
    m_player.startPlaying(sound(QStringLiteral("three.aiff"), 3.0));
    m_player.stop();
    EXPECT_FALSE(m_player.playing());
    EXPECT_NE(m_player.player(), nullptr);
    const double stoppedAt = m_player.currentPlayTime();
    EXPECT_NEAR(stoppedAt, 1.0, 0.05);
    m_player.resume();
    EXPECT_TRUE(m_player.playing());
    QTRY_VERIFY_WITH_TIMEOUT(m_player.currentPlayTime() > stoppedAt + 0.2, 10000);
    m_player.pause();
    EXPECT_FALSE(m_player.playing());
    EXPECT_EQ(m_stopped.count, 0) << "stopping is not the end";
}

TEST_F(aq_PlayerTest, AFileThatCannotBePlayedLeavesNothingLoaded)
{
    REQUIRE_PULSE_SINK(m_sink);
    m_player.startPlaying(sound(QStringLiteral("good.aiff"), 3.0));
    ASSERT_TRUE(m_player.playing());
    EXPECT_EQ(m_player.lastError(), std::nullopt);

    const QString bad = m_dir.filePath(QStringLiteral("bad.aiff"));
    ASSERT_TRUE(TestSupport::writeFile(bad, "not audio"));
    m_player.startPlaying(QUrl::fromLocalFile(bad));
    EXPECT_EQ(m_player.player(), nullptr) << "the earlier file was released";
    EXPECT_FALSE(m_player.playing());
    EXPECT_EQ(m_player.currentPlayTime(), 0.0);
    EXPECT_EQ(m_player.lastError(), AudioPlayer::Error::NotAudio) << "the reason is kept for the list to show";
    m_player.startPlaying(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.aiff"))));
    EXPECT_FALSE(m_player.playing());
    EXPECT_EQ(m_player.lastError(), AudioPlayer::Error::FileNotFound);
    QTest::qWait(300);
    EXPECT_EQ(m_stopped.count, 0);
}

TEST_F(aq_PlayerTest, WithoutAServerNothingPlays)
{
    const QUrl url = sound(QStringLiteral("good.aiff"), 0.5);
    ScopedEnvironment noServer(
        "PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("no-server"))));
    m_player.startPlaying(url);
    EXPECT_EQ(m_player.player(), nullptr);
    EXPECT_FALSE(m_player.playing());
    EXPECT_EQ(m_player.lastError(), AudioPlayer::Error::NoAudioServer);
    // The transport calls are harmless without a player.
    m_player.stop();
    m_player.pause();
    m_player.resume();
    m_player.setPlayTime(0.2);
    EXPECT_EQ(m_player.currentPlayTime(), 0.0);
    QTest::qWait(200);
    EXPECT_EQ(m_stopped.count, 0);
}

} // namespace
