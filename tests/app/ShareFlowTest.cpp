// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing in the whole application, driven through its window as a person would: link a
// Dropbox account (the test plays the browser, against the Dropbox stand-in), create a
// folder in the browser, upload into it while the title's cloud pulses and the queue
// screen shows the upload, and e-mail a recording through an SMTP account (the aiosmtpd
// sink), each checked on the peer's side.
#include "app/MurmoAppDelegate.h"
#include "audio/AudioFile.h"
#include "gui/ScreenHost.h"
#include "gui/UploadQueueScreenView.h"
#include "library/RecordingController.h"
#include "platform/UserDefaults.h"
#include "share/UploadQueue.h"

#include "AppWindowDriver.h"
#include "TestSupport.h"
#include "share/DropboxStandin.h"
#include "share/MailTestSupport.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's web browser: keeps the pages Murmo asks it to open.
class Browser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void openUrl(const QUrl& url) { opened << url; }
};

// 2026-12-21 07:19:21 UTC in seconds since 2001-01-01.
constexpr double kDate = 819530361.0;

class ShareFlow : public ::testing::Test, protected AppWindowDriver {
protected:
    void SetUp() override
    {
        // A library of one recording, written by Python's plistlib; its audio made by sox.
        const TestSupport::ProcessResult made = TestSupport::run(TestSupport::python(),
            { QStringLiteral(MURMO_SOURCE_DIR "/tests/app/make_library.py"), home.path(), QStringLiteral("current") },
            QStringLiteral(R"({"recordings": [{"recordingName": "First", "fileName": "First.aiff", "date": %1,
                "fileSize": 0, "trackLength": 3.0, "quality": 1, "notes": "Kitchen, morning"}],
                "deletedRecordings": []})")
                .arg(kDate, 0, 'f', 1)
                .toUtf8());
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        audioPath = home.documents() + QStringLiteral("/First.aiff");
        QFile::remove(audioPath);
        const TestSupport::ProcessResult sox = TestSupport::run(QStringLiteral("sox"),
            { "-n", "-r", "22050", "-c", "1", "-b", "16", audioPath, "synth", "3", "sine", "440" });
        ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
        audio = TestSupport::readFile(audioPath);
        ASSERT_GT(audio.size(), 100000);
    }

    void launch()
    {
        AudioFile::installAsDurationReader();
        // Any free port: a sync server that finds its port taken says so in an alert.
        delegate.setSyncServerPort(0);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        window = delegate.window();
        window->resize(640, 960);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // Selects the recording and opens the share chooser's "Email" (0) or "Dropbox" (1),
    // as "Original (AIFF)" (0) or "Small (Opus)" (1).
    void share(int button, int form = 0)
    {
        tapWhenSettled(QStringLiteral("rowTapArea0"));
        tapWhenSettled(QStringLiteral("shareButton"));
        ASSERT_TRUE(eventually([&] { return delegate.screens()->showingActionSheet(); }));
        EXPECT_EQ(delegate.screens()->actionSheetTitle(), QStringLiteral("Send Murmo recording using:"));
        EXPECT_EQ(
            delegate.screens()->actionSheetButtons(), QStringList({ "Email", "Dropbox", "Save a Copy…", "Cancel" }));
        QTest::qWait(350);
        screenshot(QStringLiteral("app-share-sheet.png"));
        tapWhenSettled(QStringLiteral("actionSheetButton%1").arg(button));
        // Then the form: the recording as it is.
        ASSERT_TRUE(eventually([&] {
            return delegate.screens()->showingActionSheet()
                && delegate.screens()->actionSheetTitle() == QStringLiteral("Send the recording as:");
        }));
        EXPECT_EQ(
            delegate.screens()->actionSheetButtons(), QStringList({ "Original (AIFF)", "Small (Opus)", "Cancel" }));
        tapWhenSettled(QStringLiteral("actionSheetButton%1").arg(form));
    }

    TestSupport::TemporaryHome home;
    QString audioPath;
    QByteArray audio;
    MurmoAppDelegate delegate;
};

} // namespace

TEST_F(ShareFlow, LinkCreateAFolderAndUploadWithTheQueueOnScreen)
{
    QTemporaryDir cloud;
    DropboxStandin standin;
    ASSERT_TRUE(standin.start(cloud.path()));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    standin.configure(defaults);
    // The way back on a port of this test's own, registered with the service the way the
    // real application's is.
    quint16 redirectPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        redirectPort = probe.serverPort();
    }
    defaults.setInteger(QStringLiteral("Cloud/RedirectPort"), redirectPort);
    ASSERT_TRUE(standin.control(
        { { "redirect_uris", QJsonArray { QStringLiteral("http://127.0.0.1:%1/callback").arg(redirectPort) } } }));
    // Small chunks, answered slowly: the upload lasts long enough to be watched.
    defaults.setInteger(QStringLiteral("Cloud/SingleUploadLimit"), 64 * 1024);
    defaults.setInteger(QStringLiteral("Cloud/UploadChunkSize"), 16 * 1024);
    ASSERT_TRUE(defaults.synchronize());
    qputenv("MURMO_CLOUD_APP_KEY", "test-app-key");
    qputenv("MURMO_CLOUD_APP_SECRET", "test-app-secret");
    Browser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "openUrl");
    ASSERT_NO_FATAL_FAILURE(launch());

    // Not linked yet: "Dropbox" opens the link screen, which opens Dropbox's page in the
    // browser. The person approves; the page sends the browser back to Murmo.
    ASSERT_NO_FATAL_FAILURE(share(1));
    ASSERT_TRUE(eventually([&] { return !browser.opened.isEmpty(); })) << "the browser is asked to open the page";
    const QUrl authorize = browser.opened.first();
    EXPECT_EQ(authorize.toString(QUrl::RemoveQuery), standin.authorizeUrl());
    QTest::qWait(350);
    screenshot(QStringLiteral("app-cloud-link.png"));
    const TestSupport::ProcessResult approved
        = TestSupport::runPumping(QStringLiteral("curl"), { "-sS", "-L", "--max-time", "20", authorize.toString() });
    ASSERT_EQ(approved.exitCode, 0) << approved.err.toStdString();
    EXPECT_TRUE(approved.out.contains("linked")) << approved.out.toStdString();

    // The browser opens at the top folder; make a folder and go in.
    ASSERT_TRUE(eventually([&] {
        return item(QStringLiteral("browserAddButton")) && item(QStringLiteral("browserAddButton"))->isEnabled();
    }));
    QTest::qWait(350);
    screenshot(QStringLiteral("app-dropbox-browser.png"));
    tapWhenSettled(QStringLiteral("browserAddButton"));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("createFolderNameField"), QStringLiteral("Talks")));
    screenshot(QStringLiteral("app-create-folder.png"));
    tapWhenSettled(QStringLiteral("createFolderCreateButton"));
    ASSERT_TRUE(eventually([&] {
        QQuickItem* label = item(QStringLiteral("browserPathLabel"));
        QQuickItem* upload = item(QStringLiteral("browserUploadButton"));
        return label && label->property("text").toString() == QStringLiteral("/Talks") && upload && upload->isEnabled();
    })) << "the new folder opens";
    EXPECT_TRUE(QFileInfo(cloud.path() + QStringLiteral("/files/Talks")).isDir());

    ASSERT_TRUE(standin.control({ { "delay_ms", 150 } }));
    tapWhenSettled(QStringLiteral("browserUploadButton"));

    // The list's title pulses; a tap on it shows the queue with the upload's progress.
    ASSERT_TRUE(eventually([&] {
        return item(QStringLiteral("recordingsList")) && item(QStringLiteral("uploadQueueCloud"));
    })) << "the cloud shows while uploading";
    tapWhenSettled(QStringLiteral("navigationLogo"));
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("uploadName0")); })) << "the queue screen";
    EXPECT_EQ(item(QStringLiteral("uploadName0"))->property("text").toString(), QStringLiteral("First"));
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("uploadProgress0")); })) << "the upload's progress bar";
    QTest::qWait(600);
    screenshot(QStringLiteral("app-upload-queue.png"));

    // Once sent, the queue screen closes itself and the cloud goes.
    ASSERT_TRUE(eventually([&] { return !UploadQueue::sharedInstance()->uploading(); }, 60000));
    ASSERT_TRUE(eventually(
        [&] { return item(QStringLiteral("recordingsList")) && !item(QStringLiteral("uploadQueueCloud")); }));
    EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Talks/First.aiff"))), audio);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("dropboxPath")), QStringLiteral("/Talks"));
    bool chunked = false;
    for (const QJsonValue& entry : standin.log())
        chunked
            |= entry.toObject()[QLatin1String("path")].toString() == QLatin1String("/2/files/upload_session/append_v2");
    EXPECT_TRUE(chunked) << "a file above the single-upload limit goes in chunks";
}

TEST_F(ShareFlow, EmailARecordingThroughTheSmtpAccount)
{
    MailTestSupport::SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("Mail/Server"), QStringLiteral("127.0.0.1"));
    defaults.setInteger(QStringLiteral("Mail/Port"), sink.port());
    defaults.setObject(QStringLiteral("Mail/Security"), QStringLiteral("none"));
    defaults.setObject(QStringLiteral("Mail/From"), QStringLiteral("Murmo Test <murmo@example.org>"));
    ASSERT_TRUE(defaults.synchronize());
    ASSERT_NO_FATAL_FAILURE(launch());

    ASSERT_NO_FATAL_FAILURE(share(0));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("mailToField"), QStringLiteral("friend@example.net")));
    EXPECT_EQ(item(QStringLiteral("mailAttachmentName"))->property("text").toString(), QStringLiteral("First.aiff"));
    screenshot(QStringLiteral("app-mail-compose.png"));
    tapWhenSettled(QStringLiteral("navigationRightButton")); // Send

    ASSERT_TRUE(eventually([&] { return sink.messages().size() == 1; }, 30000)) << sink.serverLog().toStdString();
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("recordingsList")) != nullptr; })) << "the composer goes";
    const QJsonObject mail = MailTestSupport::parseMail(sink.messages().first());
    EXPECT_EQ(mail[QLatin1String("subject")].toString(), QStringLiteral("Murmo Recording: First"));
    // Lines travel with CR LF ends.
    const QString body = mail[QLatin1String("body")].toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_TRUE(body.startsWith(QStringLiteral("The Murmo recording \"First\" is attached.\n\nRecorded: ")))
        << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("\nLength: 0:03\n"))) << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("\n Notes:\nKitchen, morning"))) << body.toStdString();
    const QJsonObject attachment = mail[QLatin1String("attachments")].toArray().at(0).toObject();
    EXPECT_EQ(attachment[QLatin1String("content_type")].toString(), QStringLiteral("audio/x-aiff"));
    EXPECT_EQ(attachment[QLatin1String("filename")].toString(), QStringLiteral("First.aiff"));
    EXPECT_EQ(MailTestSupport::attachmentBytes(mail), audio);
    EXPECT_EQ(
        sink.envelope(0)[QLatin1String("rcpt_tos")].toArray().at(0).toString(), QStringLiteral("friend@example.net"));
}

TEST_F(ShareFlow, EmailASmallCopyThroughTheSmtpAccount)
{
    MailTestSupport::SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("Mail/Server"), QStringLiteral("127.0.0.1"));
    defaults.setInteger(QStringLiteral("Mail/Port"), sink.port());
    defaults.setObject(QStringLiteral("Mail/Security"), QStringLiteral("none"));
    defaults.setObject(QStringLiteral("Mail/From"), QStringLiteral("Murmo Test <murmo@example.org>"));
    ASSERT_TRUE(defaults.synchronize());
    ASSERT_NO_FATAL_FAILURE(launch());

    ASSERT_NO_FATAL_FAILURE(share(0, 1)); // "Small (Opus)"
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("mailAttachmentName")) != nullptr; }, 30000))
        << "the composer opens once the copy is made";
    EXPECT_EQ(item(QStringLiteral("mailAttachmentName"))->property("text").toString(), QStringLiteral("First.opus"));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("mailToField"), QStringLiteral("friend@example.net")));
    tapWhenSettled(QStringLiteral("navigationRightButton")); // Send

    ASSERT_TRUE(eventually([&] { return sink.messages().size() == 1; }, 30000)) << sink.serverLog().toStdString();
    const QJsonObject mail = MailTestSupport::parseMail(sink.messages().first());
    const QJsonObject attachment = mail[QLatin1String("attachments")].toArray().at(0).toObject();
    EXPECT_EQ(attachment[QLatin1String("content_type")].toString(), QStringLiteral("audio/ogg"));
    EXPECT_EQ(attachment[QLatin1String("filename")].toString(), QStringLiteral("First.opus"));
    // opusinfo takes what arrived: Opus, three seconds, named and annotated.
    QTemporaryDir received;
    const QString copy = received.filePath(QStringLiteral("First.opus"));
    ASSERT_TRUE(TestSupport::writeFile(copy, MailTestSupport::attachmentBytes(mail)));
    const TestSupport::ProcessResult info = TestSupport::run(QStringLiteral("opusinfo"), { copy });
    EXPECT_EQ(info.exitCode, 0) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("TITLE=First")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("COMMENT=Kitchen, morning")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("Playback length: 0m:03.0")) << info.out.toStdString();
    EXPECT_LT(MailTestSupport::attachmentBytes(mail).size(), audio.size() / 5);
}

TEST_F(ShareFlow, SaveACopyThroughTheFileDialogWithProgress)
{
    // The dialog starts in the Music folder, else in the home folder: a folder of this test.
    QTemporaryDir out;
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(out.path()));
    struct RestoreHome {
        QByteArray value;
        ~RestoreHome() { qputenv("HOME", value); }
    } restore { home };
    ASSERT_NO_FATAL_FAILURE(launch());
    tapWhenSettled(QStringLiteral("rowTapArea0"));
    tapWhenSettled(QStringLiteral("shareButton"));
    ASSERT_TRUE(eventually([&] { return delegate.screens()->showingActionSheet(); }));
    tapWhenSettled(QStringLiteral("actionSheetButton2")); // "Save a Copy…"

    // The file dialog, one filter per format, the recording's name suggested as Opus.
    QObject* dialog = nullptr;
    ASSERT_TRUE(eventually([&] {
        // The dialog belongs to the screen whose bar is on show.
        QQuickItem* bar = item(QStringLiteral("saveCopyNavigationBar"));
        dialog = bar && bar->parentItem() ? bar->parentItem()->findChild<QObject*>(QStringLiteral("saveCopyDialog"))
                                          : nullptr;
        return dialog && dialog->property("visible").toBool();
    })) << "the dialog opens";
    EXPECT_EQ(dialog->property("nameFilters").toStringList(),
        QStringList({ "Opus (*.opus)", "FLAC (*.flac)", "MP3 (*.mp3)", "WAV (*.wav)", "AIFF (*.aiff)" }));
    const QString copy = out.filePath(QStringLiteral("First.opus"));
    EXPECT_EQ(dialog->property("selectedFile").toUrl().toLocalFile(), copy);
    QTest::qWait(350);
    screenshot(QStringLiteral("app-save-copy-dialog.png"));
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));

    // The copy is made, the panel goes, and opusinfo accepts the file.
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(copy); }, 30000));
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("saveCopyNavigationBar")) == nullptr; }));
    const TestSupport::ProcessResult info = TestSupport::run(QStringLiteral("opusinfo"), { copy });
    EXPECT_EQ(info.exitCode, 0) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("TITLE=First")) << info.out.toStdString();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "First.opus" });
}

#include "ShareFlowTest.moc"
