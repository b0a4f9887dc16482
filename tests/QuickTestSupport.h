// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finding and touching Qt Quick items in the tests' windows.

#include <QPoint>
#include <QQuickItem>
#include <QString>

namespace TestSupport {

// Walks the visual tree: items made by a Repeater or a ListView are not QObject
// children of anything.
inline QQuickItem* findItem(QQuickItem* from, const QString& name)
{
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// An item's centre in its window's coordinates, where a tap lands.
inline QPoint centreOf(const QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace TestSupport
