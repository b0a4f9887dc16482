// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/SyncScreenView.h"

#include "gui/ScreenHost.h"
#include "platform/AlertPresenter.h"

#include <QDesktopServices>

// Stands between the sync screen's QML and its controller. The controller's setters fill arrays
// indexed by element, and changed() has the bound properties read again; a value equal to the
// stored one emits nothing. Appearing and leaving each reach the controller once at most, guarded
// by m_loaded and m_leaving.
SyncScreenView::SyncScreenView(ScreenHost* host, SyncViewController::Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_pageOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    m_controller = std::make_unique<SyncViewController>(this, std::move(dependencies));
}

SyncScreenView::~SyncScreenView()
{
    // A screen that goes without having left (the window closed under it) still lets
    // the session idle again and says the sync screen is gone.
    if (m_loaded && !m_leaving)
        m_controller->viewWillDisappear();
    // The controller has this object as its view, so it goes while the members it may draw on
    // still exist.
    m_controller.reset();
}

void SyncScreenView::setText(Element element, const QString& text)
{
    if (m_texts[int(element)] == text)
        return;
    m_texts[int(element)] = text;
    emit changed();
}

void SyncScreenView::setHidden(Element element, bool hidden)
{
    if (m_hidden[int(element)] == hidden)
        return;
    m_hidden[int(element)] = hidden;
    emit changed();
}

void SyncScreenView::setEnabled(Element element, bool enabled)
{
    if (m_enabled[int(element)] == enabled)
        return;
    m_enabled[int(element)] = enabled;
    emit changed();
}

void SyncScreenView::setProgress(float fraction)
{
    // The stored value was widened from a float too, so a repeated 0.1f compares equal.
    if (m_progress == double(fraction))
        return;
    m_progress = fraction;
    emit changed();
}

void SyncScreenView::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void SyncScreenView::withdrawAlert(const QString& tag)
{
    AlertPresenter::withdraw(tag);
}

void SyncScreenView::presentHelpPage(const QUrl& url)
{
    // A page that does not open is reported as a failed load, which leaves the response to the
    // controller.
    if (!m_pageOpener(url))
        m_controller->webViewDidFailLoadWithError(
            QStringLiteral("The page %1 could not be opened.").arg(url.toDisplayString()));
}

void SyncScreenView::dismiss()
{
    if (m_host)
        m_host->dismissModalViewController(this, true);
}

void SyncScreenView::fileSharingClicked()
{
    m_controller->iTunesFileSharingButtonClick();
}

void SyncScreenView::disconnectClicked()
{
    if (enabled(Element::DisconnectButton))
        m_controller->disconnectButtonClick();
}

void SyncScreenView::viewWillAppear()
{
    if (m_loaded)
        return;
    // Set before the call, so a nested viewWillAppear returns at once.
    m_loaded = true;
    m_controller->viewDidLoad();
}

void SyncScreenView::viewWillDisappear()
{
    if (m_leaving)
        return;
    // Neither flag is reset, so a screen object serves one showing.
    m_leaving = true;
    m_controller->viewWillDisappear();
}
