// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/CloudClient.h"
#include "share/DropboxSession.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class HttpUpload;
class QNetworkReply;

// CloudClient on Dropbox's HTTP API v2: listings (followed page by page), folder
// creation and uploads, in one request or, above the single-upload limit, in an upload
// session of chunks. File bodies go through libcurl (HttpUpload), straight from the file
// to the socket in large pieces; the other calls through the network manager. Rate limits and passing server
// failures are retried a few times before a request fails; an expired access token is
// renewed and the request sent again. A redirect is a failure: it is never followed, so
// the bearer token goes nowhere but to the configured addresses. Each request ends in
// exactly one call-back, from the event loop; a client destroyed with requests in flight
// aborts them silently.
class DropboxClient : public QObject, public CloudClient {
    Q_OBJECT
public:
    // Retries of one HTTP call after a rate limit, a server failure or a dropped
    // connection, before the request fails.
    static constexpr int kMaxRetries = DropboxSession::kMaxRetries;

    explicit DropboxClient(std::shared_ptr<DropboxSession> session, QObject* parent = nullptr);
    ~DropboxClient() override;

    void listFolder(const QString& path) override;
    void makeFolder(const QString& path) override;
    void putFile(const QString& fileName, const QString& folderPath, const QString& localPath) override;

    // The JSON for a Dropbox-API-Arg header: HTTP headers carry ASCII only, so every
    // character from DEL up is written as a \uXXXX escape.
    static QByteArray headerArgument(const QJsonObject& argument);
    // The service's icon name for an entry: API v2 has none, so it comes from the kind.
    static QString iconNameFor(const QString& name, bool isFolder);
    // A path as the API takes it: the root is "", and there is no trailing "/". Spaces
    // are part of a name, at its end too.
    static QString apiPath(const QString& path);

private:
    struct Answer;
    struct Call;
    struct HttpResult;
    struct Operation;
    using OperationPtr = std::shared_ptr<Operation>;

    void startListing(const OperationPtr& op);
    void continueListing(const OperationPtr& op, const QString& cursor);
    void collectEntries(const OperationPtr& op, const QJsonObject& page);
    void startFolder(const OperationPtr& op);
    void startUpload(const OperationPtr& op);
    void sendNextChunk(const OperationPtr& op);
    bool resumeAtCorrectOffset(const OperationPtr& op, const Answer& answer);
    void finishUpload(const OperationPtr& op, const QJsonObject& metadata);
    void reportProgress(const OperationPtr& op, qint64 bytesSent, bool final);
    void fail(const OperationPtr& op, const CloudError& error);

    void send(const OperationPtr& op, Call call);
    void transmit(const OperationPtr& op, Call call, const QString& accessToken);
    void received(const OperationPtr& op, Call call, const HttpResult& result, const QString& accessToken);

    std::shared_ptr<DropboxSession> m_session;
    QString m_apiBaseUrl;
    QString m_contentBaseUrl;
    std::optional<CloudError> m_addressError;
    qint64 m_singleUploadLimit = 0;
    qint64 m_chunkSize = 0;
    QList<QPointer<QNetworkReply>> m_replies;
    QList<QPointer<HttpUpload>> m_uploads;
};
