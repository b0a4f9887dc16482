// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

class RecordingController;

// The live recordings as rows for the first screen: name, date and length as the
// library's text forms write them. Follows the store's announced list changes.
class RecordingListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, DateRole, LengthRole };

    explicit RecordingListModel(RecordingController* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

public slots:
    // The list changed without an announcement (the store's own edits): show it again.
    void reload();

signals:
    void countChanged();

private:
    RecordingController* m_store = nullptr;
};
