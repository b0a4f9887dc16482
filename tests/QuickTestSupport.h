// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finding and touching Qt Quick items in the tests' windows.

#include "gui/QmlWarnings.h"

#include <QPoint>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>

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

// The same, among the items on screen only: a hidden item and everything in it are
// skipped, so a screen covered by another is not searched.
inline QQuickItem* findVisible(QQuickItem* from, const QString& name)
{
    if (!from->isVisible())
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = findVisible(child, name))
            return found;
    return nullptr;
}

// An item's centre in its window's coordinates, where a tap lands.
inline QPoint centreOf(const QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Makes the root item of `qmlFile`, a file of the Murmo module ("RecordScreen.qml"),
// with its required `properties`, and puts it in `window`. Null when it cannot be made;
// `error` then says why. The engine's warnings go to the log from here on.
inline std::unique_ptr<QQuickItem> loadItem(QQmlEngine& engine, QQuickWindow& window, const QString& qmlFile,
    const QVariantMap& properties, QString* error = nullptr)
{
    routeQmlWarnings(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/") + qmlFile));
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
    if (item)
        item->setParentItem(window.contentItem());
    else if (error)
        *error = component.errorString();
    return item;
}

} // namespace TestSupport
