// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/SyncServer.h"

#include "library/DeviceModel.h"
#include "platform/Folders.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPServer.h"
#include "sync/CSyncHTTPHandler.h"
#include "sync/CTCPSocketListener.h"

#include <QDir>

// Assembles the sync server from a listener and a chain of two request handlers. The default
// listener has to be created before it can be fetched and given its service type, port and TXT
// record. The digest handler is the only one appended to the server; it reaches the sync handler
// as its delegate and as its child.
std::unique_ptr<CHTTPServer> SyncServer::create(RecordingController& store, quint16 port)
{
    auto server = std::make_unique<CHTTPServer>();
    server->createDefaultSocketListener();
    CTCPSocketListener* listener = server->socketListener();
    listener->setType(QStringLiteral("_murmosync._tcp."));
    listener->setPort(port);
    listener->setTXTRecord({
        { QStringLiteral("version"), protocolVersion() },
        { QStringLiteral("type"), QStringLiteral("Premium") },
        { QStringLiteral("device"), DeviceModel::specificModel() },
    });

    // The sync handler answers what passes digest authentication and decides which
    // requests need it; the server holds the only references to both.
    auto sync = std::make_shared<CSyncHTTPHandler>(&store);
    auto digest = std::make_shared<CHTTPDigestAuthHandler>();
    digest->setDelegate(sync.get());
    digest->setChildHandler(sync);
    server->defaultRequestHandlers().append(digest);
    return server;
}

QString SyncServer::lockFilePath()
{
    const QString folder = Folders::libraryPath();
    // Creates missing parent folders too, and succeeds when the folder exists, so a first run has
    // a place for the lock file.
    QDir().mkpath(folder);
    return folder + QLatin1String("/SyncServer.lock");
}

QString SyncServer::protocolVersion()
{
    return QStringLiteral("1.1.0");
}
