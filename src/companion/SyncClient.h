// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

// Speaks the sync protocol to one server over HTTP, authenticating with digest (libcurl
// does the digest side). One client keeps one connection and one digest session, so a
// command's requests after the first are not challenged again.
class SyncClient {
public:
    struct Reply {
        long status = 0; // the HTTP status; 0 when no answer came
        QByteArray body;
        QString error; // set when the transfer failed (no answer, or cut off)
        bool ok() const { return error.isEmpty() && status == 200; }
    };
    using Query = QMap<QString, QString>;
    // Receives a downloaded body piece by piece; false stops the transfer.
    using Sink = std::function<bool(const char* data, size_t size)>;
    // The bytes received so far of a body of `total` bytes (0 while unknown).
    using Progress = std::function<void(qint64 received, qint64 total)>;

    SyncClient(QString host, quint16 port, QString user, QString password);
    ~SyncClient();
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    Reply get(const QString& path, const Query& query = {});
    Reply post(const QString& path, const Query& query, const QByteArray& body);
    // GET whose 200 body goes to `sink` instead of the reply; other answers' bodies are
    // kept in the reply as usual.
    Reply download(const QString& path, const Query& query, const Sink& sink, const Progress& progress);

    QString baseURL() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
