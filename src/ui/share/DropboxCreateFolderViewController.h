// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class DropboxCreateFolderView;

// Receives the name the user chose for a new cloud folder.
class DropboxCreateFolderViewControllerDelegate {
public:
    virtual ~DropboxCreateFolderViewControllerDelegate() = default;
    virtual void dropboxCreateFolderViewControllerFolderNameChosen(const QString& folderName) = 0;
};

// The small dialog that asks for a new folder's name: "Cancel" and "Create" in its bar,
// one name field. "Create" is enabled while the field holds anything; "Create" and Return
// hand the name over untrimmed and close the dialog; "Cancel" only closes it.
//
// Return with an empty field does nothing: an empty name would join the current folder's
// path with nothing and ask the service to create the folder that is already on screen.
class DropboxCreateFolderViewController {
public:
    // `view` and `delegate` are borrowed; the delegate may be null.
    DropboxCreateFolderViewController(
        DropboxCreateFolderView* view, DropboxCreateFolderViewControllerDelegate* delegate);

    DropboxCreateFolderViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(DropboxCreateFolderViewControllerDelegate* delegate) { m_delegate = delegate; }

    // The screen is loaded: bar buttons, title, "Create" disabled, focus in the field.
    void viewDidLoad();

    void createButtonTap();
    void cancelButtonTap();
    // Every change of the field's text.
    void editingChanged();
    // The keyboard's Return; true when it was taken as the name.
    bool textFieldShouldReturn();
    void callDelegateAndDismiss();

private:
    DropboxCreateFolderView* m_view = nullptr;
    DropboxCreateFolderViewControllerDelegate* m_delegate = nullptr;
    bool m_createButtonEnabled = false;
};
