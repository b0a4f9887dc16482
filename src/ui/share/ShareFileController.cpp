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

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QString kDropboxPathKey = QStringLiteral("dropboxPath");
const QString kFileSizeWarningKey = QStringLiteral("HAVE_SHOWN_FILE_SIZE_WARNING");

Alert closeAlert(const QString& title, const QString& message)
{
    return Alert { title, message, { QStringLiteral("Close") } };
}

} // namespace

ShareFileController::ShareFileController(
    ShareFileView* viewController, RecordingRef recording, Dependencies dependencies, std::function<void()> completion)
    : m_viewController(viewController)
    , m_recording(std::move(recording))
    , m_dependencies(std::move(dependencies))
    , m_completionBlock(std::move(completion))
{
}

// The size as the record has it. The size limits are compared in 64 bits: a file past
// 4 GiB read as 32 bits would wrap to a small or negative number and slip under them.
qint64 ShareFileController::fileSize() const
{
    return m_recording ? std::max<qint64>(0, m_recording->fileSize.value_or(0)) : 0;
}

QString ShareFileController::sizeTitle() const
{
    return QStringLiteral("Recording Is %1").arg(StringFormatter::formattedFileSizeString(quint64(fileSize())));
}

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
    const qint64 megabytes = emailSizeLimitForModelType(modelType) / (1024 * 1024);
    return QStringLiteral("You can email recordings up to %1MB in size. Use the desktop companion's Wi-Fi sync to "
                          "transfer larger recordings.")
        .arg(megabytes);
}

QStringList ShareFileController::browserPathsForFolder(const QString& folder)
{
    QStringList components;
    if (folder.startsWith(u'/'))
        components << QStringLiteral("/");
    components << folder.split(u'/', Qt::SkipEmptyParts);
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

MailDraft ShareFileController::mailDraftForRecording(const RecordingFileInfo& recording)
{
    const QString name = recording.recordingName.value_or(QString());
    MailDraft draft;
    draft.subject = QStringLiteral("Murmo Recording: ") + name;
    draft.attachmentMimeType = QStringLiteral("audio/x-aiff");
    draft.attachmentFileName = name + QLatin1String(".aiff");
    draft.body = QStringLiteral("The Murmo recording \"") + name + QStringLiteral("\" is attached.\n\n");
    draft.body += QStringLiteral("Recorded: ")
        + DisplayDateFormatter::fullDateTimeString(recording.recordingDate.value_or(QDateTime())) + u'\n';
    draft.body
        += QStringLiteral("Length: ") + StringFormatter::formattedTimeString(recording.trackLength.value_or(0)) + u'\n';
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
    sheet.buttons = { QStringLiteral("Email"), QStringLiteral("Dropbox"), QStringLiteral("Cancel") };
    sheet.cancelButtonIndex = 2;
    sheet.completion = [this](int index) { actionSheetClickedButtonAtIndex(index); };
    m_viewController->showActionSheet(sheet);
}

void ShareFileController::actionSheetClickedButtonAtIndex(int buttonIndex)
{
    switch (buttonIndex) {
    case 0:
        startEmailProcess();
        return;
    case 1: {
        CloudService* service = m_dependencies.cloudService ? m_dependencies.cloudService() : nullptr;
        if (service && service->hasLinkedAccount())
            showDropboxBrowser();
        else
            m_viewController->presentCloudLinkScreen(this);
        return;
    }
    default:
        callCompletionBlock();
        return;
    }
}

void ShareFileController::startEmailProcess()
{
    const qint32 modelType = DeviceModel::specificModelType();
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
    MailDraft draft = m_recording ? mailDraftForRecording(*m_recording) : MailDraft();
    // A mail that says a recording is attached must carry it: a file that cannot be read
    // (gone, or a name that would leave the folder) ends the flow with an alert.
    const QString path = m_recording
        ? RecordingController::pathInFolder(RecordingController::recordingsPath(), m_recording->fileName)
        : QString();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUi) << "cannot read the recording to attach:" << path << file.errorString();
        m_viewController->showAlert(closeAlert(
            QStringLiteral("Email Send Failed"), QStringLiteral("The recording's audio file could not be read.")));
        callCompletionBlock();
        return;
    }
    draft.attachment = file.readAll();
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
    callCompletionBlock();
}

void ShareFileController::showDropboxBrowser()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (fileSize() > kLargeFileWarningSize && !defaults.boolForKey(kFileSizeWarningKey)) {
        m_viewController->showAlert(closeAlert(sizeTitle(),
            QStringLiteral("Uploading very large files can be problematic. We recommend the desktop companion's Wi-Fi "
                           "sync for files over 200MB.")));
        defaults.setBool(kFileSizeWarningKey, true);
        defaults.synchronize();
    }
    QString folder = defaults.stringForKey(kDropboxPathKey);
    if (folder.isEmpty())
        folder = QStringLiteral("/");
    m_viewController->presentDropboxBrowserStack(browserPathsForFolder(folder), m_recording);
    callCompletionBlock();
}

void ShareFileController::cloudLinkDidSucceed()
{
    m_viewController->performAfterDelay(500ms, [this] { showDropboxBrowser(); });
}

void ShareFileController::cloudLinkDidCancel()
{
    callCompletionBlock();
}

void ShareFileController::callCompletionBlock()
{
    // Moved out first: the creator usually lets the chooser go inside the action.
    const std::function<void()> completion = std::move(m_completionBlock);
    m_completionBlock = nullptr;
    if (completion)
        completion();
}
