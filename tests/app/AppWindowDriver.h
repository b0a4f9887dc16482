// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Drives the application's window as a person would, for the end-to-end tests: finds the
// items on screen by name, taps them once they are ready, types, and saves screenshots.
#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

class AppWindowDriver {
public:
    QQuickItem* item(const QString& name) const { return TestSupport::findVisible(window->contentItem(), name); }
    QString text(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("(not on screen)");
    }
    static bool eventually(const std::function<bool()>& condition, int ms = 10000)
    {
        return QTest::qWaitFor(condition, ms);
    }
    // Taps the item as soon as it is on screen.
    void tap(const QString& name)
    {
        QQuickItem* target = nullptr;
        ASSERT_TRUE(eventually([&] { return (target = item(name)) != nullptr; })) << name.toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(target));
    }
    // Taps the item once it is enabled and has stopped moving, and the window takes taps
    // again: screens and rows slide, and a tap in the middle of a slide is dropped or
    // lands on whatever passes by.
    void tapWhenSettled(const QString& name)
    {
        QQuickItem* target = nullptr;
        ASSERT_TRUE(eventually([&] { return (target = item(name)) != nullptr && target->isEnabled(); }))
            << name.toStdString();
        QPointF previous = target->mapToScene(QPointF());
        ASSERT_TRUE(eventually([&] {
            QTest::qWait(100);
            const QPointF now = target->mapToScene(QPointF());
            const bool settled = now == previous;
            previous = now;
            return settled;
        })) << name.toStdString()
            << " keeps moving";
        ASSERT_TRUE(eventually([&] { return !window->property("inputGuarded").toBool(); }));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(target));
    }
    // Taps a text field and types `text` into it (Latin-1 keys).
    void type(const QString& field, const QString& text)
    {
        tapWhenSettled(field);
        ASSERT_TRUE(eventually([&] { return item(field)->hasActiveFocus(); })) << field.toStdString();
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
    void screenshot(const QString& name) const { window->grabWindow().save(TestSupport::artifactPath(name)); }

    QQuickWindow* window = nullptr;
};
