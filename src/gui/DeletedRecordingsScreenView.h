// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/RowItems.h"
#include "ui/deleted/DeletedRecordingsView.h"
#include "ui/deleted/DeletedRecordingsViewController.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ScreenHost;

// The deleted recordings screen in the window: the navigation bar with the logo and
// Back, the deleted recordings (as a list model) and the black toolbar with Undelete
// and Clear All. It shows what its controller sets and hands the user's input back; it
// owns the controller. Pushed on the main navigation stack by the recordings list.
//
// Rows are RecordingRowItems made by the QML delegate; the delegate reports each one
// with configureRow() whenever its row changes and with forgetRow() when it goes, so
// that the controller can reach the row of the selected recording.
class DeletedRecordingsScreenView : public QAbstractListModel, public DeletedRecordingsView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("pushed by the recordings list")
    Q_PROPERTY(bool undeleteEnabled READ undeleteEnabled NOTIFY undeleteEnabledChanged)
    // -1 while removed rows slide out to the left, 1 to the right.
    Q_PROPERTY(int removalDirection READ removalDirection NOTIFY removalDirectionChanged)
    Q_PROPERTY(QString cellIdentifier READ cellIdentifier CONSTANT)
    Q_PROPERTY(QString titleImage READ titleImage CONSTANT)
    Q_PROPERTY(QSizeF titleImageSize READ titleImageSize CONSTANT)
public:
    enum Role { TextRole = Qt::UserRole + 1 };

    // Pushes a new deleted recordings screen on the main navigation stack, animated; the
    // host owns it.
    static DeletedRecordingsScreenView* push(
        ScreenHost* host, DeletedRecordingsViewController::Dependencies dependencies);

    // `host` is borrowed.
    DeletedRecordingsScreenView(
        ScreenHost* host, DeletedRecordingsViewController::Dependencies dependencies, QObject* parent = nullptr);
    ~DeletedRecordingsScreenView() override;

    DeletedRecordingsViewController* controller() const { return m_controller.get(); }

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool undeleteEnabled() const { return m_undeleteEnabled; }
    int removalDirection() const { return m_removalDirection; }
    QString cellIdentifier() const { return DeletedRecordingsViewController::kCellIdentifier; }
    QString titleImage() const;
    QSizeF titleImageSize() const;

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewDidAppear();

    // Rows, from the delegates.
    Q_INVOKABLE void configureRow(QQuickItem* item, int row);
    Q_INVOKABLE void forgetRow(QQuickItem* item);
    // A row shows its delete confirmation button after a swipe, or no longer does.
    Q_INVOKABLE void setShowingDeleteConfirmation(QQuickItem* item, bool showing);
    Q_INVOKABLE bool canEditRow(int row) const;
    Q_INVOKABLE QString deleteConfirmationButtonTitle(int row) const;

    // The user's input.
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE void commitDelete(int row);
    Q_INVOKABLE void undeleteClicked();
    Q_INVOKABLE void deleteForeverClicked();
    Q_INVOKABLE void clearAllClicked();
    Q_INVOKABLE void backClicked();

    // DeletedRecordingsView
    void reloadData() override;
    RecordingListTableViewCell* cellForRow(int row) override;
    void deleteRow(int row, RowAnimation animation) override;
    void setUndeleteButtonEnabled(bool enabled) override;
    void showActionSheet(const ActionSheet& sheet) override;
    void popViewController(bool animated) override;

signals:
    void undeleteEnabledChanged();
    void removalDirectionChanged();
    // The rows were shown again: a row's delete confirmation is taken away, so that it
    // never lands on another recording.
    void rowsReloaded();

private:
    void configure(QQuickItem* item, int row);
    void endConfirmation();
    QStringList currentRows() const;

    QPointer<ScreenHost> m_host;
    // The rows as the table shows them; they change only as the table is told of
    // changes, while the store may already be ahead.
    QStringList m_shownRows;
    // The row items on screen, with the row each shows.
    RowItems m_rows;
    bool m_loaded = false;
    bool m_undeleteEnabled = false;
    int m_removalDirection = 1;
    std::unique_ptr<DeletedRecordingsViewController> m_controller;
};
