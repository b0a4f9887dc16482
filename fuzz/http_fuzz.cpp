// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes into the request parser, the way a peer on the network sends them. The first
// byte chooses how the rest is split into reads; however it is split, the parser must
// come to the same end (the same error, or the same request taking the same bytes) as
// when it gets everything at once. What it accepts must serialise without fault.
//
// A complete request then goes the way a request body goes in the server: through the
// sync protocol's handler, with a companion connected, over a small library in a
// temporary home (renames and notes decode the body and save the manifest), and the
// bytes after it start the next request on the connection, as pipelining sends them.
#include "sync/CHTTPMessage.h"
#include "sync/CSyncAppDelegate.h"
#include "sync/CSyncHTTPHandler.h"

#include "library/RecordingController.h"
#include "library/RecordingFileInfo.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Outcome {
    bool failed = false;
    CHTTPMessage::ParseError error = CHTTPMessage::ParseError::BadRequest;
    qsizetype taken = 0;
    bool complete = false;
};

Outcome feed(QByteArrayView bytes, qsizetype step, CHTTPMessage& request)
{
    Outcome outcome;
    qsizetype offset = 0;
    while (offset < bytes.size() && !request.isComplete()) {
        const qsizetype length = std::min(step, bytes.size() - offset);
        const auto result = request.appendData(bytes.sliced(offset, length));
        if (!result.ok()) {
            outcome.failed = true;
            outcome.error = result.error();
            return outcome;
        }
        outcome.taken += result.value();
        if (result.value() < length)
            break;
        offset += length;
    }
    outcome.complete = request.isComplete();
    return outcome;
}

// Allows every companion at once and is never in the background.
class AllowingApp : public CSyncAppDelegate {
public:
    qint32 getAuthStatus() override { return 1; }
    void authorizeConnection(const QString&) override { }
    qint32 getCurrentAPIVersion() const override { return 3; }
    bool isApplicationInactive() const override { return false; }
};

// The server side of a request body, made once for the whole run.
struct SyncPath {
    SyncPath()
    {
        static int argc = 1;
        static char name[] = "murmo_fuzz_http";
        static char* argv[] = { name, nullptr };
        app = std::make_unique<QCoreApplication>(argc, argv);
        qputenv("MURMO_HOME", QFile::encodeName(home.path()));
        Folders::configure({});
        store = std::make_unique<RecordingController>();
        RecordingController::RecordingList list;
        for (const char* title : { "One", "Two" }) {
            auto record = RecordingFileInfo::create();
            record->recordingName = QString::fromLatin1(title);
            record->fileName = QString::fromLatin1(title) + QStringLiteral(".aiff");
            record->fileSize = 4;
            QFile file(RecordingController::documentsPath() + u'/' + *record->fileName);
            if (file.open(QIODevice::WriteOnly))
                file.write("FORM");
            list.append(record);
        }
        store->setRecordings(list);
        CSyncAppDelegate::setShared(&allowing);
        sync = std::make_unique<CSyncHTTPHandler>(store.get());
        sync->HTTPAuthHandlerAuthenticated(nullptr, QStringLiteral("fuzz"));
        connect();
    }

    void handle(QByteArrayView bytes)
    {
        CHTTPMessage request = CHTTPMessage::HTTPMessageRequest();
        if (request.appendData(bytes) && request.isComplete())
            handle(request);
    }
    void handle(const CHTTPMessage& request)
    {
        // A request that disconnects must not leave the next input without its
        // companion.
        sync->HTTPAuthHandlerAuthenticated(nullptr, QStringLiteral("fuzz"));
        if (!sync->connectedUsername())
            connect();
        dispatch(request);
    }
    void connect()
    {
        CHTTPMessage request = CHTTPMessage::HTTPMessageRequest();
        if (request.appendData("GET /connect HTTP/1.1\r\n\r\n") && request.isComplete())
            dispatch(request);
    }
    void dispatch(const CHTTPMessage& request)
    {
        std::optional<CHTTPMessage> response;
        QString error;
        if (!sync->handleRequest(request, nullptr, response, &error) || !response)
            std::abort(); // the protocol answers every request
        volatile qsizetype sink = response->serializedMessage().size();
        (void)sink;
    }

    QTemporaryDir home;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<RecordingController> store;
    AllowingApp allowing;
    std::unique_ptr<CSyncHTTPHandler> sync;
};

SyncPath& syncPath()
{
    static SyncPath path;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype step = 1 + data[0] % 64;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    CHTTPMessage whole = CHTTPMessage::HTTPMessageRequest();
    const Outcome once = feed(bytes, bytes.size() + 1, whole);
    CHTTPMessage pieces = CHTTPMessage::HTTPMessageRequest();
    const Outcome split = feed(bytes, step, pieces);

    if (once.failed != split.failed || once.complete != split.complete)
        std::abort();
    if (once.failed && once.error != split.error)
        std::abort();
    if (once.complete
        && (once.taken != split.taken || whole.body() != pieces.body() || whole.requestURL() != pieces.requestURL()))
        std::abort();

    if (once.complete) {
        volatile qsizetype sink = whole.serializedMessage().size() + whole.requestPath().size();
        for (const auto& [key, value] : whole.allHeaders())
            sink = sink + whole.headerForKey(QString::fromLatin1(key)).value_or(QString()).size();
        (void)sink;

        syncPath().handle(whole);
        // What follows the request is the next one on the same connection.
        const QByteArrayView rest = bytes.sliced(std::min(once.taken, bytes.size()));
        if (!rest.isEmpty())
            syncPath().handle(rest);
    }
    return 0;
}
