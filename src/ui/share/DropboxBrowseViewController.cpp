// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/DropboxBrowseViewController.h"

#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/UploadQueue.h"
#include "ui/Logging.h"
#include "ui/share/DropboxBrowseView.h"

namespace {

// Drives one level of a Dropbox folder browser: it lists a single path, shows folders before
// files, and opens a further browser for each folder chosen. Requests go out through a client made
// on first use, and the answers come back through the did... methods, which update the rows and
// the view. Without a client the same failure methods are called directly, so the view takes one
// path for both cases. Making a folder empties the list first, and both of its outcomes end in a
// new listing that fills it again.
const QString kTopFolder = QStringLiteral("/");

// What a browser without a client reports in place of the service's answer: there is
// nothing to ask until an account is linked.
CloudError noClientError()
{
    // The code is -1 so that it matches neither the 404 nor the 403 that the failure methods treat
    // specially.
    return { -1, QStringLiteral("No Dropbox account is linked.") };
}

} // namespace

std::unique_ptr<DropboxBrowseViewController> DropboxBrowseViewController::viewControllerWithRecordingForDropboxPath(
    DropboxBrowseView* view, RecordingRef recording, const QString& dropboxPath, Dependencies dependencies)
{
    auto controller
        = std::make_unique<DropboxBrowseViewController>(view, std::move(recording), std::move(dependencies));
    // Set after construction because setDropboxPath also writes the title and the path label to
    // the view.
    controller->setDropboxPath(dropboxPath);
    return controller;
}

DropboxBrowseViewController::DropboxBrowseViewController(
    DropboxBrowseView* view, RecordingRef recording, Dependencies dependencies)
    : m_view(view)
    , m_dependencies(std::move(dependencies))
    , m_recording(std::move(recording))
{
}

// The client goes first and with it any request in flight, so nothing calls back into
// a browser that is being destroyed.
DropboxBrowseViewController::~DropboxBrowseViewController()
{
    m_restClient.reset();
}

void DropboxBrowseViewController::stopRequests()
{
    m_restClient.reset();
    // Keeps restClient from making a new client on a later call, which resetting the pointer alone
    // would not prevent.
    m_stopped = true;
}

QString DropboxBrowseViewController::titleForPath(const QString& path)
{
    if (path == kTopFolder)
        return QStringLiteral("My Dropbox");
    // Empty parts are skipped, so "/Audio/Talks/" and "/Audio/Talks" both give "Talks". The top
    // folder has no part left to use, hence its fixed title.
    return path.section(u'/', -1, -1, QString::SectionSkipEmpty);
}

// Joins with exactly one slash between the two when the folder has at most one at its end: "/" and
// "Talks" give "/Talks", "/Audio" and "Talks" give "/Audio/Talks". An empty folder gives the bare
// name.
QString DropboxBrowseViewController::pathByAppendingComponent(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

QString DropboxBrowseViewController::imageNameForIconName(const QString& iconName)
{
    if (iconName.isEmpty())
        return QString();
    // The one icon whose image has a different name; others follow the pattern, so "folder"
    // becomes "folder48.gif".
    if (iconName == QLatin1String("page_white_sound"))
        return QStringLiteral("music48.gif");
    return iconName + QLatin1String("48.gif");
}

void DropboxBrowseViewController::setDropboxPath(const QString& dropboxPath)
{
    // The title and label are written only on a change. This does not start a listing; that is up
    // to the caller.
    if (dropboxPath == m_dropboxPath)
        return;
    m_dropboxPath = dropboxPath;
    m_view->setTitle(titleForPath(m_dropboxPath));
    m_view->setPathLabelText(m_dropboxPath);
}

// Returns the client, making it on first use, or null when there is no service, no client could be
// had or requests were stopped. A failed attempt is not remembered, so the next request tries
// again.
CloudClient* DropboxBrowseViewController::restClient()
{
    if (!m_restClient && !m_stopped) {
        if (CloudService* service = m_dependencies.cloudService ? m_dependencies.cloudService() : nullptr)
            m_restClient = service->createClient();
        // Set before the client is handed out, so the answers to the first request already have
        // somewhere to go.
        if (m_restClient)
            m_restClient->setDelegate(this);
        else
            qCWarning(lcUi) << "the folder browser has no cloud client: no account is linked";
    }
    return m_restClient.get();
}

void DropboxBrowseViewController::listFolder()
{
    if (CloudClient* client = restClient())
        client->listFolder(m_dropboxPath);
    else
        didFailToListFolder(noClientError());
}

void DropboxBrowseViewController::viewDidLoad()
{
    m_view->setButtonTitle(DropboxBrowseView::Button::AddButton, QString());
    // Adding and uploading stay disabled until the first listing succeeds and loadingDidEnd
    // enables them.
    m_view->setButtonEnabled(DropboxBrowseView::Button::AddButton, false);
    m_view->setButtonTitle(DropboxBrowseView::Button::CancelButton, QStringLiteral("Cancel"));
    m_view->setButtonTitle(DropboxBrowseView::Button::UploadButton, QStringLiteral("Upload"));
    m_view->setButtonEnabled(DropboxBrowseView::Button::UploadButton, false);
    m_view->setPathLabelText(m_dropboxPath);
    listFolder();
}

int DropboxBrowseViewController::tableViewNumberOfRowsInSection(int) const
{
    return int(m_dropboxItems.size());
}

DropboxBrowseViewController::DropboxCell DropboxBrowseViewController::tableViewCellForRowAtIndexPath(int row) const
{
    // The row comes from the view and may be out of date once the list has been cleared, so a row
    // outside it gives an empty cell.
    if (row < 0 || row >= m_dropboxItems.size())
        return {};
    const CloudItem& item = m_dropboxItems.at(row);
    DropboxCell cell;
    cell.text = item.itemPath.section(u'/', -1);
    cell.isFolder = item.isFolder;
    const QString image = imageNameForIconName(item.iconName);
    // An icon without a matching resource leaves the image name empty, so the cell shows its text
    // alone.
    if (!image.isEmpty() && m_view->hasImageResource(image))
        cell.imageName = image;
    return cell;
}

void DropboxBrowseViewController::tableViewDidSelectRowAtIndexPath(int row)
{
    if (row < 0 || row >= m_dropboxItems.size())
        return;
    const CloudItem& item = m_dropboxItems.at(row);
    // Files are listed for orientation only; tapping one does nothing.
    if (!item.isFolder)
        return;
    // Copied: pushing may reload this browser's list.
    const QString path = item.itemPath;
    showDropboxBrowserForPath(path);
    m_view->deselectRow(row, true);
}

void DropboxBrowseViewController::showDropboxBrowserForPath(const QString& path)
{
    m_view->pushDropboxBrowser(path, m_recording, true);
}

void DropboxBrowseViewController::addFolderTap()
{
    m_view->presentCreateFolderDialog(this, true);
}

void DropboxBrowseViewController::uploadButtonTap()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Stored before the upload is queued and regardless of whether there is a recording, so the
    // chosen folder is remembered either way.
    defaults.setObject(QStringLiteral("dropboxPath"), m_dropboxPath);
    defaults.synchronize();
    // The upload queue is used without a check, so it must be set whenever there is a recording.
    if (m_recording)
        m_dependencies.uploadQueue->queueRecordingWithDropboxPath(
            m_recording, m_dropboxPath, m_dependencies.uploadForm);
    else
        qCWarning(lcUi) << "the folder browser has no recording to upload";
    // Comes last, because taking the stack away may also take this controller with it.
    m_view->dismissBrowserStack(true);
}

void DropboxBrowseViewController::cancelButtonTap()
{
    m_view->dismissBrowserStack(true);
}

// Reached only from a listing that succeeded; it undoes the locks set in viewDidLoad and when a
// folder is being made.
void DropboxBrowseViewController::loadingDidEnd()
{
    m_view->setActivityViewHidden(true);
    m_view->setButtonEnabled(DropboxBrowseView::Button::AddButton, true);
    m_view->setButtonEnabled(DropboxBrowseView::Button::UploadButton, true);
    m_view->setTableUserInteractionEnabled(true);
}

void DropboxBrowseViewController::showErrorMessageWithTitle(const QString& message, const QString& title)
{
    m_view->showAlert(Alert { title, message, { QStringLiteral("OK") } });
}

void DropboxBrowseViewController::dropboxCreateFolderViewControllerFolderNameChosen(const QString& folderName)
{
    m_view->setActivityViewHidden(false);
    m_view->setButtonEnabled(DropboxBrowseView::Button::UploadButton, false);
    m_view->setButtonEnabled(DropboxBrowseView::Button::AddButton, false);
    // The rows are emptied and reloaded together, so the view does not ask for rows that are gone.
    // The listing that follows either outcome brings them back.
    m_dropboxItems.clear();
    m_view->reloadData();
    m_view->setTableUserInteractionEnabled(false);
    // Kept until the answer arrives, because didMakeFolder falls back to it when the service
    // returns no path.
    m_folderBeingMade = pathByAppendingComponent(m_dropboxPath, folderName);
    if (CloudClient* client = restClient())
        client->makeFolder(m_folderBeingMade);
    else
        didFailToMakeFolder(noClientError());
}

void DropboxBrowseViewController::didListFolder(const CloudItem& folder)
{
    loadingDidEnd();
    m_dropboxItems.clear();
    QList<CloudItem> folders;
    QList<CloudItem> files;
    // Removed entries are left out, and the rest are split in two while keeping the service's
    // order within each group. Children b.wav, Talks, a.wav, with Talks a folder, come out as
    // Talks, b.wav, a.wav.
    for (const CloudItem& child : folder.children) {
        if (child.isRemoved)
            continue;
        (child.isFolder ? folders : files) << child;
    }
    m_dropboxItems = folders + files;
    m_view->reloadData();
}

void DropboxBrowseViewController::didFailToListFolder(const CloudError& error)
{
    qCInfo(lcUi) << "listing" << m_dropboxPath << "failed:" << error.code << error.description;
    // A folder that has gone sends the user back to the first browser of the stack,
    // which lists its own folder. The first browser itself has nowhere to go back to,
    // so it says what happened like any other failure.
    if (error.code == 404 && !m_view->isRootBrowser()) {
        m_view->popToRootBrowser(true);
        return;
    }
    m_view->setActivityViewHidden(true);
    showErrorMessageWithTitle(error.description, QStringLiteral("Network Error"));
}

void DropboxBrowseViewController::didMakeFolder(const CloudItem& folder)
{
    // The service names the folder as it stored it; without a name it is the one asked for.
    showDropboxBrowserForPath(folder.itemPath.isEmpty() ? m_folderBeingMade : folder.itemPath);
    listFolder();
}

void DropboxBrowseViewController::didFailToMakeFolder(const CloudError& error)
{
    const QString message
        = error.code == 403 ? QStringLiteral("A folder with this name already exists.") : error.description;
    showErrorMessageWithTitle(message, QStringLiteral("Folder Create Error"));
    // The rows were cleared when the request began, so the old contents have to be fetched again
    // even though nothing was made.
    listFolder();
}
