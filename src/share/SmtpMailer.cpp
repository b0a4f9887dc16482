// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/SmtpMailer.h"

#include "share/Logging.h"
#include "share/MailMessage.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// A server that stops answering ends the send instead of holding the screen forever.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kResponseTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;

// Runs libcurl's global setup once per process, whichever thread comes first, and keeps its
// result, so a failed start is reported again to each later caller. On false, `error` holds the
// reason.
bool initialiseCurl(QString* error)
{
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) {
        *error = QStringLiteral("The mail library could not be started: %1.")
                     .arg(QString::fromUtf8(curl_easy_strerror(code)));
        return false;
    }
    // Both schemes are required whatever the account uses: a libcurl built without TLS lists smtp
    // but not smtps, and STARTTLS would fail there too.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    bool smtp = false;
    bool smtps = false;
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol) {
        smtp = smtp || std::strcmp(*protocol, "smtp") == 0;
        smtps = smtps || std::strcmp(*protocol, "smtps") == 0;
    }
    if (!smtp || !smtps) {
        *error = QStringLiteral("The mail library on this computer cannot send mail (no SMTP support).");
        return false;
    }
    return true;
}

// The password may be echoed by nothing we know of, but an error text goes to the
// screen and the log: make sure it cannot carry the password in any form a server
// might quote.
QString withoutSecrets(QString text, const QByteArray& user, const QByteArray& password)
{
    // Replacing an empty string would insert the mask between all the characters of the text.
    if (password.isEmpty())
        return text;
    // The SASL PLAIN form: for user "ann" and password "pw" it is NUL ann NUL pw. The variant with
    // the user in front as well covers a filled-in authorization identity.
    const QByteArray plain = QByteArray(1, '\0') + user + QByteArray(1, '\0') + password;
    for (const QByteArray& form : { password, password.toBase64(), plain.toBase64(), (user + plain).toBase64() })
        text.replace(QString::fromUtf8(form), QLatin1String("********"));
    return text;
}

} // namespace

// Everything one transfer needs, copied so that the worker reads none of the mailer's members. The
// mailer owns it and replaces it only after joining the thread. Once the thread runs, only
// `cancelled` is used from both sides, hence the atomic.
struct SmtpMailer::Job {
    SmtpMailer* mailer = nullptr;
    MailAccount account;
    QByteArray url;
    QByteArray payload;
    qsizetype offset = 0;
    QByteArray sender;
    QList<QByteArray> recipients;
    std::atomic<bool> cancelled { false };
    // Starts below 0 so that the first report, 0, already counts as a change.
    int lastPermille = -1;
};

// Decides from the text alone, without a name lookup: a host name other than "localhost" is not
// loopback, even if it resolves to 127.0.0.1. Brackets come off first because QHostAddress parses
// "::1", not "[::1]".
bool SmtpMailer::isLoopbackHost(const QString& host)
{
    QString name = host.trimmed();
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    QHostAddress address;
    return address.setAddress(name) && address.isLoopback();
}

// Checks the account in order and returns the first problem as readable text; only then is the URL
// built that every send of this mailer reuses.
Result<std::unique_ptr<SmtpMailer>, QString> SmtpMailer::create(const MailAccount& account, QObject* parent)
{
    using R = Result<std::unique_ptr<SmtpMailer>, QString>;
    QString error;
    if (!initialiseCurl(&error))
        return R::failure(error);
    const QString server = account.server.trimmed();
    if (server.isEmpty())
        return R::failure(QStringLiteral("No mail server is set up."));
    if (!MailMessage::parseMailbox(account.from))
        return R::failure(QStringLiteral("The sender address \"%1\" is not a valid e-mail address.").arg(account.from));
    if (account.security == MailAccount::Security::None && !isLoopbackHost(server))
        return R::failure(QStringLiteral("Mail to %1 must be sent over an encrypted connection: choose \"starttls\" or "
                                         "\"tls\" as the security of the mail account. Unencrypted mail is only sent "
                                         "to a server on this computer.")
                              .arg(server));
    if (!account.caCertificates.isEmpty() && !QFileInfo(account.caCertificates).isReadable())
        return R::failure(QStringLiteral("The certificate file %1 cannot be read.").arg(account.caCertificates));

    QUrl url;
    // smtps speaks TLS from the first byte; smtp opens in plain text, and run() then demands the
    // upgrade for StartTls.
    url.setScheme(account.security == MailAccount::Security::Tls ? QStringLiteral("smtps") : QStringLiteral("smtp"));
    QString host = server;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    url.setHost(host, QUrl::StrictMode);
    // A port outside 1 to 65535, such as 0 for "not set", falls back to the default.
    url.setPort(account.port > 0 && account.port <= 65535 ? account.port : MailAccount::kDefaultPort);
    if (!url.isValid() || url.host().isEmpty())
        return R::failure(QStringLiteral("The mail server name \"%1\" is not valid.").arg(server));

    // The constructor is private, so make_unique cannot reach it. Full encoding gives libcurl an
    // ASCII host, and QUrl puts the brackets back around an IPv6 address.
    return std::unique_ptr<SmtpMailer>(new SmtpMailer(account, url.toString(QUrl::FullyEncoded).toUtf8(), parent));
}

SmtpMailer::SmtpMailer(MailAccount account, QByteArray url, QObject* parent)
    : QObject(parent)
    , m_account(std::move(account))
    , m_url(std::move(url))
{
}

SmtpMailer::~SmtpMailer()
{
    // The transfer checks the flag at least once a second, so the wait is short. Any
    // result it posted dies with this object, unread.
    if (m_job)
        m_job->cancelled = true;
    // Destroying a joinable std::thread ends the program, and the worker still uses the job and
    // the mailer pointer until it returns.
    if (m_thread.joinable())
        m_thread.join();
}

bool SmtpMailer::send(const MailMessage& message)
{
    if (m_sending)
        return false;
    // The previous worker has posted its result but may not have been joined. It must be gone
    // before its job is replaced, and assigning over a joinable std::thread would terminate the
    // program.
    if (m_thread.joinable())
        m_thread.join();
    m_job = std::make_unique<Job>();
    m_job->mailer = this;
    m_job->account = m_account;
    m_job->url = m_url;
    m_job->payload = message.bytes();
    m_job->sender = '<' + message.senderAddress().toUtf8() + '>';
    for (const QString& recipient : message.recipientAddresses())
        m_job->recipients << '<' + recipient.toUtf8() + '>';
    m_sending = true;
    qCInfo(lcShare) << "Sending mail through" << m_url << "to" << message.recipientAddresses().size() << "recipient(s)";
    m_thread = std::thread(&SmtpMailer::run, m_job.get());
    return true;
}

// Only raises the flag; the worker's callbacks notice it and stop the transfer, and finished()
// follows from the event loop. A finished job stays in m_job, so m_sending decides whether there
// is anything to cancel.
void SmtpMailer::cancel()
{
    if (m_sending && m_job)
        m_job->cancelled = true;
}

void SmtpMailer::deliverProgress(double fraction)
{
    if (m_sending)
        emit progress(fraction);
}

void SmtpMailer::deliverResult(bool sent, const QString& errorText)
{
    if (!m_sending)
        return;
    // Cleared before the signal, so that a slot connected to finished() can start the next send at
    // once.
    m_sending = false;
    if (sent)
        qCInfo(lcShare) << "Mail sent";
    else
        qCWarning(lcShare) << "Mail not sent:" << errorText;
    emit finished(sent, errorText);
}

// The worker thread: one libcurl transfer from start to end. It touches only its job;
// what it reports goes to the mailer through its event queue.
void SmtpMailer::run(Job* job)
{
    CURL* curl = curl_easy_init();
    if (!curl) {
        // A result is posted even here, since m_sending is cleared only by deliverResult().
        QMetaObject::invokeMethod(
            job->mailer,
            [mailer = job->mailer] {
                mailer->deliverResult(false, QStringLiteral("The mail library could not start a transfer."));
            },
            Qt::QueuedConnection);
        return;
    }
    // libcurl writes its detailed message here during the transfer, so the buffer has to outlive
    // the handle. It stays empty when there is no detail.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* recipients = nullptr;
    for (const QByteArray& recipient : job->recipients)
        recipients = curl_slist_append(recipients, recipient.constData());
    const QByteArray user = job->account.user.toUtf8();
    const QByteArray caFile = QFileInfo(job->account.caCertificates).absoluteFilePath().toLocal8Bit();

    using ReadFunction = size_t (*)(char*, size_t, size_t, void*);
    // curl_easy_setopt is variadic and would receive the lambda object itself; the typed variable
    // turns it into the plain function pointer libcurl expects.
    const ReadFunction read = [](char* buffer, size_t size, size_t count, void* data) -> size_t {
        auto* j = static_cast<Job*>(data);
        if (j->cancelled)
            return CURL_READFUNC_ABORT;
        const size_t left = size_t(j->payload.size() - j->offset);
        // With 100000 bytes of payload and a 65536-byte buffer, the calls return 65536, then
        // 34464, then 0, which tells libcurl that the message is complete.
        const size_t n = std::min(left, size * count);
        std::memcpy(buffer, j->payload.constData() + j->offset, n);
        j->offset += qsizetype(n);
        return n;
    };
    using ProgressFunction = int (*)(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // libcurl also calls this about once a second while nothing moves, so a cancel is noticed
    // while waiting for the server. A non-zero return aborts the transfer.
    const ProgressFunction onProgress
        = [](void* data, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) -> int {
        auto* j = static_cast<Job*>(data);
        if (j->cancelled)
            return 1;
        // The total can be 0, which would divide by zero. Otherwise 512 of 2048 bytes give 250,
        // delivered as 0.25; comparing with the last value avoids flooding the event queue with
        // equal reports.
        if (uploadTotal > 0) {
            const int permille = int(uploaded * 1000 / uploadTotal);
            if (permille != j->lastPermille) {
                j->lastPermille = permille;
                QMetaObject::invokeMethod(
                    j->mailer, [mailer = j->mailer, permille] { mailer->deliverProgress(permille / 1000.0); },
                    Qt::QueuedConnection);
            }
        }
        return 0;
    };

    curl_easy_setopt(curl, CURLOPT_URL, job->url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, job->sender.constData());
    // libcurl keeps only the pointer to this list, so it is freed after the transfer.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(curl, CURLOPT_READDATA, job);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(job->payload.size()));
    // Progress callbacks are off by default; without this line a cancel would be seen only when
    // libcurl asks for more payload.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, job);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSeconds);
    // Fewer than 1 byte per second over kStallSeconds ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host being connected to.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    switch (job->account.security) {
    case MailAccount::Security::StartTls:
    case MailAccount::Security::Tls:
        // ALL makes the transfer fail when the server offers no TLS, instead of going on in plain
        // text.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        break;
    case MailAccount::Security::None:
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        break;
    }
    if (!job->account.caCertificates.isEmpty()) {
        // The extra file takes the bundle's place; the system's certificate folder keeps
        // the public authorities trusted beside it, also where curl was built without one.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        if (QFileInfo(QStringLiteral("/etc/ssl/certs")).isDir())
            curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // Without a user name no login is set up, as for a relay that needs none.
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, job->account.password.constData());
    }

    const CURLcode code = curl_easy_perform(curl);
    long response = 0;
    // The last server reply belongs to the handle, so it is read before the cleanup; it stays 0 if
    // no reply came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);

    QString errorText;
    if (code == CURLE_OK) {
        // Sent, even when a cancel came too late to stop it.
    } else if (job->cancelled && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_READ_ERROR)) {
        // The code is checked beside the flag so that a failure of another kind, such as a refused
        // login, keeps its own reason even if a cancel arrived too.
        errorText = QStringLiteral("Sending was cancelled.");
    } else {
        QString reason = QString::fromUtf8(errorBuffer).trimmed();
        if (reason.isEmpty())
            reason = QString::fromUtf8(curl_easy_strerror(code));
        // The sentence below adds its own full stop: "Login denied." with reply 535 becomes "The
        // message could not be sent: Login denied (the server answered 535)."
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        if (response >= 400)
            reason += QStringLiteral(" (the server answered %1)").arg(response);
        errorText = withoutSecrets(
            QStringLiteral("The message could not be sent: %1.").arg(reason), user, job->account.password);
    }
    // The worker's last act. Queued after its progress reports, the result reaches the mailer
    // behind them, and the lambda carries its own copy of the text.
    QMetaObject::invokeMethod(
        job->mailer,
        [mailer = job->mailer, sent = code == CURLE_OK, errorText] { mailer->deliverResult(sent, errorText); },
        Qt::QueuedConnection);
}
