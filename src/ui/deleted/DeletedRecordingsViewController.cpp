// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/deleted/DeletedRecordingsViewController.h"

#include "library/RecordingController.h"
#include "ui/common/ActionSheet.h"
#include "ui/deleted/DeletedRecordingsView.h"
#include "ui/recordings/RecordingListTableViewCell.h"

#include <QPointer>

const QString DeletedRecordingsViewController::kCellIdentifier = QStringLiteral("DeletedRecordingsTableViewCell");
const QString DeletedRecordingsViewController::kDeleteConfirmationButtonTitle = QStringLiteral("Delete Forever!");
const QString DeletedRecordingsViewController::kDeleteForeverButtonTitle = QStringLiteral("Delete Forever");
const QString DeletedRecordingsViewController::kObservationContext = QStringLiteral("kDeletedRecordingsViewController");
const QString DeletedRecordingsViewController::kDeletedRecordingsKeyPath = QStringLiteral("deletedRecordings");
const QString DeletedRecordingsViewController::kTitleImage = QStringLiteral("Murmo_logo_sm.png");

DeletedRecordingsViewController::DeletedRecordingsViewController(
    DeletedRecordingsView* view, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_store(dependencies.store)
    , m_shownRecordings(m_store->deletedRecordings())
{
    connect(m_store, &RecordingController::deletedRecordingsChanged, this,
        [this] { observeValueForKeyPath(kDeletedRecordingsKeyPath, kObservationContext); });
}

DeletedRecordingsViewController::~DeletedRecordingsViewController()
{
    disconnect(m_store, nullptr, this, nullptr);
}

int DeletedRecordingsViewController::shownCount() const
{
    return int(m_shownRecordings.size());
}

int DeletedRecordingsViewController::storeIndexOfRow(int row) const
{
    if (row < 0 || row >= shownCount())
        return -1;
    return int(m_store->deletedRecordings().indexOf(m_shownRecordings.at(row)));
}

void DeletedRecordingsViewController::setUndeleteButtonEnabled(bool enabled)
{
    m_undeleteButtonEnabled = enabled;
    m_view->setUndeleteButtonEnabled(enabled);
}

void DeletedRecordingsViewController::clearSelection()
{
    m_currentlySelectedIndex = -1;
    m_selectedRecording.reset();
    setUndeleteButtonEnabled(false);
}

void DeletedRecordingsViewController::followSelectedRecording()
{
    if (m_currentlySelectedIndex < 0)
        return;
    const int position = m_selectedRecording ? int(m_shownRecordings.indexOf(m_selectedRecording)) : -1;
    if (position < 0)
        clearSelection();
    else
        m_currentlySelectedIndex = position;
}

void DeletedRecordingsViewController::reloadTable()
{
    m_shownRecordings = m_store->deletedRecordings();
    followSelectedRecording();
    m_view->reloadData();
}

void DeletedRecordingsViewController::reloadIfBehind()
{
    if (m_shownRecordings != m_store->deletedRecordings())
        reloadTable();
}

void DeletedRecordingsViewController::popIfEmpty()
{
    if (m_store->deletedRecordings().isEmpty())
        m_view->popViewController(true);
}

// Appearance ---------------------------------------------------------------------------

void DeletedRecordingsViewController::viewDidLoad()
{
    setUndeleteButtonEnabled(m_currentlySelectedIndex >= 0);
}

void DeletedRecordingsViewController::viewWillAppear()
{
    // The companion may have restored or deleted recordings while the sync screen
    // covered this one, and the store does not announce those edits: the selection
    // stays with its record, and the rows show the area as it is now.
    reloadTable();
}

void DeletedRecordingsViewController::viewDidAppear()
{
    popIfEmpty();
}

// The table --------------------------------------------------------------------------

int DeletedRecordingsViewController::tableViewNumberOfRowsInSection(int section) const
{
    Q_UNUSED(section);
    return shownCount();
}

void DeletedRecordingsViewController::tableViewCellForRowAtIndexPath(int row, RecordingListTableViewCell& cell) const
{
    if (row < 0 || row >= shownCount())
        return;
    cell.setRecordingFileInfo(m_shownRecordings.at(row));
    cell.setIndex(row);
    cell.setAccessoryType(RecordingListTableViewCell::Accessory::None);
    cell.setShowTransportControls(false);
    cell.setCustomSelected(row == m_currentlySelectedIndex);
    cell.setNeedsDisplay();
}

bool DeletedRecordingsViewController::tableViewCanEditRowAtIndexPath(int row) const
{
    return row >= 0 && row < shownCount();
}

QString DeletedRecordingsViewController::tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(int row) const
{
    Q_UNUSED(row);
    return kDeleteConfirmationButtonTitle;
}

void DeletedRecordingsViewController::tableViewDidSelectRowAtIndexPath(int row)
{
    if (row < 0 || row >= shownCount())
        return;
    if (m_currentlySelectedIndex >= 0)
        if (auto* previous = m_view->cellForRow(m_currentlySelectedIndex))
            previous->setCustomSelected(false);
    m_currentlySelectedIndex = row;
    m_selectedRecording = m_shownRecordings.at(row);
    if (auto* cell = m_view->cellForRow(row))
        cell->setCustomSelected(true);
    setUndeleteButtonEnabled(true);
}

void DeletedRecordingsViewController::tableViewCommitEditingStyleForRowAtIndexPath(EditingStyle style, int row)
{
    if (style != EditingStyle::Delete || row < 0 || row >= shownCount())
        return;
    // The row names a record, not a place in the store: the companion may have
    // restored or deleted recordings since the table was drawn, and deleting for good
    // must never hit another recording than the one swiped.
    const int index = storeIndexOfRow(row);
    if (index < 0) {
        reloadTable();
        popIfEmpty();
        return;
    }
    if (row == m_currentlySelectedIndex)
        clearSelection();
    else if (row < m_currentlySelectedIndex)
        --m_currentlySelectedIndex;

    if (!m_store->deleteRecordingAtIndex(index, true)) {
        // Not removed (the store has said why): the rows show the area as it is.
        reloadTable();
        return;
    }
    m_shownRecordings.removeAt(row);
    m_view->deleteRow(row, DeletedRecordingsView::RowAnimation::Right);
    reloadIfBehind();
    popIfEmpty();
}

// Actions ----------------------------------------------------------------------------

void DeletedRecordingsViewController::undeleteClick()
{
    const int row = m_currentlySelectedIndex;
    if (row < 0 || row >= shownCount())
        return;
    // As with deleting for good: restore the recording the user picked, found by
    // identity; when it left the area behind the screen, show the area as it is and
    // restore nothing.
    const int index = storeIndexOfRow(row);
    if (index < 0) {
        reloadTable();
        popIfEmpty();
        return;
    }
    if (!m_store->undeleteFileAtIndex(index)) {
        reloadTable();
        return;
    }
    // The selection goes before the row: the rows that move up into its place may be
    // configured again while it leaves, and none of them is selected.
    clearSelection();
    m_shownRecordings.removeAt(row);
    m_view->deleteRow(row, DeletedRecordingsView::RowAnimation::Left);
    reloadIfBehind();
    popIfEmpty();
}

QString DeletedRecordingsViewController::deleteForeverTitle(int count)
{
    return count == 1 ? QStringLiteral("Delete 1 recording forever?")
                      : QStringLiteral("Delete %1 recordings forever?").arg(count);
}

void DeletedRecordingsViewController::clearAllClick()
{
    ActionSheet sheet;
    // The sheet says how much goes, and the choice that destroys is the red one.
    sheet.title = deleteForeverTitle(int(m_store->deletedRecordings().size()));
    sheet.buttons = { QStringLiteral("Clear All"), QStringLiteral("Cancel") };
    sheet.destructiveButtonIndex = kClearAllButtonIndex;
    sheet.cancelButtonIndex = kCancelButtonIndex;
    QPointer<DeletedRecordingsViewController> self(this);
    sheet.completion = [self](int buttonIndex) {
        if (self)
            self->actionSheetClickedButtonAtIndex(buttonIndex);
    };
    m_view->showActionSheet(sheet);
}

void DeletedRecordingsViewController::actionSheetClickedButtonAtIndex(int buttonIndex)
{
    if (buttonIndex != kClearAllButtonIndex)
        return;
    // What could not be removed stays listed, and the store has said why; the list
    // screen shows the area as it is when it is opened again.
    discard(m_store->clearDeletedFiles());
    clearSelection();
    m_view->popViewController(true);
}

void DeletedRecordingsViewController::deleteForeverClick()
{
    const int row = m_currentlySelectedIndex;
    if (row < 0 || row >= shownCount())
        return;
    ActionSheet sheet;
    sheet.title = deleteForeverTitle(1);
    sheet.buttons = { kDeleteForeverButtonTitle, QStringLiteral("Cancel") };
    sheet.destructiveButtonIndex = kDeleteForeverButtonIndex;
    sheet.cancelButtonIndex = kCancelButtonIndex;
    // The answer goes to the recording that was selected when asked, wherever its row
    // is by then; a recording gone meanwhile is not replaced by its neighbour.
    QPointer<DeletedRecordingsViewController> self(this);
    const RecordingRef chosen = m_selectedRecording;
    sheet.completion = [self, chosen](int buttonIndex) {
        if (!self || buttonIndex != kDeleteForeverButtonIndex || !chosen)
            return;
        const int at = int(self->m_shownRecordings.indexOf(chosen));
        if (at >= 0)
            self->tableViewCommitEditingStyleForRowAtIndexPath(EditingStyle::Delete, at);
    };
    m_view->showActionSheet(sheet);
}

// Observation ------------------------------------------------------------------------

void DeletedRecordingsViewController::observeValueForKeyPath(const QString& keyPath, const QString& context)
{
    if (context != kObservationContext || keyPath != kDeletedRecordingsKeyPath)
        return;
    // Dropped records may sit above the selected one or be the selected one; Undelete
    // must still restore the recording the user picked, or nothing.
    reloadTable();
    popIfEmpty();
}
