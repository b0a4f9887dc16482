// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class QThread;

// One HTTP POST whose body is a stretch of a file, sent by libcurl on a thread of its
// own: the bytes go from the file to the socket in large pieces, at the speed of the
// link and with the same small buffer whatever the file's length. Nothing is followed:
// a redirect is answered as it came. Progress and the end come back as signals on the
// thread that made the upload; destroying it cuts the transfer short and says nothing.
class HttpUpload : public QObject {
    Q_OBJECT
public:
    struct Request {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        int fd = -1; // read with pread, never moved; the upload keeps its own duplicate
        qint64 offset = 0;
        qint64 length = 0;
    };
    struct Response {
        int status = 0; // 0: no HTTP answer
        QByteArray body; // the first MiB of it
        QByteArray retryAfter;
        // Without an answer: why, as the network manager would have said it.
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        // The file ended before the announced length or could not be read.
        bool fileUnreadable = false;
    };

    explicit HttpUpload(Request request, QObject* parent = nullptr);
    ~HttpUpload() override;

    void start();

    // Seconds without a byte moving before a stalled transfer ends as a timeout.
    static constexpr long kStallSeconds = 60;

signals:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void finished(const HttpUpload::Response& response);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
};
