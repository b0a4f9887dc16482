// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/RemoteControlEvents.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <unistd.h>

namespace {

// Tests RemoteControlEvents, which appears on D-Bus as an MPRIS media player and hands player
// calls to the current receiver as numbered events. The tests act as a desktop would: dbus-send
// calls the player, and Python scripts read its properties and watch its signals, on a private
// session bus except in the last test. The player answers from the test's own event loop, so
// clients that call it must run while that loop is pumped. The RemoteControlEvents object is
// shared by the process, so receivers have to end or be destroyed before the next test.
const QString kName = QStringLiteral("org.mpris.MediaPlayer2.murmo");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
constexpr int kPlayPause = RemoteControlEvents::kRemoteControlTogglePlayPause;
constexpr int kNext = RemoteControlEvents::kRemoteControlNextTrack;
constexpr int kPrevious = RemoteControlEvents::kRemoteControlPreviousTrack;

// What each receiver was handed, as "receiver:subtype", and whether every call came on
// the main thread.
struct EventLog {
    QStringList events;
    // Can only go from true to false, so a single call on another thread fails the test even if
    // later ones are right.
    bool allOnMainThread = true;

    // The handler refers to this log and keeps its own copy of the receiver's name, so the log
    // must exist for as long as events can arrive. Several handlers may share one log, which then
    // shows the order of events across receivers.
    std::function<void(int)> handlerFor(const QString& receiver)
    {
        return [this, receiver](int subtype) {
            allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            events << QStringLiteral("%1:%2").arg(receiver).arg(subtype);
        };
    }
};

// Calls a method of the player from dbus-send while our loop runs to answer it.
TestSupport::ProcessResult callPlayer(const QString& method, const QStringList& arguments = {},
    const QString& destination = kName, const QString& interface = QStringLiteral("org.mpris.MediaPlayer2.Player"))
{
    // With --print-reply dbus-send waits for the answer and exits with an error if the call is
    // refused, so the exit code tells whether the player accepted it.
    QStringList all { QStringLiteral("--session"), QStringLiteral("--print-reply"),
        QStringLiteral("--dest=") + destination, kPath, interface + u'.' + method };
    all << arguments;
    // The called object lives on this thread. A wait that blocks the event loop would leave the
    // call unanswered until it times out.
    return TestSupport::runPumping(QStringLiteral("dbus-send"), all, {}, 30000);
}

// Asks the bus daemon itself, which needs nothing from our loop.
bool nameHasOwner(const QString& name)
{
    const TestSupport::ProcessResult reply = TestSupport::run(QStringLiteral("dbus-send"),
        { QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
            QStringLiteral("string:") + name });
    EXPECT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    // dbus-send prints a true reply as "boolean true". A failed call prints no such text and reads
    // as "no owner", after the check above has reported it.
    return reply.out.contains("boolean true");
}

// Presses PlayPause as a marker and waits for it: every event caused before it has then
// been delivered, so a list without the events we did not want proves they never came.
QStringList eventsUpToMarker(EventLog& log, const QString& receiver, const QString& destination = kName)
{
    // The command under test can leave the very same text in the log as the marker, so an entry
    // that is already there must not end the wait.
    const qsizetype before = log.events.size();
    // PlayPause makes a good marker because it reaches the receiver whatever the playback state,
    // while Play and Pause are dropped in some states.
    const TestSupport::ProcessResult marker = callPlayer(QStringLiteral("PlayPause"), {}, destination);
    EXPECT_EQ(marker.exitCode, 0) << marker.err.toStdString();
    const QString expected = QStringLiteral("%1:%2").arg(receiver).arg(kPlayPause);
    // The reply to dbus-send does not show that the handler has run, so the loop is pumped until
    // the marker is in the log.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.events.size() > before && log.events.last() == expected; }, 10000))
        << log.events.join(u' ').toStdString();
    // Only the returned copy loses the marker. With Next and then the marker in the log, the
    // result holds Next alone, but log.events keeps both, so a test that calls this twice clears
    // the log in between.
    QStringList events = log.events;
    if (!events.isEmpty() && events.last() == expected)
        events.removeLast();
    return events;
}

// Prints every property of both interfaces as JSON, each value as [D-Bus type, value],
// read through python-dbus rather than our own QtDBus.
const char* const kReadProperties = R"(
import dbus, json, sys
def describe(v):
    if isinstance(v, dbus.Dictionary):
        return ['Dictionary', {str(k): describe(x) for k, x in v.items()}]
    if isinstance(v, dbus.Array):
        return ['Array<%s>' % v.signature, [describe(x) for x in v]]
    if isinstance(v, (dbus.String, dbus.ObjectPath)):
        return [type(v).__name__, str(v)]
    if isinstance(v, dbus.Boolean):
        return ['Boolean', bool(v)]
    return [type(v).__name__, v]
obj = dbus.SessionBus().get_object(sys.argv[1], '/org/mpris/MediaPlayer2')
props = dbus.Interface(obj, 'org.freedesktop.DBus.Properties')
out = {}
for iface in ('org.mpris.MediaPlayer2', 'org.mpris.MediaPlayer2.Player'):
    out[iface] = {str(k): describe(v) for k, v in props.GetAll(iface).items()}
print(json.dumps(out))
)";

// Prints "ready" once it listens, then each PropertiesChanged of our object as a JSON
// line, and leaves after argv[1] of them (or 20 s).
const char* const kWatchPropertiesChanged = R"(
import dbus, dbus.mainloop.glib, json, sys
from gi.repository import GLib
def describe(v):
    if isinstance(v, dbus.Dictionary):
        return ['Dictionary', {str(k): describe(x) for k, x in v.items()}]
    if isinstance(v, (dbus.String, dbus.ObjectPath)):
        return [type(v).__name__, str(v)]
    return [type(v).__name__, v]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
want = int(sys.argv[1])
seen = []
loop = GLib.MainLoop()
def changed(interface, props, invalidated):
    seen.append(1)
    print(json.dumps({'interface': str(interface), 'changed': {str(k): describe(v) for k, v in props.items()},
                      'invalidated': [str(x) for x in invalidated]}), flush=True)
    if len(seen) >= want:
        loop.quit()
bus.add_signal_receiver(changed, signal_name='PropertiesChanged', dbus_interface='org.freedesktop.DBus.Properties',
                        path='/org/mpris/MediaPlayer2')
print('ready', flush=True)
GLib.timeout_add_seconds(20, loop.quit)
loop.run()
)";

// Reads both interfaces of the player that owns the given name, as an object of interfaces that
// hold properties as [type, value]. If the script prints nothing, the result is an empty object,
// so later lookups give empty values and fail their comparisons without crashing.
QJsonObject readProperties(const QString& name = kName)
{
    // With -c Python puts "-c" into sys.argv[0], so the name arrives as the script's sys.argv[1].
    const TestSupport::ProcessResult result = TestSupport::runPumping(
        TestSupport::python(), { QStringLiteral("-c"), QLatin1String(kReadProperties), name });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).object();
}

// Builds the pair that the scripts print for a value. Comparing the pair catches a right number
// sent with the wrong D-Bus type, such as a length sent as Double instead of Int64.
QJsonArray typed(const QString& type, const QJsonValue& value)
{
    return QJsonArray { type, value };
}

class RemoteControlEventsBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here also skips the test body, so the tests can use the bus without asking
        // again.
        if (m_bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon is not available";
    }

    // Declared before m_events, and members are initialised in that order, so the private bus is
    // there before the fixture calls shared().
    TestSupport::PrivateSessionBus m_bus;
    RemoteControlEvents& m_events = RemoteControlEvents::shared();
};

} // namespace

// One player method called by an independent client, in each playback state that
// changes what it means.
struct PlayerCommandCase {
    const char* name;
    const char* method;
    // Written in dbus-send's type:value form, as in int64:1000000, because D-Bus finds no matching
    // method when the types differ.
    QStringList arguments;
    enum class State { Nothing, Paused, Playing } state;
    QStringList expected; // what the receiver is handed
};

class RemoteControlEventsCommandTest : public RemoteControlEventsBusTest,
                                       public ::testing::WithParamInterface<PlayerCommandCase> { };

// Puts the player into the row's state, makes one call from outside and compares what the receiver
// was handed. Even a call that leads to no event must get a normal reply, so that a desktop sees
// no error for it.
TEST_P(RemoteControlEventsCommandTest, BecomesTheRemoteControlSubtype)
{
    const PlayerCommandCase& row = GetParam();
    QObject receiver;
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&receiver, log.handlerFor(QStringLiteral("list")));
    // Without a name on the bus the calls below could not reach the player, so the test stops
    // here.
    ASSERT_TRUE(m_events.isRegistered());
    switch (row.state) {
    case PlayerCommandCase::State::Nothing:
        break;
    case PlayerCommandCase::State::Paused:
        m_events.setNowPlaying(QStringLiteral("Memo"), 3.0, false);
        break;
    case PlayerCommandCase::State::Playing:
        m_events.setNowPlaying(QStringLiteral("Memo"), 3.0, true);
        break;
    }

    const TestSupport::ProcessResult reply = callPlayer(QLatin1String(row.method), row.arguments);
    ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    EXPECT_TRUE(reply.out.startsWith("method return")) << reply.out.toStdString();

    // Where the row itself expects a toggle, the log ends with two of them, and only the second,
    // the marker, is cut off.
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("list")), row.expected);
    EXPECT_TRUE(log.allOnMainThread);
}

namespace {
// What EventLog writes when the receiver named "list" is handed a play/pause event.
const QString kToggle = QStringLiteral("list:%1").arg(kPlayPause);
using State = PlayerCommandCase::State;
} // namespace

// The receiver knows only a toggle, so Play becomes one unless the player is already playing, and
// Pause becomes one only while it is. Sending the toggle for Play during playback would pause
// instead. With nothing loaded, Play still toggles but Pause does not. The Seek and SetPosition
// rows expect nothing, as this receiver gave no way to seek.
INSTANTIATE_TEST_SUITE_P(Methods, RemoteControlEventsCommandTest,
    ::testing::Values(PlayerCommandCase { "PlayPauseWithNothingPlaying", "PlayPause", {}, State::Nothing, { kToggle } },
        PlayerCommandCase { "PlayPauseWhilePlaying", "PlayPause", {}, State::Playing, { kToggle } },
        PlayerCommandCase { "Next", "Next", {}, State::Playing, { QStringLiteral("list:%1").arg(kNext) } },
        PlayerCommandCase { "Previous", "Previous", {}, State::Paused, { QStringLiteral("list:%1").arg(kPrevious) } },
        PlayerCommandCase { "PlayWhilePaused", "Play", {}, State::Paused, { kToggle } },
        PlayerCommandCase { "PlayWithNothingPlaying", "Play", {}, State::Nothing, { kToggle } },
        PlayerCommandCase { "PlayWhilePlaying", "Play", {}, State::Playing, {} },
        PlayerCommandCase { "PauseWhilePlaying", "Pause", {}, State::Playing, { kToggle } },
        PlayerCommandCase { "PauseWhilePaused", "Pause", {}, State::Paused, {} },
        PlayerCommandCase { "PauseWithNothingPlaying", "Pause", {}, State::Nothing, {} },
        PlayerCommandCase { "Stop", "Stop", {}, State::Playing, {} },
        // Seeking within the track is no command (RemoteControlEventsSeekTest has it).
        PlayerCommandCase { "Seek", "Seek", { QStringLiteral("int64:1000000") }, State::Playing, {} },
        PlayerCommandCase { "SetPosition", "SetPosition",
            { QStringLiteral("objpath:/org/murmo/Murmo/Track/1"), QStringLiteral("int64:0") }, State::Paused, {} },
        PlayerCommandCase {
            "OpenUri", "OpenUri", { QStringLiteral("string:file:///nowhere.aiff") }, State::Paused, {} }),
    [](const ::testing::TestParamInfo<PlayerCommandCase>& info) { return std::string(info.param.name); });

// Prints "ready" once it listens, then the position of the first Seeked signal of our
// object, and leaves (or after 20 s).
const char* const kWatchSeeked = R"(
import dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
def seeked(position):
    print(int(position), flush=True)
    loop.quit()
bus.add_signal_receiver(seeked, signal_name='Seeked', dbus_interface='org.mpris.MediaPlayer2.Player',
                        path='/org/mpris/MediaPlayer2')
print('ready', flush=True)
GLib.timeout_add_seconds(20, loop.quit)
loop.run()
)";

// A seek asked for by an independent client, from 3 s into a 10 s recording.
struct SeekCase {
    const char* name;
    const char* method;
    QStringList arguments; // "TRACK" stands for the current track's id
    std::optional<double> seekTo; // where the receiver is sent, if anywhere
    QStringList events; // commands the receiver is handed instead
};

// GoogleTest finds this function through the type's namespace and prints the case's name with it;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class RemoteControlEventsSeekTest : public RemoteControlEventsBusTest,
                                    public ::testing::WithParamInterface<SeekCase> { };

// Plays a receiver that keeps its own position, and asks it to move with one Seek or SetPosition
// call. A move has to show up three times: in the call to seekTo, in the Seeked signal and in the
// Position property read afterwards.
TEST_P(RemoteControlEventsSeekTest, MovesTheReceiverWithinTheRecording)
{
    const SeekCase& row = GetParam();
    QObject receiver;
    EventLog log;
    // In seconds, while D-Bus carries microseconds, so this is read as 3000000 below.
    double position = 3.0;
    std::vector<double> seeks;
    bool seekOnMainThread = true;
    RemoteControlEvents::Seeking seeking;
    seeking.position = [&] { return position; };
    seeking.seekTo = [&](double seconds) {
        seekOnMainThread = seekOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        seeks.push_back(seconds);
        position = seconds;
    };
    m_events.beginReceivingRemoteControlEvents(&receiver, log.handlerFor(QStringLiteral("list")), seeking);
    // Ten seconds long and paused, so the position changes only when seekTo changes it.
    m_events.setNowPlaying(QStringLiteral("Memo"), 10.0, false);

    const QJsonObject before = readProperties().value(QStringLiteral("org.mpris.MediaPlayer2.Player")).toObject();
    EXPECT_EQ(before.value(QStringLiteral("Position")).toArray(), typed(QStringLiteral("Int64"), 3000000));
    EXPECT_EQ(before.value(QStringLiteral("CanSeek")).toArray(), typed(QStringLiteral("Boolean"), true));
    // The script nests its pairs: Metadata is [Dictionary, {key: [type, value]}]. The first at(1)
    // therefore opens the dictionary, and the second takes the id's text out of its own pair.
    const QString trackId = before.value(QStringLiteral("Metadata"))
                                .toArray()
                                .at(1)
                                .toObject()
                                .value(QStringLiteral("mpris:trackid"))
                                .toArray()
                                .at(1)
                                .toString();
    ASSERT_FALSE(trackId.isEmpty());

    QProcess watcher;
    // Only rows that move start the watcher. It leaves after the first Seeked signal, so in the
    // other rows it would just sit there until its 20 s limit.
    if (row.seekTo) {
        watcher.start(TestSupport::python(), { QStringLiteral("-c"), QLatin1String(kWatchSeeked) });
        ASSERT_TRUE(watcher.waitForStarted(10000));
        // Loops until a whole line is there, since output may come in pieces, and gives up when
        // the script ends or stays silent for 20 s. The test must see "ready" before it goes on,
        // because a signal sent before the script has subscribed would be lost.
        while (!watcher.canReadLine() && watcher.waitForReadyRead(20000)) { }
        ASSERT_EQ(watcher.readLine().trimmed(), QByteArray("ready")) << watcher.readAllStandardError().toStdString();
    }

    QStringList arguments = row.arguments;
    // The player makes up the track id, so the table can hold only a placeholder. The replacement
    // is case-sensitive, which leaves the made-up path /org/murmo/Murmo/Track/999 as it is.
    arguments.replaceInStrings(QStringLiteral("TRACK"), trackId);
    const TestSupport::ProcessResult reply = callPlayer(QLatin1String(row.method), arguments);
    ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("list")), row.events);

    if (row.seekTo) {
        // One call must give exactly one seek; a second one to the same place would go unnoticed
        // if only the position were compared.
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_DOUBLE_EQ(seeks.front(), *row.seekTo);
        EXPECT_TRUE(seekOnMainThread);
        // Keeps our own loop running while the script receives the signal and ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.state() == QProcess::NotRunning; }, 30000));
        // The "ready" line has been read already, so only the position is left: 5.0 s is printed
        // as 5000000.
        EXPECT_EQ(watcher.readAllStandardOutput().trimmed(), QByteArray::number(qlonglong(*row.seekTo * 1e6)))
            << "Seeked tells the new position";
        const QJsonObject after = readProperties().value(QStringLiteral("org.mpris.MediaPlayer2.Player")).toObject();
        EXPECT_EQ(after.value(QStringLiteral("Position")).toArray(),
            typed(QStringLiteral("Int64"), qint64(*row.seekTo * 1e6)));
    } else {
        // The marker has been through by now, so a seek caused by the call would already be in the
        // list.
        EXPECT_TRUE(seeks.empty());
    }
}

// Seek is relative and SetPosition absolute. From 3 s, 2000000 more leads to 5.0, 5000000 back
// would be -2 s and stops at 0.0, and 8000000 more would be 11 s, past the 10 s length, and
// becomes Next. SetPosition never turns into a command here: another track's id, one microsecond
// past the end, or -1 are ignored.
INSTANTIATE_TEST_SUITE_P(Calls, RemoteControlEventsSeekTest,
    ::testing::Values(SeekCase { "SeekForward", "Seek", { QStringLiteral("int64:2000000") }, 5.0, {} },
        SeekCase { "SeekBackPastTheStartStopsAtZero", "Seek", { QStringLiteral("int64:-5000000") }, 0.0, {} },
        SeekCase { "SeekPastTheEndIsNext", "Seek", { QStringLiteral("int64:8000000") }, std::nullopt,
            { QStringLiteral("list:%1").arg(kNext) } },
        SeekCase { "SetPosition", "SetPosition", { QStringLiteral("objpath:TRACK"), QStringLiteral("int64:7500000") },
            7.5, {} },
        SeekCase { "SetPositionOfAnotherTrack", "SetPosition",
            { QStringLiteral("objpath:/org/murmo/Murmo/Track/999"), QStringLiteral("int64:1000000") }, std::nullopt,
            {} },
        SeekCase { "SetPositionPastTheEnd", "SetPosition",
            { QStringLiteral("objpath:TRACK"), QStringLiteral("int64:10000001") }, std::nullopt, {} },
        SeekCase { "SetPositionBeforeTheStart", "SetPosition",
            { QStringLiteral("objpath:TRACK"), QStringLiteral("int64:-1") }, std::nullopt, {} }),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

// With a raise handler set, CanRaise reads true and one Raise call runs the handler once, on the
// main thread and without an event for the receiver.
TEST_F(RemoteControlEventsBusTest, RaiseReachesTheRaiseHandlerAfterTheCall)
{
    QObject receiver;
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&receiver, log.handlerFor(QStringLiteral("list")));
    int raised = 0;
    bool onMainThread = true;
    m_events.setRaiseHandler([&] {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        ++raised;
    });
    const QJsonObject root = readProperties().value(QStringLiteral("org.mpris.MediaPlayer2")).toObject();
    EXPECT_EQ(root.value(QStringLiteral("CanRaise")).toArray(), typed(QStringLiteral("Boolean"), true));

    const TestSupport::ProcessResult reply
        = callPlayer(QStringLiteral("Raise"), {}, kName, QStringLiteral("org.mpris.MediaPlayer2"));
    ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    // The reply to Raise does not prove that the handler has run, so the test waits for it with
    // the loop running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return raised == 1; }, 10000));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("list")), QStringList()) << "raising is no transport command";
    // The handler refers to variables of this test and the object is shared, so it must be taken
    // out before the test returns. The now-playing tests also count on CanRaise being false
    // without one.
    m_events.setRaiseHandler({});
}

// No raise handler is set here, so Raise has nothing to call. Both methods must still be answered
// normally, and Quit must leave the player registered.
TEST_F(RemoteControlEventsBusTest, RootInterfaceAcceptsRaiseAndQuitAndChangesNothing)
{
    QObject receiver;
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&receiver, log.handlerFor(QStringLiteral("list")));
    for (const QString& method : { QStringLiteral("Raise"), QStringLiteral("Quit") }) {
        const TestSupport::ProcessResult reply
            = callPlayer(method, {}, kName, QStringLiteral("org.mpris.MediaPlayer2"));
        EXPECT_EQ(reply.exitCode, 0) << method.toStdString() << ": " << reply.err.toStdString();
    }
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("list")), QStringList());
    EXPECT_TRUE(m_events.isRegistered());
}

// What the desktop reads, for each now-playing state.
struct NowPlayingCase {
    const char* name;
    // Track uses the row's title, length and state. Cleared sets another track and clears it
    // again, so anything left over would show. Nothing reads the player just as it is once a
    // receiver has begun.
    enum class Set { Track, Cleared, Nothing } set;
    QString title;
    // In seconds; NaN or a negative number means the length is unknown.
    double lengthSeconds;
    bool playing;
    QString status;
    QJsonObject metadataWithoutTrackId; // every key but mpris:trackid, typed
    bool hasTrackId;
};

class RemoteControlEventsNowPlayingTest : public RemoteControlEventsBusTest,
                                          public ::testing::WithParamInterface<NowPlayingCase> { };

TEST_P(RemoteControlEventsNowPlayingTest, IsWhatAnIndependentClientReads)
{
    const NowPlayingCase& row = GetParam();
    QObject receiver;
    m_events.beginReceivingRemoteControlEvents(&receiver, [](int) {});
    switch (row.set) {
    case NowPlayingCase::Set::Track:
        m_events.setNowPlaying(row.title, row.lengthSeconds, row.playing);
        break;
    case NowPlayingCase::Set::Cleared:
        m_events.setNowPlaying(QStringLiteral("Gone"), 4.0, true);
        m_events.clearNowPlaying();
        break;
    case NowPlayingCase::Set::Nothing:
        break;
    }

    const QJsonObject all = readProperties();
    const QJsonObject player = all.value(QStringLiteral("org.mpris.MediaPlayer2.Player")).toObject();
    ASSERT_FALSE(player.isEmpty());
    EXPECT_EQ(player.value(QStringLiteral("PlaybackStatus")).toArray(), typed(QStringLiteral("String"), row.status));

    const QJsonArray metadataValue = player.value(QStringLiteral("Metadata")).toArray();
    EXPECT_EQ(metadataValue.at(0).toString(), QStringLiteral("Dictionary"));
    QJsonObject metadata = metadataValue.at(1).toObject();
    // take() removes the id, so the remaining dictionary can be compared as a whole and an
    // unexpected key fails the test. Without an id it gives an undefined value, which becomes an
    // empty array.
    const QJsonArray trackId = metadata.take(QStringLiteral("mpris:trackid")).toArray();
    EXPECT_EQ(metadata, row.metadataWithoutTrackId);
    if (row.hasTrackId) {
        EXPECT_EQ(trackId.at(0).toString(), QStringLiteral("ObjectPath"));
        // Only the start of the path is fixed; the player chooses the rest.
        EXPECT_TRUE(trackId.at(1).toString().startsWith(QStringLiteral("/org/murmo/Murmo/Track/")))
            << trackId.at(1).toString().toStdString();
    } else {
        EXPECT_TRUE(trackId.isEmpty());
    }

    // The fixed part of the player does not depend on the state.
    const QJsonObject fixedPlayer {
        { QStringLiteral("CanPlay"), typed(QStringLiteral("Boolean"), true) },
        { QStringLiteral("CanPause"), typed(QStringLiteral("Boolean"), true) },
        { QStringLiteral("CanGoNext"), typed(QStringLiteral("Boolean"), true) },
        { QStringLiteral("CanGoPrevious"), typed(QStringLiteral("Boolean"), true) },
        { QStringLiteral("CanControl"), typed(QStringLiteral("Boolean"), true) },
        { QStringLiteral("CanSeek"), typed(QStringLiteral("Boolean"), true) },
        { QStringLiteral("Rate"), typed(QStringLiteral("Double"), 1.0) },
        { QStringLiteral("MinimumRate"), typed(QStringLiteral("Double"), 1.0) },
        { QStringLiteral("MaximumRate"), typed(QStringLiteral("Double"), 1.0) },
        { QStringLiteral("Volume"), typed(QStringLiteral("Double"), 1.0) },
        // This receiver gave no position.
        { QStringLiteral("Position"), typed(QStringLiteral("Int64"), 0) },
    };
    // Goes through the expected keys only, which leaves PlaybackStatus and Metadata to the checks
    // above.
    for (auto it = fixedPlayer.begin(); it != fixedPlayer.end(); ++it)
        EXPECT_EQ(player.value(it.key()).toArray(), it.value().toArray()) << it.key().toStdString();

    const QJsonObject root { all.value(QStringLiteral("org.mpris.MediaPlayer2")).toObject() };
    const QJsonObject expectedRoot {
        { QStringLiteral("Identity"), typed(QStringLiteral("String"), QStringLiteral("Murmo")) },
        { QStringLiteral("DesktopEntry"), typed(QStringLiteral("String"), QStringLiteral("org.murmo.Murmo")) },
        { QStringLiteral("CanQuit"), typed(QStringLiteral("Boolean"), false) },
        // Nothing said how to raise the window.
        { QStringLiteral("CanRaise"), typed(QStringLiteral("Boolean"), false) },
        { QStringLiteral("HasTrackList"), typed(QStringLiteral("Boolean"), false) },
        { QStringLiteral("SupportedUriSchemes"), typed(QStringLiteral("Array<s>"), QJsonArray()) },
        { QStringLiteral("SupportedMimeTypes"), typed(QStringLiteral("Array<s>"), QJsonArray()) },
    };
    // Compared as a whole, unlike the player interface, so a new root property must be added to
    // the list above.
    EXPECT_EQ(root, expectedRoot);
}

namespace {
// The expected metadata of a track whose length is known. The length is 64 bits wide because three
// hours, 10800000000 microseconds, do not fit into 32.
QJsonObject titleAndLength(const QString& title, qint64 microseconds)
{
    return { { QStringLiteral("xesam:title"), typed(QStringLiteral("String"), title) },
        { QStringLiteral("mpris:length"), typed(QStringLiteral("Int64"), microseconds) } };
}
} // namespace

// Lengths go in as seconds and come out as microseconds: 12.5 gives 12500000, and 61.0000004 would
// be 61000000.4 and is sent as 61000000. Cleared must look just like NothingYet, down to the
// missing track id.
INSTANTIATE_TEST_SUITE_P(States, RemoteControlEventsNowPlayingTest,
    ::testing::Values(NowPlayingCase { "NothingYet", NowPlayingCase::Set::Nothing, {}, 0, false,
                          QStringLiteral("Stopped"), {}, false },
        NowPlayingCase { "Playing", NowPlayingCase::Set::Track, QStringLiteral("Meeting notes"), 12.5, true,
            QStringLiteral("Playing"), titleAndLength(QStringLiteral("Meeting notes"), 12500000), true },
        // Sub-microsecond lengths round, and non-ASCII titles survive the trip.
        NowPlayingCase { "PausedWithUnicodeTitle", NowPlayingCase::Set::Track, QStringLiteral("Café ☕ 録音"),
            61.0000004, false, QStringLiteral("Paused"), titleAndLength(QStringLiteral("Café ☕ 録音"), 61000000),
            true },
        NowPlayingCase { "LongRecording", NowPlayingCase::Set::Track, QStringLiteral("Lecture"), 3.0 * 3600, true,
            QStringLiteral("Playing"), titleAndLength(QStringLiteral("Lecture"), 10800000000LL), true },
        // An unknown length is left out rather than sent as a nonsense number.
        NowPlayingCase { "UnknownLength", NowPlayingCase::Set::Track, QStringLiteral("Memo"),
            std::numeric_limits<double>::quiet_NaN(), true, QStringLiteral("Playing"),
            QJsonObject { { QStringLiteral("xesam:title"), typed(QStringLiteral("String"), "Memo") } }, true },
        NowPlayingCase { "NegativeLength", NowPlayingCase::Set::Track, QStringLiteral("Memo"), -1.0, false,
            QStringLiteral("Paused"),
            QJsonObject { { QStringLiteral("xesam:title"), typed(QStringLiteral("String"), "Memo") } }, true },
        NowPlayingCase { "Cleared", NowPlayingCase::Set::Cleared, {}, 0, false, QStringLiteral("Stopped"), {}, false }),
    [](const ::testing::TestParamInfo<NowPlayingCase>& info) { return std::string(info.param.name); });

TEST_F(RemoteControlEventsBusTest, BusctlReadsThePlaybackStatus)
{
    QObject receiver;
    m_events.beginReceivingRemoteControlEvents(&receiver, [](int) {});
    m_events.setNowPlaying(QStringLiteral("Memo"), 2.0, true);
    const TestSupport::ProcessResult status = TestSupport::runPumping(QStringLiteral("busctl"),
        { QStringLiteral("--user"), QStringLiteral("get-property"), kName, kPath,
            QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlaybackStatus") },
        {}, 30000);
    // Only a failure to connect skips the test; if busctl fails for another reason, the check
    // below reports it.
    if (status.exitCode != 0 && status.err.contains("Failed to connect"))
        GTEST_SKIP() << "busctl cannot reach the private bus: " << status.err.toStdString();
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    // busctl prints the D-Bus type before the value, s for a string.
    EXPECT_EQ(status.out.trimmed(), QByteArray("s \"Playing\""));
}

TEST_F(RemoteControlEventsBusTest, PropertiesChangedFollowsStatusAndMetadataAndNothingElse)
{
    QObject receiver;
    m_events.beginReceivingRemoteControlEvents(&receiver, [](int) {});

    // The script leaves after four signals. If the repeated call sent one as well, it would take
    // the second place and push the others back, so the comparisons by position below would fail.
    QProcess watcher;
    watcher.start(
        TestSupport::python(), { QStringLiteral("-c"), QLatin1String(kWatchPropertiesChanged), QStringLiteral("4") });
    ASSERT_TRUE(watcher.waitForStarted(10000));
    // The script must have subscribed before the first change is made, or that signal would be
    // missed.
    while (!watcher.canReadLine() && watcher.waitForReadyRead(20000)) { }
    ASSERT_EQ(watcher.readLine().trimmed(), QByteArray("ready")) << watcher.readAllStandardError().toStdString();

    // The event loop does not run between these calls, so a player that gathered its changes and
    // sent only the final state would leave the script short of four signals.
    m_events.setNowPlaying(QStringLiteral("First"), 1.5, true); // status and metadata
    m_events.setNowPlaying(QStringLiteral("First"), 1.5, true); // unchanged: no signal
    m_events.setNowPlaying(QStringLiteral("First"), 1.5, false); // status only, same track
    m_events.setNowPlaying(QStringLiteral("Second"), 1.5, false); // metadata only
    m_events.clearNowPlaying(); // status and metadata

    // waitForFinished() does not run the main event loop, so the signals have to reach the bus
    // without its help.
    ASSERT_TRUE(watcher.waitForFinished(30000));
    const QList<QByteArray> lines = watcher.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << watcher.readAllStandardError().toStdString();
    std::vector<QJsonObject> changes;
    for (const QByteArray& line : lines) {
        const QJsonObject signal = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(
            signal.value(QStringLiteral("interface")).toString(), QStringLiteral("org.mpris.MediaPlayer2.Player"));
        // Nothing is listed as invalidated, which means the new values travel in the signal itself
        // and a client need not read them again.
        EXPECT_EQ(signal.value(QStringLiteral("invalidated")).toArray(), QJsonArray());
        changes.push_back(signal.value(QStringLiteral("changed")).toObject());
    }

    const auto status = [](const QJsonObject& change) {
        return change.value(QStringLiteral("PlaybackStatus")).toArray().at(1).toString();
    };
    const auto metadata
        = [](const QJsonObject& change) { return change.value(QStringLiteral("Metadata")).toArray().at(1).toObject(); };
    // Checks the id's D-Bus type on each use and returns only its text.
    const auto trackId = [&](const QJsonObject& change) {
        const QJsonArray id = metadata(change).value(QStringLiteral("mpris:trackid")).toArray();
        EXPECT_EQ(id.at(0).toString(), QStringLiteral("ObjectPath"));
        return id.at(1).toString();
    };

    // QJsonObject keeps its keys sorted, so this order does not depend on how the signal was put
    // together.
    EXPECT_EQ(changes[0].keys(), (QStringList { QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus") }));
    EXPECT_EQ(status(changes[0]), QStringLiteral("Playing"));
    EXPECT_EQ(metadata(changes[0]).value(QStringLiteral("xesam:title")).toArray(),
        typed(QStringLiteral("String"), QStringLiteral("First")));
    EXPECT_EQ(
        metadata(changes[0]).value(QStringLiteral("mpris:length")).toArray(), typed(QStringLiteral("Int64"), 1500000));

    // Pausing the same track leaves Metadata out, so the desktop does not take it for a new track.
    EXPECT_EQ(changes[1].keys(), QStringList { QStringLiteral("PlaybackStatus") });
    EXPECT_EQ(status(changes[1]), QStringLiteral("Paused"));

    EXPECT_EQ(changes[2].keys(), QStringList { QStringLiteral("Metadata") });
    EXPECT_EQ(metadata(changes[2]).value(QStringLiteral("xesam:title")).toArray(),
        typed(QStringLiteral("String"), QStringLiteral("Second")));
    EXPECT_NE(trackId(changes[2]), trackId(changes[0])) << "another recording needs another track id";

    EXPECT_EQ(changes[3].keys(), (QStringList { QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus") }));
    EXPECT_EQ(status(changes[3]), QStringLiteral("Stopped"));
    // Clearing sends an empty dictionary instead of leaving Metadata out; otherwise a client would
    // go on showing the old title.
    EXPECT_EQ(metadata(changes[3]), QJsonObject());
}

// Receivers form a stack: the latest to begin gets the events, and when it ends they go to the one
// below. The bus name is kept while a receiver is left and given up with the last one.
TEST_F(RemoteControlEventsBusTest, TheLatestReceiverGetsEventsAndTheOneBeforeItGetsThemBack)
{
    QObject older;
    QObject newer;
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&older, log.handlerFor(QStringLiteral("older")));
    m_events.beginReceivingRemoteControlEvents(&newer, log.handlerFor(QStringLiteral("newer")));
    ASSERT_EQ(callPlayer(QStringLiteral("Next")).exitCode, 0);
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("newer")), QStringList { QStringLiteral("newer:%1").arg(kNext) });

    // eventsUpToMarker() returns the whole log, so what newer received must go before older is
    // checked.
    log.events.clear();
    m_events.endReceivingRemoteControlEvents(&newer);
    EXPECT_TRUE(m_events.isRegistered());
    ASSERT_EQ(callPlayer(QStringLiteral("Previous")).exitCode, 0);
    EXPECT_EQ(
        eventsUpToMarker(log, QStringLiteral("older")), QStringList { QStringLiteral("older:%1").arg(kPrevious) });

    m_events.endReceivingRemoteControlEvents(&older);
    EXPECT_FALSE(m_events.isRegistered());
    // Asks the daemon as well, since isRegistered() only tells what the object itself believes.
    EXPECT_FALSE(nameHasOwner(kName));
}

TEST_F(RemoteControlEventsBusTest, EndingAReceiverThatIsNotCurrentKeepsTheCurrentOneAndDoesNotComeBack)
{
    QObject older;
    QObject newer;
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&older, log.handlerFor(QStringLiteral("older")));
    m_events.beginReceivingRemoteControlEvents(&newer, log.handlerFor(QStringLiteral("newer")));

    // Takes older out from below the current receiver, which must go on getting the events.
    m_events.endReceivingRemoteControlEvents(&older);
    m_events.endReceivingRemoteControlEvents(&older); // twice, and one never begun: no effect
    QObject stranger;
    m_events.endReceivingRemoteControlEvents(&stranger);
    m_events.endReceivingRemoteControlEvents(nullptr);
    EXPECT_TRUE(m_events.isRegistered());
    ASSERT_EQ(callPlayer(QStringLiteral("Next")).exitCode, 0);
    // The label in the log shows which handler ran, so this also proves that the ended receiver
    // got nothing.
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("newer")), QStringList { QStringLiteral("newer:%1").arg(kNext) });

    // The older receiver ended, so when the newer one ends nobody is left.
    m_events.endReceivingRemoteControlEvents(&newer);
    EXPECT_FALSE(m_events.isRegistered());
    EXPECT_FALSE(nameHasOwner(kName));
}

// Beginning again moves list from below other to the top and replaces its handler, without adding
// a second entry. One end is therefore enough to remove it and to hand the events to other.
TEST_F(RemoteControlEventsBusTest, BeginningAgainMakesAReceiverCurrentWithItsNewHandlerOnce)
{
    QObject list;
    QObject other;
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&list, log.handlerFor(QStringLiteral("list-load")));
    m_events.beginReceivingRemoteControlEvents(&other, log.handlerFor(QStringLiteral("other")));
    m_events.beginReceivingRemoteControlEvents(&list, log.handlerFor(QStringLiteral("list-appear")));
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("list-appear")), QStringList());

    // The log still holds the marker of the check above, which would otherwise be returned by the
    // next one.
    log.events.clear();
    m_events.endReceivingRemoteControlEvents(&list);
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("other")), QStringList());

    m_events.endReceivingRemoteControlEvents(&other);
    EXPECT_FALSE(m_events.isRegistered()) << "a receiver that began twice is on the stack once";
}

TEST_F(RemoteControlEventsBusTest, ADestroyedReceiverEndsByItself)
{
    QObject older;
    auto newer = std::make_unique<QObject>();
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&older, log.handlerFor(QStringLiteral("older")));
    m_events.beginReceivingRemoteControlEvents(newer.get(), log.handlerFor(QStringLiteral("newer")));
    // Destroyed without having ended. The player has to notice and drop it with its handler, so
    // that the marker goes to older.
    newer.reset();
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("older")), QStringList());

    auto last = std::make_unique<QObject>();
    // older ends before last begins, so last is the only receiver and its destruction must give up
    // the bus name too.
    m_events.endReceivingRemoteControlEvents(&older);
    m_events.beginReceivingRemoteControlEvents(last.get(), log.handlerFor(QStringLiteral("last")));
    EXPECT_TRUE(nameHasOwner(kName));
    last.reset();
    EXPECT_FALSE(m_events.isRegistered());
    EXPECT_FALSE(nameHasOwner(kName));
}

TEST_F(RemoteControlEventsBusTest, AHandlerMayEndItsOwnReceiver)
{
    QObject list;
    QObject detail;
    QStringList events;
    m_events.beginReceivingRemoteControlEvents(
        &list, [&](int subtype) { events << QStringLiteral("list:%1").arg(subtype); });
    // Like a screen that leaves when the next track is asked for: it ends while handling.
    m_events.beginReceivingRemoteControlEvents(&detail, [&](int subtype) {
        events << QStringLiteral("detail:%1").arg(subtype);
        // Ends the receiver while its own handler is running, so RemoteControlEvents has to keep
        // the function object alive until the call returns.
        m_events.endReceivingRemoteControlEvents(&detail);
    });
    ASSERT_EQ(callPlayer(QStringLiteral("Next")).exitCode, 0);
    // The second Next may be sent only after detail has handled the first and ended; then it must
    // go to list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, 10000));
    ASSERT_EQ(callPlayer(QStringLiteral("Next")).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 10000));
    EXPECT_EQ(events, (QStringList { QStringLiteral("detail:%1").arg(kNext), QStringLiteral("list:%1").arg(kNext) }));

    m_events.endReceivingRemoteControlEvents(&list);
    EXPECT_FALSE(nameHasOwner(kName));
}

TEST_F(RemoteControlEventsBusTest, TheNameIsTakenAgainWhenAReceiverComesBack)
{
    QObject list;
    EventLog log;
    // The shared object may already exist from an earlier test, but it holds no name until a
    // receiver begins.
    EXPECT_FALSE(m_events.isRegistered());
    EXPECT_FALSE(nameHasOwner(kName));
    // Two rounds with the same receiver show that giving the name up leaves nothing behind that
    // keeps it from being taken again.
    for (int round = 0; round < 2; ++round) {
        m_events.beginReceivingRemoteControlEvents(&list, log.handlerFor(QStringLiteral("list")));
        EXPECT_TRUE(m_events.isRegistered());
        EXPECT_TRUE(nameHasOwner(kName));
        // Without this, the marker of the first round would be returned as an event of the second.
        log.events.clear();
        EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("list")), QStringList()) << "round " << round;
        m_events.endReceivingRemoteControlEvents(&list);
        EXPECT_FALSE(m_events.isRegistered());
        EXPECT_FALSE(nameHasOwner(kName));
    }
}

TEST_F(RemoteControlEventsBusTest, WhenAnotherPlayerHoldsTheNameUsesAnInstanceName)
{
    // Another connection on the same bus: to the daemon it is another Murmo.
    const QString squatterName = QStringLiteral("squatter");
    {
        // The local variable goes away at the closing brace, but QtDBus keeps the named connection
        // open until disconnectFromBus(), and the squatter holds the name for that long.
        QDBusConnection squatter = QDBusConnection::connectToBus(m_bus.address(), squatterName);
        ASSERT_TRUE(squatter.isConnected());
        ASSERT_TRUE(squatter.registerService(kName));
    }
    // The plain name followed by the process id, so process 1234 would use
    // org.mpris.MediaPlayer2.murmo.instance1234. The id keeps two running copies apart.
    const QString instanceName = kName + QStringLiteral(".instance%1").arg(::getpid());

    QObject list;
    EventLog log;
    m_events.beginReceivingRemoteControlEvents(&list, log.handlerFor(QStringLiteral("list")));
    EXPECT_TRUE(m_events.isRegistered());
    EXPECT_TRUE(nameHasOwner(instanceName));
    // Sent to the instance name; under the plain name the call would reach the squatter, which has
    // no player object.
    ASSERT_EQ(callPlayer(QStringLiteral("Previous"), {}, instanceName).exitCode, 0);
    EXPECT_EQ(eventsUpToMarker(log, QStringLiteral("list"), instanceName),
        QStringList { QStringLiteral("list:%1").arg(kPrevious) });
    m_events.setNowPlaying(QStringLiteral("Memo"), 1.0, true);
    EXPECT_EQ(readProperties(instanceName)
                  .value(QStringLiteral("org.mpris.MediaPlayer2.Player"))
                  .toObject()
                  .value(QStringLiteral("PlaybackStatus"))
                  .toArray(),
        typed(QStringLiteral("String"), QStringLiteral("Playing")));

    m_events.endReceivingRemoteControlEvents(&list);
    EXPECT_FALSE(m_events.isRegistered());
    EXPECT_FALSE(nameHasOwner(instanceName));
    EXPECT_TRUE(nameHasOwner(kName)) << "the other player's name is not ours to give back";
    QDBusConnection::disconnectFromBus(squatterName);
}

namespace {
// Lives outside the test because a Qt message handler is a plain function and cannot capture a
// local list.
QStringList platformDebugLines;
// Keeps only debug lines of the murmo.platform category. It passes nothing on to the handler it
// replaces, so other Qt messages vanish while it is installed.
void collectPlatformDebug(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && qstrcmp(context.category, "murmo.platform") == 0)
        platformDebugLines << message;
}
} // namespace

// A plain TEST and not one on the fixture, since the fixture would provide a working private bus.
TEST(RemoteControlEvents, WithoutASessionBusEverythingIsAQuietNoOp)
{
    // A bus address that leads nowhere, set before anything in this process uses the bus.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The directory is new and holds no socket, so connecting fails instead of finding a real bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath(QStringLiteral("no-bus")).toUtf8());

    platformDebugLines.clear();
    // The handler is process-wide like the filter rules, so the old one is kept and put back once
    // the events are done.
    const QtMessageHandler previous = qInstallMessageHandler(collectPlatformDebug);
    // The missing bus is a debug line, off unless the rules turn it on.
    QLoggingCategory::setFilterRules(QStringLiteral("murmo.platform.debug=true"));
    RemoteControlEvents& events = RemoteControlEvents::shared();
    QObject first;
    bool called = false;
    // Takes receivers through begin, now playing, destruction and end twice, so a message written
    // on each attempt would be counted more than once at the end.
    for (int round = 0; round < 2; ++round) {
        auto second = std::make_unique<QObject>();
        events.beginReceivingRemoteControlEvents(&first, [&](int) { called = true; });
        events.beginReceivingRemoteControlEvents(second.get(), [&](int) { called = true; });
        events.setNowPlaying(QStringLiteral("Memo"), 1.0, true);
        EXPECT_FALSE(events.isRegistered());
        second.reset();
        events.clearNowPlaying();
        events.endReceivingRemoteControlEvents(&first);
    }
    // Runs whatever was queued while the message handler is still in place, so a late event or
    // debug line is caught too.
    QCoreApplication::processEvents();
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    EXPECT_FALSE(called);
    EXPECT_FALSE(events.isRegistered());
    EXPECT_EQ(platformDebugLines.size(), 1) << "said once: " << platformDebugLines.join(u'\n').toStdString();
}
