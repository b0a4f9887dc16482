// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/share/CloudLinkScreen.h"
#include "ui/share/CloudLinkView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ScreenHost;

// The account-link screen in the window: shows what its controller sets and hands the
// taps back. Presented modally by the screen host, which owns it; it owns its controller.
class CloudLinkScreenView : public QObject, public CloudLinkView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("presented by the screen host")
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool linkingAvailable READ linkingAvailable NOTIFY linkingAvailableChanged)
public:
    // Opens a page; false when it could not be opened. The desktop's browser unless a
    // test sets its own.
    using PageOpener = std::function<bool(const QUrl&)>;

    CloudLinkScreenView(ScreenHost* host, CloudLinkScreenDelegate* delegate, CloudLinkScreen::Dependencies dependencies,
        QObject* parent = nullptr);
    ~CloudLinkScreenView() override;

    // Makes the screen and presents it modally, as a navigation stack of one.
    static CloudLinkScreenView* present(
        ScreenHost* host, CloudLinkScreenDelegate* delegate, CloudLinkScreen::Dependencies dependencies);

    CloudLinkScreen* controller() const { return m_controller.get(); }
    void setPageOpener(PageOpener opener) { m_pageOpener = std::move(opener); }

    QString statusText() const { return m_statusText; }
    bool busy() const { return m_busy; }
    bool linkingAvailable() const { return m_linkingAvailable; }

    Q_INVOKABLE void viewWillAppear();
    Q_INVOKABLE void openDropboxClicked();
    Q_INVOKABLE void showCodeClicked();
    Q_INVOKABLE void linkClicked(const QString& code);
    Q_INVOKABLE void cancelClicked();

    // CloudLinkView
    void setStatusText(const QString& text) override;
    void setBusy(bool busy) override;
    void setLinkingAvailable(bool available) override;
    bool openInBrowser(const QUrl& url) override;
    void dismiss() override;

signals:
    void statusTextChanged();
    void busyChanged();
    void linkingAvailableChanged();

private:
    QPointer<ScreenHost> m_host;
    QString m_statusText;
    bool m_busy = false;
    bool m_linkingAvailable = true;
    PageOpener m_pageOpener;
    std::unique_ptr<CloudLinkScreen> m_controller;
};
