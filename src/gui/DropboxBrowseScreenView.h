// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/share/DropboxBrowseView.h"
#include "ui/share/DropboxBrowseViewController.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ScreenHost;

// One cloud folder in the window: the rows of its list (as a list model), the bars, the
// path label and the loading overlay, as its controller sets them; taps go back to the
// controller. It lives on a modal navigation stack of such screens, one per folder
// level, and owns its controller (and with it the controller's cloud client).
class DropboxBrowseScreenView : public QAbstractListModel, public DropboxBrowseView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the share chooser")
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString pathText READ pathText NOTIFY pathTextChanged)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY controlsChanged)
    Q_PROPERTY(bool uploadEnabled READ uploadEnabled NOTIFY controlsChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle NOTIFY controlsChanged)
    Q_PROPERTY(QString uploadTitle READ uploadTitle NOTIFY controlsChanged)
    Q_PROPERTY(bool loadingVisible READ loadingVisible NOTIFY loadingVisibleChanged)
    Q_PROPERTY(bool listInteractive READ listInteractive NOTIFY listInteractiveChanged)
    Q_PROPERTY(bool backVisible READ backVisible NOTIFY backVisibleChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
public:
    enum Role { TextRole = Qt::UserRole + 1, ImageSourceRole, IsFolderRole };

    // `host` is borrowed; the browsers pushed from this one get `dependencies` too.
    DropboxBrowseScreenView(ScreenHost* host, RecordingRef recording, const QString& dropboxPath,
        DropboxBrowseViewController::Dependencies dependencies, QObject* parent = nullptr);
    ~DropboxBrowseScreenView() override;

    DropboxBrowseViewController* controller() const { return m_controller.get(); }

    // Where an image the controller names is found: the artwork is drawn as PNG, so
    // "<name>.gif" is looked up as "<name>.png" under qrc:/murmo/images/. Empty when the
    // application has no such image.
    static QString imageUrlForResource(const QString& name);

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString title() const { return m_title; }
    QString pathText() const { return m_pathText; }
    bool addEnabled() const { return m_enabled[int(Button::AddButton)]; }
    bool uploadEnabled() const { return m_enabled[int(Button::UploadButton)]; }
    QString cancelTitle() const { return m_titles[int(Button::CancelButton)]; }
    QString uploadTitle() const { return m_titles[int(Button::UploadButton)]; }
    bool loadingVisible() const { return m_loadingVisible; }
    bool listInteractive() const { return m_listInteractive; }
    bool backVisible() const { return m_backVisible; }
    int selectedRow() const { return m_selectedRow; }

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewDidDisappear();

    // The user's input.
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE void addClicked();
    Q_INVOKABLE void uploadClicked();
    Q_INVOKABLE void cancelClicked();
    Q_INVOKABLE void backClicked();

    // DropboxBrowseView
    void setTitle(const QString& title) override;
    void setPathLabelText(const QString& text) override;
    void setButtonTitle(Button button, const QString& title) override;
    void setButtonEnabled(Button button, bool enabled) override;
    void setActivityViewHidden(bool hidden) override;
    void setTableUserInteractionEnabled(bool enabled) override;
    void reloadData() override;
    void deselectRow(int row, bool animated) override;
    bool hasImageResource(const QString& name) const override;
    void showAlert(const Alert& alert) override;
    void pushDropboxBrowser(const QString& path, const RecordingRef& recording, bool animated) override;
    void popToRootBrowser(bool animated) override;
    bool isRootBrowser() const override;
    void presentCreateFolderDialog(DropboxCreateFolderViewControllerDelegate* delegate, bool animated) override;
    void dismissBrowserStack(bool animated) override;

signals:
    void titleChanged();
    void pathTextChanged();
    void controlsChanged();
    void loadingVisibleChanged();
    void listInteractiveChanged();
    void backVisibleChanged();
    void selectedRowChanged();

private:
    static constexpr int kButtons = int(Button::UploadButton) + 1;
    void setSelectedRow(int row);

    QPointer<ScreenHost> m_host;
    DropboxBrowseViewController::Dependencies m_dependencies;
    QString m_title;
    QString m_pathText;
    QString m_titles[kButtons];
    bool m_enabled[kButtons] = {};
    // Until the first listing arrives the overlay covers the list and the list takes no
    // touches.
    bool m_loadingVisible = true;
    bool m_listInteractive = false;
    bool m_backVisible = false;
    bool m_loaded = false;
    int m_selectedRow = -1;
    QList<DropboxBrowseViewController::DropboxCell> m_rows;
    std::unique_ptr<DropboxBrowseViewController> m_controller;
};
