// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/sync/SyncViewController.h"

#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/EventNames.h"
#include "platform/Folders.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/sync/SyncView.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using Element = SyncView::Element;

namespace {

// Records what the controller shows; dismissing behaves as the real screen does and
// tells the controller that it is leaving.
class RecordingSyncView : public SyncView {
public:
    // The maps keep just the last value written per element, so the tests judge the state the
    // screen ends in and not the sequence of calls that led there.
    void setText(Element element, const QString& text) override { texts[element] = text; }
    void setHidden(Element element, bool isHidden) override { hidden[element] = isHidden; }
    void setEnabled(Element element, bool isEnabled) override { enabled[element] = isEnabled; }
    void setProgress(float fraction) override { progress = fraction; }
    void showAlert(const Alert& alert) override { alerts.push_back(alert); }
    void withdrawAlert(const QString& tag) override { withdrawn << tag; }
    void presentHelpPage(const QUrl& url) override { helpPages << url; }
    void dismiss() override
    {
        // Counted before the controller is told, because viewWillDisappear runs inside this call
        // and re-enters the controller in the middle of its own dismissal.
        ++dismissals;
        if (controller)
            controller->viewWillDisappear();
    }

    // An element the controller has never hidden or shown counts as not visible, so a test that
    // expects it visible also proves that setHidden was called. The lookup uses at() because
    // operator[] would insert an entry and cannot be used on a const map.
    bool visible(Element element) const { return hidden.count(element) && !hidden.at(element); }

    // Not owned. makeController points it at the newest controller; a test that destroys its
    // controller and then lets the view be dismissed must set it back to null first.
    SyncViewController* controller = nullptr;
    std::map<Element, QString> texts;
    std::map<Element, bool> hidden;
    std::map<Element, bool> enabled;
    // Starts outside the range 0 to 1, so that comparing with 0.0f proves the controller wrote the
    // empty bar itself.
    float progress = -1;
    // Stored whole, completion included: a test plays the user by calling the completion with the
    // index of a button.
    std::vector<Alert> alerts;
    QList<QUrl> helpPages;
    QStringList withdrawn;
    int dismissals = 0;
};

// The tests look at the view right after this returns, so they rely on the observers running
// inside the call and not from the event loop.
void post(const QString& name, const QVariantMap& userInfo = {})
{
    NotificationCenter::defaultCenter().postNotification(name, nullptr, userInfo);
}

// Without a recording the "recording" key is left out of the dictionary altogether, so the
// controller meets a missing entry and not a null one.
void postAction(int action, const RecordingRef& recording = nullptr)
{
    QVariantMap info { { "action", action } };
    if (recording)
        info.insert("recording", QVariant::fromValue(recording));
    post(EventNames::HTTPRequest, info);
}

// The count is the running total for the file and not an increment: for a recording of 1000 bytes,
// posting 250 and then 999 gives 25% and then 99%.
void postProgress(qint64 bytesWritten)
{
    post(EventNames::DownloadProgress, { { "byteswritten", bytesWritten } });
}

// Controllers are locals of the test bodies, so they are destroyed before the fixture's view, to
// which they hold a plain pointer.
class SyncViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered ahead of the assertion below: googletest runs TearDown even after a fatal
        // failure in SetUp, and the token must be a real one by then.
        endingToken = NotificationCenter::defaultCenter().addObserver(
            EventNames::SyncEnding, nullptr, [this](const Notification& n) { endings << n.object; });
        // The settings store is opened once per process, on first use. Opened before this
        // test's home was set, it would be the user's own settings file, shared by every
        // test running at the same time.
        ASSERT_TRUE(UserDefaults::standardUserDefaults().fileName().startsWith(home.path()))
            << "the settings store was opened before the test's home was set: "
            << UserDefaults::standardUserDefaults().fileName().toStdString();
    }
    // The observer captures this fixture, and the notification center outlives it. Left
    // registered, it would write to a destroyed list as soon as a later test ends a sync.
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(endingToken); }

    // Shared by the controllers a test makes one after another, so it carries what one screen
    // leaves behind to the next. Putting a new pointer here affects only controllers made
    // afterwards; earlier ones keep the flag they were given.
    std::shared_ptr<bool> fileSharingAlertLeftUnanswered = std::make_shared<bool>(false);

    std::unique_ptr<SyncViewController> makeController()
    {
        // The dependencies go by position: the lookup of the computer's name, the disconnect
        // action and the shared flag. The two lambdas read the fixture when they are called, not
        // when the controller is made.
        auto controller = std::make_unique<SyncViewController>(&view,
            SyncViewController::Dependencies {
                [this] { return computerName; }, [this] { ++disconnects; }, fileSharingAlertLeftUnanswered });
        // Set only once the constructor has returned, so a dismissal during construction would be
        // counted without calling back into a half-built controller.
        view.controller = controller.get();
        return controller;
    }

    // Passing std::nullopt gives a recording whose size was never stored, which is a different
    // case from a size of 0.
    static RecordingRef recording(const QString& name, std::optional<qint64> size)
    {
        auto r = RecordingFileInfo::createEmpty();
        r->recordingName = name;
        r->fileSize = size;
        return r;
    }

    TestSupport::TemporaryHome home;
    RecordingSyncView view;
    QString computerName = QStringLiteral("Alice's iMac");
    int disconnects = 0;
    // Holds the sender of each SyncEnding, so a test can check both how often it was posted and
    // for which screen.
    QList<QObject*> endings;
    NotificationCenter::ObserverToken endingToken = 0;
};

} // namespace

// The constructor alone has to produce this state, since viewDidLoad is not called here.
TEST_F(SyncViewControllerTest, StartsConnectingWithTheTransferRowsHidden)
{
    auto controller = makeController();
    EXPECT_EQ(view.texts[Element::StatusLabel], "Connecting to:");
    EXPECT_EQ(view.texts[Element::ComputerNameLabel], "Alice's iMac");
    EXPECT_EQ(view.texts[Element::DownloadingLabel], "Transferring Recording:");
    EXPECT_EQ(view.texts[Element::ProgressLabel], "0%");
    EXPECT_EQ(view.texts[Element::FileSharingButton], "About the Companion");
    EXPECT_EQ(view.texts[Element::DisconnectButton], "Disconnect");
    // Indexing the map adds false for an element that was never touched, so these checks also fail
    // if the controller did not hide the row itself.
    for (Element e :
        { Element::DownloadingLabel, Element::RecordingNameLabel, Element::ProgressView, Element::ProgressLabel })
        EXPECT_TRUE(view.hidden[e]) << int(e);
    EXPECT_FALSE(view.enabled[Element::DisconnectButton]);
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_TRUE(controller->isHoldingIdleInhibitor());

    // Both portrait directions are accepted and both landscape ones refused. The function is
    // static and needs no controller.
    EXPECT_TRUE(SyncViewController::shouldAutorotateToInterfaceOrientation(Qt::PortraitOrientation));
    EXPECT_TRUE(SyncViewController::shouldAutorotateToInterfaceOrientation(Qt::InvertedPortraitOrientation));
    EXPECT_FALSE(SyncViewController::shouldAutorotateToInterfaceOrientation(Qt::LandscapeOrientation));
    EXPECT_FALSE(SyncViewController::shouldAutorotateToInterfaceOrientation(Qt::InvertedLandscapeOrientation));
}

TEST_F(SyncViewControllerTest, ConnectedEnablesTheDisconnectButton)
{
    auto controller = makeController();
    // Action 1 reports the connection; it changes the label and enables the button that was
    // disabled at the start.
    postAction(1);
    EXPECT_EQ(view.texts[Element::StatusLabel], "Connected to:");
    EXPECT_TRUE(view.enabled[Element::DisconnectButton]);
    // These codes must leave the screen as it is. Codes 2 and 4 are missing from the list because
    // they do have an effect: 2 takes the screen away and 4 begins a download.
    for (int ignored : { 3, 5, 6, 7, 8, 9, 10, 11, 0 })
        postAction(ignored);
    EXPECT_EQ(view.texts[Element::StatusLabel], "Connected to:");
    EXPECT_EQ(view.dismissals, 0);
}

TEST_F(SyncViewControllerTest, ADownloadShowsItsProgressAndItsCompletion)
{
    auto controller = makeController();
    postAction(1);
    postProgress(500);
    EXPECT_EQ(view.progress, 0.0f) << "progress before a download is ignored";
    EXPECT_EQ(view.texts[Element::ProgressLabel], "0%");

    // The name holds a dash and an accented letter outside ASCII, which shows that it reaches the
    // label unchanged.
    postAction(4, recording(QString::fromUtf8("Interview – Zoë"), 1000));
    EXPECT_TRUE(controller->isDownloading());
    EXPECT_EQ(view.texts[Element::RecordingNameLabel], QString::fromUtf8("Interview – Zoë"));
    for (Element e :
        { Element::DownloadingLabel, Element::RecordingNameLabel, Element::ProgressView, Element::ProgressLabel })
        EXPECT_TRUE(view.visible(e)) << int(e);
    EXPECT_EQ(view.progress, 0.0f);
    EXPECT_FALSE(view.enabled[Element::DisconnectButton]) << "no disconnect in the middle of a transfer";

    struct Step {
        qint64 written;
        float fraction;
        const char* label;
    };
    // The label cuts the fraction off and does not round it: 999 of 1000 is 99.9% and reads "99%",
    // so "100%" cannot appear before the last byte.
    for (const Step& step : { Step { 0, 0.0f, "0%" }, Step { 250, 0.25f, "25%" }, Step { 999, 0.999f, "99%" },
             Step { 1000, 1.0f, "100%" } }) {
        postProgress(step.written);
        EXPECT_FLOAT_EQ(view.progress, step.fraction) << step.written;
        EXPECT_EQ(view.texts[Element::ProgressLabel], step.label) << step.written;
    }

    // The companion may cut a download off: the completion comes all the same.
    postProgress(300);
    // The last progress stood at 300 of 1000, yet the bar must jump to full: completion does not
    // look at the bytes counted so far.
    post(EventNames::DownloadFinished);
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_EQ(view.texts[Element::DownloadingLabel], "Transfer Complete:");
    EXPECT_EQ(view.progress, 1.0f);
    EXPECT_EQ(view.texts[Element::ProgressLabel], "100%");
    EXPECT_TRUE(view.enabled[Element::DisconnectButton]);
    // The rows stay for a moment after completion; this timer is what hides them later on.
    EXPECT_TRUE(controller->hasPendingHideTimer());
    EXPECT_EQ(TestSupport::analyticsEventNames(), QStringList({ "MURMO_SYNC_UPLOAD" }));

    // A late report of 10 out of 1000 would pull the finished bar back from 100% if the controller
    // still listened to it.
    postProgress(10);
    EXPECT_EQ(view.texts[Element::ProgressLabel], "100%") << "progress after completion is ignored";

    // Half the delay leaves room on both sides: the timer has been running for a while but must
    // not have fired yet.
    QTest::qWait(SyncViewController::kDownloadFinishedHideDelayMs / 2);
    EXPECT_TRUE(view.visible(Element::ProgressView)) << "still shown shortly after completion";
    // The macro runs the event loop while it polls, which is what lets the hide timer fire. The
    // limit is far above the expected wait, so a slow machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->hasPendingHideTimer(), 5000);
    for (Element e :
        { Element::DownloadingLabel, Element::RecordingNameLabel, Element::ProgressView, Element::ProgressLabel })
        EXPECT_TRUE(view.hidden[e]) << int(e);
    // The name is cleared along with the hiding, so the next download cannot show the previous one
    // for an instant.
    EXPECT_EQ(view.texts[Element::RecordingNameLabel], "");
}

TEST_F(SyncViewControllerTest, PercentageIsTheSinglePrecisionFractionTruncated)
{
    auto controller = makeController();
    struct Case {
        qint64 size;
        qint64 written;
        const char* label;
    };
    // One of 3 is 33.3 and two of 3 is 66.7, read as 33 and 66; 5 of 1000 is half a percent and
    // reads 0. With 49 of 50 the result is a whole number, and a product falling just short of 98
    // would be cut down to 97.
    for (const Case& c : { Case { 3, 1, "33%" }, Case { 3, 2, "66%" }, Case { 7, 1, "14%" }, Case { 1000, 5, "0%" },
             Case { 50, 49, "98%" } }) {
        // Action 4 comes again without a DownloadFinished in between, so a new download must also
        // replace the size of one still running.
        postAction(4, recording("R", c.size));
        postProgress(c.written);
        EXPECT_EQ(view.texts[Element::ProgressLabel], c.label) << c.written << "/" << c.size;
    }
}

// A stored size that is missing, zero or smaller than the file would put the bar past
// its ends; it stays between empty and full.
TEST_F(SyncViewControllerTest, ProgressStaysWithinTheBarForOddSizes)
{
    auto controller = makeController();
    struct Case {
        std::optional<qint64> size;
        qint64 written;
        float fraction;
        const char* label;
    };
    // Dividing by a missing or zero size has no usable result, so the bar stays empty. 250 of 100
    // would be 2.5 and is held at 1, and 1 of -5 would be -0.2 and is held at 0.
    for (const Case& c : { Case { std::nullopt, 100, 0.0f, "0%" }, Case { 0, 100, 0.0f, "0%" },
             Case { 100, 250, 1.0f, "100%" }, Case { -5, 1, 0.0f, "0%" } }) {
        postAction(4, recording("R", c.size));
        postProgress(c.written);
        EXPECT_EQ(view.progress, c.fraction);
        EXPECT_EQ(view.texts[Element::ProgressLabel], c.label);
    }
}

TEST_F(SyncViewControllerTest, ASecondDownloadSoonAfterTheFirstKeepsTheRowsShown)
{
    auto controller = makeController();
    postAction(4, recording("First", 100));
    post(EventNames::DownloadFinished);
    // A third of the delay, so the first download's hide timer is still pending when the second
    // download begins.
    QTest::qWait(SyncViewController::kDownloadFinishedHideDelayMs / 3);
    postAction(4, recording("Second", 100));
    EXPECT_FALSE(controller->hasPendingHideTimer());
    EXPECT_EQ(view.texts[Element::DownloadingLabel], "Transferring Recording:");
    // By now more than two full delays have passed since the first download finished. A timer that
    // had not been cancelled would have fired and hidden the rows of the second one.
    QTest::qWait(SyncViewController::kDownloadFinishedHideDelayMs * 2);
    EXPECT_TRUE(view.visible(Element::ProgressView));
    EXPECT_TRUE(view.visible(Element::RecordingNameLabel));
    EXPECT_EQ(view.texts[Element::RecordingNameLabel], "Second");
}

TEST_F(SyncViewControllerTest, TheCompanionsDisconnectTakesTheScreenAway)
{
    auto controller = makeController();
    postAction(4, recording("R", 100));
    // Leaves a hide timer pending, so that the disconnect has something to cancel.
    post(EventNames::DownloadFinished);
    postAction(2);
    EXPECT_EQ(view.dismissals, 1);
    EXPECT_FALSE(controller->hasPendingHideTimer());
    EXPECT_EQ(endings, QList<QObject*>({ controller.get() })) << "SyncEnding with the screen as object";
    // The controller still exists here, so the inhibitor was released by leaving the screen and
    // not by the destructor.
    EXPECT_FALSE(controller->isHoldingIdleInhibitor()) << "the session may go idle again";
    // The companion ended the connection itself, so the controller must not ask for a disconnect
    // in return.
    EXPECT_EQ(disconnects, 0);
}

TEST_F(SyncViewControllerTest, ALostConnectionSaysSoAndTakesTheScreenAway)
{
    auto controller = makeController();
    postAction(1);
    post(EventNames::DownloadFinished);
    post(EventNames::LostConnection);
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, "Sync");
    // The name comes from the computerName dependency, and its own apostrophe goes into the quoted
    // text unescaped.
    EXPECT_EQ(view.alerts[0].message, "The connection with 'Alice's iMac' was lost.");
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ "OK" }));
    EXPECT_EQ(view.dismissals, 1);
    EXPECT_FALSE(controller->hasPendingHideTimer());
    EXPECT_EQ(endings.size(), 1);
}

TEST_F(SyncViewControllerTest, TheDisconnectButtonDisconnectsAndLeavesOnce)
{
    auto controller = makeController();
    postAction(1);
    controller->disconnectButtonClick();
    // One click must both run the disconnect action and dismiss the screen, which in turn posts a
    // single SyncEnding.
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(view.dismissals, 1);
    EXPECT_EQ(endings.size(), 1);
    // Whatever still arrives while the screen leaves does not dismiss a second time.
    post(EventNames::LostConnection);
    postAction(2);
    EXPECT_EQ(view.dismissals, 1);
}

TEST_F(SyncViewControllerTest, NoObservationOutlivesTheScreen)
{
    auto controller = makeController();
    controller.reset();
    // The view's pointer would dangle now. If an observer had survived and dismissed the view, the
    // recorder would call into freed memory instead of just counting the dismissal.
    view.controller = nullptr;
    postAction(4, recording("R", 100));
    postAction(2);
    post(EventNames::LostConnection);
    EXPECT_EQ(view.dismissals, 0);
    EXPECT_TRUE(view.alerts.empty());
}

struct FileSharingAnswer {
    const char* name;
    // Index into the alert's button list: 0 is "Close", 1 is "Learn More" and 2 is "Remind Me".
    int button;
    // Value of HAVE_SHOWN_FILE_SHARING_ALERT after the answer; true keeps the alert from coming
    // back.
    bool settingAfter;
    bool opensHelp;
};

class SyncViewFileSharingAlert : public SyncViewControllerTest,
                                 public ::testing::WithParamInterface<FileSharingAnswer> { };

TEST_P(SyncViewFileSharingAlert, TheAnswerDecidesWhetherItComesAgain)
{
    const FileSharingAnswer answer = GetParam();
    // A fixed address, so that "Learn More" does not fall back to the help page found on the
    // machine running the test.
    UserDefaults::standardUserDefaults().setObject("FileSharingHelpURL", "https://help.example.org/murmo/files");
    {
        auto controller = makeController();
        // The alert belongs to viewDidLoad; constructing the controller does not show it.
        controller->viewDidLoad();
        ASSERT_EQ(view.alerts.size(), 1u);
        const Alert alert = view.alerts[0];
        EXPECT_EQ(alert.title, "Desktop Companion");
        EXPECT_EQ(alert.message,
            "You can now transfer recordings directly to your computer with the Murmo desktop companion. Its "
            "password is set in Settings, under \"Mail and Sync Settings\".");
        EXPECT_EQ(alert.buttons, QStringList({ "Close", "Learn More", "Remind Me" }));
        ASSERT_TRUE(alert.completion);
        alert.completion(answer.button);
        if (answer.opensHelp) {
            EXPECT_EQ(view.helpPages, QList<QUrl>({ QUrl("https://help.example.org/murmo/files") }));
            EXPECT_EQ(TestSupport::analyticsEventNames(), QStringList({ "SHOW_ITUNES_FILE_SHARING_INFO" }));
        } else {
            EXPECT_TRUE(view.helpPages.isEmpty());
        }
    }
    // Written out at once: a fresh reader of the settings file sees the answer.
    QSettings onDisk(UserDefaults::standardUserDefaults().fileName(), QSettings::IniFormat);
    // The key must be there even after "Remind Me", which stores an explicit false; the next line
    // checks the value itself.
    EXPECT_TRUE(onDisk.contains("HAVE_SHOWN_FILE_SHARING_ALERT"));
    EXPECT_EQ(UserDefaults::standardUserDefaults().boolForKey("HAVE_SHOWN_FILE_SHARING_ALERT"), answer.settingAfter);

    view.alerts.clear();
    // The new controller gets the same shared flag as the first. Because the alert was answered,
    // only the stored setting may decide: "Remind Me" brings the alert back, the other two answers
    // do not.
    auto again = makeController();
    again->viewDidLoad();
    EXPECT_EQ(view.alerts.size(), answer.settingAfter ? 0u : 1u) << "the next time the screen is shown";
}

// googletest builds the test names from the name field and accepts only letters, digits and
// underscores there, hence "LearnMore" without a space.
INSTANTIATE_TEST_SUITE_P(Answers, SyncViewFileSharingAlert,
    ::testing::Values(FileSharingAnswer { "Close", 0, true, false }, FileSharingAnswer { "LearnMore", 1, true, true },
        FileSharingAnswer { "RemindMe", 2, false, false }),
    [](const ::testing::TestParamInfo<FileSharingAnswer>& info) { return std::string(info.param.name); });

TEST_F(SyncViewControllerTest, AnUnansweredFileSharingAlertGoesWithTheScreenAndStaysAwayThisRun)
{
    {
        auto controller = makeController();
        controller->viewDidLoad();
        ASSERT_EQ(view.alerts.size(), 1u);
        EXPECT_EQ(view.alerts[0].tag, SyncViewController::kFileSharingAlertTag);
        // Called directly and not through dismiss, so the withdrawal has to come from the
        // controller's own leaving.
        controller->viewWillDisappear();
        EXPECT_EQ(view.withdrawn, QStringList({ SyncViewController::kFileSharingAlertTag }));
    }
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey("HAVE_SHOWN_FILE_SHARING_ALERT"))
        << "nothing was decided: the next start asks again";
    // These controllers share the flag the first screen left set, so they show no alert and have
    // none to withdraw; both counts stay at 1.
    for (int connect = 0; connect < 3; ++connect) {
        auto again = makeController();
        again->viewDidLoad();
        again->viewWillDisappear();
    }
    EXPECT_EQ(view.alerts.size(), 1u) << "not at every connect";
    EXPECT_EQ(view.withdrawn.size(), 1);

    // An answered alert is not taken back.
    fileSharingAlertLeftUnanswered = std::make_shared<bool>(false);
    view.alerts.clear();
    view.withdrawn.clear();
    auto answered = makeController();
    answered->viewDidLoad();
    ASSERT_EQ(view.alerts.size(), 1u);
    // "Remind Me" leaves the setting at false, so only the fact that the alert was answered can
    // explain why nothing is withdrawn.
    view.alerts[0].completion(2); // Remind Me
    answered->viewWillDisappear();
    EXPECT_TRUE(view.withdrawn.isEmpty());
}

TEST_F(SyncViewControllerTest, AnAnswerAfterTheScreenWentIsHarmless)
{
    auto controller = makeController();
    controller->viewDidLoad();
    ASSERT_EQ(view.alerts.size(), 1u);
    const Alert alert = view.alerts[0];
    controller.reset();
    // Button 1 opens the help page while the screen lives. The copied completion outlives its
    // controller, so it has to notice that the controller is gone and do nothing.
    alert.completion(1);
    EXPECT_TRUE(view.helpPages.isEmpty());
}

TEST_F(SyncViewControllerTest, TheHelpButtonOpensTheHelpPageAndAFailedLoadSaysWhy)
{
    UserDefaults::standardUserDefaults().setObject("FileSharingHelpURL", "https://help.example.org/murmo/files");
    auto controller = makeController();
    controller->iTunesFileSharingButtonClick();
    EXPECT_EQ(view.helpPages, QList<QUrl>({ QUrl("https://help.example.org/murmo/files") }));
    EXPECT_EQ(TestSupport::analyticsEventNames(), QStringList({ "SHOW_ITUNES_FILE_SHARING_INFO" }));

    // The error text becomes the alert's message word for word, and unlike a lost connection it
    // does not dismiss the screen.
    controller->webViewDidFailLoadWithError("No application can open this address");
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, "Error");
    EXPECT_EQ(view.alerts[0].message, "No application can open this address");
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ "Dismiss" }));
    EXPECT_EQ(view.dismissals, 0) << "the screen stays";
}

TEST_F(SyncViewControllerTest, TheDefaultHelpPageIsTheInstalledReadmeOrTheRecordingsFolder)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_DIRS", data.path().toUtf8());
    // Both search locations point into the empty temporary folder, so a README installed on this
    // machine cannot be found and the recordings folder is the answer.
    qputenv("XDG_DATA_HOME", (data.path() + "/home").toUtf8());
    EXPECT_EQ(SyncViewController::fileSharingHelpURL(), QUrl::fromLocalFile(RecordingController::documentsPath()));

    ASSERT_TRUE(TestSupport::writeFile(data.path() + "/doc/murmo/README.md", "# Murmo\n## Where files live\n"));
    QUrl expected = QUrl::fromLocalFile(data.path() + "/doc/murmo/README.md");
    // The fragment is the heading "Where files live" in lower case with hyphens for spaces, so the
    // page opens at that section.
    expected.setFragment("where-files-live");
    EXPECT_EQ(SyncViewController::fileSharingHelpURL(), expected);

    // The setting wins although the README still exists. The address is worked out anew on each
    // call, as the three different answers in this test show.
    UserDefaults::standardUserDefaults().setObject("FileSharingHelpURL", "https://help.example.org/x");
    EXPECT_EQ(SyncViewController::fileSharingHelpURL(), QUrl("https://help.example.org/x"));
}

TEST_F(SyncViewControllerTest, TheSessionDoesNotGoIdleWhileTheScreenIsUp)
{
    TestSupport::PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    TestSupport::FakeScreenSaver screenSaver(bus.address(), 7);
    ASSERT_TRUE(screenSaver.isRegistered());

    auto controller = makeController();
    EXPECT_EQ(screenSaver.calls(), QStringList({ "Inhibit Syncing recordings" }));
    postAction(1);
    controller->disconnectButtonClick();
    // The release is polled for and not expected at once, because the call may reach the service
    // only after the click has returned.
    QTRY_COMPARE_WITH_TIMEOUT(screenSaver.calls().size(), 2, 5000);
    EXPECT_EQ(screenSaver.calls().at(1), "UnInhibit 7");

    controller.reset();
}
