// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RecordingListModel.h"

#include "library/RecordingController.h"
#include "library/StringFormatter.h"

// Presents the store's recordings as a flat list without keeping a copy: row counts and cell texts
// are read from the store on demand, so it must be non-null and outlive the model's use. Its
// change signal leads to a full reset.
RecordingListModel::RecordingListModel(RecordingController* store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    connect(m_store, &RecordingController::recordingsChanged, this, &RecordingListModel::reload);
}

int RecordingListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_store->recordings().size());
}

QVariant RecordingListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& record = m_store->recordings().at(index.row());
    switch (role) {
    case NameRole:
        return record->recordingName.value_or(QString());
    case DateRole:
        // A recording without a date gives an empty string, while a missing length is formatted as
        // 0.0.
        return record->recordingDate ? StringFormatter::stringWithDate(*record->recordingDate) : QString();
    case LengthRole:
        return StringFormatter::formattedTimeString(record->trackLength.value_or(0.0));
    default:
        return {};
    }
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return { { NameRole, "name" }, { DateRole, "date" }, { LengthRole, "length" } };
}

void RecordingListModel::reload()
{
    // Nothing happens between the two calls because the store has already changed; views drop
    // their indexes and read again.
    beginResetModel();
    endResetModel();
    emit countChanged();
}
