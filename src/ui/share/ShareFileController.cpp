// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/ShareFileController.h"

#include "library/DeviceModel.h"
#include "library/DisplayDateFormatter.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "ui/Logging.h"
#include "ui/common/ActionSheet.h"
#include "ui/share/DropboxBrowseViewController.h"
#include "ui/share/ShareFileView.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// The folder at which the browser opens; an unset or empty value means the top folder.
const QString kDropboxPathKey = QStringLiteral("dropboxPath");
// Set once the large-file warning has been shown, so later uploads skip it.
const QString kFileSizeWarningKey = QStringLiteral("HAVE_SHOWN_FILE_SIZE_WARNING");

// Its one button has index 0; a caller that appends another gets index 1 for it.
Alert closeAlert(const QString& title, const QString& message)
{
    return Alert { title, message, { QStringLiteral("Close") } };
}

} // namespace

// The completion is the creator's sign that the chooser is done. Each way through the sheets, the
// export, the mail composer or the cloud link leads to callCompletionBlock, so a new branch must
// end there too or the creator waits forever.
ShareFileController::ShareFileController(
    ShareFileView* viewController, RecordingRef recording, Dependencies dependencies, std::function<void()> completion)
    : m_viewController(viewController)
    , m_recording(std::move(recording))
    , m_dependencies(std::move(dependencies))
    , m_completionBlock(std::move(completion))
{
}

ShareFileController::~ShareFileController() = default;

// The size as the record has it. The size limits are compared in 64 bits: a file past
// 4 GiB read as 32 bits would wrap to a small or negative number and slip under them.
qint64 ShareFileController::fileSize() const
{
    // What is sent counts: the small copy once it is made.
    if (!m_attachmentPath.isEmpty())
        return QFileInfo(m_attachmentPath).size();
    // A missing recording or size counts as 0, and a negative stored size is raised to 0 because
    // callers convert the result to an unsigned number.
    return m_recording ? std::max<qint64>(0, m_recording->fileSize.value_or(0)) : 0;
}

QString ShareFileController::sizeTitle() const
{
    return QStringLiteral("Recording Is %1").arg(StringFormatter::formattedFileSizeString(quint64(fileSize())));
}

// Limits are in bytes: 10485760 is 10 MB, 20971520 is 20 MB, and models not listed get 5242880,
// which is 5 MB.
qint64 ShareFileController::emailSizeLimitForModelType(qint32 modelType)
{
    switch (modelType) {
    case DeviceModel::OtherPhone:
    case DeviceModel::Phone3GS:
        return 10485760;
    case DeviceModel::Phone4:
        return 20971520;
    default:
        return 5242880;
    }
}

QString ShareFileController::emailSizeLimitMessageForModelType(qint32 modelType)
{
    // The division is exact for the limits above, so the message names the same bound that
    // startEmailProcess enforces. A new limit should stay a whole number of megabytes.
    const qint64 megabytes = emailSizeLimitForModelType(modelType) / (1024 * 1024);
    return QStringLiteral("You can email recordings up to %1MB in size. Use the desktop companion's Wi-Fi sync to "
                          "transfer larger recordings.")
        .arg(megabytes);
}

// Gives one path per browser screen, from the outermost folder to `folder` itself, so that going
// back walks up level by level. "/Music/Band" splits into "/", "Music" and "Band" and yields "/",
// "/Music" and "/Music/Band".
QStringList ShareFileController::browserPathsForFolder(const QString& folder)
{
    QStringList components;
    if (folder.startsWith(u'/'))
        components << QStringLiteral("/");
    // Empty parts are skipped, so a doubled or trailing slash adds no extra screen: "/Music/"
    // gives "/" and "/Music".
    components << folder.split(u'/', Qt::SkipEmptyParts);
    // With the top folder alone, or a single name without a leading slash, there is nothing to
    // stack and the path is returned unchanged.
    if (components.size() < 2)
        return { folder };
    QStringList paths;
    QString pathSoFar = components.first();
    paths << pathSoFar;
    for (qsizetype i = 1; i < components.size(); ++i) {
        pathSoFar = DropboxBrowseViewController::pathByAppendingComponent(pathSoFar, components.at(i));
        paths << pathSoFar;
    }
    return paths;
}

// Fills in the text and the attachment's name and type, but not its bytes; showEmailController
// reads those from the file. `form` must match the file attached later, or the extension and MIME
// type would not fit the audio.
MailDraft ShareFileController::mailDraftForRecording(const RecordingFileInfo& recording, Upload::Form form)
{
    const QString name = recording.recordingName.value_or(QString());
    const AudioExportFormat format = form == Upload::Form::Small ? AudioExportFormat::Opus : AudioExportFormat::Aiff;
    MailDraft draft;
    draft.subject = QStringLiteral("Murmo Recording: ") + name;
    draft.attachmentMimeType = AudioExporter::mimeType(format);
    draft.attachmentFileName = name + u'.' + AudioExporter::fileExtension(format);
    draft.body = QStringLiteral("The Murmo recording \"") + name + QStringLiteral("\" is attached.\n\n");
    draft.body += QStringLiteral("Recorded: ")
        + DisplayDateFormatter::fullDateTimeString(recording.recordingDate.value_or(QDateTime())) + u'\n';
    draft.body
        += QStringLiteral("Length: ") + StringFormatter::formattedTimeString(recording.trackLength.value_or(0)) + u'\n';
    // The notes block, heading included, is left out when the recording has no notes.
    if (recording.notes)
        draft.body += QStringLiteral("\n Notes:\n") + *recording.notes;
    return draft;
}

void ShareFileController::showActionSheet()
{
    // Nothing can be shown: the flow ends here, and the creator still gets its one
    // completion to let the chooser go.
    if (!m_viewController->hasView()) {
        callCompletionBlock();
        return;
    }
    ActionSheet sheet;
    sheet.title = QStringLiteral("Send Murmo recording using:");
    sheet.buttons = { QStringLiteral("Email"), QStringLiteral("Dropbox"), QStringLiteral("Save a Copy…"),
        QStringLiteral("Cancel") };
    // Must stay the index of "Cancel" in the list above, and the cases in
    // actionSheetClickedButtonAtIndex follow the same order.
    sheet.cancelButtonIndex = 3;
    sheet.completion = [this](int index) { actionSheetClickedButtonAtIndex(index); };
    m_viewController->showActionSheet(sheet);
}

void ShareFileController::actionSheetClickedButtonAtIndex(int buttonIndex)
{
    switch (buttonIndex) {
    case 0:
    case 1:
        // Email and Dropbox both ask for the form first; the flag carries the choice through to
        // continueWithForm. Saving a copy skips that step because its dialog asks for the format.
        showFormSheet(buttonIndex == 0);
        return;
    case 2:
        startSaveCopy();
        return;
    default:
        callCompletionBlock();
        return;
    }
}

void ShareFileController::showFormSheet(bool forMail)
{
    ActionSheet sheet;
    sheet.title = QStringLiteral("Send the recording as:");
    sheet.buttons = { QStringLiteral("Original (AIFF)"), QStringLiteral("Small (Opus)"), QStringLiteral("Cancel") };
    sheet.cancelButtonIndex = 2;
    sheet.completion = [this, forMail](int index) { formSheetClickedButtonAtIndex(forMail, index); };
    m_viewController->showActionSheet(sheet);
}

void ShareFileController::formSheetClickedButtonAtIndex(bool forMail, int buttonIndex)
{
    // Cancel is index 2, but any other unexpected index ends the flow too instead of falling back
    // to a form.
    if (buttonIndex != 0 && buttonIndex != 1) {
        callCompletionBlock();
        return;
    }
    m_form = buttonIndex == 1 ? Upload::Form::Small : Upload::Form::Original;
    continueWithForm(forMail);
}

void ShareFileController::continueWithForm(bool forMail)
{
    if (forMail) {
        // The small copy has to exist before the size check, since its size is what counts. A
        // recording over the limit as AIFF may therefore still go out as Opus.
        if (m_form == Upload::Form::Small)
            makeSmallCopyForMail();
        else
            startEmailProcess();
        return;
    }
    // The function may be empty and the service it returns may be null; both cases lead to the
    // link screen, as does an account that is not linked.
    CloudService* service = m_dependencies.cloudService ? m_dependencies.cloudService() : nullptr;
    if (service && service->hasLinkedAccount())
        showDropboxBrowser();
    else
        m_viewController->presentCloudLinkScreen(this);
}

// Turns the recording's name into a suggested file name. Separators become underscores and leading
// dots go, so "../a/b" becomes ".._a_b" and then "_a_b". A blank name falls back to the audio
// file's name without its last extension, and a name with nothing left becomes "Recording".
QString ShareFileController::copyBaseName(const RecordingFileInfo& recording)
{
    QString name = recording.recordingName.value_or(QString());
    if (name.trimmed().isEmpty())
        name = QFileInfo(recording.fileName.value_or(QString())).completeBaseName();
    name.replace(u'/', u'_').replace(u'\\', u'_');
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    return name.trimmed().isEmpty() ? QStringLiteral("Recording") : name;
}

QString ShareFileController::sourcePath() const
{
    return m_recording ? RecordingController::pathInFolder(RecordingController::recordingsPath(), m_recording->fileName)
                       : QString();
}

AudioExportOptions ShareFileController::exportOptions(AudioExportFormat format) const
{
    AudioExportOptions options;
    options.format = format;
    options.opusBitrate = AudioExporter::opusBitrateSetting();
    if (m_recording) {
        options.title = m_recording->recordingName.value_or(QString());
        options.comment = m_recording->notes.value_or(QString());
    }
    return options;
}

// Starts the export and returns at once; `done` is called when the job finishes, with false for
// both a failure and a cancel. Only a failure shows an alert, so callers need not explain it
// again.
void ShareFileController::runExport(
    const QString& target, AudioExportFormat format, const QString& title, std::function<void(bool)> done)
{
    m_job = std::make_unique<AudioExportJob>(sourcePath(), target, exportOptions(format));
    AudioExportJob* job = m_job.get();
    QObject::connect(
        job, &AudioExportJob::progressChanged, job, [this](double f) { m_viewController->setProgress(f); });
    QObject::connect(job, &AudioExportJob::finished, job,
        [this, done = std::move(done)](bool ok, const QString& message, bool cancelled) {
            m_viewController->hideProgress();
            // The job is let go once its own signal is over.
            std::shared_ptr<AudioExportJob> finishedJob(m_job.release());
            QMetaObject::invokeMethod(
                finishedJob.get(), [finishedJob] {}, Qt::QueuedConnection);
            if (!ok && !cancelled) {
                qCWarning(lcUi).noquote() << "the copy failed:" << message;
                m_viewController->showAlert(closeAlert(QStringLiteral("Could Not Save the Copy"), message));
            }
            // Kept last: the controller may no longer exist when this returns.
            done(ok);
        });
    m_viewController->showProgress(title, [this] {
        // m_job is empty once the job has finished, so a late cancel has no effect.
        if (m_job)
            m_job->cancel();
    });
    job->start();
}

void ShareFileController::startSaveCopy()
{
    if (!m_recording) {
        callCompletionBlock();
        return;
    }
    m_viewController->presentSaveCopyDialog(
        copyBaseName(*m_recording), [this](const QString& path, AudioExportFormat format) {
            // An empty path means that the dialog was left without a choice.
            if (path.isEmpty()) {
                callCompletionBlock();
                return;
            }
            // The result is ignored because runExport has already reported a failure; the flow
            // ends either way.
            runExport(path, format, QStringLiteral("Saving a Copy…"), [this](bool) { callCompletionBlock(); });
        });
}

void ShareFileController::makeSmallCopyForMail()
{
    // Held as a member because QTemporaryDir removes its folder when destroyed, and the export and
    // the mail step still need the file after this method returns.
    m_smallCopyFolder = std::make_unique<QTemporaryDir>();
    if (!m_smallCopyFolder->isValid()) {
        m_viewController->showAlert(closeAlert(QStringLiteral("Could Not Save the Copy"),
            QStringLiteral("There is no room for a temporary copy: %1").arg(m_smallCopyFolder->errorString())));
        callCompletionBlock();
        return;
    }
    const QString target = m_smallCopyFolder->filePath(QStringLiteral("small.opus"));
    runExport(target, AudioExportFormat::Opus, QStringLiteral("Making a Small Copy…"), [this, target](bool ok) {
        if (!ok) {
            callCompletionBlock();
            return;
        }
        // Set only after a successful export. From here on fileSize() measures the copy and
        // showEmailController attaches it.
        m_attachmentPath = target;
        startEmailProcess();
    });
}

void ShareFileController::startEmailProcess()
{
    const qint32 modelType = DeviceModel::specificModelType();
    // A file exactly at the limit is allowed.
    if (fileSize() <= emailSizeLimitForModelType(modelType)) {
        showEmailController();
        return;
    }
    m_viewController->showAlert(closeAlert(sizeTitle(), emailSizeLimitMessageForModelType(modelType)));
    callCompletionBlock();
}

void ShareFileController::showEmailController()
{
    if (!m_viewController->canSendMail()) {
        Alert alert = closeAlert(QStringLiteral("No Email Support"),
            QStringLiteral("Set up the mail account Murmo sends from in Settings, under \"Mail and Sync Settings\", "
                           "before you can send email."));
        if (m_dependencies.showMailSettings) {
            // Appended after "Close", so it sits at index 1; the completion's comparison depends
            // on that position.
            alert.buttons << QStringLiteral("Mail Settings");
            // The chooser ends now; the answer comes later and needs nothing of it.
            alert.completion = [open = m_dependencies.showMailSettings](int buttonIndex) {
                if (buttonIndex == kMailSettingsButtonIndex)
                    open();
            };
        }
        m_viewController->showAlert(alert);
        callCompletionBlock();
        return;
    }
    // Without a recording the draft stays empty and sourcePath() is empty too, so the check below
    // ends the flow before a composer opens.
    MailDraft draft = m_recording ? mailDraftForRecording(*m_recording, m_form) : MailDraft();
    // A mail that says a recording is attached must carry it: a file that cannot be read
    // (gone, or a name that would leave the folder) ends the flow with an alert.
    const QString path = m_attachmentPath.isEmpty() ? sourcePath() : m_attachmentPath;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUi) << "cannot read the recording to attach:" << path << file.errorString();
        m_viewController->showAlert(closeAlert(
            QStringLiteral("Email Send Failed"), QStringLiteral("The recording's audio file could not be read.")));
        callCompletionBlock();
        return;
    }
    // The whole file is read into memory; the limit checked in startEmailProcess keeps that
    // bounded.
    draft.attachment = file.readAll();
    file.close();
    // The attachment is in the draft now: the small copy is not needed any more.
    m_smallCopyFolder.reset();
    m_viewController->presentMailComposer(draft, [this](MailComposeResult result, const QString& errorText) {
        mailComposeControllerDidFinishWithResult(result, errorText);
    });
}

void ShareFileController::mailComposeControllerDidFinishWithResult(MailComposeResult result, const QString& errorText)
{
    // The composer has taken itself away by now.
    switch (result) {
    case MailComposeResult::Failed:
        qCInfo(lcUi) << "sending the mail failed:" << errorText;
        m_viewController->showAlert(closeAlert(QStringLiteral("Email Send Failed"),
            QStringLiteral("There was a problem sending your email.  Please try again later.")));
        break;
    case MailComposeResult::Sent:
        AnalyticsLog::sharedReporter().logEvent(QStringLiteral("EMAIL_UPLOAD"));
        break;
    case MailComposeResult::Cancelled:
    case MailComposeResult::Saved:
        break;
    }
    // Reached for every result, after any alert, so a failed mail ends the chooser just as a sent
    // one does.
    callCompletionBlock();
}

void ShareFileController::showDropboxBrowser()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The warning does not hold the upload back: the browser is presented without waiting for an
    // answer.
    if (fileSize() > kLargeFileWarningSize && !defaults.boolForKey(kFileSizeWarningKey)) {
        m_viewController->showAlert(closeAlert(sizeTitle(),
            QStringLiteral("Uploading very large files can be problematic. We recommend the desktop companion's Wi-Fi "
                           "sync for files over 200MB.")));
        defaults.setBool(kFileSizeWarningKey, true);
        // Written out at once so that the warning stays a one-time message.
        defaults.synchronize();
    }
    QString folder = defaults.stringForKey(kDropboxPathKey);
    if (folder.isEmpty())
        folder = QStringLiteral("/");
    m_viewController->presentDropboxBrowserStack(browserPathsForFolder(folder), m_recording, m_form);
    // The browsers have been given the paths, the recording and the form, so the chooser ends here
    // while they stay on screen.
    callCompletionBlock();
}

void ShareFileController::cloudLinkDidSucceed()
{
    // The flow picks up where continueWithForm left it, with m_form still holding the choice. The
    // completion has not run yet; showDropboxBrowser calls it.
    m_viewController->performAfterDelay(500ms, [this] { showDropboxBrowser(); });
}

void ShareFileController::cloudLinkDidCancel()
{
    callCompletionBlock();
}

// Runs the completion at most once; later calls find it empty. Since it may destroy this object,
// callers must not touch members afterwards.
void ShareFileController::callCompletionBlock()
{
    // Moved out first: the creator usually lets the chooser go inside the action.
    const std::function<void()> completion = std::move(m_completionBlock);
    // A moved-from std::function is not guaranteed to be empty, so it is cleared explicitly. The
    // local copy keeps the action alive while it runs, even if this object goes.
    m_completionBlock = nullptr;
    if (completion)
        completion();
}
