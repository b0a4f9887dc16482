// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CSyncHTTPHandler.h"

#include "library/RecordingController.h"
#include "platform/EventNames.h"
#include "platform/UserDefaults.h"
#include "sync/CHTTPConnection.h"
#include "sync/CSyncAppDelegate.h"
#include "sync/CTCPConnection.h"
#include "sync/Logging.h"
#include "sync/URLQueryExtensions.h"

#include <QBuffer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");

// "ref" names a record by its reference, eight hexadecimal digits; anything else
// names none.
std::optional<quint32> referenceFrom(const QMap<QString, QString>& query)
{
    const auto it = query.constFind(QStringLiteral("ref"));
    if (it == query.constEnd())
        return std::nullopt;
    bool ok = false;
    const quint32 reference = it->toUInt(&ok, 16);
    return ok ? std::optional<quint32>(reference) : std::nullopt;
}

qint64 decimalFrom(const QMap<QString, QString>& query, const QString& key)
{
    bool ok = false;
    const qint64 value = query.value(key).toLongLong(&ok, 10);
    return ok ? value : 0;
}

// A download's start offset; 0 when absent or unreadable. Plain digits beyond the
// 64-bit range are an offset past the end of any file, not an unreadable one.
qint64 startOffsetFrom(const QMap<QString, QString>& query)
{
    const QString text = query.value(QStringLiteral("start"));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (ok)
        return std::max<qint64>(0, value);
    QStringView digits = text;
    if (digits.startsWith(u'+'))
        digits = digits.sliced(1);
    const bool allDigits = !digits.isEmpty()
        && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return allDigits ? std::numeric_limits<qint64>::max() : 0;
}

bool flagFrom(const QMap<QString, QString>& query, const QString& key)
{
    return decimalFrom(query, key) == 1;
}

int indexOfReference(const QList<RecordingRef>& list, std::optional<quint32> reference)
{
    if (!reference)
        return -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)->reference() == *reference)
            return i;
    }
    return -1;
}

// Text the XML lists can carry: XML 1.0 has no way to write most control characters,
// and a list holding one could not be read by the companion at all.
bool isXMLText(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

} // namespace

const QString CSyncHTTPHandler::kHeartbeatIntervalKey = QStringLiteral("SyncHeartbeatInterval");

CSyncHTTPHandler::CSyncHTTPHandler(RecordingController* store, QObject* parent)
    : CHTTPRequestHandler(parent)
    , m_store(store ? store : &RecordingController::sharedFileManager())
{
    auto& center = NotificationCenter::defaultCenter();
    m_observers << center.addObserver(
        EventNames::Disconnect, nullptr, [this](const Notification& n) { disconnectNotificationHandler(n); });
    m_observers << center.addObserver(
        EventNames::DataDoneSending, nullptr, [this](const Notification& n) { dataDoneSendingNotificationHandler(n); });
}

CSyncHTTPHandler::~CSyncHTTPHandler()
{
    for (auto token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    stopHeartbeatTimer();
}

std::chrono::milliseconds CSyncHTTPHandler::heartbeatInterval()
{
    const double seconds = UserDefaults::standardUserDefaults().doubleForKey(kHeartbeatIntervalKey);
    const double use
        = (std::isfinite(seconds) && seconds > 0) ? std::min(seconds, 86400.0) : kDefaultHeartbeatIntervalSeconds;
    return std::chrono::milliseconds(std::max<qint64>(1, qint64(std::llround(use * 1000))));
}

bool CSyncHTTPHandler::HTTPAuthHandlerShouldAuthenticateCredentials(
    CHTTPDigestAuthHandler*, const CHTTPMessage& request)
{
    return request.requestPath() != QLatin1String("/heartbeat");
}

void CSyncHTTPHandler::HTTPAuthHandlerAuthenticated(CHTTPDigestAuthHandler*, const QString& username)
{
    _lastUsername = username;
}

bool CSyncHTTPHandler::handleRequest(
    const CHTTPMessage& request, CHTTPConnection* connection, std::optional<CHTTPMessage>& response, QString* error)
{
    if (error)
        error->clear();
    int status = 400;
    QString body;
    const QString method = request.requestMethod();
    const QString path = request.requestPath();
    const Query query = URLQueryExtensions::queryDictionary(request.requestURL());
    const auto* tcp = connection ? qobject_cast<const CTCPConnection*>(connection->lowerLink()) : nullptr;
    const QByteArray host = tcp ? tcp->peerHost() : QByteArray();
    const bool heartbeat = path == QLatin1String("/heartbeat");
    // Every request but a heartbeat has passed the digest check: its host is the one
    // the user of the next requests speaks from.
    if (!heartbeat)
        m_lastHost = host;

    if (_connectedUsername && _lastUsername != _connectedUsername) {
        status = 409;
    } else if (heartbeat && _connectedUsername && !host.isEmpty() && !m_connectedHost.isEmpty()
        && host != m_connectedHost) {
        // A heartbeat carries no credentials: one from another host than the connected
        // companion's must not keep a companion that went silent connected.
        status = 409;
    } else if (method == kPost) {
        // The POST routes change the library: like every GET route but "/connect" they
        // are for the allowed, connected companion only.
        if (!_connectedUsername && (path == QLatin1String("/newname") || path == QLatin1String("/newnotes")))
            status = 409;
        else if (path == QLatin1String("/newname"))
            status = setText(request, query, true);
        else if (path == QLatin1String("/newnotes"))
            status = setText(request, query, false);
    } else if (method == kGet) {
        if (!_connectedUsername && path != QLatin1String("/connect")) {
            status = 409;
        } else if (path == QLatin1String("/connect")) {
            status = handleConnect(body);
        } else if (path == QLatin1String("/heartbeat")) {
            _bReceivedHeartbeat = true;
            status = 200;
        } else if (path == QLatin1String("/disconnect")) {
            disconnect();
            postNotification(kSyncActionDisconnected);
            status = 200;
        } else if (path == QLatin1String("/recordinglist")) {
            postNotification(kSyncActionRecordingList);
            body = recordingList(m_store->recordings(), QStringLiteral("Recordings"));
            status = 200;
        } else if (path == QLatin1String("/deletedlist")) {
            postNotification(kSyncActionDeletedList);
            body = recordingList(m_store->deletedRecordings(), QStringLiteral("DeletedRecordings"));
            status = 200;
        } else if (path == QLatin1String("/delete")) {
            status = deleteRecording(query);
        } else if (path == QLatin1String("/undelete")) {
            status = undeleteRecording(query);
        } else if (path == QLatin1String("/download")) {
            if (auto streamed = download(query, status)) {
                response = std::move(streamed);
                return true;
            }
        }
    }
    response = CHTTPMessage::HTTPMessageResponseWithStatusCode(status, body);
    return true;
}

int CSyncHTTPHandler::handleConnect(QString& body)
{
    CSyncAppDelegate* app = CSyncAppDelegate::shared();
    // Without the application controller nobody can be asked.
    if (!app || app->isApplicationInactive())
        return 412;
    switch (app->getAuthStatus()) {
    case 2:
        return 403;
    case 1:
        _connectedUsername = _lastUsername;
        m_connectedHost = m_lastHost;
        postNotification(kSyncActionConnected);
        startHeartbeatTimer();
        body = QStringLiteral("APIVERSION=%1\n").arg(app->getCurrentAPIVersion());
        return 200;
    case 3:
        return 202;
    case 0:
        app->authorizeConnection(_lastUsername.value_or(QString()));
        return 202;
    default:
        return 400;
    }
}

QString CSyncHTTPHandler::recordingList(const QList<RecordingRef>& list, const QString& element) const
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n");
    xml += u'<' + element + QLatin1String(">\r\n");
    for (const RecordingRef& record : list)
        record->writeXMLElement(xml);
    xml += QLatin1String("</") + element + QLatin1String(">\r\n");
    return xml;
}

int CSyncHTTPHandler::deleteRecording(const Query& query)
{
    const bool permanent = flagFrom(query, QStringLiteral("perm"));
    const auto& list = permanent ? m_store->deletedRecordings() : m_store->recordings();
    const int index = indexOfReference(list, referenceFrom(query));
    if (index < 0)
        return 404;
    const RecordingRef record = list.at(index);
    postNotification(permanent ? kSyncActionDeletePermanently : kSyncActionDelete, record);
    // An observer of the notice may have changed the list; act on the record itself.
    const int now = (permanent ? m_store->deletedRecordings() : m_store->recordings()).indexOf(record);
    if (now >= 0 && !m_store->deleteRecordingAtIndex(now, permanent)) {
        qCWarning(lcSync) << "the deletion could not be saved: answering 500";
        return 500;
    }
    return 200;
}

int CSyncHTTPHandler::undeleteRecording(const Query& query)
{
    const int index = indexOfReference(m_store->deletedRecordings(), referenceFrom(query));
    if (index < 0)
        return 404;
    const RecordingRef record = m_store->deletedRecordings().at(index);
    postNotification(kSyncActionUndelete, record);
    const int now = m_store->deletedRecordings().indexOf(record);
    if (now >= 0 && !m_store->undeleteFileAtIndex(now)) {
        qCWarning(lcSync) << "the restore could not be saved: answering 500";
        return 500;
    }
    return 200;
}

std::optional<CHTTPMessage> CSyncHTTPHandler::download(const Query& query, int& status)
{
    const bool deleted = flagFrom(query, QStringLiteral("deleted"));
    // A negative offset would promise more bytes than the file holds.
    const qint64 start = startOffsetFrom(query);
    const int index
        = indexOfReference(deleted ? m_store->deletedRecordings() : m_store->recordings(), referenceFrom(query));
    if (index < 0) {
        status = 404;
        return std::nullopt;
    }
    const RecordingRef record = (deleted ? m_store->deletedRecordings() : m_store->recordings()).at(index);
    postNotification(kSyncActionDownload, record);
    const int now = (deleted ? m_store->deletedRecordings() : m_store->recordings()).indexOf(record);
    const QString path = now < 0 ? QString()
        : deleted                ? m_store->fullPathForDeletedRecordingAtIndex(now)
                                 : m_store->fullPathForRecordingAtIndex(now);
    const qint64 size = record->fileSize.value_or(0);
    stopHeartbeatTimer();

    std::unique_ptr<QIODevice> stream;
    auto file = std::make_unique<QFile>(path);
    if (!path.isEmpty() && file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (start > 0 && !file->seek(std::min(start, file->size())))
            qCWarning(lcSync) << "cannot skip to" << start << "in" << path;
        stream = std::move(file);
    } else {
        // The head still goes out, and an empty body makes the connection end the
        // response (closing, since the body falls short) and report it done.
        qCWarning(lcSync) << "cannot open the file of" << record->recordingName.value_or(QString()) << "for download";
        auto empty = std::make_unique<QBuffer>();
        empty->open(QIODevice::ReadOnly);
        stream = std::move(empty);
    }

    // Past the stored size there is nothing to send: an empty body, never a negative
    // length.
    const qint64 remaining = std::clamp<qint64>(size - start, 0, std::numeric_limits<quint32>::max());
    const quint32 length = quint32(remaining);
    CHTTPMessage response
        = CHTTPMessage::HTTPMessageResponseWithStatusCode(200, std::nullopt, CHTTPMessage::Version::Http11);
    response.setHeader(QStringLiteral("audio/mp3"), QStringLiteral("Content-Type"));
    response.setHeader(QString::number(length), QStringLiteral("Content-Length"));
    response.setInputStream(std::move(stream), length);
    _bActiveDownload = true;
    status = 200;
    return response;
}

int CSyncHTTPHandler::setText(const CHTTPMessage& request, const Query& query, bool name)
{
    postNotification(name ? kSyncActionNewName : kSyncActionNewNotes);
    const int index = indexOfReference(m_store->recordings(), referenceFrom(query));
    if (index < 0)
        return 404;
    const RecordingRef record = m_store->recordings().at(index);
    const QByteArray bytes = request.body();
    if (!bytes.isValidUtf8())
        return 400;
    // Kept exactly as sent: no path is built from the name (the audio file keeps its
    // own), so only text the XML lists could not carry is refused.
    const QString text = QString::fromUtf8(bytes);
    if (!isXMLText(text))
        return 400;
    // Empty notes clear them; a recording without a name could not be told apart in
    // any list, so an empty name is refused.
    if (name && text.isEmpty())
        return 400;
    std::optional<QString>& field = name ? record->recordingName : record->notes;
    if (field && *field == text)
        return 200;
    const std::optional<QString> before = field;
    field = text;
    if (!m_store->saveRecordings()) {
        // The companion must not be told a change is kept when the manifest on disk
        // does not hold it; the record goes back to what the disk still says.
        qCWarning(lcSync) << "the manifest could not be saved: answering 500";
        field = before;
        return 500;
    }
    return 200;
}

void CSyncHTTPHandler::startHeartbeatTimer()
{
    stopHeartbeatTimer();
    _hbTimer = new QTimer(this);
    _hbTimer->setInterval(heartbeatInterval());
    QObject::connect(_hbTimer, &QTimer::timeout, this, &CSyncHTTPHandler::heartbeatTimerFireMethod);
    _hbTimer->start();
}

void CSyncHTTPHandler::stopHeartbeatTimer()
{
    if (!_hbTimer)
        return;
    _hbTimer->stop();
    // This may run inside the timer's own call-back.
    _hbTimer->deleteLater();
    _hbTimer = nullptr;
}

void CSyncHTTPHandler::heartbeatTimerFireMethod()
{
    if (!_bActiveDownload && !_bReceivedHeartbeat)
        lostConnection();
    _bReceivedHeartbeat = false;
}

void CSyncHTTPHandler::lostConnection()
{
    stopHeartbeatTimer();
    if (_connectedUsername) {
        qCInfo(lcSync) << "the companion stopped sending heartbeats";
        disconnect();
        NotificationCenter::defaultCenter().postNotification(EventNames::LostConnection);
    }
}

void CSyncHTTPHandler::disconnect()
{
    stopHeartbeatTimer();
    _connectedUsername.reset();
    m_connectedHost.clear();
    _bReceivedHeartbeat = false;
}

void CSyncHTTPHandler::disconnectNotificationHandler(const Notification&)
{
    disconnect();
}

void CSyncHTTPHandler::dataDoneSendingNotificationHandler(const Notification&)
{
    _bActiveDownload = false;
    NotificationCenter::defaultCenter().postNotification(EventNames::DownloadFinished, this);
    startHeartbeatTimer();
}

void CSyncHTTPHandler::postNotification(int action, const RecordingRef& recording)
{
    QVariantMap userInfo { { QStringLiteral("action"), action } };
    if (recording)
        userInfo.insert(QStringLiteral("recording"), QVariant::fromValue(recording));
    NotificationCenter::defaultCenter().postNotification(EventNames::HTTPRequest, this, userInfo);
}
