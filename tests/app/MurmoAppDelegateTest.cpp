// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MurmoAppDelegate.h"
#include "gui/RecordingsScreenView.h"
#include "library/KeyedArchive.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/UploadQueue.h"
#include "ui/common/ScreenServices.h"
#include "ui/common/UploadStatus.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A library of three recordings, one of whose files has gone missing.
void fixtureLibrary(const TestSupport::TemporaryHome& home)
{
    // The caller must run this before applicationDidFinishLaunching, which is when the library is
    // loaded from the archive written at the end.
    KeyedArchive::RecordingList list;
    const QStringList names = { "Team meeting", QString::fromUtf8("Café interview – part 2"), "Vanished" };
    for (int i = 0; i < names.size(); ++i) {
        auto r = RecordingFileInfo::createEmpty();
        r->recordingName = names[i];
        r->fileName = names[i] + ".aiff";
        // The index spreads the values so that records differ: the first is dated 1 March 09:05
        // with 100000 bytes and 65 seconds, the third 3 March 11:05 with 300000 bytes and 195
        // seconds.
        r->recordingDate = QDateTime(QDate(2026, 3, 1 + i), QTime(9 + i, 5, 0), Qt::UTC);
        r->fileSize = 100000 * (i + 1);
        r->trackLength = 65.0 * (i + 1);
        r->quality = 1;
        list << r;
        // "Vanished" is archived like the others but gets no file, so the list holds three records
        // while the folder holds two files.
        if (names[i] != "Vanished") {
            // The ASSERT macros leave the enclosing function with a plain return, so this helper
            // has to return void.
            ASSERT_TRUE(TestSupport::writeFile(home.documents() + "/" + *r->fileName, "FORM"));
        }
    }
    ASSERT_TRUE(TestSupport::writeFile(
        home.manifest() + "/RecordingFileInfo", KeyedArchive::archiveRecordings(list, "recordings")));
}

} // namespace

TEST(MurmoAppDelegate, StartUpLoadsTheLibraryAndShowsTheFirstScreen)
{
    // Declared before the delegate, so the temporary home is destroyed after it and the delegate's
    // paths exist for its whole life.
    TestSupport::TemporaryHome home;
    fixtureLibrary(home);

    MurmoAppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    EXPECT_EQ(MurmoAppDelegate::sharedDelegate(), &delegate);
    EXPECT_EQ(delegate.connectionPermission().currentAuthStatus, 0);
    EXPECT_EQ(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
    ASSERT_NE(CloudService::sharedService(), nullptr);
    EXPECT_FALSE(CloudService::sharedService()->hasLinkedAccount());
    // The test never writes this setting, so a 1 here can only come from start-up.
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey("RecordingQuality"), 1) << "defaults registered";

    ASSERT_NE(delegate.window(), nullptr);
    EXPECT_TRUE(delegate.window()->isVisible());
    // Three records were archived and one lacks its file, so two rows remain; the controller's own
    // list is checked next to show that the record left the store and not just the view.
    EXPECT_EQ(delegate.playViewController()->rowCount(), 2) << "the record whose file is gone is dropped";
    ASSERT_EQ(RecordingController::sharedFileManager().recordings().size(), 2);
    EXPECT_EQ(RecordingController::sharedFileManager().recordings().first()->recordingName, "Team meeting");
    EXPECT_TRUE(QFileInfo::exists(home.library() + "/Analytics.jsonl")) << "the analytics log has started";

    delegate.window()->resize(640, 960);
    // A window has to be exposed before its content can be grabbed; the short wait after it gives
    // the resized scene time to be drawn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.window()));
    QTest::qWait(100);
    const QImage shot = delegate.window()->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(TestSupport::artifactPath("first-screen.png")));

    // Black navigation bar at the top, the search bar, then the white list with dark text
    // in the first row. The bar is sampled between the Edit item and the title view.
    const QColor bar = shot.pixelColor(shot.width() * 3 / 10, 5);
    EXPECT_LT(bar.lightness(), 80);
    // Counts pixels darker than lightness 100 in the band from y 176 to 283, the 108 pixels of the
    // first row. A floor of 200 pixels proves that text is there without depending on the exact
    // font rendering.
    int dark = 0;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 176; y < 176 + 108; ++y)
            dark += shot.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(dark, 200) << "the first row's text is drawn";
}

TEST(MurmoAppDelegate, ALibraryOutOfReachAtStartIsToldInAnAlertAndKept)
{
    TestSupport::TemporaryHome home;
    fixtureLibrary(home);
    // The disk holding the recordings is not mounted at this start.
    ASSERT_TRUE(QDir().rename(home.documents(), home.path() + "/Documents.away"));
    // Kept outside the inner block so that it outlives the delegate, since the presenter writes to
    // it by reference.
    std::vector<Alert> alerts;
    AlertPresenter::setPresenter([&alerts](const Alert& a) { alerts.push_back(a); });
    {
        MurmoAppDelegate delegate;
        // Any free port: a taken one would add its own alert.
        delegate.setSyncServerPort(0);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        // Even "Vanished", which start-up drops when the folder can be read, stays here: a missing
        // folder says nothing about single files, so no record is judged by it.
        EXPECT_EQ(RecordingController::sharedFileManager().recordings().size(), 3) << "no record is dropped";
        // One alert for the whole folder, not one for each of the three records. It is fatal
        // because the checks below index the entry.
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Cannot Save");
        EXPECT_TRUE(alerts[0].message.startsWith("Murmo could not read the folder " + home.documents()))
            << alerts[0].message.toStdString();
        EXPECT_EQ(alerts[0].buttons, QStringList { "OK" });
    }
    // The presenter holds a reference to the local vector, so it is taken out before the vector
    // goes.
    AlertPresenter::setPresenter({});
}

TEST(MurmoAppDelegate, LifeCycleEvents)
{
    // The delegate is never launched in this test: the life-cycle handlers have to work without a
    // window or a loaded library.
    TestSupport::TemporaryHome home;
    MurmoAppDelegate delegate;
    int terminating = 0;
    QObject* object = nullptr;
    // The callback writes to locals by reference, so the token is kept and the observer removed
    // before the test ends.
    auto token = NotificationCenter::defaultCenter().addObserver(
        EventNames::ApplicationTerminating, nullptr, [&](const Notification& n) {
            ++terminating;
            object = n.object;
        });

    delegate.applicationWillResignActive();
    EXPECT_TRUE(delegate.applicationIsInactive);
    delegate.applicationDidBecomeActive();
    EXPECT_FALSE(delegate.applicationIsInactive);

    delegate.applicationWillTerminate();
    // The second call must post nothing: quitting can be reported more than once, and observers
    // should see a single notification, with the delegate as its object.
    delegate.applicationWillTerminate();
    EXPECT_EQ(terminating, 1);
    EXPECT_EQ(object, &delegate);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(MurmoAppDelegate, ReturningFromTheBackgroundChecksTheLibrary)
{
    TestSupport::TemporaryHome home;
    fixtureLibrary(home);
    MurmoAppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    ASSERT_EQ(delegate.playViewController()->rowCount(), 2);

    delegate.applicationDidEnterBackground();
    // The file goes while the application is in the background, so nothing but the check on return
    // can take the row count from 2 to 1.
    QFile::remove(home.documents() + "/Team meeting.aiff");
    delegate.applicationWillEnterForeground();
    EXPECT_EQ(delegate.playViewController()->rowCount(), 1);
}

TEST(MurmoAppDelegate, ComingBackFromAnotherWindowChecksTheLibrary)
{
    // On a desktop the window stays on screen while the user works in a file manager;
    // getting the focus back is the return to the application.
    TestSupport::TemporaryHome home;
    fixtureLibrary(home);
    MurmoAppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    ASSERT_EQ(delegate.playViewController()->rowCount(), 2);

    // Goes through the handler for Qt's application state instead of calling the background and
    // foreground methods, so it covers the path from a focus change to the library check.
    delegate.applicationStateChanged(Qt::ApplicationInactive);
    QFile::remove(home.documents() + "/Team meeting.aiff");
    delegate.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(delegate.playViewController()->rowCount(), 1);
}

TEST(MurmoAppDelegate, TheScreensGetTheApplicationsServicesAndANewKeyPutsANewCloudServiceInPlace)
{
    TestSupport::TemporaryHome home;
    // Forced before launching, so start-up sees no network and leaves the sync server stopped; the
    // running check below is false until startHTTPServer is called explicitly.
    Reachability::setStatusOverride(Reachability::kNotReachable);
    MurmoAppDelegate delegate;
    delegate.setSyncServerPort(0);
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());

    // Taken once and used to the end of the test. Its function members look up the current state
    // at each call, which is why this one copy can report the server starting and stopping and,
    // later, the replaced cloud service.
    const ScreenServices services = delegate.screenServices();
    EXPECT_EQ(services.store, &RecordingController::sharedFileManager());
    EXPECT_EQ(services.uploadQueue, UploadQueue::sharedInstance());
    ASSERT_NE(services.uploadStatus, nullptr);
    EXPECT_FALSE(services.uploadStatus->uploading());
    EXPECT_EQ(delegate.playViewController()->uploadStatus(), services.uploadStatus) << "the root screen has them";
    // An empty std::function throws when called, so each one is checked for a target before use.
    ASSERT_TRUE(services.cloudService);
    EXPECT_EQ(services.cloudService(), CloudService::sharedService());
    ASSERT_TRUE(services.syncServerRunning);
    EXPECT_FALSE(services.syncServerRunning());
    delegate.startHTTPServer();
    EXPECT_TRUE(services.syncServerRunning());
    delegate.stopHTTPServer();
    EXPECT_FALSE(services.syncServerRunning());

    // A key saved on the account settings screen: the application makes the service
    // anew with it, and the upload queue is told of the new one.
    std::vector<CloudService*> told;
    // Records every emission, so the comparison below checks two things at once: the signal came
    // exactly once, and it carried the service that is now the shared one.
    QObject::connect(
        &delegate, &MurmoAppDelegate::cloudServiceChanged, [&told](CloudService* s) { told.push_back(s); });
    ASSERT_TRUE(services.applicationKeyChanged);
    // The delegate has replaced the shared service by the time this returns, so the results can be
    // checked without waiting.
    services.applicationKeyChanged(QStringLiteral("newkey456"));
    ASSERT_NE(CloudService::sharedService(), nullptr);
    EXPECT_EQ(CloudService::sharedService()->applicationKey(), "newkey456");
    EXPECT_EQ(told, std::vector<CloudService*> { CloudService::sharedService() });
    EXPECT_EQ(services.cloudService(), CloudService::sharedService()) << "asked anew at each use";
}

TEST(MurmoAppDelegate, TheDesktopsMediaControlsCanRaiseTheWindow)
{
    // First, so that the media controls' service finds this bus and no other.
    TestSupport::PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no dbus-daemon for a session bus";
    TestSupport::TemporaryHome home;
    MurmoAppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    QQuickWindow* window = delegate.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // dbus-send waits for a reply that this very process has to give, so it is run by a helper
    // that keeps the event loop turning; a blocking wait would leave the call unanswered.
    const auto call = [](const QString& member, const QStringList& arguments) {
        QStringList all { QStringLiteral("--session"), QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.mpris.MediaPlayer2.murmo"), QStringLiteral("/org/mpris/MediaPlayer2"), member };
        return TestSupport::runPumping(QStringLiteral("dbus-send"), all + arguments, {}, 30000);
    };
    // Properties.Get takes the interface name and then the property name, both as strings, and
    // dbus-send prints the answer as "boolean true".
    const auto canRaise = call(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
        { QStringLiteral("string:org.mpris.MediaPlayer2"), QStringLiteral("string:CanRaise") });
    ASSERT_EQ(canRaise.exitCode, 0) << canRaise.err.toStdString();
    EXPECT_TRUE(canRaise.out.contains("boolean true")) << canRaise.out.toStdString();

    // Hidden first so that Raise has a visible effect to prove.
    window->hide();
    ASSERT_FALSE(window->isVisible());
    const auto raised = call(QStringLiteral("org.mpris.MediaPlayer2.Raise"), {});
    ASSERT_EQ(raised.exitCode, 0) << raised.err.toStdString();
    // The D-Bus reply doesn't promise that the window is already shown, so visibility is polled
    // for up to ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 10000)) << "the window is back";
}
