// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RowItems.h"

#include "gui/RecordingRowItem.h"

#include <QQuickItem>

// Maps each item on screen to the row it shows, so that rows can be found, renumbered or
// configured again. track adds or updates an entry and configures the item; forget, clear and the
// item's own destruction take entries out. removeRow and moveRow only renumber and do not
// configure.
RowItems::RowItems(QObject* context, Configure configure)
    : m_context(context)
    , m_configure(std::move(configure))
{
}

RowItems::~RowItems()
{
    clear();
}

void RowItems::track(QQuickItem* item, int row)
{
    // An item reported again for another row is already connected; connecting twice would call
    // forget twice.
    if (!m_rows.contains(item))
        QObject::connect(item, &QObject::destroyed, m_context, [this, item] { forget(item); });
    m_rows.insert(item, row);
    m_configure(item, row);
}

void RowItems::forget(QQuickItem* item)
{
    if (m_rows.remove(item))
        QObject::disconnect(item, &QObject::destroyed, m_context, nullptr);
    if (m_confirming == item)
        m_confirming = nullptr;
}

void RowItems::clear()
{
    // The connected lambdas hold this object, while m_context may live longer, so they must be cut
    // here.
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        QObject::disconnect(it.key(), &QObject::destroyed, m_context, nullptr);
    m_rows.clear();
    m_confirming = nullptr;
}

RecordingListTableViewCell* RowItems::cellForRow(int row) const
{
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        if (it.value() == row)
            if (auto* rowItem = qobject_cast<RecordingRowItem*>(it.key()))
                return &rowItem->cell();
    return nullptr;
}

void RowItems::configureAll()
{
    // Configuring may make the QML report items again: work on a copy.
    const auto rows = m_rows;
    for (auto it = rows.begin(); it != rows.end(); ++it)
        m_configure(it.key(), it.value());
}

void RowItems::removeRow(int row)
{
    QHash<QQuickItem*, int> shifted;
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        if (it.value() == row) {
            if (m_confirming == it.key())
                m_confirming = nullptr;
            QObject::disconnect(it.key(), &QObject::destroyed, m_context, nullptr);
            continue;
        }
        // Removing row 2 while rows 1, 2 and 3 are shown leaves items for rows 1 and 2.
        shifted.insert(it.key(), it.value() > row ? it.value() - 1 : it.value());
    }
    m_rows = shifted;
}

void RowItems::moveRow(int from, int to)
{
    QHash<QQuickItem*, int> moved;
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        // Moving 1 to 3 turns row 1 into 3, 2 into 1 and 3 into 2. Moving 3 to 1 turns 3 into 1, 1
        // into 2 and 2 into 3. Rows outside that span keep their numbers.
        int r = it.value();
        if (r == from)
            r = to;
        else if (from < to && r > from && r <= to)
            --r;
        else if (to < from && r >= to && r < from)
            ++r;
        moved.insert(it.key(), r);
    }
    m_rows = moved;
}
