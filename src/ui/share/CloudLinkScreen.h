// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

class CloudLinkView;
class CloudService;
class QTcpServer;
class QTcpSocket;

// The screen that links the user's cloud account. It reports exactly one of the two
// outcomes to its delegate.
class CloudLinkScreenDelegate {
public:
    virtual ~CloudLinkScreenDelegate() = default;
    virtual void cloudLinkDidSucceed() = 0;
    virtual void cloudLinkDidCancel() = 0;
};

// The account-link screen's logic: OAuth 2 authorization with PKCE in the desktop's
// browser. When the screen comes into view it listens on a loopback port and opens
// Dropbox's authorization page, which sends the browser back to that port with the code;
// the code is exchanged for the account's tokens and the screen ends. Dropbox only sends
// the browser to a redirect URI registered for the application, so the port is a fixed
// one from the settings (Cloud/RedirectPort). Where the browser cannot come back (it
// runs on another device, or the port is taken), Dropbox's page without a redirect shows
// the code, and the user pastes it into the screen.
//
// The listener answers only its own callback, on 127.0.0.1, to requests that name it as
// their host, a few connections at a time; it closes once the link has ended.
//
// Problems (access refused, an answer that belongs to another request, a code Dropbox
// does not take, no application key) are shown on the screen, which stays up. The
// delegate hears exactly one of cloudLinkDidSucceed (the account is linked by then) or
// cloudLinkDidCancel, once, after the screen has been dismissed.
class CloudLinkScreen : public QObject {
    Q_OBJECT
public:
    // The service the account is linked on: borrowed, it must outlive the screen. Null
    // when there is none; the screen then says that nothing can be linked.
    struct Dependencies {
        CloudService* service = nullptr;
    };

    CloudLinkScreen(CloudLinkView* view, CloudLinkScreenDelegate* delegate, Dependencies dependencies);
    // A delegate that goes before the screen says so here; the screen then tells no one.
    void forgetDelegate() { m_delegate = nullptr; }
    ~CloudLinkScreen() override;

    // The first time: starts the loopback listener and opens Dropbox in the browser.
    void viewWillAppear();
    // "Open Dropbox in the browser": the authorization page that comes back here.
    void openDropboxTap();
    // "Get a code to paste": the authorization page that shows the code instead.
    void showCodeTap();
    // "Link" with the text of the code field.
    void linkTap(const QString& pastedCode);
    void cancelTap();

    // The authorization page, with or without the way back to the loopback listener.
    QUrl authorizeUrl(bool withRedirect) const;
    // "http://127.0.0.1:<port>/callback", or empty while nothing listens.
    QString redirectUri() const;
    // The port to listen on: Cloud/RedirectPort, or the one registered with Dropbox for
    // Murmo when the setting is missing. 0: any free port (for tests).
    static quint16 configuredRedirectPort();
    static constexpr quint16 kDefaultRedirectPort = 53917;
    bool ended() const { return m_ended; }

    // How long a connection to the listener may stay.
    struct Timeouts {
        // A browser sends its request at once; a connection that says nothing is not one.
        std::chrono::milliseconds requestHead = std::chrono::seconds(10);
        // However it goes, no connection stays longer.
        std::chrono::milliseconds browser = std::chrono::seconds(90);
    };
    // For tests: shorter limits, for the connections every screen accepts from then on.
    // Timeouts() is what the application uses.
    static void setTimeouts(const Timeouts& timeouts);

private:
    void startListening();
    void stopListening();
    void acceptBrowsers();
    bool namesThisListener(const QByteArray& head) const;
    void readCallback(QTcpSocket* socket);
    void answerCallback(QTcpSocket* socket, const QUrl& target);
    void exchange(const QString& code, const QString& redirectUri, QTcpSocket* socket);
    void finishLinked();
    void setStatus(const QString& text);
    static void respond(QTcpSocket* socket, int status, const QString& title, const QString& message);
    bool canLink();

    CloudLinkView* m_view = nullptr;
    CloudLinkScreenDelegate* m_delegate = nullptr;
    CloudService* m_service = nullptr;
    QByteArray m_codeVerifier;
    QByteArray m_state;
    QTcpServer* m_listener = nullptr;
    quint16 m_redirectPort = 0;
    // Why nothing listens, for the screen; empty while listening or before trying.
    QString m_listenProblem;
    // Browser connections not yet closed, each living on its own (see acceptBrowsers).
    QList<QPointer<QTcpSocket>> m_browsers;
    // The request of the code exchange in flight; deleting it drops the exchange.
    QPointer<QObject> m_exchange;
    // Browser connections waiting for the outcome before they get their page.
    QList<QPointer<QTcpSocket>> m_waitingBrowsers;
    bool m_appeared = false;
    bool m_ended = false;
};
