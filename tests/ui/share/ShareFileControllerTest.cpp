// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/ShareFileController.h"
#include "library/DisplayDateFormatter.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/DeviceInfo.h"
#include "platform/UserDefaults.h"
#include "ui/common/ActionSheet.h"
#include "ui/share/ShareFileView.h"

#include "TestSupport.h"
#include "share/ScriptedCloudService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

// Drives the share chooser through its flows by playing the user. The controller asks a recording
// view to show sheets, alerts, a mail composer, a folder browser or a save dialog; the view stores
// each request together with its callback, and the test runs that callback to take the next step.
// The fixture supplies what the flows depend on: a scripted cloud service, a device identity,
// fixed clocks and a sample recording. The cloud service, device and clocks are shared by the
// whole process, so they are installed before each test and reset after it. Most checks come down
// to what was shown, in what order, and whether the completion ran exactly once.
class FixedDeviceInfo : public DeviceInfo {
public:
    FixedDeviceInfo(QString model, QString machine)
        : m_model(std::move(model))
        , m_machine(std::move(machine))
    {
    }
    QString model() const override { return m_model; }
    QString machine() const override { return m_machine; }
    QString systemVersion() const override { return QStringLiteral("6.1"); }

private:
    QString m_model;
    QString m_machine;
};

// The screen the chooser was started from: writes down everything it is asked to show.
class RecordingShareView : public ShareFileView {
public:
    // Answers from a plain flag, so a test can take the screen away before the chooser starts.
    bool hasView() const override { return viewLoaded; }
    void showActionSheet(const ActionSheet& sheet) override { sheets << sheet; }
    void showAlert(const Alert& alert) override { alerts << alert; }
    void presentCloudLinkScreen(CloudLinkScreenDelegate* delegate) override { linkDelegates << delegate; }
    bool canSendMail() const override { return mailAccount; }
    // Keeps the callback instead of running it, so the flow stays open as if the user were still
    // writing. A test ends it by calling composerFinished with the result it wants.
    void presentMailComposer(const MailDraft& draft, MailComposeFinished finished) override
    {
        drafts << draft;
        composerFinished = std::move(finished);
    }
    void presentDropboxBrowserStack(
        const QStringList& folderPaths, const RecordingRef& recording, Upload::Form form) override
    {
        browserStacks << folderPaths;
        browserRecordings << recording;
        browserForms << form;
    }
    // Nothing is chosen here. The test later calls saveChosen with a target path and a format, and
    // an empty path stands for a cancelled dialog.
    void presentSaveCopyDialog(const QString& suggestedName, SaveCopyChosen chosen) override
    {
        saveDialogNames << suggestedName;
        saveChosen = std::move(chosen);
    }
    // The title goes into a list that hideProgress() leaves alone, while progressShown follows the
    // panel's current state. A test can therefore tell that the panel was up and also that it is
    // gone again.
    void showProgress(const QString& title, std::function<void()> cancel) override
    {
        progressTitles << title;
        progressShown = true;
        cancelProgress = std::move(cancel);
    }
    void setProgress(double fraction) override { progress << fraction; }
    void hideProgress() override { progressShown = false; }
    // Does not wait: the test reads the requested delay from delays and runs the action itself
    // through delayed. Only the latest action is kept, whereas the delays add up in a list.
    void performAfterDelay(std::chrono::milliseconds delay, std::function<void()> action) override
    {
        delays << delay;
        delayed = std::move(action);
    }

    bool viewLoaded = true;
    bool mailAccount = true;
    QList<ActionSheet> sheets;
    QList<Alert> alerts;
    QList<CloudLinkScreenDelegate*> linkDelegates;
    QList<MailDraft> drafts;
    MailComposeFinished composerFinished;
    QList<QStringList> browserStacks;
    QList<RecordingRef> browserRecordings;
    QList<Upload::Form> browserForms;
    QStringList saveDialogNames;
    SaveCopyChosen saveChosen;
    QStringList progressTitles;
    bool progressShown = false;
    std::function<void()> cancelProgress;
    QList<double> progress;
    QList<std::chrono::milliseconds> delays;
    std::function<void()> delayed;
};

class ShareFileControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud = ScriptedCloudService::install();
        setDevice("iPhone", "iPhone3,1");
        // Pins the clock, locale and time zone so that expected texts such as "Thursday, March 5,
        // 2026 at 9:05 AM" come out the same on any machine and day.
        StringFormatter::setEnvironment({ [] { return QDateTime(QDate(2026, 3, 5), QTime(15, 0), QTimeZone::utc()); },
            QStringLiteral("en_US"), QTimeZone::utc() });
        DisplayDateFormatter::setEnvironment(
            { [] { return QDateTime(QDate(2026, 3, 5), QTime(15, 0), QTimeZone::utc()); }, QStringLiteral("en_US"),
                QTimeZone::utc() });
        // A small, valid recording that passes the size checks. Tests change its fields before
        // they start a flow; its file is not created here, so a test that needs the audio writes
        // it first.
        recording = RecordingFileInfo::createEmpty();
        recording->fileName = QStringLiteral("20260305 090500.aiff");
        recording->recordingName = QStringLiteral("Interview");
        recording->recordingDate = QDateTime(QDate(2026, 3, 5), QTime(9, 5), QTimeZone::utc());
        recording->trackLength = 125.4;
        recording->fileSize = 4096;
    }
    void TearDown() override
    {
        // These settings outlive the fixture object, so leaving them in place would carry one
        // test's cloud, device or clock into the next.
        CloudService::setSharedService(nullptr);
        DeviceInfo::setCurrent(nullptr);
        StringFormatter::resetEnvironment();
        DisplayDateFormatter::resetEnvironment();
    }

    static void setDevice(const char* model, const char* machine)
    {
        DeviceInfo::setCurrent(std::make_shared<FixedDeviceInfo>(QString::fromUtf8(model), QString::fromUtf8(machine)));
    }
    static ShareFileController::Dependencies dependencies()
    {
        // Looks the service up when the controller asks for it, so the controller gets whatever is
        // installed at that moment.
        return { [] { return CloudService::sharedService(); } };
    }
    // Creates the controller on the first call and returns the same one afterwards, so later calls
    // in a test act on the flow already under way. Tests that run several flows build their own
    // local controllers instead.
    ShareFileController& chooser()
    {
        if (!m_chooser)
            m_chooser.emplace(&view, recording, dependencies(), [this] { ++completions; });
        return *m_chooser;
    }
    // Picks `button` of the first sheet; e-mail and Dropbox then ask for the form,
    // answered with `form` (0: "Original (AIFF)", 1: "Small (Opus)").
    void choose(int button, int form = 0)
    {
        chooser().showActionSheet();
        ASSERT_FALSE(view.sheets.isEmpty());
        // The count shows whether the answer brought up another sheet. Without the comparison, a
        // flow that went straight to an alert or the link screen would have its first sheet
        // answered a second time.
        const qsizetype before = view.sheets.size();
        view.sheets.last().completion(button);
        if ((button == 0 || button == 1) && view.sheets.size() > before)
            view.sheets.last().completion(form);
    }
    // Puts the bytes where the controller looks for this recording's audio. The recording's
    // fileSize field is left alone, so the stated size and the real one can differ.
    bool writeAudioFile(const QByteArray& bytes)
    {
        return TestSupport::writeFile(RecordingController::recordingsPath() + u'/' + *recording->fileName, bytes);
    }
    // Returns the log lines that record events, in file order. Other kinds of line are dropped, as
    // is the empty piece that split() leaves after a final newline. The log grows during a test,
    // so callers compare counts before and after a step.
    static QStringList analyticsEvents()
    {
        QStringList names;
        const QList<QByteArray> lines = TestSupport::readFile(AnalyticsLog::sharedReporter().filePath()).split('\n');
        for (const QByteArray& line : lines)
            if (line.contains("\"kind\":\"event\""))
                names << QString::fromUtf8(line);
        return names;
    }

    // Declared first, so it is set up before the other members and torn down after them.
    TestSupport::TemporaryHome home;
    std::shared_ptr<ScriptedCloudState> cloud;
    RecordingRef recording;
    RecordingShareView view;
    int completions = 0;

private:
    // Declared last, so it is destroyed before the view and the counter that it points to.
    std::optional<ShareFileController> m_chooser;
};

} // namespace

TEST_F(ShareFileControllerTest, AsksHowToSendAndCancelEndsTheFlow)
{
    chooser().showActionSheet();
    ASSERT_EQ(view.sheets.size(), 1);
    const ActionSheet& sheet = view.sheets[0];
    EXPECT_EQ(sheet.title, QStringLiteral("Send Murmo recording using:"));
    EXPECT_EQ(sheet.buttons, QStringList({ "Email", "Dropbox", "Save a Copy…", "Cancel" }));
    // Indexes count from zero, so 3 is the last of the four buttons; -1 below matches none of
    // them.
    EXPECT_EQ(sheet.cancelButtonIndex, 3);
    EXPECT_EQ(sheet.destructiveButtonIndex, -1);
    EXPECT_EQ(completions, 0);

    sheet.completion(3);
    EXPECT_EQ(completions, 1);
    // A stray second answer or ending does not run it again.
    chooser().actionSheetClickedButtonAtIndex(7);
    chooser().callCompletionBlock();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_TRUE(view.drafts.isEmpty());
    EXPECT_TRUE(view.browserStacks.isEmpty());
}

TEST_F(ShareFileControllerTest, WithoutAViewNothingShowsAndTheCreatorStillGetsItsCompletion)
{
    // Must be set before showActionSheet(), which is where the missing screen ends the flow at
    // once.
    view.viewLoaded = false;
    chooser().showActionSheet();
    EXPECT_TRUE(view.sheets.isEmpty());
    EXPECT_EQ(completions, 1);
}

// One row of the size limit table: a device, a recording size and the refusal expected for them,
// if any.
struct LimitCase {
    const char* name;
    const char* model;
    const char* machine;
    qint64 size;
    // Empty: the composer opens.
    const char* refusedTitle;
    // The limit as the message words it, for example "20MB". It is not read when refusedTitle is
    // empty.
    const char* refusedLimit;
};

// GoogleTest finds this overload through the argument's namespace and uses it to name the row in
// failure output, so it has to stay in the same namespace as LimitCase.
void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name << " (" << c.size << " bytes)";
}

// Adds GetParam() to the ordinary fixture, so every row runs with the full set-up and tear-down.
class EmailSizeLimit : public ShareFileControllerTest, public ::testing::WithParamInterface<LimitCase> { };

TEST_P(EmailSizeLimit, AppliesTheDeviceLimitAtItsBoundary)
{
    const LimitCase& c = GetParam();
    // The device and the size have to be in place before choose() starts the flow that reads them.
    setDevice(c.model, c.machine);
    recording->fileSize = c.size;
    // Four bytes are enough, because the limit is judged by fileSize and not by the file itself;
    // that is how a 5 GiB row runs without such a file. The file must still exist, since an
    // accepted mail reads it for the attachment.
    ASSERT_TRUE(writeAudioFile("FORM"));
    choose(0);
    EXPECT_LE(completions, 1);
    // Wrapped in a QByteArray to test the text's length; the bare pointer is not null even for "".
    if (QByteArray(c.refusedTitle).isEmpty()) {
        EXPECT_TRUE(view.alerts.isEmpty());
        EXPECT_EQ(view.drafts.size(), 1);
        EXPECT_EQ(completions, 0) << "the flow goes on in the composer";
        return;
    }
    EXPECT_TRUE(view.drafts.isEmpty());
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, QString::fromUtf8(c.refusedTitle));
    EXPECT_EQ(view.alerts[0].message,
        QStringLiteral(
            "You can email recordings up to %1 in size. Use the desktop companion's Wi-Fi sync to transfer larger "
            "recordings.")
            .arg(QString::fromUtf8(c.refusedLimit)));
    EXPECT_EQ(view.alerts[0].buttons, QStringList { "Close" });
    EXPECT_EQ(completions, 1);
}

// The limit itself is still accepted and one byte more is refused: 20 * 1024 * 1024 = 20971520
// passes and 20971521 does not. The title gives the recording's size with two decimals, so one
// byte over still reads "20.00 MB", while the message names the device's limit. An iPhone with an
// unlisted machine name gets 10 MB, and a device that is no iPhone, here "Linux", gets 5 MB.
INSTANTIATE_TEST_SUITE_P(Devices, EmailSizeLimit,
    ::testing::Values(LimitCase { "Phone4AtLimit", "iPhone", "iPhone3,1", 20971520, "", "" },
        LimitCase { "Phone4OneOver", "iPhone", "iPhone3,1", 20971521, "Recording Is 20.00 MB", "20MB" },
        LimitCase { "OtherDeviceAtLimit", "Linux", "x86_64", 5242880, "", "" },
        LimitCase { "OtherDeviceOneOver", "Linux", "x86_64", 5242881, "Recording Is 5.00 MB", "5MB" },
        LimitCase { "UnlistedPhoneAtLimit", "iPhone", "iPhone9,9", 10485760, "", "" },
        LimitCase { "UnlistedPhoneOneOver", "iPhone", "iPhone9,9", 10485761, "Recording Is 10.00 MB", "10MB" },
        LimitCase { "Phone3GSOneOver", "iPhone", "iPhone2,1", 10485761, "Recording Is 10.00 MB", "10MB" },
        // Past 4 GiB a 32-bit size wraps around: 5 GiB would read as 1 GiB, 4 GiB + 1000
        // as 1000 bytes, and slip under the limit.
        LimitCase { "FiveGiB", "iPhone", "iPhone3,1", 5LL << 30, "Recording Is 5.00 GB", "20MB" },
        LimitCase { "WrapsToSmall", "iPhone", "iPhone3,1", (4LL << 30) + 1000, "Recording Is 4.00 GB", "20MB" }),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(ShareFileControllerTest, WithoutAMailAccountSaysSo)
{
    view.mailAccount = false;
    // With a readable file and a size of 4096 bytes, the lack of a mail account is the only thing
    // left to stop the mail.
    ASSERT_TRUE(writeAudioFile("FORM"));
    choose(0);
    EXPECT_TRUE(view.drafts.isEmpty());
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, QStringLiteral("No Email Support"));
    EXPECT_EQ(view.alerts[0].message,
        QStringLiteral(
            "Set up the mail account Murmo sends from in Settings, under \"Mail and Sync Settings\", before you can "
            "send email."));
    EXPECT_EQ(view.alerts[0].buttons, QStringList { "Close" }) << "nothing given to open the settings with";
    EXPECT_EQ(completions, 1);
}

TEST_F(ShareFileControllerTest, TheMailCarriesTheRecordingAndDescribesIt)
{
    // The length line comes from the fixture's 125.4 seconds: two minutes and 5.4 seconds, shown
    // as 2:05.
    const QString head = QStringLiteral("The Murmo recording \"Take / Two\" is attached.\n\nRecorded: Thursday, March "
                                        "5, 2026 at 9:05 AM\nLength: 2:05\n");
    // Absent and empty notes differ: without notes the body ends after the length, while an empty
    // string still gets the "Notes:" heading with nothing below it.
    const std::pair<std::optional<QString>, QString> cases[] = {
        { std::nullopt, head },
        { QString(""), head + QStringLiteral("\n Notes:\n") },
        { QString("Call back\nTuesday"), head + QStringLiteral("\n Notes:\nCall back\nTuesday") },
    };
    // The length of 16 is passed because the header holds zero bytes, and without it the array
    // would end after "FORM". The literal is split since the "A" of "AIFF" is a hex digit and
    // would otherwise be read as part of the \x10 escape.
    QByteArray audio("FORM\0\0\0\x10"
                     "AIFFCOMM",
        16);
    audio.append(QByteArray(3000, '\x7f'));
    recording->recordingName = QStringLiteral("Take / Two");
    ASSERT_TRUE(writeAudioFile(audio));
    for (const auto& [notes, body] : cases) {
        SCOPED_TRACE(notes ? notes->toStdString() : "no notes");
        recording->notes = notes;
        // A fresh view makes index 0 and 1 mean this case's sheets. The controller below is local
        // to the loop body, so it is gone before the next case replaces the view it points to.
        view = RecordingShareView();
        ShareFileController mail(&view, recording, dependencies(), [] {});
        mail.showActionSheet();
        view.sheets[0].completion(0);
        view.sheets[1].completion(0); // "Original (AIFF)"
        ASSERT_EQ(view.drafts.size(), 1);
        const MailDraft& draft = view.drafts[0];
        EXPECT_EQ(draft.subject, QStringLiteral("Murmo Recording: Take / Two"));
        EXPECT_EQ(draft.body, body);
        EXPECT_EQ(draft.attachment, audio);
        EXPECT_EQ(draft.attachmentMimeType, QStringLiteral("audio/x-aiff"));
        // The slash of the recording name is kept in the attachment's name, unlike in the name
        // suggested for a saved copy.
        EXPECT_EQ(draft.attachmentFileName, QStringLiteral("Take / Two.aiff"));
    }
}

TEST_F(ShareFileControllerTest, ARecordingWhoseFileCannotBeReadIsNotMailedEmpty)
{
    // The fixture's fileSize of 4096 passes the limit, so the flow gets as far as reading the
    // audio, and the alert comes from that step.
    choose(0); // no file was written
    EXPECT_TRUE(view.drafts.isEmpty());
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, QStringLiteral("Email Send Failed"));
    EXPECT_EQ(completions, 1);
}

TEST_F(ShareFileControllerTest, TheComposerResultEndsTheFlowOnce)
{
    // What each composer result should leave behind: at most one of an alert and an analytics
    // event. Cancelling and saving a draft end the flow quietly.
    struct ResultCase {
        MailComposeResult result;
        bool failedAlert;
        bool sentEvent;
    };
    const ResultCase cases[] = {
        { MailComposeResult::Cancelled, false, false },
        { MailComposeResult::Saved, false, false },
        { MailComposeResult::Failed, true, false },
        { MailComposeResult::Sent, false, true },
    };
    ASSERT_TRUE(writeAudioFile("FORM"));
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(int(c.result));
        view = RecordingShareView();
        int ended = 0;
        ShareFileController mail(&view, recording, dependencies(), [&ended] { ++ended; });
        mail.showActionSheet();
        view.sheets[0].completion(0);
        view.sheets[1].completion(0); // "Original (AIFF)"
        ASSERT_TRUE(view.composerFinished);
        // The log keeps the events of earlier cases, so only the difference counts.
        const qsizetype eventsBefore = analyticsEvents().size();
        // The same error text goes in with every result. The failure alert is expected to keep its
        // fixed wording and not repeat it.
        view.composerFinished(c.result, QStringLiteral("550 mailbox unavailable"));
        EXPECT_EQ(ended, 1);
        if (c.failedAlert) {
            ASSERT_EQ(view.alerts.size(), 1);
            EXPECT_EQ(view.alerts[0].title, QStringLiteral("Email Send Failed"));
            EXPECT_EQ(view.alerts[0].message,
                QStringLiteral("There was a problem sending your email.  Please try again later."));
            EXPECT_EQ(view.alerts[0].buttons, QStringList { "Close" });
        } else {
            EXPECT_TRUE(view.alerts.isEmpty());
        }
        const QStringList events = analyticsEvents();
        // Fatal on purpose: last() below needs a list with at least one entry.
        ASSERT_EQ(events.size(), eventsBefore + (c.sentEvent ? 1 : 0));
        if (c.sentEvent) {
            EXPECT_TRUE(events.last().contains(QStringLiteral("\"name\":\"EMAIL_UPLOAD\"")))
                << events.last().toStdString();
        }
    }
}

TEST_F(ShareFileControllerTest, TheBrowserOpensAtTheRememberedFolderWithItsParentsBehind)
{
    // The expected stack holds the root and then each longer prefix of the remembered path, so
    // going back climbs one folder at a time. An absent or empty path counts as the root.
    const std::pair<std::optional<QString>, QStringList> cases[] = {
        { std::nullopt, { "/" } },
        { QString(""), { "/" } },
        { QString("/"), { "/" } },
        { QString("/Music"), { "/", "/Music" } },
        { QString("/Music/Work"), { "/", "/Music", "/Music/Work" } },
    };
    for (const auto& [remembered, stack] : cases) {
        SCOPED_TRACE(remembered ? remembered->toStdString() : "absent");
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        if (remembered)
            defaults.setObject(QStringLiteral("dropboxPath"), *remembered);
        else
            defaults.removeObjectForKey(QStringLiteral("dropboxPath"));
        view = RecordingShareView();
        int ended = 0;
        // Checking inside the callback pins the order: the browser must already be recorded when
        // the completion runs, which a check after the flow could not show.
        ShareFileController share(&view, recording, dependencies(), [&] {
            ++ended;
            EXPECT_EQ(view.browserStacks.size(), 1) << "the completion runs once the browser is up";
        });
        share.showActionSheet();
        view.sheets[0].completion(1);
        view.sheets[1].completion(0); // "Original (AIFF)"
        EXPECT_EQ(view.browserStacks, QList<QStringList> { stack });
        EXPECT_EQ(view.browserRecordings, QList<RecordingRef> { recording });
        EXPECT_TRUE(view.linkDelegates.isEmpty());
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(ShareFileControllerTest, LinkingFirstOpensTheBrowserHalfASecondAfterSuccess)
{
    // Has to be set before choose(), because the link state decides between the link screen and
    // the browser.
    cloud->linked = false;
    choose(1);
    ASSERT_EQ(view.linkDelegates.size(), 1);
    // The controller is its own link delegate, and chooser() returns the very object that started
    // the flow.
    EXPECT_EQ(view.linkDelegates[0], &chooser());
    EXPECT_TRUE(view.browserStacks.isEmpty());

    // The scripted service is linked before success is reported, as it would be once real linking
    // had finished.
    cloud->linked = true;
    view.linkDelegates[0]->cloudLinkDidSucceed();
    EXPECT_EQ(view.delays, QList<std::chrono::milliseconds> { 500ms });
    EXPECT_TRUE(view.browserStacks.isEmpty()) << "not before the delay";
    EXPECT_EQ(completions, 0);

    // Stands in for the half second passing; only now may the browser open and the flow end.
    view.delayed();
    EXPECT_EQ(view.browserStacks, QList<QStringList> { { "/" } });
    EXPECT_EQ(completions, 1);
}

TEST_F(ShareFileControllerTest, CancellingTheLinkEndsTheFlowWithoutABrowser)
{
    cloud->linked = false;
    choose(1);
    ASSERT_EQ(view.linkDelegates.size(), 1);
    view.linkDelegates[0]->cloudLinkDidCancel();
    EXPECT_EQ(completions, 1);
    // No delay was requested either, so nothing is waiting to open the browser later.
    EXPECT_TRUE(view.delays.isEmpty());
    EXPECT_TRUE(view.browserStacks.isEmpty());
}

TEST_F(ShareFileControllerTest, AVeryLargeRecordingIsWarnedAboutOnceInTheInstallation)
{
    // 300 MB, which is 314572800 bytes, lies above the 200 MB warning size. Unlike the e-mail
    // limit, this one only warns and the upload goes on.
    recording->fileSize = 300LL * 1024 * 1024;
    // Each trip has its own controller and view, so the second can stay quiet only because the
    // first left its mark in the user defaults.
    for (int trip = 0; trip < 2; ++trip) {
        SCOPED_TRACE(trip);
        view = RecordingShareView();
        int ended = 0;
        ShareFileController share(&view, recording, dependencies(), [&ended] { ++ended; });
        share.showActionSheet();
        view.sheets[0].completion(1);
        view.sheets[1].completion(0); // "Original (AIFF)"
        EXPECT_EQ(view.browserStacks.size(), 1) << "the browser opens behind the warning";
        EXPECT_EQ(ended, 1);
        if (trip == 0) {
            ASSERT_EQ(view.alerts.size(), 1);
            EXPECT_EQ(view.alerts[0].title, QStringLiteral("Recording Is 300.00 MB"));
            EXPECT_EQ(view.alerts[0].message,
                QStringLiteral("Uploading very large files can be problematic. We recommend the desktop companion's "
                               "Wi-Fi sync for files over 200MB."));
            EXPECT_EQ(view.alerts[0].buttons, QStringList { "Close" });
            const QSettings written(UserDefaults::standardUserDefaults().fileName(), QSettings::IniFormat);
            EXPECT_TRUE(written.value(QStringLiteral("HAVE_SHOWN_FILE_SIZE_WARNING")).toBool()) << "written at once";
        } else {
            EXPECT_TRUE(view.alerts.isEmpty());
        }
    }
}

TEST_F(ShareFileControllerTest, ARecordingOfExactlyTwoHundredMegabytesIsNotWarnedAbout)
{
    // The warning is for sizes above this value, so the value itself must pass without one.
    recording->fileSize = ShareFileController::kLargeFileWarningSize;
    choose(1);
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_EQ(view.browserStacks.size(), 1);
    // The flag stays unset, so the single warning is not used up by a recording that did not need
    // it.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("HAVE_SHOWN_FILE_SIZE_WARNING")));
    EXPECT_EQ(completions, 1);
}

namespace {

// A real recording in the library: `seconds` of a 440 Hz tone written by sox.
void writeTone(const QString& path, double seconds)
{
    // Mono 16-bit samples at 22050 Hz take 44100 bytes per second, so 600 seconds make about 26.5
    // million bytes and 30 seconds about 1.3 million. sox picks the file format from the path's
    // extension.
    const auto sox = TestSupport::run(QStringLiteral("sox"),
        { "-n", "-r", "22050", "-b", "16", "-c", "1", path, "synth", QString::number(seconds), "sine", "440" });
    ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
}

// Polls until done() holds or the time is up, running the event loop in between so that work
// finishing in the background can report back. Events are handled in slices of about 20 ms to keep
// checking the condition and the clock.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more, so a condition met during the last slice counts even if the time has run
    // out.
    return done();
}

} // namespace

TEST_F(ShareFileControllerTest, EmailAndDropboxAskForTheFormAndTheMailCarriesWhatIsSent)
{
    // Ten minutes of AIFF (26 MB) is far over the 5 MB limit; as Opus it fits.
    const QString path = RecordingController::recordingsPath() + u'/' + *recording->fileName;
    ASSERT_TRUE(QDir().mkpath(RecordingController::recordingsPath()));
    writeTone(path, 600);
    // Takes the real size, so the limit check sees the 26 MB that were just written.
    recording->fileSize = QFileInfo(path).size();
    setDevice("iPad", "iPad2,1");

    struct Case {
        const char* what;
        int button; // 0: Email, 1: Dropbox
        int form; // 0: Original, 1: Small, 2: Cancel
    };
    for (const Case c : { Case { "mail as it is", 0, 0 }, Case { "mail small", 0, 1 }, Case { "cancel the form", 0, 2 },
             Case { "Dropbox as it is", 1, 0 }, Case { "Dropbox small", 1, 1 } }) {
        SCOPED_TRACE(c.what);
        view = RecordingShareView();
        int ended = 0;
        ShareFileController share(&view, recording, dependencies(), [&] { ++ended; });
        share.showActionSheet();
        view.sheets[0].completion(c.button);
        // Fatal, because the lines below index the second sheet.
        ASSERT_EQ(view.sheets.size(), 2);
        EXPECT_EQ(view.sheets[1].title, QStringLiteral("Send the recording as:"));
        EXPECT_EQ(view.sheets[1].buttons, QStringList({ "Original (AIFF)", "Small (Opus)", "Cancel" }));
        EXPECT_EQ(view.sheets[1].cancelButtonIndex, 2);
        view.sheets[1].completion(c.form);

        // Cancelling the second sheet ends the whole flow and does not lead back to the first.
        if (c.form == 2) {
            EXPECT_EQ(ended, 1);
            EXPECT_TRUE(view.drafts.isEmpty() && view.browserStacks.isEmpty() && view.alerts.isEmpty());
            continue;
        }
        // For Dropbox the chosen form is only handed to the browser: no copy is made here and the
        // e-mail limit does not apply, so the flow ends once the browser is up.
        if (c.button == 1) {
            ASSERT_EQ(view.browserForms.size(), 1);
            EXPECT_EQ(view.browserForms[0], c.form == 1 ? Upload::Form::Small : Upload::Form::Original);
            EXPECT_EQ(ended, 1);
            continue;
        }
        if (c.form == 0) {
            // The limit applies to the AIFF: refused.
            ASSERT_EQ(view.alerts.size(), 1);
            EXPECT_EQ(view.alerts[0].message, ShareFileController::emailSizeLimitMessageForModelType(8));
            EXPECT_TRUE(view.drafts.isEmpty());
            EXPECT_EQ(ended, 1);
            continue;
        }
        // The small copy is made first, with the progress panel up.
        EXPECT_EQ(view.progressTitles, QStringList { "Making a Small Copy…" });
        // Waits for an alert as well as a draft, so a failed conversion shows up at once and not
        // after the full timeout.
        ASSERT_TRUE(waitFor([&] { return !view.drafts.isEmpty() || !view.alerts.isEmpty(); }));
        EXPECT_FALSE(view.progressShown);
        // The streamed message is evaluated only when the assertion fails, so alerts[0] is not
        // touched while the list is empty.
        ASSERT_TRUE(view.alerts.isEmpty()) << view.alerts[0].message.toStdString();
        ASSERT_EQ(view.drafts.size(), 1);
        const MailDraft& draft = view.drafts[0];
        EXPECT_EQ(draft.attachmentMimeType, QStringLiteral("audio/ogg"));
        EXPECT_EQ(draft.attachmentFileName, QStringLiteral("Interview.opus"));
        EXPECT_LT(draft.attachment.size(), ShareFileController::emailSizeLimitForModelType(8));
        // Ogg data begins with these four bytes, which shows that the content was converted and
        // not just the name and type.
        EXPECT_TRUE(draft.attachment.startsWith("OggS"));
        EXPECT_EQ(ended, 0) << "the composer is up";
        view.composerFinished(MailComposeResult::Sent, QString());
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(ShareFileControllerTest, SaveACopyAsksWhereAndWritesThere)
{
    const QString path = RecordingController::recordingsPath() + u'/' + *recording->fileName;
    ASSERT_TRUE(QDir().mkpath(RecordingController::recordingsPath()));
    writeTone(path, 30);
    // The slash cannot stand in a file name and becomes an underscore in the suggestion,
    // "Talk_Q&A"; the ampersand stays.
    recording->recordingName = QStringLiteral("Talk/Q&A");
    QTemporaryDir out;

    struct Case {
        const char* what;
        QString target; // empty: the dialog is cancelled
        bool cancelWhileCopying;
        bool made;
        const char* alert;
    };
    // One row per way a save can end. Only the first leaves a file, and only the missing folder
    // raises an alert, since both cancellations are the user's own choice. The folder "nowhere" is
    // not created, which makes that copy fail.
    const Case cases[] = {
        { "saved", out.filePath("talk.flac"), false, true, nullptr },
        { "dialog cancelled", QString(), false, false, nullptr },
        { "copy cancelled", out.filePath("cancelled.flac"), true, false, nullptr },
        { "folder missing", out.filePath("nowhere/talk.flac"), false, false, "Could Not Save the Copy" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view = RecordingShareView();
        int ended = 0;
        ShareFileController share(&view, recording, dependencies(), [&] { ++ended; });
        share.showActionSheet();
        view.sheets[0].completion(2);
        ASSERT_EQ(view.saveDialogNames, QStringList { "Talk_Q&A" });
        ASSERT_TRUE(view.saveChosen);
        view.saveChosen(c.target, AudioExportFormat::Flac);
        if (c.target.isEmpty()) {
            EXPECT_EQ(ended, 1);
            EXPECT_TRUE(view.progressTitles.isEmpty());
            continue;
        }
        // Checked before any waiting: the panel has to be up by the time saveChosen returns.
        EXPECT_EQ(view.progressTitles, QStringList { "Saving a Copy…" });
        // Cancels before waitFor() begins to handle events, while the copy is still under way for
        // the controller.
        if (c.cancelWhileCopying)
            view.cancelProgress();
        // Success, cancellation and failure alike must run the completion, so one condition serves
        // all three.
        ASSERT_TRUE(waitFor([&] { return ended == 1; }));
        EXPECT_FALSE(view.progressShown);
        EXPECT_EQ(QFileInfo::exists(c.target), c.made);
        if (c.alert) {
            ASSERT_EQ(view.alerts.size(), 1);
            EXPECT_EQ(view.alerts[0].title, QString::fromUtf8(c.alert));
            EXPECT_FALSE(view.alerts[0].message.isEmpty());
        } else {
            EXPECT_TRUE(view.alerts.isEmpty());
        }
        if (c.made) {
            EXPECT_FALSE(view.progress.isEmpty());
            // flac -t decodes the whole file and exits with 0 only if it is intact, so a cut-off
            // copy would fail here.
            EXPECT_EQ(TestSupport::run(QStringLiteral("flac"), { "-t", "-s", c.target }).exitCode, 0);
        }
    }
    // After all the cases only the finished copy may remain. Hidden files are listed too, so a
    // partial copy left under a dotted name would be noticed.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "talk.flac" });
}
