// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/HttpUpload.h"

#include "share/Logging.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QThread>

#include <curl/curl.h>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// libcurl's largest upload buffer: fewer, larger writes to the socket.
constexpr long kUploadBufferSize = 2 * 1024 * 1024;
// Only a cap on what is kept of the response; write() still consumes the rest, so a longer answer
// does not fail the transfer.
constexpr qsizetype kMaxBody = 1024 * 1024;
constexpr long kConnectTimeoutSeconds = 30;
constexpr qint64 kProgressIntervalMs = 50;

// Folds libcurl's codes into the few errors a caller can tell apart; a code without a case becomes
// UnknownNetworkError, with the detail left to errorString.
QNetworkReply::NetworkError networkErrorFor(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QNetworkReply::SslHandshakeFailedError;
    // Both an abort from the owner and a failed file read end up here, since both stop libcurl
    // from a callback; fileUnreadable tells them apart.
    case CURLE_ABORTED_BY_CALLBACK:
        return QNetworkReply::OperationCanceledError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

// State held jointly by the HttpUpload and its worker thread. While the transfer runs, `aborted`
// is the one field written from the owner's side, hence atomic; the rest is set before the thread
// starts or belongs to the worker. The response is read only after run() has returned.
struct HttpUpload::Shared {
    Request request;
    std::atomic_bool aborted { false };
    bool readFailed = false;
    // Bytes taken from the file so far, which also gives the next read position; progress()
    // reports libcurl's own count instead.
    qint64 sent = 0;
    QElapsedTimer sinceProgress;
    QPointer<HttpUpload> owner;
    Response response;

    // Hands libcurl the next piece of the body. A short read is fine, as libcurl calls again for
    // the rest; 0 means the body is complete.
    static size_t read(char* buffer, size_t size, size_t count, void* data)
    {
        auto* self = static_cast<Shared*>(data);
        if (self->aborted.load())
            return CURL_READFUNC_ABORT;
        const qint64 left = self->request.length - self->sent;
        // Never reads past the announced stretch: with length 100, sent 90 and a 65536-byte
        // buffer, want is 10, and the following call finds 0 left and ends the body.
        const size_t want = size_t(std::min<qint64>(left, qint64(size * count)));
        if (want == 0)
            return 0;
        ssize_t n;
        // A duplicated descriptor shares its file position with the original, so the position is
        // passed explicitly. A read interrupted by a signal is simply tried again.
        do
            n = ::pread(self->request.fd, buffer, want, off_t(self->request.offset + self->sent));
        while (n < 0 && errno == EINTR);
        // The file ended early or could not be read: the request goes no further, rather
        // than send a body shorter than it announced.
        if (n <= 0) {
            self->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        self->sent += n;
        return size_t(n);
    }

    static size_t write(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Shared*>(user);
        // With 1048000 bytes kept, room is 576, so a 16384-byte piece adds only its first 576
        // bytes.
        const qsizetype room = kMaxBody - self->response.body.size();
        if (room > 0)
            self->response.body.append(data, std::min<qsizetype>(room, qsizetype(size * count)));
        // Claims the whole piece even when some was dropped: libcurl takes a smaller count as a
        // write error and ends the transfer.
        return size * count;
    }

    // Called by libcurl once per header line, status lines included.
    static size_t header(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Shared*>(user);
        // The data has no terminating zero, so the length must be given. "Retry-After: 120" with
        // its line break has its colon at 11 and leaves "120" after trimming.
        const QByteArray line(data, qsizetype(size * count));
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("Retry-After", Qt::CaseInsensitive) == 0)
            self->response.retryAfter = line.mid(colon + 1).trimmed();
        // A new status line (after a 100 Continue) starts the headers afresh.
        if (line.startsWith("HTTP/"))
            self->response.retryAfter.clear();
        return size * count;
    }

    // Called by libcurl on the worker thread, also while no data flows, so an abort is noticed
    // even when read() is not being called. A nonzero return ends the transfer.
    static int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
    {
        auto* self = static_cast<Shared*>(data);
        if (self->aborted.load())
            return 1;
        // The first call with bytes sent reports at once, as the timer is not yet valid; later
        // ones wait for the interval. Calls at 10, 30 and 65 ms report at 10 and 65. The last
        // signal can therefore fall short of the total.
        if (uploaded > 0 && (!self->sinceProgress.isValid() || self->sinceProgress.elapsed() >= kProgressIntervalMs)) {
            self->sinceProgress.start();
            const qint64 sent = qint64(uploaded);
            const qint64 total = self->request.length;
            QPointer<HttpUpload> owner = self->owner;
            if (owner)
                QMetaObject::invokeMethod(
                    owner.data(),
                    [owner, sent, total] {
                        if (owner)
                            emit owner->uploadProgress(sent, total);
                    },
                    Qt::QueuedConnection);
        }
        return 0;
    }

    // Performs the whole request, blocking the worker thread, and leaves the outcome in
    // `response`.
    void run()
    {
        // Global initialisation must not run in two threads at once, and several uploads may start
        // together.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        CURL* curl = curl_easy_init();
        if (!curl) {
            response.error = QNetworkReply::UnknownNetworkError;
            response.errorString = QStringLiteral("The network library could not be started.");
            return;
        }
        curl_slist* headers = nullptr;
        // libcurl copies each string into the list, so the temporary may go, but the list itself
        // must live until the transfer is over.
        for (const auto& [name, value] : std::as_const(request.headers))
            headers = curl_slist_append(headers, (name + ": " + value).constData());
        // The whole body goes at once: no waiting for "100 Continue" first.
        headers = curl_slist_append(headers, "Expect:");
        const QByteArray url = request.url.toEncoded();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which is not safe in a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // No body is set directly, so libcurl asks read() for it; the size given here becomes the
        // Content-Length.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.length));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Shared::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Shared::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Shared::header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        // Without this libcurl never calls the progress function, and aborting would depend on
        // read() alone.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Shared::progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        // Below 1 byte per second for kStallSeconds ends as a timeout. There is no limit on the
        // total time, so a slow but moving upload may go on.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        // The loopback stand-ins are never reached through a proxy of the environment.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        // libcurl writes here until the handle is cleaned up, so the buffer must outlive it.
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // A transfer that broke off counts as unanswered even if a status line had already
        // arrived.
        response.status = code == CURLE_OK ? int(status) : 0;
        if (code != CURLE_OK) {
            response.error = networkErrorFor(code);
            // libcurl may leave the buffer empty; its general text for the code then stands in.
            response.errorString = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
            response.fileUnreadable = readFailed;
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

HttpUpload::HttpUpload(Request request, QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->request = std::move(request);
    // The duplicate lets the caller close its own descriptor at once, and is not inherited by
    // programs started later. A negative or failed descriptor stays negative, so the first read
    // fails and is reported as an unreadable file.
    m_shared->request.fd = m_shared->request.fd >= 0 ? ::fcntl(m_shared->request.fd, F_DUPFD_CLOEXEC, 0) : -1;
    m_shared->owner = this;
}

HttpUpload::~HttpUpload()
{
    // The order matters: raise the flag, wait for the worker to see it in a callback, then delete
    // the thread and close the descriptor it was reading. The wait blocks the calling thread.
    m_shared->aborted.store(true);
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
    if (m_shared->request.fd >= 0)
        ::close(m_shared->request.fd);
}

void HttpUpload::start()
{
    // m_thread is never reset, so an object sends its request once; further calls do nothing, even
    // after the end.
    if (m_thread)
        return;
    // The thread captures the shared state rather than `this`; the queued call below holds it too,
    // keeping the response alive until the signal is delivered.
    const std::shared_ptr<Shared> shared = m_shared;
    m_thread = QThread::create([shared] {
        shared->run();
        if (shared->aborted.load())
            return;
        QPointer<HttpUpload> owner = shared->owner;
        if (owner)
            QMetaObject::invokeMethod(
                owner.data(),
                [owner, shared] {
                    // Runs later on the owner's thread, so the owner is checked again.
                    if (owner && !shared->aborted.load())
                        emit owner->finished(shared->response);
                },
                Qt::QueuedConnection);
    });
    m_thread->start();
}
