// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/CloudLinkScreenView.h"

#include "gui/ScreenHost.h"

#include <QDesktopServices>

// Passes taps from the account-link screen to its controller and keeps the status text and flags
// the controller sets for QML to read. Setters signal only on a real change. Pages open through a
// replaceable function, by default the desktop's browser, and closing goes through the screen
// host.
CloudLinkScreenView::CloudLinkScreenView(
    ScreenHost* host, CloudLinkScreenDelegate* delegate, CloudLinkScreen::Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_pageOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    // Made in the body, once the members its calls back into this view would use are ready.
    m_controller = std::make_unique<CloudLinkScreen>(this, delegate, dependencies);
}

CloudLinkScreenView::~CloudLinkScreenView()
{
    // Destroys the controller while the view's other members are still alive.
    m_controller.reset();
}

CloudLinkScreenView* CloudLinkScreenView::present(
    ScreenHost* host, CloudLinkScreenDelegate* delegate, CloudLinkScreen::Dependencies dependencies)
{
    auto* view = new CloudLinkScreenView(host, delegate, dependencies);
    host->presentModalNavigationController({ { view, QStringLiteral("CloudLinkScreen.qml") } }, true);
    return view;
}

void CloudLinkScreenView::viewWillAppear()
{
    m_controller->viewWillAppear();
}

void CloudLinkScreenView::openDropboxClicked()
{
    m_controller->openDropboxTap();
}

void CloudLinkScreenView::showCodeClicked()
{
    m_controller->showCodeTap();
}

void CloudLinkScreenView::linkClicked(const QString& code)
{
    m_controller->linkTap(code);
}

void CloudLinkScreenView::cancelClicked()
{
    m_controller->cancelTap();
}

void CloudLinkScreenView::setStatusText(const QString& text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    emit statusTextChanged();
}

void CloudLinkScreenView::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void CloudLinkScreenView::setLinkingAvailable(bool available)
{
    if (m_linkingAvailable == available)
        return;
    m_linkingAvailable = available;
    emit linkingAvailableChanged();
}

bool CloudLinkScreenView::openInBrowser(const QUrl& url)
{
    // An empty opener counts as a failure to open; calling an empty std::function would throw.
    return m_pageOpener && m_pageOpener(url);
}

void CloudLinkScreenView::dismiss()
{
    // The QPointer turns null if the host is destroyed first, and the call is then skipped.
    if (m_host)
        m_host->dismissModalViewController(this, true);
}
