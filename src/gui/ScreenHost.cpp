// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ScreenHost.h"

#include <QMetaMethod>

#include <algorithm>
#include <utility>

// Keeps the window's screens in two lists, tells the screens when they come and go, and emits
// signals for the window to follow. m_navigation is the main stack; m_modal holds the modal stacks
// one after another, bottom to top, told apart by the id in each entry. A screen that leaves is
// retired last: with a window attached it waits in m_leaving until screenDidDisappear reports it
// gone. For animated arrivals viewDidAppear is left to screenDidAppear, which the window's side
// has to call.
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
    // The modal screens have gone by now. Each list is deleted from its top, so a covering screen
    // goes before the one beneath it.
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
    // A name with a colon counts as a complete URL; "SyncScreen.qml" becomes
    // "qrc:/murmo/Murmo/qml/SyncScreen.qml".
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
    // The methods are optional: a screen that does not declare one to the meta-object system is
    // passed over. The direct call finishes before this returns, which keeps the callers' order of
    // calls and signals.
    const QMetaObject* meta = screen->metaObject();
    const QByteArray signature = QByteArray(method) + "()";
    if (meta->indexOfMethod(signature.constData()) >= 0)
        QMetaObject::invokeMethod(screen, method, Qt::DirectConnection);
}

void ScreenHost::retire(QObject* screen)
{
    if (!screen)
        return;
    // The style is kept until now so that flipsHorizontally still answers while the window handles
    // the hiding signal. It must not stay longer, since the map goes by address and a later screen
    // could get the same one.
    m_transitions.remove(screen);
    // The window may already have let go of it: a screen taken away without animation
    // is gone from the window before it is retired here.
    const auto gone = std::find(m_goneFromWindow.begin(), m_goneFromWindow.end(), screen);
    const bool alreadyGone = gone != m_goneFromWindow.end();
    if (alreadyGone)
        m_goneFromWindow.erase(gone);
    // A screen the window still draws must outlive its animation, so screenDidDisappear deletes
    // it. Without a window, or once the window has reported it gone, no further report is awaited.
    if (m_windowAttached && !alreadyGone)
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
    // Read before the new entry is added, after which back() would be the new screen.
    QObject* covered = m_navigation.empty() ? nullptr : m_navigation.back().screen.data();
    call(covered, "viewWillDisappear");
    m_navigation.push_back({ screen, urlFor(qmlFile) });
    call(screen, "viewWillAppear");
    emit screenShown(screen, urlFor(qmlFile), false, animated);
    call(covered, "viewDidDisappear");
    // An animated screen hears this from screenDidAppear at the end of its transition; calling it
    // here as well would tell it twice.
    if (!animated)
        call(screen, "viewDidAppear");
}

void ScreenHost::popViewController(bool animated)
{
    // The root screen cannot be popped.
    if (m_navigation.size() < 2)
        return;
    QObject* leaving = m_navigation.back().screen.data();
    m_navigation.pop_back();
    QObject* uncovered = m_navigation.back().screen.data();
    call(leaving, "viewWillDisappear");
    call(uncovered, "viewWillAppear");
    emit screenHidden(leaving, false, animated);
    call(leaving, "viewDidDisappear");
    // Unlike a pushed screen, the uncovered one is told at once, even when the pop is animated.
    call(uncovered, "viewDidAppear");
    retire(leaving);
}

void ScreenHost::presentModalViewController(
    QObject* screen, const QString& qmlFile, bool animated, ModalTransitionStyle style)
{
    // A single screen is a stack of one, so more screens can be pushed on it later.
    presentModalNavigationController({ { screen, qmlFile } }, animated, style);
}

void ScreenHost::presentModalNavigationController(
    const QList<QPair<QObject*, QString>>& stack, bool animated, ModalTransitionStyle style)
{
    if (stack.isEmpty())
        return;
    QObject* covered = topViewController();
    call(covered, "viewWillDisappear");
    // A fresh id for each presentation keeps neighbouring stacks in m_modal apart.
    const int id = m_nextStack++;
    for (const auto& [screen, qmlFile] : stack) {
        adopt(screen);
        m_modal.push_back({ screen, urlFor(qmlFile), id });
        // Only other styles are stored, as a missing entry reads as CoverVertical.
        if (style != ModalTransitionStyle::CoverVertical)
            m_transitions.insert(screen, style);
    }
    // Only the front screen comes into view; the ones under it wait, unseen, until the
    // user goes back to them.
    for (qsizetype i = 0; i + 1 < stack.size(); ++i)
        emit modalScreenStacked(stack[i].first, urlFor(stack[i].second));
    QObject* front = stack.back().first;
    call(front, "viewWillAppear");
    emit screenShown(front, urlFor(stack.back().second), true, animated);
    call(covered, "viewDidDisappear");
    if (!animated)
        call(front, "viewDidAppear");
}

// Finds the entries of the stack that holds the screen, as a first index and an end index one past
// the last. It walks both ways from the screen while the id stays the same, which relies on a
// stack's entries being adjacent. With ids 0, 0, 1, 1, 1 and the screen at index 3, the result is
// 2 and 5.
std::optional<std::pair<size_t, size_t>> ScreenHost::modalStackRange(const QObject* screen) const
{
    const auto found
        = std::find_if(m_modal.begin(), m_modal.end(), [screen](const Entry& e) { return e.screen == screen; });
    if (!screen || found == m_modal.end())
        return std::nullopt;
    const int id = found->stack;
    size_t first = size_t(found - m_modal.begin());
    while (first > 0 && m_modal[first - 1].stack == id)
        --first;
    size_t end = size_t(found - m_modal.begin()) + 1;
    while (end < m_modal.size() && m_modal[end].stack == id)
        ++end;
    return std::make_pair(first, end);
}

void ScreenHost::pushViewController(QObject* screen, const QString& qmlFile, bool animated, QObject* onStackOf)
{
    // onStackOf may be any screen of the stack, not just its front one; it only selects the stack.
    if (std::any_of(
            m_navigation.begin(), m_navigation.end(), [onStackOf](const Entry& e) { return e.screen == onStackOf; })) {
        pushViewController(screen, qmlFile, animated);
        return;
    }
    const auto range = modalStackRange(onStackOf);
    // The stack is gone or was never shown: the new screen is not adopted, and its ownership stays
    // as it was.
    if (!range)
        return;
    adopt(screen);
    const auto [first, end] = *range;
    // The front of this stack, which need not be the top screen when other modal stacks lie over
    // it.
    QObject* covered = m_modal[end - 1].screen.data();
    call(covered, "viewWillDisappear");
    // A screen pushed on a stack leaves with it, the way the stack came in.
    const ModalTransitionStyle style = modalTransitionStyleOf(m_modal[first].screen);
    // Inserted at the end of its own stack, not of the list, to keep the stack's entries adjacent:
    // pushing on stack 0 of ids 0, 0, 1 gives 0, 0, 0, 1.
    m_modal.insert(m_modal.begin() + qsizetype(end), Entry { screen, urlFor(qmlFile), m_modal[first].stack });
    if (style != ModalTransitionStyle::CoverVertical)
        m_transitions.insert(screen, style);
    call(screen, "viewWillAppear");
    emit modalScreenPushed(screen, urlFor(qmlFile), animated);
    call(covered, "viewDidDisappear");
    if (!animated)
        call(screen, "viewDidAppear");
}

void ScreenHost::popViewController(bool animated, QObject* onStackOf)
{
    if (std::any_of(
            m_navigation.begin(), m_navigation.end(), [onStackOf](const Entry& e) { return e.screen == onStackOf; })) {
        popViewController(animated);
        return;
    }
    const auto range = modalStackRange(onStackOf);
    // The last screen of a modal stack does not pop; it leaves through dismissModalViewController.
    if (!range || range->second - range->first < 2)
        return;
    const size_t top = range->second - 1;
    QObject* leaving = m_modal[top].screen.data();
    QObject* uncovered = m_modal[top - 1].screen.data();
    m_modal.erase(m_modal.begin() + qsizetype(top));
    call(leaving, "viewWillDisappear");
    call(uncovered, "viewWillAppear");
    emit modalScreenPopped(leaving, animated);
    call(leaving, "viewDidDisappear");
    call(uncovered, "viewDidAppear");
    retire(leaving);
}

void ScreenHost::popToRootViewController(bool animated, QObject* onStackOf)
{
    const bool onMain = std::any_of(
        m_navigation.begin(), m_navigation.end(), [onStackOf](const Entry& e) { return e.screen == onStackOf; });
    // The main stack is a list of its own, so its range is the whole list.
    const auto range
        = onMain ? std::optional(std::make_pair(size_t(0), m_navigation.size())) : modalStackRange(onStackOf);
    if (!range || range->second - range->first < 2)
        return;
    std::vector<Entry>& entries = onMain ? m_navigation : m_modal;
    const auto [first, end] = *range;
    // The screens between the root and the front one go at once, unseen; the front one
    // slides out over the root.
    std::vector<Entry> middle(entries.begin() + qsizetype(first) + 1, entries.begin() + qsizetype(end) - 1);
    Entry front = entries[end - 1];
    // With A, B, C and D in the stack, middle holds B and C, front holds D, and only A stays. Both
    // are copied out first because erasing moves later entries down. With two screens middle is
    // empty.
    entries.erase(entries.begin() + qsizetype(first) + 1, entries.begin() + qsizetype(end));
    QObject* root = entries[first].screen.data();
    call(front.screen.data(), "viewWillDisappear");
    call(root, "viewWillAppear");
    // The middle screens get no disappearing calls, as they were already covered and out of view.
    for (const Entry& e : middle)
        emit screenHidden(e.screen.data(), !onMain, false);
    if (onMain)
        emit screenHidden(front.screen.data(), false, animated);
    else
        emit modalScreenPopped(front.screen.data(), animated);
    call(front.screen.data(), "viewDidDisappear");
    call(root, "viewDidAppear");
    // Retiring waits until the signals and calls are done, since it may schedule the screens for
    // deletion.
    for (const Entry& e : middle)
        retire(e.screen.data());
    retire(front.screen.data());
}

QList<QObject*> ScreenHost::navigationStackOf(const QObject* screen) const
{
    QList<QObject*> list;
    if (std::any_of(m_navigation.begin(), m_navigation.end(), [screen](const Entry& e) { return e.screen == screen; }))
        return navigationViewControllers();
    // Bottom to top, like the main stack's list; a screen on no stack gives an empty list.
    if (const auto range = modalStackRange(screen))
        for (size_t i = range->first; i < range->second; ++i)
            list << m_modal[i].screen.data();
    return list;
}

void ScreenHost::dismissModalViewController(QObject* screen, bool animated)
{
    const auto range = modalStackRange(screen);
    if (!range)
        return;
    // The cut starts at the bottom of the screen's stack, whichever of its screens was named, and
    // takes every stack above along. With ids 0, 1, 1, 2, dismissing a screen of stack 1 leaves
    // only stack 0.
    const auto found = m_modal.begin() + qsizetype(range->first);
    std::vector<Entry> leaving(found, m_modal.end());
    m_modal.erase(found, m_modal.end());
    // Asked after the erase, so this is the screen that comes into view: the front of the next
    // modal stack down, or of the main stack.
    QObject* uncovered = topViewController();
    // Front to back, and including screens that were covered within their stack.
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
    // For a modal screen only later stacks count, not screens pushed on its own. For one on the
    // main stack, any modal screen does.
    if (const auto range = modalStackRange(screen))
        return range->second != m_modal.size();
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

ScreenHost::ModalTransitionStyle ScreenHost::modalTransitionStyleOf(const QObject* screen) const
{
    return m_transitions.value(screen, ModalTransitionStyle::CoverVertical);
}

bool ScreenHost::flipsHorizontally(QObject* screen) const
{
    return modalTransitionStyleOf(screen) == ModalTransitionStyle::FlipHorizontal;
}

void ScreenHost::presentSyncScreen()
{
    if (!m_syncScreenFactory)
        return;
    // The factory may return null, and then nothing is presented.
    if (QObject* screen = m_syncScreenFactory())
        presentModalViewController(screen, QStringLiteral("SyncScreen.qml"), true);
}

void ScreenHost::showActionSheet(const ActionSheet& sheet)
{
    // A sheet still showing is answered with its cancel button, if it has one, so that
    // whoever waits on it can end its flow.
    std::optional<ActionSheet> replaced = std::exchange(m_sheet, sheet);
    // The new sheet is in place before the old completion runs, so a completion that shows yet
    // another sheet replaces this one in the normal way.
    emit actionSheetChanged();
    if (replaced && replaced->completion && replaced->cancelButtonIndex >= 0
        && replaced->cancelButtonIndex < replaced->buttons.size())
        replaced->completion(replaced->cancelButtonIndex);
}

void ScreenHost::answerActionSheet(int index)
{
    // An index that fits no button leaves the sheet open and unanswered.
    if (!m_sheet || index < 0 || index >= m_sheet->buttons.size())
        return;
    // Taken out and the sheet cleared before the call, so the completion can show a new sheet
    // without this reset wiping it.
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
    if (found == m_leaving.end()) {
        // Not retired yet (the host retires a screen after telling it that it went).
        std::erase_if(m_goneFromWindow, [](const QPointer<QObject>& s) { return s.isNull(); });
        // Remembered so that retire deletes the screen directly instead of waiting for a report
        // that has already come.
        if (screen)
            m_goneFromWindow.emplace_back(screen);
        return;
    }
    // The screen was retired earlier and the window has now let go of it, so nothing holds back
    // its deletion.
    m_leaving.erase(found);
    screen->deleteLater();
}
