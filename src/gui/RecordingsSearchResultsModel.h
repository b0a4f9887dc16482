// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class RecordingsSearchDisplayModel;

// The search results table for QML: one row per result of the search model, each with
// the texts of its RecordingsSearchTableViewCell, and the cell's label layout (frames,
// fonts, colours) for the delegate to draw them as the cell lays them out.
class RecordingsSearchResultsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the recordings screen")
    // {"name": {...}, "date": {...}, "length": {...}}, each with x, y, width, height,
    // fontSize, bold, color, highlightedColor, alignRight and shrinkToFit.
    Q_PROPERTY(QVariantMap labelLayout READ labelLayout CONSTANT)
public:
    enum Role { NameRole = Qt::UserRole + 1, DateRole, LengthRole };

    // `model` is borrowed and must outlive this table.
    explicit RecordingsSearchResultsModel(RecordingsSearchDisplayModel* model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantMap labelLayout() const;

    // The search model's results changed: every row is asked again.
    void reloadData();

private:
    RecordingsSearchDisplayModel* m_model = nullptr;
    int m_rows = 0;
};
