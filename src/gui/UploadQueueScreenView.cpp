// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/UploadQueueScreenView.h"

#include "gui/ScreenHost.h"
#include "ui/upload/UploadQueueCellView.h"
#include "ui/upload/UploadQueueTableViewCell.h"

#include <algorithm>

// One list row: what its cell draws, kept for the row's roles.
class UploadQueueScreenView::Row : public UploadQueueCellView {
public:
    // The owner is borrowed; it holds its rows in m_rows and so outlives them.
    explicit Row(UploadQueueScreenView* owner)
        : m_owner(owner)
        , cell(this)
    {
    }

    void setNameText(const QString& text) override { set(name, text, NameRole); }
    void setWaitingText(const QString& text) override { set(waitingText, text, WaitingTextRole); }
    // Stored as the cell gives it; data() inverts it, because the role says visible.
    void setWaitingHidden(bool hidden) override { set(waitingHidden, hidden, WaitingVisibleRole); }
    void setProgress(float value) override { set(progress, value, ProgressRole); }
    void setProgressHidden(bool hidden) override { set(progressHidden, hidden, ProgressVisibleRole); }
    void setTimeRemainingText(const QString& text) override { set(timeRemaining, text, TimeRemainingRole); }

    QString name;
    QString waitingText;
    bool waitingHidden = false;
    float progress = 0.0f;
    bool progressHidden = true;
    QString timeRemaining;

private:
    template <typename T> void set(T& field, const T& value, Role role)
    {
        if (field == value)
            return;
        // Stored before the owner is told, so a view that reads data() on the signal gets the new
        // value.
        field = value;
        m_owner->rowChanged(this, role);
    }

    UploadQueueScreenView* m_owner;

public:
    // Last: it draws on the fields above as it is made.
    UploadQueueTableViewCell cell;
};

UploadQueueScreenView* UploadQueueScreenView::present(
    ScreenHost* host, UploadQueueTableViewController::Dependencies dependencies)
{
    auto* screen = new UploadQueueScreenView(host, dependencies);
    host->presentModalNavigationController({ { screen, QStringLiteral("UploadQueueScreen.qml") } }, true);
    return screen;
}

UploadQueueScreenView::UploadQueueScreenView(
    ScreenHost* host, UploadQueueTableViewController::Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent)
    , m_host(host)
    , m_controller(std::make_unique<UploadQueueTableViewController>(this, dependencies))
{
}

UploadQueueScreenView::~UploadQueueScreenView()
{
    // The controller stops observing the queue before the rows it fills go.
    m_controller.reset();
    m_rows.clear();
}

UploadQueueTableViewCell* UploadQueueScreenView::cellForRow(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return &m_rows[size_t(row)]->cell;
}

int UploadQueueScreenView::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant UploadQueueScreenView::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = *m_rows[size_t(index.row())];
    switch (Role(role)) {
    case NameRole:
        return row.name;
    case WaitingTextRole:
        return row.waitingText;
    case WaitingVisibleRole:
        return !row.waitingHidden;
    case ProgressRole:
        return double(row.progress);
    case ProgressVisibleRole:
        return !row.progressHidden;
    case TimeRemainingRole:
        return row.timeRemaining;
    }
    return {};
}

QHash<int, QByteArray> UploadQueueScreenView::roleNames() const
{
    return {
        { NameRole, "name" },
        { WaitingTextRole, "waitingText" },
        { WaitingVisibleRole, "waitingVisible" },
        { ProgressRole, "progress" },
        { ProgressVisibleRole, "progressVisible" },
        { TimeRemainingRole, "timeRemaining" },
    };
}

// Rows are found by address, because a row does not know its index, which shifts when a row above
// it is deleted.
void UploadQueueScreenView::rowChanged(const Row* row, Role role)
{
    // While the model resets, single changes are left unannounced: views read everything again
    // once the reset ends.
    if (m_resetting)
        return;
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [row](const auto& r) { return r.get() == row; });
    if (found == m_rows.end())
        return;
    const QModelIndex changed = index(int(found - m_rows.begin()));
    // Naming the role lets a view refresh just that value, which matters for progress that changes
    // often.
    emit dataChanged(changed, changed, { role });
}

void UploadQueueScreenView::viewWillAppear()
{
    if (m_loaded)
        return;
    // Set first, so only the first appearance loads the controller and fills the rows.
    m_loaded = true;
    m_controller->viewDidLoad();
    reloadData();
}

void UploadQueueScreenView::viewDidAppear()
{
    m_controller->viewDidAppear();
}

bool UploadQueueScreenView::canDeleteRow(int row) const
{
    return m_controller->tableViewCanEditRowAtIndexPath(row);
}

void UploadQueueScreenView::setSwiping(bool swiping)
{
    m_controller->setEditing(swiping);
}

void UploadQueueScreenView::commitDelete(int row)
{
    // Asked again here, because the row may have stopped being deletable since its Delete button
    // was shown.
    if (!canDeleteRow(row))
        return;
    m_controller->tableViewCommitEditingStyleForRowAtIndexPath(
        UploadQueueTableViewController::EditingStyle::Delete, row);
    // The swipe ends with its deletion.
    m_controller->setEditing(false);
}

void UploadQueueScreenView::doneTap()
{
    m_controller->doneTap();
}

void UploadQueueScreenView::setTitleImage(const QString& imageName, const QSizeF& size)
{
    // The name is completed to a resource URL: "logo.png" becomes "qrc:/murmo/images/logo.png".
    const QString url = QStringLiteral("qrc:/murmo/images/") + imageName;
    if (m_titleImage == url && m_titleImageSize == size)
        return;
    m_titleImage = url;
    m_titleImageSize = size;
    emit navigationBarChanged();
}

void UploadQueueScreenView::setRightButtonTitle(const QString& title)
{
    if (m_rightButtonTitle == title)
        return;
    m_rightButtonTitle = title;
    emit navigationBarChanged();
}

void UploadQueueScreenView::reloadData()
{
    beginResetModel();
    // Refilling the cells below makes them call rowChanged, which this flag silences until the
    // rows are complete.
    m_resetting = true;
    // A negative count is raised to 0 before the cast, since -1 as a size_t would be a huge number
    // of rows.
    const size_t count = size_t(std::max(0, m_controller->tableViewNumberOfRowsInSection(0)));
    // Rows are reused, as a list reuses its row kind: a row that keeps its upload keeps
    // its timer.
    if (m_rows.size() > count)
        m_rows.resize(count);
    // Going from 3 rows to 5 keeps the three and adds two; going from 5 to 2 destroys the last
    // three.
    while (m_rows.size() < count)
        m_rows.push_back(std::make_unique<Row>(this));
    // Reused rows are filled again too, since a different upload may now stand at their position.
    for (size_t i = 0; i < count; ++i)
        m_controller->tableViewCellForRowAtIndexPath(int(i), m_rows[i]->cell);
    // Cleared before the reset ends, so a change made while views respond to the reset is
    // announced again.
    m_resetting = false;
    endResetModel();
}

void UploadQueueScreenView::deleteRowWithFade(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    // Qt needs the removal announced before and after the erase, with the row's old index, for
    // views to keep their positions right. The other rows stay as they are, where reloadData would
    // fill them all again.
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void UploadQueueScreenView::dismiss(bool animated)
{
    if (m_host)
        m_host->dismissModalViewController(this, animated);
}
