// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class CHTTPServer;
class RecordingController;

// Builds the sync server the same way wherever it runs (the window, `murmo serve`): a
// listener of type "_murmosync._tcp." on `port` with the TXT record the companion reads,
// and the digest handler in front of the sync handler, both on `store`. The listener is
// not started; whoever runs the server starts and stops it.
//
// One process at a time serves a library: the holder locks lockFilePath() (a
// ProcessLock), and a process that finds it held leaves the port and the library to it.
namespace SyncServer {

std::unique_ptr<CHTTPServer> create(RecordingController& store, quint16 port);
// The lock file beside the library's manifests.
QString lockFilePath();
// The version published in the TXT record.
QString protocolVersion();

} // namespace SyncServer
