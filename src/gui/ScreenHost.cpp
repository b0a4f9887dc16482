// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ScreenHost.h"

#include <QMetaMethod>

#include <algorithm>

ScreenHost::ScreenHost(QObject* parent)
    : QObject(parent)
{
}

ScreenHost::~ScreenHost()
{
    // The screens go before the host's other members: their controllers may still ask
    // the host for things while they are destroyed.
    for (auto it = m_modal.rbegin(); it != m_modal.rend(); ++it)
        delete it->screen.data();
    for (auto it = m_navigation.rbegin(); it != m_navigation.rend(); ++it)
        delete it->screen.data();
    for (const auto& screen : m_leaving)
        delete screen.data();
    m_modal.clear();
    m_navigation.clear();
    m_leaving.clear();
}

QString ScreenHost::urlFor(const QString& qmlFile)
{
    if (qmlFile.contains(QLatin1Char(':')))
        return qmlFile;
    return QStringLiteral("qrc:/murmo/Murmo/qml/") + qmlFile;
}

void ScreenHost::adopt(QObject* screen)
{
    if (screen->parent() != this)
        screen->setParent(this);
}

void ScreenHost::call(QObject* screen, const char* method)
{
    if (!screen)
        return;
    const QMetaObject* meta = screen->metaObject();
    const QByteArray signature = QByteArray(method) + "()";
    if (meta->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(screen, method, Qt::DirectConnection);
}

void ScreenHost::retire(QObject* screen)
{
    if (!screen)
        return;
    if (m_windowAttached)
        m_leaving.emplace_back(screen);
    else
        screen->deleteLater();
}

void ScreenHost::attachWindow()
{
    m_windowAttached = true;
}

QVariantList ScreenHost::shownScreens() const
{
    QVariantList list;
    for (const auto* entries : { &m_navigation, &m_modal })
        for (const Entry& e : *entries)
            list << QVariantMap { { QStringLiteral("screen"), QVariant::fromValue(e.screen.data()) },
                { QStringLiteral("url"), e.qmlUrl }, { QStringLiteral("modal"), entries == &m_modal } };
    return list;
}

void ScreenHost::setRootViewController(QObject* screen, const QString& qmlFile)
{
    adopt(screen);
    m_navigation.push_back({ screen, urlFor(qmlFile) });
    call(screen, "viewWillAppear");
    emit screenShown(screen, urlFor(qmlFile), false, false);
    call(screen, "viewDidAppear");
}

void ScreenHost::pushViewController(QObject* screen, const QString& qmlFile, bool animated)
{
    adopt(screen);
    QObject* covered = m_navigation.empty() ? nullptr : m_navigation.back().screen.data();
    call(covered, "viewWillDisappear");
    m_navigation.push_back({ screen, urlFor(qmlFile) });
    call(screen, "viewWillAppear");
    emit screenShown(screen, urlFor(qmlFile), false, animated);
    call(covered, "viewDidDisappear");
    if (!animated)
        call(screen, "viewDidAppear");
}

void ScreenHost::popViewController(bool animated)
{
    if (m_navigation.size() < 2)
        return;
    QObject* leaving = m_navigation.back().screen.data();
    m_navigation.pop_back();
    QObject* uncovered = m_navigation.back().screen.data();
    call(leaving, "viewWillDisappear");
    call(uncovered, "viewWillAppear");
    emit screenHidden(leaving, false, animated);
    call(leaving, "viewDidDisappear");
    call(uncovered, "viewDidAppear");
    retire(leaving);
}

void ScreenHost::presentModalViewController(QObject* screen, const QString& qmlFile, bool animated)
{
    adopt(screen);
    QObject* covered = topViewController();
    call(covered, "viewWillDisappear");
    m_modal.push_back({ screen, urlFor(qmlFile) });
    call(screen, "viewWillAppear");
    emit screenShown(screen, urlFor(qmlFile), true, animated);
    call(covered, "viewDidDisappear");
    if (!animated)
        call(screen, "viewDidAppear");
}

void ScreenHost::dismissModalViewController(QObject* screen, bool animated)
{
    const auto found = std::find_if(m_modal.begin(), m_modal.end(), [screen](const Entry& e) { return e.screen == screen; });
    if (found == m_modal.end())
        return;
    std::vector<Entry> leaving(found, m_modal.end());
    m_modal.erase(found, m_modal.end());
    QObject* uncovered = topViewController();
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it)
        call(it->screen.data(), "viewWillDisappear");
    call(uncovered, "viewWillAppear");
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
        emit screenHidden(it->screen.data(), true, animated);
        call(it->screen.data(), "viewDidDisappear");
    }
    call(uncovered, "viewDidAppear");
    for (const Entry& e : leaving)
        retire(e.screen.data());
}

bool ScreenHost::hasModalViewControllerOver(const QObject* screen) const
{
    const auto inModal = std::find_if(m_modal.begin(), m_modal.end(), [screen](const Entry& e) { return e.screen == screen; });
    if (inModal != m_modal.end())
        return inModal + 1 != m_modal.end();
    return !m_modal.empty();
}

QList<QObject*> ScreenHost::modalViewControllers() const
{
    QList<QObject*> list;
    for (const Entry& e : m_modal)
        list << e.screen.data();
    return list;
}

QList<QObject*> ScreenHost::navigationViewControllers() const
{
    QList<QObject*> list;
    for (const Entry& e : m_navigation)
        list << e.screen.data();
    return list;
}

QObject* ScreenHost::topViewController() const
{
    if (!m_modal.empty())
        return m_modal.back().screen.data();
    if (!m_navigation.empty())
        return m_navigation.back().screen.data();
    return nullptr;
}

void ScreenHost::presentSyncScreen()
{
    if (!m_syncScreenFactory)
        return;
    if (QObject* screen = m_syncScreenFactory())
        presentModalViewController(screen, QStringLiteral("SyncScreen.qml"), true);
}

void ScreenHost::showActionSheet(const ActionSheet& sheet)
{
    m_sheet = sheet;
    emit actionSheetChanged();
}

void ScreenHost::answerActionSheet(int index)
{
    if (!m_sheet || index < 0 || index >= m_sheet->buttons.size())
        return;
    const auto completion = std::move(m_sheet->completion);
    m_sheet.reset();
    emit actionSheetChanged();
    if (completion)
        completion(index);
}

void ScreenHost::screenDidAppear(QObject* screen)
{
    call(screen, "viewDidAppear");
}

void ScreenHost::screenDidDisappear(QObject* screen)
{
    const auto found = std::find(m_leaving.begin(), m_leaving.end(), screen);
    if (found == m_leaving.end())
        return;
    m_leaving.erase(found);
    screen->deleteLater();
}
