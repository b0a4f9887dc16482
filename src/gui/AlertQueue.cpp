// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/AlertQueue.h"

// Holds alerts in arrival order and exposes the front one through its getters, which return empty
// values when none waits. Answering or withdrawing the front alert brings up the next, and
// currentChanged tells the window to read the getters again.
AlertQueue::AlertQueue(QObject* parent)
    : QObject(parent)
{
}

void AlertQueue::show(const Alert& alert)
{
    Alert shown = alert;
    // An alert without buttons could never be dismissed.
    if (shown.buttons.isEmpty())
        shown.buttons << QStringLiteral("OK");
    m_alerts.push_back(std::move(shown));
    // An alert queued behind another leaves the front as it was, so nothing is signalled.
    if (m_alerts.size() == 1)
        emit currentChanged();
}

QString AlertQueue::title() const
{
    return m_alerts.empty() ? QString() : m_alerts.front().title;
}

QString AlertQueue::message() const
{
    return m_alerts.empty() ? QString() : m_alerts.front().message;
}

QStringList AlertQueue::buttons() const
{
    return m_alerts.empty() ? QStringList() : m_alerts.front().buttons;
}

void AlertQueue::answer(int index)
{
    if (m_alerts.empty() || index < 0 || index >= m_alerts.front().buttons.size())
        return;
    // Off the queue before the completion runs: it may show the next alert itself.
    Alert answered = std::move(m_alerts.front());
    m_alerts.pop_front();
    emit currentChanged();
    if (answered.completion)
        answered.completion(index);
}

void AlertQueue::withdraw(const QString& tag)
{
    if (tag.isEmpty() || m_alerts.empty())
        return;
    // Noted before the erase, after which the old front can no longer be compared.
    const bool front = m_alerts.front().tag == tag;
    std::erase_if(m_alerts, [&tag](const Alert& alert) { return alert.tag == tag; });
    if (front)
        emit currentChanged();
}
