// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/SyncClient.h"

#include "companion/Logging.h"

#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>

#include <cstring>

namespace {

// Runs HTTP requests over one libcurl easy handle and gathers each answer into a Reply. Get and
// post both go through download, which keeps a Transfer on its stack and gives its address to the
// libcurl callbacks: a status line resets it, and body pieces go to the sink or into its own body.
// The handle outlives the requests and its options stay set between them, so post has to undo its
// own. Nothing locks the handle, so a client must run one request at a time.
struct Transfer {
    QByteArray body;
    const SyncClient::Sink* sink = nullptr;
    const SyncClient::Progress* progress = nullptr;
    long status = 0;
    CURL* handle = nullptr;
    bool stopped = false;
    qint64 received = 0;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // onHeader zeroes the status at each status line, so the code is read from the handle at a
    // response's first body piece and kept for the pieces after it.
    if (transfer->status == 0)
        curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &transfer->status);
    // A challenge's body or an error's goes to the reply; only a 200 body is streamed.
    if (transfer->sink && transfer->status == 200) {
        if (!(*transfer->sink)(data, bytes)) {
            transfer->stopped = true;
            // This makes curl_easy_perform fail with a write error; `stopped` lets download tell
            // that from a network failure.
            return CURL_WRITEFUNC_ERROR;
        }
        transfer->received += qint64(bytes);
        return bytes;
    }
    transfer->body.append(data, qsizetype(bytes));
    return bytes;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    long status = 0;
    // Read from the handle because transfer->status stays 0 until the first body piece. The sizes
    // of a 401 challenge's body are not reported.
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (transfer->progress && *transfer->progress && status == 200)
        (*transfer->progress)(qint64(now), qint64(total));
    return 0;
}

// The header callback resets the status at every response, so the status of a
// challenge (401) does not stay once the authenticated answer begins.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        transfer->status = 0;
        // Drops what a challenge's body left behind, so the reply holds the last response's body
        // alone.
        transfer->body.clear();
    }
    return bytes;
}

} // namespace

struct SyncClient::Private {
    QString host;
    quint16 port = 0;
    QByteArray user;
    QByteArray password;
    CURL* curl = nullptr;
};

SyncClient::SyncClient(QString host, quint16 port, QString user, QString password)
    : d(std::make_unique<Private>())
{
    // A function-local static runs the global set-up once per process, however many clients are
    // made.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        qCWarning(lcCompanion) << "libcurl could not be initialised";
    d->host = std::move(host);
    d->port = port;
    d->user = user.toUtf8();
    d->password = password.toUtf8();
    d->curl = curl_easy_init();
}

SyncClient::~SyncClient()
{
    if (d->curl)
        curl_easy_cleanup(d->curl);
}

QString SyncClient::baseURL() const
{
    const QString host = d->host.contains(u':') ? u'[' + d->host + u']' : d->host;
    return QStringLiteral("http://%1:%2").arg(host).arg(d->port);
}

SyncClient::Reply SyncClient::get(const QString& path, const Query& query)
{
    return download(path, query, {}, {});
}

SyncClient::Reply SyncClient::post(const QString& path, const Query& query, const QByteArray& body)
{
    Reply reply;
    CURL* curl = d->curl;
    if (!curl) {
        reply.error = QStringLiteral("libcurl could not be started");
        return reply;
    }
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the bytes, so `body` must live until download
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    reply = download(path, query, {}, {});
    // Forgets the caller's bytes and puts the handle back to GET; otherwise the next get or
    // download would go out as a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return reply;
}

SyncClient::Reply SyncClient::download(
    const QString& path, const Query& query, const Sink& sink, const Progress& progress)
{
    Reply reply;
    CURL* curl = d->curl;
    if (!curl) {
        reply.error = QStringLiteral("libcurl could not be started");
        return reply;
    }
    // `path` follows the port directly, so it has to begin with a slash.
    QUrl url(baseURL() + path);
    if (!query.isEmpty()) {
        QUrlQuery q;
        for (auto it = query.begin(); it != query.end(); ++it)
            q.addQueryItem(it.key(), it.value());
        url.setQuery(q);
    }
    const QByteArray address = url.toEncoded();
    Transfer transfer;
    // An empty sink becomes null, which sends a 200 body to the reply too, as get and post need.
    transfer.sink = sink ? &sink : nullptr;
    transfer.progress = &progress;
    transfer.handle = curl;

    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    curl_easy_setopt(curl, CURLOPT_USERNAME, d->user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, d->password.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    // Set again for each request: the handle still holds the address of the previous call's
    // Transfer, which is gone.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, progress ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // A server that stops sending for a minute is taken as gone.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    const CURLcode code = curl_easy_perform(curl);
    // Read on failure too: a download cut off midway can have status 200 along with an error,
    // which is why Reply::ok tests both.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(transfer.body);
    if (code != CURLE_OK) {
        reply.error = transfer.stopped ? QStringLiteral("the file could not be written")
                                       : QString::fromUtf8(curl_easy_strerror(code));
    }
    return reply;
}
