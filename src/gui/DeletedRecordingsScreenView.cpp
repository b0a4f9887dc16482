// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/DeletedRecordingsScreenView.h"

#include "gui/RecordingRowItem.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "ui/common/ActionSheet.h"
#include "ui/recordings/RecordingListTableViewCell.h"

#include <QQuickItem>

namespace {

// Shows the deleted recordings as a flat Qt list model while the controller decides what each row
// holds and does. m_shownRows is the model's own copy of the names and changes only in reloadData
// and deleteRow, so it can differ from the controller's rows for a while. m_rows ties row items to
// row numbers and remembers which item shows its delete button. Input is passed to the controller,
// which answers by reloading, removing a row or setting the buttons.
const QString kScreenQml = QStringLiteral("DeletedRecordingsScreen.qml");
const QString kImagePrefix = QStringLiteral("qrc:/murmo/images/");

} // namespace

DeletedRecordingsScreenView* DeletedRecordingsScreenView::push(
    ScreenHost* host, DeletedRecordingsViewController::Dependencies dependencies)
{
    auto* screen = new DeletedRecordingsScreenView(host, dependencies);
    host->pushViewController(screen, kScreenQml, true);
    return screen;
}

DeletedRecordingsScreenView::DeletedRecordingsScreenView(
    ScreenHost* host, DeletedRecordingsViewController::Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent)
    , m_host(host)
    , m_rows(this, [this](QQuickItem* item, int row) { configure(item, row); })
{
    m_controller = std::make_unique<DeletedRecordingsViewController>(this, dependencies);
}

DeletedRecordingsScreenView::~DeletedRecordingsScreenView()
{
    // The controller goes first: it must not reach rows that are going.
    m_controller.reset();
    m_rows.clear();
}

QString DeletedRecordingsScreenView::titleImage() const
{
    return kImagePrefix + DeletedRecordingsViewController::kTitleImage;
}

QSizeF DeletedRecordingsScreenView::titleImageSize() const
{
    return { DeletedRecordingsViewController::kTitleImageWidth, DeletedRecordingsViewController::kTitleImageHeight };
}

// The rows

int DeletedRecordingsScreenView::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_shownRows.size());
}

QVariant DeletedRecordingsScreenView::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case TextRole:
    case Qt::DisplayRole:
        return m_shownRows.at(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> DeletedRecordingsScreenView::roleNames() const
{
    return { { TextRole, "text" } };
}

void DeletedRecordingsScreenView::configure(QQuickItem* item, int row)
{
    auto* rowItem = qobject_cast<RecordingRowItem*>(item);
    if (!rowItem || row < 0 || row >= m_shownRows.size())
        return;
    RecordingListTableViewCell& cell = rowItem->cell();
    // The open button belongs to an item and not to a row number, so it is worked out again at
    // each configuration. A row configured anew keeps its button if it had one, and an item reused
    // for another recording does not inherit it.
    const bool confirming = item == m_rows.confirming();
    cell.setEditing(confirming, false);
    cell.setShowingDeleteConfirmation(confirming);
    m_controller->tableViewCellForRowAtIndexPath(row, cell);
}

void DeletedRecordingsScreenView::configureRow(QQuickItem* item, int row)
{
    if (!item)
        return;
    // A removed row's item keeps sliding out for a moment, with no row of its own.
    if (row < 0) {
        forgetRow(item);
        return;
    }
    // Ties the item to its row, so that later reloads and removals can find it.
    m_rows.track(item, row);
}

void DeletedRecordingsScreenView::forgetRow(QQuickItem* item)
{
    m_rows.forget(item);
}

void DeletedRecordingsScreenView::setShowingDeleteConfirmation(QQuickItem* item, bool showing)
{
    auto* rowItem = qobject_cast<RecordingRowItem*>(item);
    if (!rowItem)
        return;
    // One row at most shows its button: opening it on a second row first closes the one on the
    // other.
    if (showing && m_rows.confirming() && m_rows.confirming() != item)
        endConfirmation();
    // Only the item on record may clear the record. If row A is open and B opens, a late "false"
    // from A finds B there and leaves it alone.
    if (showing)
        m_rows.setConfirming(item);
    else if (m_rows.confirming() == item)
        m_rows.setConfirming(nullptr);
    // A swiped row is a row in edit mode with its confirmation showing: it draws
    // without the length, where the button sits.
    rowItem->cell().setEditing(showing, true);
    rowItem->cell().setShowingDeleteConfirmation(showing);
}

void DeletedRecordingsScreenView::endConfirmation()
{
    // With no row confirming, the cast yields null and the cells are left alone.
    if (auto* rowItem = qobject_cast<RecordingRowItem*>(m_rows.confirming())) {
        rowItem->cell().setEditing(false, true);
        rowItem->cell().setShowingDeleteConfirmation(false);
    }
    m_rows.setConfirming(nullptr);
}

bool DeletedRecordingsScreenView::canEditRow(int row) const
{
    // The bound is tested first, so the controller is not asked about a row past those on screen.
    return row < m_shownRows.size() && m_controller->tableViewCanEditRowAtIndexPath(row);
}

QString DeletedRecordingsScreenView::deleteConfirmationButtonTitle(int row) const
{
    return m_controller->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(row);
}

// From the screen host

void DeletedRecordingsScreenView::viewWillAppear()
{
    // Loading happens once and before the first appearance is passed on; viewWillAppear itself
    // reaches the controller every time.
    if (!m_loaded) {
        m_loaded = true;
        m_controller->viewDidLoad();
    }
    m_controller->viewWillAppear();
}

void DeletedRecordingsScreenView::viewDidAppear()
{
    m_controller->viewDidAppear();
}

// The user's input

void DeletedRecordingsScreenView::selectRow(int row)
{
    // Tested against the rows on screen, since a tap can come from an item whose row has just been
    // removed.
    if (row < 0 || row >= m_shownRows.size())
        return;
    m_controller->tableViewDidSelectRowAtIndexPath(row);
}

void DeletedRecordingsScreenView::commitDelete(int row)
{
    if (row < 0 || row >= m_shownRows.size())
        return;
    // The row is not removed here. It leaves when the controller calls deleteRow or reloadData.
    m_controller->tableViewCommitEditingStyleForRowAtIndexPath(
        DeletedRecordingsViewController::EditingStyle::Delete, row);
}

void DeletedRecordingsScreenView::undeleteClicked()
{
    if (m_undeleteEnabled)
        m_controller->undeleteClick();
}

void DeletedRecordingsScreenView::deleteForeverClicked()
{
    // Enabled with Undelete: both act on the selected recording.
    if (m_undeleteEnabled)
        m_controller->deleteForeverClick();
}

void DeletedRecordingsScreenView::clearAllClicked()
{
    m_controller->clearAllClick();
}

void DeletedRecordingsScreenView::backClicked()
{
    // Takes the same way out as when the controller closes the screen.
    popViewController(true);
}

// DeletedRecordingsView

QStringList DeletedRecordingsScreenView::currentRows() const
{
    // The controller's rows, which may be behind the store until it reloads them.
    const auto& shown = m_controller->shownRecordings();
    const int count = m_controller->tableViewNumberOfRowsInSection(0);
    QStringList rows;
    rows.reserve(count);
    // Stops at the shorter of the controller's row count and its list. A recording without a name
    // still adds an empty string, so that row numbers match.
    for (int row = 0; row < count && row < shown.size(); ++row)
        rows << shown.at(row)->recordingName.value_or(QString());
    return rows;
}

void DeletedRecordingsScreenView::reloadData()
{
    // Closed before anything moves, because the item with the open button may stand for another
    // recording after the reload.
    endConfirmation();
    emit rowsReloaded();
    const QStringList rows = currentRows();
    const int count = int(rows.size());
    const int shown = int(m_shownRows.size());
    // Rows come and go at the end, so that the list keeps its place; then every row is
    // shown again.
    if (count > shown) {
        // The range is inclusive: going from 3 rows to 5 inserts rows 3 and 4.
        beginInsertRows({}, shown, count - 1);
        m_shownRows.append(rows.mid(shown));
        endInsertRows();
    } else if (count < shown) {
        // Going from 5 rows to 3 removes rows 3 and 4, whichever recordings really left; the
        // assignment below then puts the right names in the rows that stay.
        beginRemoveRows({}, count, shown - 1);
        m_shownRows.resize(count);
        endRemoveRows();
    }
    // The length already matches here, so this changes texts only and needs no insert or remove
    // notice.
    m_shownRows = rows;
    // With no rows left, index(count - 1) would be invalid, so nothing is announced.
    if (count > 0)
        emit dataChanged(index(0), index(count - 1), { TextRole, Qt::DisplayRole });
    // dataChanged reaches only what is bound to the text role; the cells are filled by the
    // controller and have to be configured separately.
    m_rows.configureAll();
}

RecordingListTableViewCell* DeletedRecordingsScreenView::cellForRow(int row)
{
    if (row < 0 || row >= m_shownRows.size())
        return nullptr;
    return m_rows.cellForRow(row);
}

void DeletedRecordingsScreenView::deleteRow(int row, RowAnimation animation)
{
    if (row < 0 || row >= m_shownRows.size())
        return;
    // Left gives -1 and any other animation 1. It is announced before the removal so that the
    // leaving item already has its direction.
    const int direction = animation == RowAnimation::Left ? -1 : 1;
    if (m_removalDirection != direction) {
        m_removalDirection = direction;
        emit removalDirectionChanged();
    }
    // The table's own bookkeeping first, as a table does: the row's item leaves and
    // the rows below move up by one.
    if (m_rows.rowOf(m_rows.confirming()) == row)
        endConfirmation();
    // Done before the model reports the removal, so that anything asking for a cell in response
    // finds the new numbers: with row 2 gone, the former row 3 is row 2.
    m_rows.removeRow(row);
    beginRemoveRows({}, row, row);
    // Qt requires the data to change between the begin and end calls, and rowCount has to be one
    // lower by the time endRemoveRows runs.
    m_shownRows.removeAt(row);
    endRemoveRows();
}

void DeletedRecordingsScreenView::setUndeleteButtonEnabled(bool enabled)
{
    if (m_undeleteEnabled == enabled)
        return;
    // This flag gates both undeleteClicked and deleteForeverClicked.
    m_undeleteEnabled = enabled;
    emit undeleteEnabledChanged();
}

void DeletedRecordingsScreenView::showActionSheet(const ActionSheet& sheet)
{
    // The host is held by a QPointer, so once it is gone the sheet is simply not shown.
    if (m_host)
        m_host->showActionSheet(sheet);
}

void DeletedRecordingsScreenView::popViewController(bool animated)
{
    if (m_host)
        m_host->popViewController(animated, this);
}
