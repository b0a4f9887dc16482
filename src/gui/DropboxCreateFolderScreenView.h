// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/share/DropboxCreateFolderView.h"
#include "ui/share/DropboxCreateFolderViewController.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ScreenHost;

// The create-folder dialog in the window: its bar with "Cancel" and "Create" and the
// framed name field. It owns its controller and is presented modally, in a navigation
// stack of its own, over a folder browser.
class DropboxCreateFolderScreenView : public QObject,
                                      public DropboxCreateFolderView,
                                      private DropboxCreateFolderViewControllerDelegate {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by the folder browser")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString cancelTitle READ cancelTitle NOTIFY changed)
    Q_PROPERTY(QString createTitle READ createTitle NOTIFY changed)
    Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY changed)
    Q_PROPERTY(bool fieldFocused READ fieldFocused NOTIFY fieldFocusedChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
public:
    // The name goes to `delegate` as long as `delegateOwner` (the object that holds the
    // delegate, the browser's screen) is still there. `host` is borrowed.
    DropboxCreateFolderScreenView(ScreenHost* host, DropboxCreateFolderViewControllerDelegate* delegate,
        QObject* delegateOwner, QObject* parent = nullptr);
    ~DropboxCreateFolderScreenView() override;

    DropboxCreateFolderViewController* controller() const { return m_controller.get(); }

    QString title() const { return m_title; }
    QString cancelTitle() const { return m_cancelTitle; }
    QString createTitle() const { return m_createTitle; }
    bool createEnabled() const { return m_createEnabled; }
    bool fieldFocused() const { return m_fieldFocused; }
    QString text() const { return m_text; }

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();

    // The user's input.
    Q_INVOKABLE void textEdited(const QString& text);
    Q_INVOKABLE bool returnPressed();
    Q_INVOKABLE void createClicked();
    Q_INVOKABLE void cancelClicked();

    // DropboxCreateFolderView
    void setTitle(const QString& title) override;
    void setButtonTitle(Button button, const QString& title) override;
    void setCreateButtonEnabled(bool enabled) override;
    void focusNameField() override;
    QString folderNameText() const override { return m_text; }
    void dismiss(bool animated) override;

signals:
    void changed();
    void fieldFocusedChanged();
    void textChanged();

private:
    // DropboxCreateFolderViewControllerDelegate: forwards while the owner lives.
    void dropboxCreateFolderViewControllerFolderNameChosen(const QString& folderName) override;

    QPointer<ScreenHost> m_host;
    DropboxCreateFolderViewControllerDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateOwner;
    QString m_title;
    QString m_cancelTitle;
    QString m_createTitle;
    bool m_createEnabled = false;
    bool m_fieldFocused = false;
    bool m_loaded = false;
    bool m_dismissed = false;
    QString m_text;
    std::unique_ptr<DropboxCreateFolderViewController> m_controller;
};
