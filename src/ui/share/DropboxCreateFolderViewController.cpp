// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/DropboxCreateFolderViewController.h"

#include "ui/share/DropboxCreateFolderView.h"

// Guards the step from typed text to a chosen folder name. Every edit refreshes the enabled state
// that a Create tap checks, while Return looks at the field itself. Both then meet in
// callDelegateAndDismiss, which reports the name before the dialog goes away.
DropboxCreateFolderViewController::DropboxCreateFolderViewController(
    DropboxCreateFolderView* view, DropboxCreateFolderViewControllerDelegate* delegate)
    : m_view(view)
    , m_delegate(delegate)
{
}

void DropboxCreateFolderViewController::viewDidLoad()
{
    m_view->setButtonTitle(DropboxCreateFolderView::Button::CancelButton, QStringLiteral("Cancel"));
    m_view->setButtonTitle(DropboxCreateFolderView::Button::CreateButton, QStringLiteral("Create"));
    m_createButtonEnabled = false;
    m_view->setCreateButtonEnabled(false);
    m_view->setTitle(QStringLiteral("Create a Folder"));
    m_view->focusNameField();
}

void DropboxCreateFolderViewController::createButtonTap()
{
    // The button is disabled while the field is empty; a tap that still gets here
    // (the screen not yet told) is not a name.
    if (!m_createButtonEnabled)
        return;
    callDelegateAndDismiss();
}

void DropboxCreateFolderViewController::cancelButtonTap()
{
    m_view->dismiss(true);
}

void DropboxCreateFolderViewController::editingChanged()
{
    // Text is not trimmed, so a single space already enables Create.
    const bool enabled = !m_view->folderNameText().isEmpty();
    m_createButtonEnabled = enabled;
    m_view->setCreateButtonEnabled(enabled);
}

bool DropboxCreateFolderViewController::textFieldShouldReturn()
{
    // Reads the field rather than m_createButtonEnabled, so the answer does not depend on the last
    // edit having been reported.
    if (m_view->folderNameText().isEmpty())
        return false;
    callDelegateAndDismiss();
    return true;
}

void DropboxCreateFolderViewController::callDelegateAndDismiss()
{
    // The name is copied out first, while the dialog and its field are still there.
    const QString name = m_view->folderNameText();
    if (m_delegate)
        m_delegate->dropboxCreateFolderViewControllerFolderNameChosen(name);
    m_view->dismiss(true);
}
