// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioSession.h"

#include "PlaybackTestSupport.h"
#include "audio/AudioPlayer.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace PlaybackTestSupport;

namespace {

// The interruption events as they arrive, with a check that they come bare and on the
// main thread.
class InterruptionEvents {
public:
    // Subscribes without a name or sender and picks out the two interruption names itself. The
    // handler captures this, so the object must stay in place for as long as it is subscribed.
    InterruptionEvents()
    {
        m_token = NotificationCenter::defaultCenter().addObserver({}, nullptr, [this](const Notification& n) {
            if (n.name != EventNames::PhoneInterruptBeginning && n.name != EventNames::PhoneInterruptEnding)
                return;
            names << n.name;
            // Both flags can only turn from true to false, so one bad event is remembered. They
            // also stay true when nothing arrives, which is why the tests check names as well.
            bare = bare && !n.object && n.userInfo.isEmpty();
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    }
    // Without this, a later notification would write into a destroyed object.
    ~InterruptionEvents() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    QStringList names;
    bool bare = true;
    bool onMainThread = true;

private:
    NotificationCenter::ObserverToken m_token;
};

const QString kBegin = EventNames::PhoneInterruptBeginning;
const QString kEnd = EventNames::PhoneInterruptEnding;

// --- the listener -------------------------------------------------------------------

struct ListenerCase {
    const char* name;
    quint32 state;
    QStringList posted;
};

class AudioSessionListenerTest : public ::testing::TestWithParam<ListenerCase> { };

// Calls the listener directly and compares at once, without running the event loop, so the posting
// must be synchronous.
TEST_P(AudioSessionListenerTest, PostsOnlyForBeginAndEnd)
{
    InterruptionEvents events;
    audioInterruptionListenerCallback(nullptr, GetParam().state);
    EXPECT_EQ(events.names, GetParam().posted);
    EXPECT_TRUE(events.bare);
}

// Only 1 and 0 have a meaning. Cases such as 2 and all bits set make sure the listener compares
// exact values and does not take everything non-zero for a beginning.
INSTANTIATE_TEST_SUITE_P(States, AudioSessionListenerTest,
    ::testing::Values(ListenerCase { "Begins", 1, { kBegin } }, ListenerCase { "Ends", 0, { kEnd } },
        ListenerCase { "Two", 2, {} }, ListenerCase { "AllOnes", 0xffffffffu, {} },
        ListenerCase { "FourCharCode", 0x62656769u, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// --- properties and activation --------------------------------------------------------

TEST(AudioSessionTest, FourCharacterCodesPutTheFirstCharacterHighest)
{
    EXPECT_EQ(AudioSession::kPropertyAudioCategory, 0x61636174u); // 'a' 'c' 'a' 't'
    EXPECT_EQ(AudioSession::kCategoryMediaPlayback, 0x6d656469u); // 'm' 'e' 'd' 'i'
    EXPECT_EQ(AudioSession::kCategoryRecordAudio, 0x72656361u); // 'r' 'e' 'c' 'a'
}

struct PropertyCase {
    const char* name;
    quint32 property;
    QByteArray data;
    // Empty when the value is to be accepted; the category must then equal data.
    std::optional<AudioSession::Error> error;
};

// The value as it lies in memory, in the machine's own byte order, ready to be passed to
// setProperty by pointer and size.
QByteArray bytesOf(quint32 value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

class AudioSessionPropertyTest : public ::testing::TestWithParam<PropertyCase> { };

TEST_P(AudioSessionPropertyTest, SetsTheCategoryOrSaysWhyNot)
{
    const auto& c = GetParam();
    // A known starting point for the "changes nothing" check. LongValue and UnknownProperty carry
    // MediaPlayback, so a value applied despite the error would show.
    ASSERT_TRUE(AudioSession::setCategory(AudioSession::kCategoryRecordAudio).ok());
    const auto status = AudioSession::setProperty(c.property, quint32(c.data.size()), c.data.constData());
    if (!c.error) {
        ASSERT_TRUE(status.ok());
        quint32 expected;
        // Copied because the bytes need not be aligned for a quint32. Only accepted cases get
        // here, and their data is a full four bytes.
        std::memcpy(&expected, c.data.constData(), sizeof expected);
        EXPECT_EQ(AudioSession::category(), expected);
        return;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), *c.error) << AudioSession::errorString(status.error());
    EXPECT_EQ(AudioSession::category(), AudioSession::kCategoryRecordAudio) << "a refused value changes nothing";
}

// The refused sizes are 2 and 8 bytes around the accepted 4. LongValue begins with a valid
// category, so the size has to match exactly; being large enough is not sufficient.
INSTANTIATE_TEST_SUITE_P(Values, AudioSessionPropertyTest,
    ::testing::Values(PropertyCase { "MediaPlayback", AudioSession::kPropertyAudioCategory,
                          bytesOf(AudioSession::kCategoryMediaPlayback), std::nullopt },
        PropertyCase { "RecordAudio", AudioSession::kPropertyAudioCategory, bytesOf(AudioSession::kCategoryRecordAudio),
            std::nullopt },
        PropertyCase { "ShortValue", AudioSession::kPropertyAudioCategory, QByteArray("me"),
            AudioSession::Error::BadPropertySize },
        PropertyCase { "LongValue", AudioSession::kPropertyAudioCategory,
            bytesOf(AudioSession::kCategoryMediaPlayback) + bytesOf(0), AudioSession::Error::BadPropertySize },
        PropertyCase { "UnknownCategory", AudioSession::kPropertyAudioCategory, bytesOf(fourCharCode("solo")),
            AudioSession::Error::UnknownCategory },
        PropertyCase { "UnknownProperty", fourCharCode("rout"), bytesOf(AudioSession::kCategoryMediaPlayback),
            AudioSession::Error::UnknownProperty }),
    [](const auto& info) { return std::string(info.param.name); });

// The session state belongs to the class, not to an object, so this needs a process in which
// nothing has activated it yet.
TEST(AudioSessionTest, ActivationFollowsTheLastCall)
{
    EXPECT_FALSE(AudioSession::isActive());
    EXPECT_TRUE(AudioSession::setActive(true).ok());
    EXPECT_TRUE(AudioSession::isActive());
    EXPECT_TRUE(AudioSession::setActive(false).ok());
    EXPECT_FALSE(AudioSession::isActive());
}

// --- initialisation and folding cork requests ------------------------------------------

struct ListenerCall {
    void* clientData;
    quint32 state;
    bool onMainThread;
};
// The listener is a plain function and can capture nothing, so its calls are collected here. There
// is no lock, as the listener is expected on the main thread, where the tests read the list; each
// test clears it first.
std::vector<ListenerCall> g_calls;

void recordingListener(void* clientData, quint32 state)
{
    g_calls.push_back({ clientData, state, QThread::currentThread() == QCoreApplication::instance()->thread() });
}

void otherListener(void*, quint32)
{
    ADD_FAILURE() << "a second initialisation must not replace the listener";
}

// Initialisation lasts beyond a single test, so this must run where initialize() has not been
// called before, as the first check demands.
TEST(AudioSessionTest, OnlyTheFirstInitialisationCounts)
{
    g_calls.clear();
    // Only the addresses of these two matter: they tell which registration's client data comes
    // back.
    int first = 0;
    int second = 0;
    EXPECT_FALSE(AudioSession::isInitialized());
    ASSERT_TRUE(AudioSession::initialize(&recordingListener, &first).ok());
    const auto again = AudioSession::initialize(&otherListener, &second);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), AudioSession::Error::AlreadyInitialized);

    AudioSession::streamCorkRequested(true);
    // The request only schedules the listener on the main loop, so events have to be processed
    // before the call shows up.
    QTRY_COMPARE(g_calls.size(), size_t(1));
    EXPECT_EQ(g_calls[0].clientData, &first);
    EXPECT_EQ(g_calls[0].state, AudioSession::kInterruptionBegan);
}

// Cork requests of several streams, sent from a PulseAudio-like thread, fold into one
// interruption: it begins with the first corked stream and ends with the last uncork.
struct FoldCase {
    const char* name;
    // In requests, true corks and false uncorks one stream; states lists what the listener should
    // then be told, 1 for a beginning and 0 for an end.
    std::vector<bool> requests;
    std::vector<quint32> states;
};

class AudioSessionFoldTest : public ::testing::TestWithParam<FoldCase> { };

TEST_P(AudioSessionFoldTest, OneInterruptionForAllStreams)
{
    g_calls.clear();
    int client = 0;
    ASSERT_TRUE(AudioSession::initialize(&recordingListener, &client).ok());

    std::thread audioThread([] {
        for (bool cork : GetParam().requests)
            AudioSession::streamCorkRequested(cork);
    });
    // After the join every request has been made, but the main loop has not run since. An empty
    // list here shows that the listener was not called straight from the audio thread.
    audioThread.join();
    EXPECT_TRUE(g_calls.empty()) << "the listener runs on the main loop, never on the caller's thread";

    // A fixed wait, not a wait for a number of calls, because a surplus call is as wrong as a
    // missing one and needs time to appear.
    QTest::qWait(100);
    std::vector<quint32> states;
    for (const auto& call : g_calls) {
        states.push_back(call.state);
        EXPECT_TRUE(call.onMainThread);
        EXPECT_EQ(call.clientData, &client);
    }
    EXPECT_EQ(states, GetParam().states);
    // Must agree with the last state reported; with no report at all the session counts as
    // uninterrupted.
    EXPECT_EQ(AudioSession::isInterrupted(), !states.empty() && states.back() == AudioSession::kInterruptionBegan);
}

// Counting corked streams, TwoStreams goes 1, 2, 1, 0 and reports only leaving and reaching zero.
// In StrayUncork the first request must not take the count below zero, or the cork after it would
// merely bring it back to zero and no beginning would be told.
INSTANTIATE_TEST_SUITE_P(Requests, AudioSessionFoldTest,
    ::testing::Values(FoldCase { "OneStream", { true, false }, { 1, 0 } }, FoldCase { "StillCorked", { true }, { 1 } },
        FoldCase { "TwoStreams", { true, true, false, false }, { 1, 0 } },
        FoldCase { "OneOfTwoBack", { true, true, false }, { 1 } },
        FoldCase { "StrayUncork", { false, true, false }, { 1, 0 } },
        FoldCase { "TwoInterruptions", { true, false, true, false }, { 1, 0, 1, 0 } }),
    [](const auto& info) { return std::string(info.param.name); });

// --- a real interruption ----------------------------------------------------------------

// A "phone" stream on the sink makes role-based corking cork our "music" streams.
class AudioSessionPhoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PULSE_SINK(m_sink);
        // PipeWire's pulse service never asks a stream to cork for a call: a session
        // manager policy would move or mute it instead, which the application cannot tell
        // from the user's own doing.
        if (qEnvironmentVariableIsEmpty("MURMO_HAVE_ROLE_CORK"))
            GTEST_SKIP() << "the test sound server has no role-based corking";
        // Each test case runs in a process of its own; run together, they all register the
        // same listener, so a session set up by an earlier case serves as well.
        const auto initialized = AudioSession::initialize(&audioInterruptionListenerCallback, nullptr);
        ASSERT_TRUE(initialized.ok() || initialized.error() == AudioSession::Error::AlreadyInitialized);
        m_music = m_dir.filePath(QStringLiteral("music.aiff"));
        ASSERT_TRUE(makeSound(m_music, 10.0, 22050, 1, { QStringLiteral("sine"), QStringLiteral("440") }));
        m_call = m_dir.filePath(QStringLiteral("call.aiff"));
        ASSERT_TRUE(makeSound(m_call, 1.0, 22050, 1, { QStringLiteral("sine"), QStringLiteral("880") }));
    }

    // Returns null if the player cannot be created, so callers assert the pointer. A failing
    // play() is recorded, but the player is still returned.
    std::unique_ptr<AudioPlayer> playingPlayer()
    {
        auto created = AudioPlayer::create(m_music);
        EXPECT_TRUE(created.ok());
        if (!created.ok())
            return nullptr;
        auto player = std::move(created).value();
        EXPECT_TRUE(player->play());
        return player;
    }

    // Plays the call from a separate process, whose media.role=phone property is what sets off the
    // corking. It returns once paplay has started, not once it is heard, so the tests still wait
    // for the effect.
    void startCall()
    {
        m_phone.start(QStringLiteral("paplay"),
            { QStringLiteral("--device=") + m_sink.name(), QStringLiteral("--property=media.role=phone"), m_call });
        ASSERT_TRUE(m_phone.waitForStarted(5000));
    }
    // Also true before startCall(), so it means something only after that.
    bool callOver() const { return m_phone.state() == QProcess::NotRunning; }

    PrivateSink m_sink;
    QTemporaryDir m_dir;
    QString m_music;
    QString m_call;
    // Declared last and so destroyed first: QProcess ends a call that is still playing before the
    // sink and the sound files go away.
    QProcess m_phone;
};

TEST_F(AudioSessionPhoneTest, ACallPausesPlaybackAndIsAnnounced)
{
    InterruptionEvents events;
    auto player = playingPlayer();
    ASSERT_TRUE(player);
    QTest::qWait(200);

    startCall();
    QTRY_COMPARE_WITH_TIMEOUT(events.names, QStringList { kBegin }, 10000);
    EXPECT_FALSE(callOver()) << "the interruption begins while the call plays";
    EXPECT_FALSE(player->isPlaying()) << "the corked stream pauses";
    EXPECT_TRUE(AudioSession::isInterrupted());
    // Taken while the stream is corked; both the standstill and the later progress are measured
    // against it.
    const double heldAt = player->currentTime();

    QTRY_VERIFY_WITH_TIMEOUT(callOver(), 10000);
    EXPECT_EQ(m_phone.exitCode(), 0) << m_phone.readAllStandardError().constData();
    // The end of the interruption reaches us separately from the exit of paplay, so it gets a wait
    // of its own. The extra parentheses keep the comma in the list from splitting the macro's
    // arguments.
    QTRY_COMPARE_WITH_TIMEOUT(events.names, (QStringList { kBegin, kEnd }), 10000);
    EXPECT_TRUE(events.bare);
    EXPECT_TRUE(events.onMainThread);
    EXPECT_FALSE(AudioSession::isInterrupted());

    // Resuming is for whoever heard the announcement: the player waits to be told.
    QTest::qWait(300);
    EXPECT_FALSE(player->isPlaying());
    // The position must not have crept on during the 300 ms wait; 2 ms is the tolerance.
    EXPECT_NEAR(player->currentTime(), heldAt, 0.002);
    ASSERT_TRUE(player->play());
    QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > heldAt + 0.1, 10000);
    // Resuming by hand is not an interruption event and adds nothing to the list.
    EXPECT_EQ(events.names, (QStringList { kBegin, kEnd }));
}

TEST_F(AudioSessionPhoneTest, StreamsCorkedTogetherMakeOneInterruption)
{
    InterruptionEvents events;
    auto first = playingPlayer();
    auto second = playingPlayer();
    ASSERT_TRUE(first && second);
    QTest::qWait(200);

    startCall();
    // Waits for both players, because each stream is corked on its own. If the first were dropped
    // before the second was corked, the count would fall to zero and the interruption would end
    // early.
    QTRY_VERIFY_WITH_TIMEOUT(!first->isPlaying() && !second->isPlaying(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(events.names, QStringList { kBegin }, 10000);
    // A stream that goes away while corked gives up its part; the other still holds the
    // interruption until the call ends.
    first.reset();
    // Gives a wrongly posted end time to arrive before the list is checked.
    QTest::qWait(200);
    EXPECT_EQ(events.names, QStringList { kBegin });

    QTRY_VERIFY_WITH_TIMEOUT(callOver(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(events.names, (QStringList { kBegin, kEnd }), 10000);
    // A second end, from counting the dropped stream twice, would turn up in this time.
    QTest::qWait(300);
    EXPECT_EQ(events.names, (QStringList { kBegin, kEnd }));
}

} // namespace
