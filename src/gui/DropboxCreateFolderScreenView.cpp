// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/DropboxCreateFolderScreenView.h"

#include "gui/ScreenHost.h"

// Holds the state of the create-folder dialog between QML and its controller. The object puts
// itself between the controller and the real delegate, so that a chosen name is forwarded only
// while the delegate's owner lives; without a delegate the controller gets null. dismiss() blocks
// further buttons, Return and forwarding, so the controller must hand the name over before it
// dismisses the dialog.
DropboxCreateFolderScreenView::DropboxCreateFolderScreenView(
    ScreenHost* host, DropboxCreateFolderViewControllerDelegate* delegate, QObject* delegateOwner, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_delegate(delegate)
    , m_delegateOwner(delegateOwner)
{
    DropboxCreateFolderViewControllerDelegate* forwarder = this;
    m_controller = std::make_unique<DropboxCreateFolderViewController>(this, delegate ? forwarder : nullptr);
}

DropboxCreateFolderScreenView::~DropboxCreateFolderScreenView() = default;

void DropboxCreateFolderScreenView::viewWillAppear()
{
    if (m_loaded)
        return;
    m_loaded = true;
    m_controller->viewDidLoad();
}

void DropboxCreateFolderScreenView::textEdited(const QString& text)
{
    if (m_text == text)
        return;
    // Stored before the controller is told, because folderNameText() returns this member.
    m_text = text;
    emit textChanged();
    m_controller->editingChanged();
}

bool DropboxCreateFolderScreenView::returnPressed()
{
    // After dismissal the answer is false without asking the controller.
    if (m_dismissed)
        return false;
    return m_controller->textFieldShouldReturn();
}

void DropboxCreateFolderScreenView::createClicked()
{
    if (m_createEnabled && !m_dismissed)
        m_controller->createButtonTap();
}

void DropboxCreateFolderScreenView::cancelClicked()
{
    if (!m_dismissed)
        m_controller->cancelButtonTap();
}

void DropboxCreateFolderScreenView::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit changed();
}

void DropboxCreateFolderScreenView::setButtonTitle(Button button, const QString& title)
{
    // Any button other than CancelButton sets the create title.
    QString& slot = button == Button::CancelButton ? m_cancelTitle : m_createTitle;
    if (slot == title)
        return;
    slot = title;
    emit changed();
}

void DropboxCreateFolderScreenView::setCreateButtonEnabled(bool enabled)
{
    if (m_createEnabled == enabled)
        return;
    m_createEnabled = enabled;
    emit changed();
}

void DropboxCreateFolderScreenView::focusNameField()
{
    // Nothing sets the flag back, so the signal fires at most once per dialog.
    if (m_fieldFocused)
        return;
    m_fieldFocused = true;
    emit fieldFocusedChanged();
}

void DropboxCreateFolderScreenView::dismiss(bool animated)
{
    // A second tap while the dialog slides out must not hand the name over twice.
    m_dismissed = true;
    if (m_host)
        m_host->dismissModalViewController(this, animated);
}

void DropboxCreateFolderScreenView::dropboxCreateFolderViewControllerFolderNameChosen(const QString& folderName)
{
    // The raw m_delegate cannot show that its target is gone; the QPointer to the owner turns null
    // when the owner is destroyed.
    if (m_delegate && m_delegateOwner && !m_dismissed)
        m_delegate->dropboxCreateFolderViewControllerFolderNameChosen(folderName);
}
