// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/DropboxClient.h"

#include "platform/UserDefaults.h"
#include "share/DropboxSession.h"
#include "share/HttpUpload.h"
#include "share/Logging.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Dropbox takes at most 150 MiB in one upload request.
constexpr qint64 kMaxRequestBody = 150 * 1024 * 1024;
constexpr qint64 kDefaultSingleUploadLimit = kMaxRequestBody;
constexpr qint64 kDefaultChunkSize = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kProgressInterval = 100ms;

qint64 sizeSetting(const QString& key, qint64 fallback)
{
    // A zero or negative value gives the fallback. A larger one is capped, so neither a single
    // upload nor a chunk can exceed what one request may carry: a setting of 200 MiB acts as 150
    // MiB.
    const qint64 value = UserDefaults::standardUserDefaults().integerForKey(key);
    return value > 0 ? std::min(value, kMaxRequestBody) : fallback;
}

QString jsonString(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// The first "correct_offset" anywhere in an error: append_v2 puts it at the top of the
// error, finish under lookup_failed.
std::optional<qint64> findCorrectOffset(const QJsonValue& value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonValue offset = object.value(QLatin1String("correct_offset"));
        if (offset.isDouble())
            return qint64(offset.toDouble());
        for (auto it = object.begin(); it != object.end(); ++it)
            if (const auto found = findCorrectOffset(it.value()))
                return found;
    }
    return std::nullopt;
}

// A text for the user from a 409's error summary ("path/not_found/..").
QString describeSummary(const QString& summary)
{
    struct Known {
        const char* tag;
        const char* text;
    };
    // Order matters: the first entry whose tag is among the summary's parts wins. Whole parts are
    // compared, so "path/conflict/file/.." splits into path, conflict, file and .. and gets the
    // conflict text, while a part such as "not_found_here" would match nothing.
    static const Known known[] = {
        { "not_found", "The folder or file does not exist in Dropbox." },
        { "conflict", "A file or folder with this name already exists in Dropbox." },
        { "insufficient_space", "There is not enough space left in the Dropbox account." },
        { "disallowed_name", "Dropbox does not allow this name." },
        { "no_write_permission", "Murmo may not write to this Dropbox folder." },
        { "malformed_path", "This name or path is not valid in Dropbox." },
        { "too_many_write_operations", "Dropbox is busy with other changes to this folder. Try again later." },
        { "incorrect_offset", "The upload went out of step with Dropbox. Try again." },
    };
    const QStringList tags = summary.split(u'/', Qt::SkipEmptyParts);
    for (const Known& entry : known)
        if (tags.contains(QLatin1String(entry.tag)))
            return QString::fromLatin1(entry.text);
    QString shown = summary;
    while (shown.endsWith(u'.') || shown.endsWith(u'/'))
        shown.chop(1);
    return QStringLiteral("Dropbox could not do it (%1).").arg(shown);
}

// The commit of every upload. "add" with autorename: an upload never replaces a file that
// is already in the folder — it may be another recording of the same name made on
// another device, or a file the user has edited since. Dropbox then stores the new one
// as "Name (1).aiff", and didPutFile reports the path as stored. Sending the same bytes
// again under the same name adds nothing.
QJsonObject commitFor(const QString& remotePath)
{
    return { { QStringLiteral("path"), remotePath }, { QStringLiteral("mode"), QStringLiteral("add") },
        { QStringLiteral("autorename"), true }, { QStringLiteral("mute"), false } };
}

} // namespace

// What one HTTP call came back with.
struct DropboxClient::Answer {
    bool ok = false;
    int status = 0;
    QJsonObject json; // the result, or the error body of a failure
    QString errorSummary; // "path/not_found/.." of a failure
    CloudError error; // a failure as the delegate would hear it
};

// What came back for one HTTP call, from the network manager or from libcurl.
struct DropboxClient::HttpResult {
    // 0 when the request got no HTTP answer at all, as when the host could not be reached.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QByteArray body;
    QByteArray retryAfter;
    bool fileUnreadable = false;
};

// One HTTP call of a request, with what to do with its answer. Copied for every retry.
struct DropboxClient::Call {
    // Api calls carry their argument as the JSON body; Content calls need the body for the file's
    // bytes and carry the argument in a header.
    enum class Host { Api, Content };
    enum class Body { None, WholeFile, Chunk };
    Host host = Host::Api;
    QString endpoint;
    QJsonObject argument;
    Body body = Body::None;
    qint64 offset = 0; // of the chunk in the file
    qint64 length = 0;
    // Counted per call, so each chunk of an upload has its own kMaxRetries attempts; a renewed
    // token does not use one up.
    int retries = 0;
    // Limits the renewal to one per call: a second 401 is not answered with another, which could
    // go round without end.
    bool tokenRenewed = false;
    std::function<void(const Answer&)> done;
};

// One request of the delegate's, from its start to its one call-back.
struct DropboxClient::Operation {
    enum class Kind { List, Folder, Put };
    Kind kind = Kind::List;
    QString path; // listed, made, or the remote path asked for
    QString localPath;
    QList<CloudItem> children;
    // An upload's source, open from its start to its end: retries read the same file even
    // when the recording is renamed or moved meanwhile.
    std::unique_ptr<QFile> file;
    // Taken once, when the file is opened. Chunks, the choice of the last one and the progress all
    // count against it, so bytes added to the file later are not sent.
    qint64 fileSize = 0;
    // Where the next chunk starts. It moves on only when Dropbox has accepted a chunk or named its
    // own offset, so a retry of a chunk repeats the same range.
    qint64 offset = 0;
    // Empty until the start call is answered, which is how sendNextChunk() knows that it has to
    // open a session.
    QString sessionId;
    int offsetResumes = 0;
    float reported = 0.0f;
    QElapsedTimer sinceReport;
};

// Both addresses are checked once, here, and the first error is kept; send() then fails each
// request with it. An unusable content address therefore stops listings too, although they go to
// the other host. The two size settings are also read here, so a change to them reaches only
// clients made later.
DropboxClient::DropboxClient(std::shared_ptr<DropboxSession> session, QObject* parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_apiBaseUrl(DropboxSession::apiBaseUrl())
    , m_contentBaseUrl(DropboxSession::contentBaseUrl())
    , m_singleUploadLimit(sizeSetting(QStringLiteral("Cloud/SingleUploadLimit"), kDefaultSingleUploadLimit))
    , m_chunkSize(sizeSetting(QStringLiteral("Cloud/UploadChunkSize"), kDefaultChunkSize))
{
    m_addressError = DropboxSession::checkAddress(QUrl(m_apiBaseUrl));
    if (!m_addressError)
        m_addressError = DropboxSession::checkAddress(QUrl(m_contentBaseUrl));
    if (m_addressError)
        qCWarning(lcShare) << "Dropbox requests refused:" << m_addressError->description;
}

// The replies are children of the session's network manager and would run on without this client,
// so they have to be stopped by hand. An upload reads from a descriptor owned by its operation,
// which the connection's lambda keeps alive; deleting the upload ends its thread before that
// lambda, and with it the file, can go.
DropboxClient::~DropboxClient()
{
    // Nothing may reach the delegate any more: the replies lose their connection to this
    // client before they are aborted (abort() emits finished at once).
    for (const QPointer<QNetworkReply>& reply : std::as_const(m_replies)) {
        if (!reply)
            continue;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    // An upload's destructor cuts its transfer short and waits for its thread.
    for (const QPointer<HttpUpload>& upload : std::as_const(m_uploads))
        delete upload.data();
}

QByteArray DropboxClient::headerArgument(const QJsonObject& argument)
{
    const QString json = QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact));
    QByteArray ascii;
    ascii.reserve(json.size());
    for (const QChar c : json) {
        const char16_t unit = c.unicode();
        if (unit < 0x7f)
            ascii += char(unit);
        else
            ascii += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0')).toLatin1();
    }
    return ascii;
}

QString DropboxClient::iconNameFor(const QString& name, bool isFolder)
{
    if (isFolder)
        return QStringLiteral("folder");
    static const QStringList audio { QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("aifc"),
        QStringLiteral("caf"), QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
        QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("oga"),
        QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("amr") };
    // The part after the last dot counts, in upper or lower case: "Take 1.AIFF" is audio. A dot at
    // the start makes a hidden name, not an extension, so ".mp3" gets the plain page.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && audio.contains(name.mid(dot + 1).toLower()))
        return QStringLiteral("page_white_sound");
    return QStringLiteral("page_white");
}

// Brings a path into the form Dropbox takes: a leading slash, none at the end, and the empty
// string for the root. "Music/" becomes "/Music" and "/" becomes "", so callers can add "/" and a
// name to the result, even for the root, without doubling the slash.
QString DropboxClient::apiPath(const QString& path)
{
    QString result = path;
    while (result.endsWith(u'/'))
        result.chop(1);
    if (!result.isEmpty() && !result.startsWith(u'/'))
        result.prepend(u'/');
    return result;
}

// --- Listing --------------------------------------------------------------------------

void DropboxClient::listFolder(const QString& path)
{
    auto op = std::make_shared<Operation>();
    // The root is kept as "/" so that the folder handed to the delegate has a path; apiPath()
    // turns it into Dropbox's empty string when the call is made.
    op->path = path.isEmpty() ? QStringLiteral("/") : path;
    // The work starts from the event loop, so that even an immediate failure reaches the delegate
    // after this method has returned. With this client as context, the timer does nothing once the
    // client is gone.
    QTimer::singleShot(0, this, [this, op] { startListing(op); });
}

void DropboxClient::startListing(const OperationPtr& op)
{
    Call call;
    call.endpoint = QStringLiteral("/2/files/list_folder");
    call.argument = { { QStringLiteral("path"), apiPath(op->path) }, { QStringLiteral("recursive"), false },
        { QStringLiteral("include_deleted"), true } };
    call.done = [this, op](const Answer& answer) {
        if (!answer.ok) {
            // Dropbox reports a folder that does not exist as 409 with "path/not_found/.."; the
            // delegate expects 404 for it. Other failures keep their code.
            CloudError error = answer.error;
            if (answer.status == 409 && answer.errorSummary.split(u'/').contains(QLatin1String("not_found")))
                error.code = 404;
            fail(op, error);
            return;
        }
        collectEntries(op, answer.json);
    };
    send(op, std::move(call));
}

// The cursor stands for the first call's path and options, so they are not sent again. A failure
// here ends the whole listing: the pages already gathered go with the operation and the delegate
// gets no partial folder.
void DropboxClient::continueListing(const OperationPtr& op, const QString& cursor)
{
    Call call;
    call.endpoint = QStringLiteral("/2/files/list_folder/continue");
    call.argument = { { QStringLiteral("cursor"), cursor } };
    call.done = [this, op](const Answer& answer) {
        if (!answer.ok) {
            fail(op, answer.error);
            return;
        }
        collectEntries(op, answer.json);
    };
    send(op, std::move(call));
}

void DropboxClient::collectEntries(const OperationPtr& op, const QJsonObject& page)
{
    const QJsonArray entries = page.value(QLatin1String("entries")).toArray();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QString tag = jsonString(entry, ".tag");
        CloudItem item;
        item.itemPath = jsonString(entry, "path_display");
        if (item.itemPath.isEmpty()) {
            const QString parent = apiPath(op->path);
            item.itemPath = parent + u'/' + jsonString(entry, "name");
        }
        item.isFolder = tag == QLatin1String("folder");
        item.isRemoved = tag == QLatin1String("deleted");
        item.iconName = iconNameFor(item.name(), item.isFolder);
        op->children.append(item);
    }
    const QString cursor = jsonString(page, "cursor");
    // continueListing() comes back here with the next page, so the delegate is called once, by the
    // page that has nothing after it. An empty cursor ends the listing too, as there is nothing to
    // ask the next page with.
    if (page.value(QLatin1String("has_more")).toBool() && !cursor.isEmpty()) {
        continueListing(op, cursor);
        return;
    }
    CloudItem folder;
    folder.itemPath = op->path;
    folder.isFolder = true;
    folder.iconName = QStringLiteral("folder");
    folder.children = std::move(op->children);
    if (CloudClientDelegate* d = delegate())
        d->didListFolder(folder);
}

// --- Folders --------------------------------------------------------------------------

void DropboxClient::makeFolder(const QString& path)
{
    auto op = std::make_shared<Operation>();
    op->kind = Operation::Kind::Folder;
    op->path = path;
    QTimer::singleShot(0, this, [this, op] { startFolder(op); });
}

void DropboxClient::startFolder(const OperationPtr& op)
{
    Call call;
    call.endpoint = QStringLiteral("/2/files/create_folder_v2");
    // Without autorename an existing folder is answered with a conflict; with it Dropbox would
    // make a second folder such as "Name (1)".
    call.argument = { { QStringLiteral("path"), apiPath(op->path) }, { QStringLiteral("autorename"), false } };
    call.done = [this, op](const Answer& answer) {
        if (!answer.ok) {
            CloudError error = answer.error;
            // "path/conflict/folder/..": the folder is there already, which the browser
            // tells apart by its 403. A file of that name ("path/conflict/file/..") is
            // another matter: no folder can be made there.
            const QStringList tags = answer.errorSummary.split(u'/', Qt::SkipEmptyParts);
            // value() gives an empty string past the end, so a short summary simply fails the
            // comparison. "path/conflict/folder/.." has the tags path, conflict and folder and
            // leaves with code 403, the value CloudError documents for an existing folder.
            if (answer.status == 409 && tags.value(0) == QLatin1String("path")
                && tags.value(1) == QLatin1String("conflict")) {
                if (tags.value(2) == QLatin1String("folder")) {
                    error.code = 403;
                    error.description = QStringLiteral("A folder with this name already exists.");
                } else if (tags.value(2) == QLatin1String("file")) {
                    error.code = 409;
                    error.description = QStringLiteral("A file with this name already exists, so no folder of "
                                                       "that name can be made.");
                }
            }
            fail(op, error);
            return;
        }
        // Here the folder's data sits under "metadata"; an upload's answer has it at the top
        // level.
        const QJsonObject metadata = answer.json.value(QLatin1String("metadata")).toObject();
        CloudItem folder;
        folder.itemPath = jsonString(metadata, "path_display");
        if (folder.itemPath.isEmpty())
            folder.itemPath = apiPath(op->path);
        folder.isFolder = true;
        folder.iconName = QStringLiteral("folder");
        if (CloudClientDelegate* d = delegate())
            d->didMakeFolder(folder);
    };
    send(op, std::move(call));
}

// --- Uploads --------------------------------------------------------------------------

void DropboxClient::putFile(const QString& fileName, const QString& folderPath, const QString& localPath)
{
    auto op = std::make_shared<Operation>();
    op->kind = Operation::Kind::Put;
    op->path = apiPath(folderPath) + u'/' + fileName;
    op->localPath = localPath;
    QTimer::singleShot(0, this, [this, op] { startUpload(op); });
}

void DropboxClient::startUpload(const OperationPtr& op)
{
    const QFileInfo info(op->localPath);
    if (!info.isFile() || !info.isReadable()) {
        fail(op, { -1, QStringLiteral("The file \"%1\" cannot be read.").arg(info.fileName()), true });
        return;
    }
    op->file = std::make_unique<QFile>(op->localPath);
    // Unbuffered, because nothing is read through the QFile itself: HttpUpload reads from its
    // descriptor.
    if (!op->file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        fail(op, { -1, QStringLiteral("The file \"%1\" cannot be read.").arg(info.fileName()), true });
        return;
    }
    op->fileSize = op->file->size();
    // A file of exactly the limit still goes in one request. With the default sizes a 151 MiB file
    // takes the other way: start sends the first 8 MiB, 17 append calls bring the session to 144
    // MiB, and finish sends the remaining 7 MiB.
    if (op->fileSize <= m_singleUploadLimit) {
        Call call;
        call.host = Call::Host::Content;
        call.endpoint = QStringLiteral("/2/files/upload");
        call.argument = commitFor(op->path);
        call.body = Call::Body::WholeFile;
        call.length = op->fileSize;
        call.done = [this, op](const Answer& answer) {
            if (!answer.ok) {
                fail(op, answer.error);
                return;
            }
            finishUpload(op, answer.json);
        };
        send(op, std::move(call));
        return;
    }
    qCInfo(lcShare) << "uploading" << op->fileSize << "bytes in chunks of" << m_chunkSize;
    sendNextChunk(op);
}

// The session's chunks: start carries the first, append_v2 the middle ones and finish
// the last (or nothing, when start already took the whole file).
void DropboxClient::sendNextChunk(const OperationPtr& op)
{
    const qint64 offset = op->offset;
    // The chunks follow one another through the answers: each accepted chunk moves op->offset and
    // asks for the next, so one is under way at a time, in order. The length is 0 when the session
    // already holds the whole file, and finish then only commits.
    const qint64 length = std::min(m_chunkSize, op->fileSize - offset);
    Call call;
    call.host = Call::Host::Content;
    call.body = Call::Body::Chunk;
    call.offset = offset;
    call.length = length;
    const QJsonObject cursor { { QStringLiteral("session_id"), op->sessionId }, { QStringLiteral("offset"), offset } };
    if (op->sessionId.isEmpty()) {
        call.endpoint = QStringLiteral("/2/files/upload_session/start");
        call.argument = { { QStringLiteral("close"), false } };
        call.done = [this, op, offset, length](const Answer& answer) {
            if (!answer.ok) {
                fail(op, answer.error);
                return;
            }
            op->sessionId = jsonString(answer.json, "session_id");
            // An empty id must end the upload: the next call would take it for an unopened session
            // and send a start again, with bytes from the middle of the file.
            if (op->sessionId.isEmpty()) {
                fail(op, { -1, QStringLiteral("Dropbox did not open an upload session.") });
                return;
            }
            op->offset = offset + length;
            sendNextChunk(op);
        };
    } else if (offset + length < op->fileSize) {
        call.endpoint = QStringLiteral("/2/files/upload_session/append_v2");
        call.argument = { { QStringLiteral("cursor"), cursor }, { QStringLiteral("close"), false } };
        call.done = [this, op, offset, length](const Answer& answer) {
            if (!answer.ok) {
                if (!resumeAtCorrectOffset(op, answer))
                    fail(op, answer.error);
                return;
            }
            op->offset = offset + length;
            sendNextChunk(op);
        };
    } else {
        call.endpoint = QStringLiteral("/2/files/upload_session/finish");
        call.argument = { { QStringLiteral("cursor"), cursor }, { QStringLiteral("commit"), commitFor(op->path) } };
        call.done = [this, op](const Answer& answer) {
            if (!answer.ok) {
                if (!resumeAtCorrectOffset(op, answer))
                    fail(op, answer.error);
                return;
            }
            finishUpload(op, answer.json);
        };
    }
    send(op, std::move(call));
}

// The service has another count of the session's bytes than this client (an answer got
// lost on the way): go on from where it says it is.
bool DropboxClient::resumeAtCorrectOffset(const OperationPtr& op, const Answer& answer)
{
    if (answer.status != 409 || !answer.errorSummary.contains(QLatin1String("incorrect_offset")))
        return false;
    // Example: an append of bytes 8 to 16 MiB arrives but its answer is lost. The retry still says
    // offset 8 MiB, Dropbox answers 409 with a correct_offset of 16 MiB, and the upload goes on
    // from there without sending those bytes again.
    const auto correct = findCorrectOffset(answer.json.value(QLatin1String("error")));
    // An offset past the end would give a negative chunk length; one equal to the size is fine and
    // leads to an empty finish. The limit on resumes ends an upload on which the two sides never
    // agree.
    if (!correct || *correct < 0 || *correct > op->fileSize || op->offsetResumes >= kMaxRetries)
        return false;
    ++op->offsetResumes;
    qCInfo(lcShare) << "retrying the upload session from offset" << *correct << "instead of" << op->offset;
    op->offset = *correct;
    sendNextChunk(op);
    return true;
}

void DropboxClient::finishUpload(const OperationPtr& op, const QJsonObject& metadata)
{
    QString stored = jsonString(metadata, "path_display");
    if (stored.isEmpty())
        stored = op->path;
    op->file.reset();
    // putProgress() runs the delegate's code, which may delete this client; nothing of it may be
    // touched after that, not even delegate().
    QPointer<DropboxClient> alive(this);
    reportProgress(op, op->fileSize, true);
    if (!alive)
        return;
    // Progress is reported under the path asked for, the result under the path as stored, which
    // autorename may have changed. The local path is the same in both, and is what tells uploads
    // apart.
    if (CloudClientDelegate* d = delegate())
        d->didPutFile(stored, op->localPath);
}

void DropboxClient::reportProgress(const OperationPtr& op, qint64 bytesSent, bool final)
{
    CloudClientDelegate* d = delegate();
    if (!d)
        return;
    if (final) {
        op->reported = 1.0f;
        d->putProgress(1.0f, op->path, op->localPath);
        return;
    }
    if (op->fileSize <= 0)
        return;
    // The limits below are checked after the conversion to float, which can round a value just
    // under 1 up to 1.0. Example: 2 MiB into the second 8 MiB chunk of a 20 MiB file, bytesSent is
    // 10 MiB and the fraction 0.5.
    const float fraction = float(double(bytesSent) / double(op->fileSize));
    // 1.0 is kept for the end, once Dropbox has the file; a resent chunk never moves
    // the bar back; and a few reports a second are plenty for a bar and an estimate.
    if (fraction <= op->reported || fraction >= 1.0f)
        return;
    if (op->sinceReport.isValid() && op->sinceReport.elapsed() < kProgressInterval.count())
        return;
    op->reported = fraction;
    op->sinceReport.start();
    d->putProgress(fraction, op->path, op->localPath);
}

// Ends the operation: the caller must return after it and not send for this operation again, or
// the delegate would hear twice. The file is closed first, as in finishUpload(); listings and
// folders have none, and the reset does nothing.
void DropboxClient::fail(const OperationPtr& op, const CloudError& error)
{
    qCInfo(lcShare).noquote() << "Dropbox request for" << op->path << "failed:" << error.code << error.description;
    op->file.reset();
    CloudClientDelegate* d = delegate();
    if (!d)
        return;
    switch (op->kind) {
    case Operation::Kind::List:
        d->didFailToListFolder(error);
        break;
    case Operation::Kind::Folder:
        d->didFailToMakeFolder(error);
        break;
    case Operation::Kind::Put:
        d->didFailToPutFile(error);
        break;
    }
}

// --- HTTP -----------------------------------------------------------------------------

void DropboxClient::send(const OperationPtr& op, Call call)
{
    if (m_addressError) {
        fail(op, *m_addressError);
        return;
    }
    // First tries, retries and calls repeated after a 401 all come through here, so each asks for
    // the token anew and does not reuse the one from the attempt before.
    m_session->withAccessToken(this, [this, op, call](const QString& token, const std::optional<CloudError>& error) {
        if (error)
            fail(op, *error);
        else
            transmit(op, call, token);
    });
}

void DropboxClient::transmit(const OperationPtr& op, Call call, const QString& accessToken)
{
    const bool content = call.host == Call::Host::Content;
    QNetworkRequest request(DropboxSession::endpointUrl(content ? m_contentBaseUrl : m_apiBaseUrl, call.endpoint));
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    QNetworkReply* reply = nullptr;
    if (!content) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = m_session->network()->post(request, QJsonDocument(call.argument).toJson(QJsonDocument::Compact));
    } else {
        // A file body: libcurl reads it from the open file as the socket takes it.
        if (!op->file || !op->file->isOpen()) {
            fail(op,
                { -1, QStringLiteral("The file \"%1\" cannot be read.").arg(QFileInfo(op->localPath).fileName()),
                    true });
            return;
        }
        HttpUpload::Request upload;
        upload.url = request.url();
        upload.headers = { { "Authorization", "Bearer " + accessToken.toUtf8() },
            { "Content-Type", "application/octet-stream" }, { "Dropbox-API-Arg", headerArgument(call.argument) } };
        upload.fd = op->file->handle();
        upload.offset = call.body == Call::Body::WholeFile ? 0 : call.offset;
        upload.length = call.length;
        auto* sender = new HttpUpload(std::move(upload), this);
        m_uploads.append(sender);
        // uploadProgress counts within one request; adding the chunk's start gives the position in
        // the file. A whole-file call has offset 0.
        const qint64 base = call.offset;
        connect(sender, &HttpUpload::uploadProgress, this,
            [this, op, base](qint64 sent, qint64) { reportProgress(op, base + sent, false); });
        // The lambda holds op, and so keeps the file open while the upload reads from its
        // descriptor. The token travels along so that received() can name the one that was
        // refused, even if the session has another by then.
        connect(sender, &HttpUpload::finished, this,
            [this, op, call, sender, accessToken](const HttpUpload::Response& response) {
                m_uploads.removeAll(sender);
                sender->deleteLater();
                HttpResult result;
                result.status = response.status;
                result.error = response.error;
                result.errorString = response.errorString;
                result.body = response.body;
                result.retryAfter = response.retryAfter;
                result.fileUnreadable = response.fileUnreadable;
                received(op, call, result, accessToken);
            });
        qCDebug(lcShare).noquote() << "POST" << call.endpoint << call.length << "bytes";
        sender->start();
        return;
    }
    qCDebug(lcShare).noquote() << "POST" << call.endpoint;
    m_replies.append(reply);
    connect(reply, &QNetworkReply::finished, this, [this, op, call, reply, accessToken] {
        m_replies.removeAll(reply);
        reply->deleteLater();
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        result.errorString = reply->errorString();
        result.body = reply->readAll();
        result.retryAfter = reply->rawHeader("Retry-After");
        received(op, call, result, accessToken);
    });
}

void DropboxClient::received(const OperationPtr& op, Call call, const HttpResult& result, const QString& accessToken)
{
    const int status = result.status;
    const QNetworkReply::NetworkError networkError = result.error;
    const QByteArray& body = result.body;
    // A failure on this side comes before anything the service said: sending again would read the
    // same file, so it goes to the delegate at once, marked local.
    if (result.fileUnreadable) {
        fail(op,
            { -1,
                QStringLiteral("The file \"%1\" changed or could not be read during the upload.")
                    .arg(QFileInfo(op->localPath).fileName()),
                true });
        return;
    }

    Answer answer;
    answer.status = status;
    if (status == 200) {
        answer.ok = true;
        answer.json = QJsonDocument::fromJson(body).object();
        call.done(answer);
        return;
    }

    if (status == 401 && !call.tokenRenewed) {
        // Usually an expired access token: renew it once and send the call again.
        qCInfo(lcShare).noquote() << call.endpoint << "refused the access token; renewing it";
        m_session->accessTokenRejected(accessToken);
        call.tokenRenewed = true;
        send(op, std::move(call));
        return;
    }

    if (DropboxSession::isTransientFailure(status, networkError) && call.retries < kMaxRetries) {
        // retryDelay() gets the count before it is raised, 0 for the first retry. The waiting
        // timer holds op and so keeps an upload's file open.
        const std::chrono::milliseconds delay = m_session->retryDelay(call.retries, status, result.retryAfter);
        ++call.retries;
        qCInfo(lcShare).noquote() << call.endpoint << "answered"
                                  << (status ? QStringLiteral("HTTP %1").arg(status) : result.errorString) << "- retry"
                                  << call.retries << "of" << kMaxRetries << "in" << delay.count() << "ms";
        QTimer::singleShot(delay, this, [this, op, call = std::move(call)] { send(op, call); });
        return;
    }

    const QJsonObject json = QJsonDocument::fromJson(body).object();
    answer.json = json;
    answer.errorSummary = jsonString(json, "error_summary");
    QString description;
    // The service's own text for the user comes first, either as an object with "text" or as a
    // plain string; except for a redirect, the texts below stand in only when it gives none.
    const QJsonValue userMessage = json.value(QLatin1String("user_message"));
    if (userMessage.isObject())
        description = userMessage.toObject().value(QLatin1String("text")).toString();
    else if (userMessage.isString())
        description = userMessage.toString();
    if (status >= 300 && status < 400) {
        // Not followed (the session's network follows no redirects): whatever the
        // service's text, what happened is that the request went nowhere.
        description = DropboxSession::redirectRefusedText(status);
    } else if (description.isEmpty()) {
        if (status == 0)
            description = QStringLiteral("Dropbox could not be reached: %1").arg(result.errorString);
        else if (status == 409)
            description = describeSummary(answer.errorSummary);
        else if (status == 401)
            description = QStringLiteral("Dropbox refused the sign-in. Link the account again in Settings.");
        else if (status == 403)
            description = QStringLiteral("Dropbox does not allow Murmo to do this.");
        else if (status == 429)
            description = QStringLiteral("Dropbox is busy with too many requests. Try again in a while.");
        else if (status >= 500)
            description = QStringLiteral("Dropbox is not available right now (HTTP %1). Try again later.").arg(status);
        else if (status == 400)
            description = QStringLiteral("Dropbox did not accept the request: %1")
                              .arg(QString::fromUtf8(body.left(200)).section(u'\n', 0, 0).trimmed());
        else
            description = QStringLiteral("Dropbox answered HTTP %1.").arg(status);
    }
    // -1 stands for no HTTP answer. Local failures have the same code, so the local flag, false
    // here, is what tells them apart.
    answer.error = { status ? status : -1, description };
    qCInfo(lcShare).noquote() << call.endpoint
                              << "failed:" << (status ? QStringLiteral("HTTP %1").arg(status) : result.errorString)
                              << answer.errorSummary;
    // Only the outcome of an HTTP call ends in done, as a success above or a failure here. An
    // unreadable file or a token that could not be had goes straight to fail(), so done must not
    // be relied on for cleaning up.
    call.done(answer);
}
