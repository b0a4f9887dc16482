// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/upload/UploadQueueTableViewController.h"

#include "platform/AnalyticsLog.h"
#include "share/UploadQueue.h"
#include "ui/Logging.h"
#include "ui/upload/UploadQueueTableViewCell.h"
#include "ui/upload/UploadQueueView.h"

// Keeps a list screen in step with the upload queue. Each reload asks for the row count first, and
// that call takes the copy of the queue which the row, edit and delete calls then index, so a
// queue change between two reloads cannot shift a row under them. Later changes arrive through
// observeQueue, which reloads the list, holds the reload back while a row is being edited, or
// closes the screen once the queue is empty. A deletion finds its upload again in the live queue
// before it removes anything.
const QString UploadQueueTableViewController::kTitleImage = QStringLiteral("db_logo.png");
const QString UploadQueueTableViewController::kHideTitle = QStringLiteral("Hide");

UploadQueueTableViewController::UploadQueueTableViewController(
    UploadQueueView* view, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_queue(dependencies.queue)
{
}

UploadQueueTableViewController::~UploadQueueTableViewController()
{
    viewDidUnload();
}

void UploadQueueTableViewController::viewDidLoad()
{
    m_view->setTitleImage(kTitleImage, kTitleImageSize);
    m_view->setRightButtonTitle(kHideTitle);
    // A repeated viewDidLoad must not connect twice, or each change would be handled twice. The
    // direct connection runs observeQueue before the emit returns, so a change emitted from within
    // a deletion's dequeue still finds m_editing set.
    if (!m_queueConnection)
        m_queueConnection = connect(m_queue, &UploadQueue::queueChanged, this,
            &UploadQueueTableViewController::observeQueue, Qt::DirectConnection);
    AnalyticsLog::sharedReporter().logEvent(QStringLiteral("SHOW_UPLOADS"));
}

void UploadQueueTableViewController::viewDidAppear()
{
    // The queue may have emptied before observeQueue was connected, and then no signal would close
    // the screen.
    if (m_queue->queue().isEmpty())
        dismissScreen();
}

void UploadQueueTableViewController::viewDidUnload()
{
    disconnect(m_queueConnection);
    m_queueConnection = {};
}

bool UploadQueueTableViewController::shouldAutorotateToInterfaceOrientation(Qt::ScreenOrientation orientation)
{
    return orientation == Qt::PortraitOrientation || orientation == Qt::InvertedPortraitOrientation;
}

int UploadQueueTableViewController::tableViewNumberOfRowsInSection(int)
{
    m_shown = m_queue->queue();
    return int(m_shown.size());
}

const QString& UploadQueueTableViewController::cellIdentifier()
{
    return UploadQueueTableViewCell::kReuseIdentifier;
}

void UploadQueueTableViewController::tableViewCellForRowAtIndexPath(int row, UploadQueueTableViewCell& cell)
{
    if (row < 0 || row >= m_shown.size())
        return;
    cell.setUpload(m_shown.at(row));
}

bool UploadQueueTableViewController::tableViewCanEditRowAtIndexPath(int row) const
{
    // The upload in flight cannot be taken back.
    return row >= 0 && row < m_shown.size() && !m_shown.at(row)->uploading();
}

void UploadQueueTableViewController::tableViewCommitEditingStyleForRowAtIndexPath(EditingStyle style, int row)
{
    if (style != EditingStyle::Delete || row < 0 || row >= m_shown.size())
        return;
    const UploadRef doomed = m_shown.at(row);
    const QList<UploadRef> current = m_queue->queue();
    // Row and queue index can differ: with A, B and C shown and A gone since, row 1 is B, which
    // the queue now holds at 0.
    const int index = int(current.indexOf(doomed));
    if (index < 0 || doomed->uploading()) {
        // While the row offered its Delete the upload finished, was dropped or started
        // sending: nothing is removed, and the rows show the queue as it now is.
        qCInfo(lcUi) << "upload at row" << row << "can no longer be removed";
        m_reloadPending = false;
        m_view->reloadData();
        return;
    }
    // Compared before the dequeue alters the queue. Only rows that matched it then still match
    // after losing one row; otherwise the whole list is read again.
    const bool rowsAreCurrent = current == m_shown;

    // The deletion removes its row itself, so the change it makes reloads nothing.
    const bool wasEditing = m_editing;
    m_editing = true;
    m_queue->dequeueRecordingAtIndex(index);
    m_editing = wasEditing;
    // Removing the last upload can dismiss the screen through observeQueue, and its rows are then
    // left alone.
    if (m_dismissed)
        return;
    // Whatever reload the dequeue left pending is covered by the update below.
    m_reloadPending = false;
    if (rowsAreCurrent) {
        m_shown.removeAt(row);
        m_view->deleteRowWithFade(row);
    } else {
        m_view->reloadData();
    }
}

void UploadQueueTableViewController::setEditing(bool editing)
{
    if (m_editing == editing)
        return;
    m_editing = editing;
    // Changes that came while a row offered its Delete are shown now.
    if (!m_editing && m_reloadPending && !m_dismissed) {
        m_reloadPending = false;
        m_view->reloadData();
    }
}

void UploadQueueTableViewController::doneTap()
{
    dismissScreen();
}

void UploadQueueTableViewController::observeQueue(const QList<UploadRef>& queue)
{
    if (queue.isEmpty()) {
        dismissScreen();
    } else if (!m_editing) {
        m_view->reloadData();
    } else {
        m_reloadPending = true;
    }
}

void UploadQueueTableViewController::dismissScreen()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    m_view->dismiss(true);
}
