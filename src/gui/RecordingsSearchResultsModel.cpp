// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RecordingsSearchResultsModel.h"

#include "ui/search/RecordingsSearchDisplayModel.h"
#include "ui/search/RecordingsSearchTableViewCell.h"

namespace {

// Serves the search results to QML as a flat list, together with the look of the cell's labels as
// plain maps. reloadData copies the row count from the search model, and views work with that copy
// until the next reload. data fills a temporary cell for the asked row and picks one label's text
// from it. labelLayout reads a cell that no row has filled, so one layout serves all rows.
QVariantMap describe(const RecordingsSearchTableViewCell::Label& label)
{
    return {
        { QStringLiteral("x"), label.frame.x() },
        { QStringLiteral("y"), label.frame.y() },
        { QStringLiteral("width"), label.frame.width() },
        { QStringLiteral("height"), label.frame.height() },
        { QStringLiteral("fontSize"), label.fontSize },
        { QStringLiteral("bold"), label.bold },
        { QStringLiteral("color"), label.textColor },
        { QStringLiteral("highlightedColor"), label.highlightedTextColor },
        { QStringLiteral("alignRight"), bool(label.alignment & Qt::AlignRight) },
        { QStringLiteral("shrinkToFit"), label.adjustsFontSizeToFitWidth },
    };
}

} // namespace

RecordingsSearchResultsModel::RecordingsSearchResultsModel(RecordingsSearchDisplayModel* model, QObject* parent)
    : QAbstractListModel(parent)
    , m_model(model)
{
}

int RecordingsSearchResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant RecordingsSearchResultsModel::data(const QModelIndex& index, int role) const
{
    // checkIndex compares the row with rowCount, so the search model is asked only for rows from 0
    // to m_rows - 1.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The cell lives for one call: a delegate reading name, date and length of a row fills three
    // cells.
    RecordingsSearchTableViewCell cell;
    m_model->tableViewCellForRowAtIndexPath(index.row(), cell);
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return cell.recordingNameLabel().text;
    case DateRole:
        return cell.dateTimeLabel().text;
    case LengthRole:
        return cell.trackLengthLabel().text;
    default:
        return {};
    }
}

QHash<int, QByteArray> RecordingsSearchResultsModel::roleNames() const
{
    return { { NameRole, "name" }, { DateRole, "date" }, { LengthRole, "length" } };
}

QVariantMap RecordingsSearchResultsModel::labelLayout() const
{
    const RecordingsSearchTableViewCell cell;
    return {
        { QStringLiteral("name"), describe(cell.recordingNameLabel()) },
        { QStringLiteral("date"), describe(cell.dateTimeLabel()) },
        { QStringLiteral("length"), describe(cell.trackLengthLabel()) },
    };
}

void RecordingsSearchResultsModel::reloadData()
{
    // The results are a new list on every keystroke: the table starts over, as a
    // table view's reload does.
    beginResetModel();
    // The count must change between the begin and end calls, because views ask for rows again as
    // soon as endResetModel signals. The search model must already hold its new results here.
    m_rows = m_model->tableViewNumberOfRowsInSection(0);
    endResetModel();
}
