// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/Upload.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSizeF>
#include <QString>

class UploadQueue;
class UploadQueueTableViewCell;
class UploadQueueView;

// The upload queue screen: one row per queued upload, in the queue's order. It follows
// the queue, closes itself once the queue is empty and lets the user remove
// uploads that are still waiting, by swiping their row. Main thread.
//
// The front end calls viewDidLoad once the screen is shown, viewDidAppear each time it
// comes into view, and setEditing while a row shows its Delete button.
class UploadQueueTableViewController : public QObject {
    Q_OBJECT
public:
    enum class EditingStyle { None, Delete };

    static const QString kTitleImage;
    static constexpr QSizeF kTitleImageSize { 146, 40 };
    static const QString kHideTitle;

    // The queue the screen shows: borrowed, it must outlive the controller.
    struct Dependencies {
        UploadQueue* queue = nullptr;
    };

    // `view` is borrowed and must outlive the controller.
    UploadQueueTableViewController(UploadQueueView* view, Dependencies dependencies, QObject* parent = nullptr);
    ~UploadQueueTableViewController() override;

    void viewDidLoad();
    void viewDidAppear();
    void viewDidUnload();
    static bool shouldAutorotateToInterfaceOrientation(Qt::ScreenOrientation orientation);

    // The list.
    static int numberOfSectionsInTableView() { return 1; }
    int tableViewNumberOfRowsInSection(int section);
    static const QString& cellIdentifier();
    void tableViewCellForRowAtIndexPath(int row, UploadQueueTableViewCell& cell);
    bool tableViewCanEditRowAtIndexPath(int row) const;
    void tableViewCommitEditingStyleForRowAtIndexPath(EditingStyle style, int row);
    void setEditing(bool editing);
    bool isEditing() const { return m_editing; }

    // The "Hide" button.
    void doneTap();

    // The queue was replaced.
    void observeQueue(const QList<UploadRef>& queue);

    bool isObservingQueue() const { return bool(m_queueConnection); }

private:
    void dismissScreen();

    UploadQueueView* m_view = nullptr;
    UploadQueue* m_queue = nullptr;
    // The uploads the rows show, as the last reload read them. A row is removed by the
    // upload it shows, not by a position that the queue may have moved meanwhile.
    QList<UploadRef> m_shown;
    bool m_editing = false;
    bool m_reloadPending = false;
    bool m_dismissed = false;
    QMetaObject::Connection m_queueConnection;
};
