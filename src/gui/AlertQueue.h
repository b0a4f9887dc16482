// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/AlertPresenter.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <deque>

// The alerts waiting for the user, shown one at a time over the screens: the window
// draws the first, and the user's answer goes back to whoever asked and brings up the
// next. Installed as the alert presenter by the application controller.
class AlertQueue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application controller")
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QString message READ message NOTIFY currentChanged)
    Q_PROPERTY(QStringList buttons READ buttons NOTIFY currentChanged)
public:
    explicit AlertQueue(QObject* parent = nullptr);

    void show(const Alert& alert);

    bool showing() const { return !m_alerts.empty(); }
    QString title() const;
    QString message() const;
    QStringList buttons() const;

    // The user tapped button `index` of the alert on screen. An index outside its
    // buttons, or an answer with no alert showing, is ignored.
    Q_INVOKABLE void answer(int index);
    // Takes the alerts with this tag away unanswered; the next one comes up.
    void withdraw(const QString& tag);

signals:
    void currentChanged();

private:
    std::deque<Alert> m_alerts;
};
