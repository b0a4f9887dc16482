// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/CloudLinkScreen.h"

#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/DropboxSession.h"
#include "share/OAuthPkce.h"
#include "ui/Logging.h"
#include "ui/share/CloudLinkView.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {

// Links a Dropbox account by opening the authorization page in a browser and trading the code it
// yields for access. The code arrives either through the loopback listener, where acceptBrowsers,
// readCallback and answerCallback each check the connection a step further, or as pasted text
// through linkTap; both ways meet in exchange. A non-null m_exchange marks the one exchange in
// flight, and m_ended keeps the outcome from being reported twice. The screen may be gone once the
// view is dismissed, so dismissal comes after all work on members.
const QString kRedirectPortKey = QStringLiteral("Cloud/RedirectPort");
// In bytes. It limits both the socket's read buffer and the total that readCallback gathers over
// several reads.
constexpr qsizetype kMaxRequestHead = 8192;
// The application's limits unless a test has set others.
CloudLinkScreen::Timeouts g_timeouts;
// A browser opens one or two connections; more are someone else's.
constexpr qsizetype kMaxBrowserConnections = 4;
// acceptBrowsers gives the timer this name so that readCallback can find it among the socket's
// children.
const QString kHeadTimerName = QStringLiteral("headTimer");

} // namespace

// The verifier and the state are made once per screen, so every page it opens carries the same
// pair. An answer from a tab opened earlier by this screen, or a code pasted from the page without
// a redirect, therefore still fits.
CloudLinkScreen::CloudLinkScreen(CloudLinkView* view, CloudLinkScreenDelegate* delegate, Dependencies dependencies)
    : m_view(view)
    , m_delegate(delegate)
    , m_service(dependencies.service)
    , m_codeVerifier(OAuthPkce::makeCodeVerifier())
    , m_state(OAuthPkce::randomToken(24))
{
}

CloudLinkScreen::~CloudLinkScreen()
{
    // The exchange callback holds a bare this. Left to QObject's own destructor, the request would
    // go only after this class's members had been destroyed, so it is deleted first.
    delete m_exchange.data();
    // Taken away by something else (a screen under it dismissed with everything over
    // it): the delegate still hears how the link ended, once.
    if (!m_ended) {
        m_ended = true;
        if (m_delegate)
            m_delegate->cloudLinkDidCancel();
    }
    // These browsers were waiting for the exchange dropped above. Their sockets have no parent, so
    // the page can still go out after the screen is gone.
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_waitingBrowsers))
        if (socket)
            respond(socket, 200, QStringLiteral("Murmo was not linked"),
                QStringLiteral("Linking was cancelled in Murmo. You can close this tab."));
}

bool CloudLinkScreen::canLink()
{
    // The key is read on each call, so a change to it counts from the next tap on.
    return m_service && !m_service->applicationKey().isEmpty();
}

void CloudLinkScreen::setStatus(const QString& text)
{
    m_view->setStatusText(text);
}

void CloudLinkScreen::viewWillAppear()
{
    if (m_appeared || m_ended)
        return;
    // Set before the key is checked, so a screen that came up without a key does not start by
    // itself when it appears again.
    m_appeared = true;
    if (!canLink()) {
        m_view->setLinkingAvailable(false);
        setStatus(QStringLiteral("This copy of Murmo has no Dropbox application key, so no account can be linked. "
                                 "Enter your Dropbox app's key in Settings, under \"Mail and Sync Settings\" → "
                                 "\"Application key\" (or set MURMO_CLOUD_APP_KEY), then link again."));
        return;
    }
    m_view->setLinkingAvailable(true);
    // Listening comes first: openDropboxTap chooses between the redirect and the pasted code by
    // whether there is a listener.
    startListening();
    openDropboxTap();
}

quint16 CloudLinkScreen::configuredRedirectPort()
{
    const QVariant value = UserDefaults::standardUserDefaults().objectForKey(kRedirectPortKey);
    if (!value.isValid())
        return kDefaultRedirectPort;
    bool ok = false;
    // Read as a wide integer so that the range check sees the real number. A setting of 70000 is
    // refused here, where a plain cast to quint16 would have turned it into 4464.
    const qint64 port = value.toLongLong(&ok);
    if (!ok || port < 0 || port > 65535) {
        qCWarning(lcUi) << kRedirectPortKey << "is no port:" << value.toString() << "- using" << kDefaultRedirectPort;
        return kDefaultRedirectPort;
    }
    return quint16(port);
}

void CloudLinkScreen::setTimeouts(const Timeouts& timeouts)
{
    g_timeouts = timeouts;
}

void CloudLinkScreen::startListening()
{
    const quint16 port = configuredRedirectPort();
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(QHostAddress::LocalHost, port)) {
        qCWarning(lcUi) << "no loopback port" << port << "for the link's way back:" << m_listener->errorString();
        // The error text is taken before the listener is deleted. showCodeTap puts this sentence
        // in front of its own status.
        m_listenProblem = QStringLiteral("Murmo could not receive Dropbox's answer on port %1 (%2), so Dropbox "
                                         "shows a code instead.")
                              .arg(port)
                              .arg(m_listener->errorString());
        delete m_listener;
        // A null listener is what the rest of the class goes by: redirectUri turns empty and
        // openDropboxTap falls back to the pasted code.
        m_listener = nullptr;
        return;
    }
    // Asked of the server instead of copied from the setting, because with port 0 the system picks
    // one. The redirect URI and the Host check both need the real number.
    m_redirectPort = m_listener->serverPort();
    connect(m_listener, &QTcpServer::newConnection, this, &CloudLinkScreen::acceptBrowsers);
}

void CloudLinkScreen::stopListening()
{
    // Sockets already accepted still get their page; nothing new comes in.
    if (m_listener)
        m_listener->close();
}

void CloudLinkScreen::acceptBrowsers()
{
    // One newConnection signal can stand for several waiting connections, so the queue is emptied
    // each time.
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        // Closed and deleted sockets are dropped before counting, so only live connections use up
        // the limit. With four still open, a fifth is refused.
        m_browsers.removeIf([](const QPointer<QTcpSocket>& open) {
            return open.isNull() || open->state() == QAbstractSocket::UnconnectedState;
        });
        if (m_browsers.size() >= kMaxBrowserConnections) {
            qCInfo(lcUi) << "too many connections to the link's way back; one refused";
            socket->abort();
            // The disconnected handler that deletes a socket is connected further down, so a
            // refused one has to be deleted here.
            socket->deleteLater();
            continue;
        }
        // The socket lives on its own until its page has gone out, even when the
        // screen ends first.
        socket->setParent(nullptr);
        socket->setReadBufferSize(kMaxRequestHead);
        m_browsers.append(socket);
        // The socket is its own context here and for both timers, so the cleanup keeps working
        // after the screen is gone.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        auto* headTimer = new QTimer(socket);
        headTimer->setObjectName(kHeadTimerName);
        headTimer->setSingleShot(true);
        connect(headTimer, &QTimer::timeout, socket, drop);
        headTimer->start(g_timeouts.requestHead);
        // Unlike the head timer, this one is not stopped by a complete request. With the default
        // limits, a browser still waiting for an exchange after 90 seconds is cut off, while the
        // exchange itself goes on without it.
        QTimer::singleShot(g_timeouts.browser, socket, drop);
        // With this as the context, reading stops when the screen is destroyed, so readCallback is
        // not run on a dead screen.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readCallback(socket); });
    }
}

QString CloudLinkScreen::redirectUri() const
{
    if (!m_listener)
        return {};
    return QStringLiteral("http://127.0.0.1:%1/callback").arg(m_redirectPort);
}

QUrl CloudLinkScreen::authorizeUrl(bool withRedirect) const
{
    QUrl url(DropboxSession::authorizeUrl());
    // Starts from the query the base address may already have, so its items are kept.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("client_id"), m_service ? m_service->applicationKey() : QString());
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    // Only the challenge derived from the verifier goes through the browser. The verifier itself
    // is sent with the code in exchange, which shows that both come from the same client.
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(OAuthPkce::codeChallenge(m_codeVerifier)));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // Asks Dropbox for a refresh token, so access can be renewed without the user allowing it
    // again.
    query.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(m_state));
    if (withRedirect && m_listener)
        query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    url.setQuery(query);
    return url;
}

void CloudLinkScreen::openDropboxTap()
{
    if (m_ended || !canLink())
        return;
    if (!m_listener) {
        // Nothing can come back: the page that shows a code it is.
        showCodeTap();
        return;
    }
    if (m_view->openInBrowser(authorizeUrl(true)))
        setStatus(QStringLiteral("Allow Murmo on the Dropbox page in your browser. Murmo goes on by itself."));
    else
        setStatus(QStringLiteral("No browser could be opened. Open %1 in a browser, then paste the code here.")
                      .arg(authorizeUrl(false).toString()));
}

void CloudLinkScreen::showCodeTap()
{
    if (m_ended || !canLink())
        return;
    // The reason is given only when listening was tried and failed. If the user chose the code
    // page while the listener is up, there is nothing to explain.
    const QString why = m_listener || m_listenProblem.isEmpty() ? QString() : m_listenProblem + u' ';
    if (m_view->openInBrowser(authorizeUrl(false)))
        setStatus(why + QStringLiteral("Allow Murmo on the Dropbox page, then paste the code it shows here."));
    else
        setStatus(why
            + QStringLiteral("No browser could be opened. Open %1 in a browser, then paste the code here.")
                  .arg(authorizeUrl(false).toString()));
}

void CloudLinkScreen::linkTap(const QString& pastedCode)
{
    // A second tap while a code is being exchanged is ignored, which keeps m_exchange to a single
    // request.
    if (m_ended || !canLink() || m_exchange)
        return;
    const QString code = pastedCode.trimmed();
    if (code.isEmpty()) {
        setStatus(QStringLiteral("Paste the code that Dropbox shows first."));
        return;
    }
    // A pasted code comes from the page without a redirect, so none is named.
    exchange(code, QString(), nullptr);
}

void CloudLinkScreen::cancelTap()
{
    if (m_ended)
        return;
    // Set before anything else, so that neither a second tap nor the destructor reports the
    // cancellation again.
    m_ended = true;
    delete m_exchange.data();
    stopListening();
    qCInfo(lcUi) << "Dropbox link cancelled";
    // Copied because dismiss may destroy the screen; no member is touched after that call.
    CloudLinkScreenDelegate* delegate = m_delegate;
    m_view->dismiss();
    if (delegate)
        delegate->cloudLinkDidCancel();
}

void CloudLinkScreen::readCallback(QTcpSocket* socket)
{
    // A socket gets one answer. Bytes that arrive after it must not start a second response or a
    // second exchange.
    if (socket->property("answered").toBool())
        return;
    // A request may come in pieces, so the part read so far is kept on the socket itself and goes
    // away with it. With 5000 bytes kept and 4000 more arriving, the total of 9000 passes the 8192
    // limit and gets a 431.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    if (head.size() > kMaxRequestHead) {
        socket->setProperty("answered", true);
        respond(socket, 431, QStringLiteral("Bad request"), QStringLiteral("The request is too large."));
        return;
    }
    if (!head.contains("\r\n\r\n")) {
        socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);
    // The request is complete, so the short limit no longer applies; the overall limit set in
    // acceptBrowsers still does.
    if (QTimer* headTimer = socket->findChild<QTimer*>(kHeadTimerName))
        headTimer->stop();
    // "GET /callback?code=a&state=b HTTP/1.1" splits into exactly three parts, the second being
    // the target. A doubled space would give four and be refused.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET") {
        respond(socket, 400, QStringLiteral("Bad request"), QStringLiteral("Murmo only answers its link page here."));
        return;
    }
    if (!namesThisListener(head)) {
        // A page elsewhere whose name has been pointed at this machine (DNS rebinding)
        // must not be able to drive the link.
        qCWarning(lcUi) << "a request to the link's way back for another host was refused";
        respond(socket, 400, QStringLiteral("Bad request"), QStringLiteral("Murmo only answers its link page here."));
        return;
    }
    answerCallback(socket, QUrl(QString::fromLatin1(requestLine[1])));
}

// Accepts a request only if it has exactly one Host header and that header names the loopback
// address with the listener's port. On port 53917, "Host: localhost:53917" passes, while "Host:
// localhost" or a second Host line fails.
bool CloudLinkScreen::namesThisListener(const QByteArray& head) const
{
    const QByteArray port = QByteArray::number(m_redirectPort);
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    int hosts = 0;
    bool matches = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "host")
            continue;
        ++hosts;
        const QByteArray host = line.mid(colon + 1).trimmed().toLower();
        matches = host == "127.0.0.1:" + port || host == "localhost:" + port;
    }
    return hosts == 1 && matches;
}

void CloudLinkScreen::answerCallback(QTcpSocket* socket, const QUrl& target)
{
    if (target.path() != QLatin1String("/callback")) {
        respond(socket, 404, QStringLiteral("Not found"), QStringLiteral("There is nothing here."));
        return;
    }
    // A connection accepted before the listener closed can still deliver its request after the
    // link has ended.
    if (m_ended) {
        respond(socket, 200, QStringLiteral("Murmo was not linked"),
            QStringLiteral("This link request has ended. You can close this tab."));
        return;
    }
    const QUrlQuery query(target);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Checked before error and code are looked at, so an answer without the right state can
    // neither change the status text nor start an exchange.
    if (state != QString::fromLatin1(m_state)) {
        // Not the answer to this screen's request: someone else's page, or an old tab.
        // Anyone on this machine can send one, so it changes nothing on the screen.
        qCWarning(lcUi) << "a link answer with the wrong state was refused";
        respond(socket, 400, QStringLiteral("Murmo was not linked"),
            QStringLiteral("This answer does not belong to Murmo's link request. Go back to Murmo and try again."));
        return;
    }
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (!error.isEmpty()) {
        qCInfo(lcUi) << "Dropbox authorization answered" << error;
        respond(socket, 200, QStringLiteral("Murmo was not linked"),
            QStringLiteral("Dropbox access was not allowed. You can close this tab."));
        // A plain refusal gets its own wording. For other errors the description is shown if there
        // is one, otherwise the bare error code.
        setStatus(error == QLatin1String("access_denied")
                ? QStringLiteral("Dropbox access was not allowed. Open Dropbox in the browser to try again.")
                : QStringLiteral("Dropbox did not link the account (%1). Open Dropbox in the browser to try again.")
                      .arg(query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded).isEmpty()
                              ? error
                              : query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded)));
        return;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        respond(socket, 400, QStringLiteral("Murmo was not linked"), QStringLiteral("The answer held no code."));
        return;
    }
    if (m_exchange) {
        respond(socket, 200, QStringLiteral("Murmo is linking"),
            QStringLiteral("Murmo is already linking with another code. You can close this tab."));
        return;
    }
    // OAuth requires the exchange to name the same redirect URI as the authorization request did,
    // which is why the pasted code goes without one.
    exchange(code, redirectUri(), socket);
}

void CloudLinkScreen::exchange(const QString& code, const QString& redirectUri, QTcpSocket* socket)
{
    // Created before linkAccount is called, so the callback finds it set however soon it runs. It
    // is handed over as the request's context: deleting it drops the callback.
    m_exchange = new QObject(this);
    if (socket)
        m_waitingBrowsers.append(socket);
    m_view->setBusy(true);
    setStatus(QStringLiteral("Linking..."));
    // The tab may be closed or time out before the service answers. The pointer then turns null
    // and only the page is skipped.
    QPointer<QTcpSocket> browser(socket);
    m_service->linkAccount(code, QString::fromLatin1(m_codeVerifier), redirectUri, m_exchange,
        [this, browser](const std::optional<CloudError>& error) {
            // Deleted later, not at once, because the callback is running on behalf of this
            // object. Clearing the pointer right away lets the user try again.
            m_exchange->deleteLater();
            m_exchange = nullptr;
            // Taken off the list before it is answered, so the destructor does not send it a
            // second page. If the socket has died, both sides are null and its entry goes too.
            m_waitingBrowsers.removeAll(browser);
            m_view->setBusy(false);
            if (error) {
                if (browser)
                    respond(browser, 200, QStringLiteral("Murmo was not linked"),
                        QStringLiteral("%1 Go back to Murmo to try again.").arg(error->description));
                setStatus(error->description);
                // m_ended stays false and the listener stays open, so another code can be tried on
                // the same screen.
                return;
            }
            if (browser)
                respond(browser, 200, QStringLiteral("Murmo is linked"),
                    QStringLiteral("Murmo is linked. You can close this tab."));
            // Must stay last, since it dismisses the view and the screen may not survive that.
            finishLinked();
        });
}

void CloudLinkScreen::finishLinked()
{
    if (m_ended)
        return;
    m_ended = true;
    // The way back is no longer needed once the account is linked.
    stopListening();
    CloudLinkScreenDelegate* delegate = m_delegate;
    m_view->dismiss();
    if (delegate)
        delegate->cloudLinkDidSucceed();
}

void CloudLinkScreen::respond(QTcpSocket* socket, int status, const QString& title, const QString& message)
{
    // Both texts are escaped because the message can carry an error description from the service.
    // Passing them to one arg call also keeps a "%2" inside the title from being taken for a
    // placeholder.
    const QByteArray page
        = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                         "<body style=\"font-family: sans-serif; text-align: center; margin-top: 3em\">"
                         "<h1>%1</h1><p>%2</p></body></html>")
              .arg(title.toHtmlEscaped(), message.toHtmlEscaped())
              .toUtf8();
    QByteArray reason;
    switch (status) {
    case 200:
        reason = "OK";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    // Any status without a case is sent as "Bad Request", so a new one needs its own case here.
    default:
        reason = "Bad Request";
        break;
    }
    // Content-Length counts the bytes of the UTF-8 page, not its characters, hence the conversion
    // before the size is taken.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
          "Content-Length: "
        + QByteArray::number(page.size()) + "\r\n\r\n" + page);
    // Closes only after the pending bytes have been written; abort would throw the page away.
    socket->disconnectFromHost();
}
