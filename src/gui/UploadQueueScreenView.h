// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/upload/UploadQueueTableViewController.h"
#include "ui/upload/UploadQueueView.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

class ScreenHost;
class UploadQueueTableViewCell;

// The upload queue screen in the window: a navigation bar with the cloud logo and
// "Hide", and one row per queued upload as a list model. Each row is an
// UploadQueueTableViewCell whose drawing becomes the row's roles. It shows what its
// controller sets and hands the user's input back; it owns the controller. Presented
// modally, as the root of a navigation stack of its own.
class UploadQueueScreenView : public QAbstractListModel, public UploadQueueView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by the screen host")
    Q_PROPERTY(QString titleImage READ titleImage NOTIFY navigationBarChanged)
    Q_PROPERTY(QSizeF titleImageSize READ titleImageSize NOTIFY navigationBarChanged)
    Q_PROPERTY(QString rightButtonTitle READ rightButtonTitle NOTIFY navigationBarChanged)
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        WaitingTextRole,
        WaitingVisibleRole,
        ProgressRole,
        ProgressVisibleRole,
        TimeRemainingRole,
    };

    // Presents a new queue screen on `host`, animated; the host owns it.
    static UploadQueueScreenView* present(ScreenHost* host, UploadQueueTableViewController::Dependencies dependencies);

    // `host` is borrowed.
    UploadQueueScreenView(
        ScreenHost* host, UploadQueueTableViewController::Dependencies dependencies, QObject* parent = nullptr);
    ~UploadQueueScreenView() override;

    UploadQueueTableViewController* controller() const { return m_controller.get(); }
    // The row object behind list row `row` (null when out of range).
    UploadQueueTableViewCell* cellForRow(int row) const;

    QString titleImage() const { return m_titleImage; }
    QSizeF titleImageSize() const { return m_titleImageSize; }
    QString rightButtonTitle() const { return m_rightButtonTitle; }

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void viewDidAppear();

    // The user's input.
    Q_INVOKABLE bool canDeleteRow(int row) const;
    // A row shows its Delete button (swiped) or no longer does.
    Q_INVOKABLE void setSwiping(bool swiping);
    Q_INVOKABLE void commitDelete(int row);
    Q_INVOKABLE void doneTap();

    // UploadQueueView
    void setTitleImage(const QString& imageName, const QSizeF& size) override;
    void setRightButtonTitle(const QString& title) override;
    void reloadData() override;
    void deleteRowWithFade(int row) override;
    void dismiss(bool animated) override;

signals:
    void navigationBarChanged();

private:
    class Row;
    void rowChanged(const Row* row, Role role);

    QPointer<ScreenHost> m_host;
    QString m_titleImage;
    QSizeF m_titleImageSize;
    QString m_rightButtonTitle;
    bool m_loaded = false;
    bool m_resetting = false;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::unique_ptr<UploadQueueTableViewController> m_controller;
};
