// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "share/CloudClient.h"
#include "share/CloudItem.h"
#include "share/Upload.h"
#include "ui/share/DropboxCreateFolderViewController.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class CloudService;
class DropboxBrowseView;
class UploadQueue;

// One folder of the user's cloud storage, in a navigation stack of such screens (one per
// folder level): walk into subfolders, create a folder, or queue the recording being
// shared for upload into the folder on screen.
//
// Each browser owns its CloudClient, so a browser that leaves while a request runs takes
// the request with it and is never called back.
class DropboxBrowseViewController : public CloudClientDelegate, public DropboxCreateFolderViewControllerDelegate {
public:
    // What a row of the list shows ("DropboxCell").
    struct DropboxCell {
        QString text; // the last component of the entry's path
        QString imageName; // the icon resource, 36 by 36 points at the left; empty: none
        bool isFolder = false; // folders: black text, selectable; files: gray, inert
    };

    // What a browser works with besides its view. The cloud service is asked for when the
    // browser first needs a client and may be missing; the upload queue is borrowed and
    // must outlive the browser.
    struct Dependencies {
        std::function<CloudService*()> cloudService;
        UploadQueue* uploadQueue = nullptr;
        // What the upload sends: the recording as it is or its small copy.
        Upload::Form uploadForm = Upload::Form::Original;
    };

    // A browser for `dropboxPath` that will upload `recording`; `view` is borrowed.
    static std::unique_ptr<DropboxBrowseViewController> viewControllerWithRecordingForDropboxPath(
        DropboxBrowseView* view, RecordingRef recording, const QString& dropboxPath, Dependencies dependencies);

    DropboxBrowseViewController(DropboxBrowseView* view, RecordingRef recording, Dependencies dependencies);
    ~DropboxBrowseViewController() override;

    const QString& dropboxPath() const { return m_dropboxPath; }
    void setDropboxPath(const QString& dropboxPath);
    const RecordingRef& recording() const { return m_recording; }
    const QList<CloudItem>& dropboxItems() const { return m_dropboxItems; }

    // The screen comes into view for the first time: set the bars up and list the folder.
    void viewDidLoad();

    // The list.
    int tableViewNumberOfRowsInSection(int section = 0) const;
    DropboxCell tableViewCellForRowAtIndexPath(int row) const;
    void tableViewDidSelectRowAtIndexPath(int row);

    void showDropboxBrowserForPath(const QString& path);
    void addFolderTap();
    void uploadButtonTap();
    void cancelButtonTap();
    void loadingDidEnd();
    void showErrorMessageWithTitle(const QString& message, const QString& title);

    // DropboxCreateFolderViewControllerDelegate
    void dropboxCreateFolderViewControllerFolderNameChosen(const QString& folderName) override;

    // The screen has left its stack: requests still out are dropped, so that no answer
    // shows an alert for a folder the user has left.
    void stopRequests();

    // CloudClientDelegate
    void didListFolder(const CloudItem& folder) override;
    void didFailToListFolder(const CloudError& error) override;
    void didMakeFolder(const CloudItem& folder) override;
    void didFailToMakeFolder(const CloudError& error) override;

    // The title a browser of `path` carries: "My Dropbox" for the top folder.
    static QString titleForPath(const QString& path);
    // `folder` joined with `name` as one more component ("/" + name at the top).
    static QString pathByAppendingComponent(const QString& folder, const QString& name);
    // The image resource for a service icon name (empty for none); whether the
    // application has it is the screen's to say.
    static QString imageNameForIconName(const QString& iconName);

private:
    // Created on first use; null while the cloud service has no client to give.
    CloudClient* restClient();
    void listFolder();

    DropboxBrowseView* m_view = nullptr;
    Dependencies m_dependencies;
    std::unique_ptr<CloudClient> m_restClient;
    bool m_stopped = false; // the screen has left: no new client either
    QList<CloudItem> m_dropboxItems;
    QString m_dropboxPath;
    RecordingRef m_recording;
    QString m_folderBeingMade;
};
