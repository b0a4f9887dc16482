// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

class QQuickItem;
class RecordingListTableViewCell;

// The row items a list of painted recording rows has on screen, by the row each one
// shows, as a table keeps its visible cells: the QML reports an item whenever its row
// changes and when it goes, and the screen reaches a row's cell through it. It also knows
// which item shows its delete confirmation, which at most one does.
class RowItems {
public:
    // Gives an item its row's content; called whenever an item is given a row.
    using Configure = std::function<void(QQuickItem* item, int row)>;

    // `context` (borrowed) holds the connections to the items' destruction.
    RowItems(QObject* context, Configure configure);
    ~RowItems();

    // The item now shows `row`.
    void track(QQuickItem* item, int row);
    // The item has gone or shows no row any more.
    void forget(QQuickItem* item);
    void clear();

    // The row `item` shows, or -1 (also for null).
    int rowOf(QQuickItem* item) const { return item ? m_rows.value(item, -1) : -1; }
    // The cell of the item that shows `row`, or null when none does.
    RecordingListTableViewCell* cellForRow(int row) const;
    // Configures every item again for its row.
    void configureAll();

    // The row's items leave and the rows below move up by one.
    void removeRow(int row);
    // The row at `from` goes to `to`; the rows between close up.
    void moveRow(int from, int to);

    QQuickItem* confirming() const { return m_confirming; }
    void setConfirming(QQuickItem* item) { m_confirming = item; }

private:
    QObject* m_context;
    Configure m_configure;
    QHash<QQuickItem*, int> m_rows;
    QQuickItem* m_confirming = nullptr;
};
