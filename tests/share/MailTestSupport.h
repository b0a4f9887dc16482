// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Independent peers for the mail tests: Python's email package reads the messages we
// write, and an SMTP server built on aiosmtpd receives the messages we send.

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace MailTestSupport {

inline QString script(const char* name)
{
    return QStringLiteral(MURMO_SOURCE_DIR "/tests/share/") + QString::fromLatin1(name);
}

// What Python's email package reads in `message` (see parse_mail.py); an empty object
// when it could not read it at all.
inline QJsonObject parseMail(const QByteArray& message)
{
    const TestSupport::ProcessResult result
        = TestSupport::run(TestSupport::python(), { script("parse_mail.py") }, message);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).object();
}

// The names of the message's headers, in order.
inline QStringList headerNames(const QJsonObject& parsed)
{
    QStringList names;
    for (const QJsonValue& header : parsed[QLatin1String("headers")].toArray())
        names << header.toArray().at(0).toString();
    return names;
}

inline QByteArray attachmentBytes(const QJsonObject& parsed, int index = 0)
{
    return QByteArray::fromBase64(parsed[QLatin1String("attachments")]
                                      .toArray()
                                      .at(index)
                                      .toObject()[QLatin1String("data")]
                                      .toString()
                                      .toLatin1());
}

// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem in `folder`), made with
// openssl for the test.
inline bool makeCertificate(const QString& folder)
{
    const TestSupport::ProcessResult result = TestSupport::run(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), folder + QStringLiteral("/key.pem"),
            QStringLiteral("-out"), folder + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1") });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return result.exitCode == 0 && QFile::exists(folder + QStringLiteral("/cert.pem"));
}

struct SmtpSinkOptions {
    enum class Tls { None, StartTls, Implicit } tls = Tls::None;
    QString certificateFolder; // with cert.pem and key.pem, for TLS
    QString user; // non-empty: a login is required
    QString password;
};

// An SMTP server on 127.0.0.1 that keeps every message it accepts (smtp_sink.py).
class SmtpSink {
public:
    using Options = SmtpSinkOptions;

    SmtpSink()
        : SmtpSink(Options())
    {
    }
    explicit SmtpSink(const Options& options)
    {
        QStringList arguments { script("smtp_sink.py"), QStringLiteral("--folder"), folder() };
        if (options.tls != Options::Tls::None)
            arguments << QStringLiteral("--cert") << options.certificateFolder + QStringLiteral("/cert.pem")
                      << QStringLiteral("--key") << options.certificateFolder + QStringLiteral("/key.pem");
        if (options.tls == Options::Tls::Implicit)
            arguments << QStringLiteral("--implicit-tls");
        if (!options.user.isEmpty())
            arguments << QStringLiteral("--user") << options.user << QStringLiteral("--password") << options.password;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(TestSupport::python(), arguments);
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && timer.elapsed() < 30000)
            m_process.waitForReadyRead(200);
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("READY "))
            m_port = line.mid(6).toInt();
        else
            ADD_FAILURE() << "SMTP sink did not start: " << m_process.readAllStandardError().toStdString();
    }
    ~SmtpSink()
    {
        // The sink ends when its input closes; it is ours, so it is also ended by its
        // own process handle when it lingers.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    int port() const { return m_port; }
    QString folder() const { return m_dir.path() + QStringLiteral("/received"); }
    QByteArray serverLog() { return m_log += m_process.readAllStandardError(); }

    // The messages received so far, oldest first.
    QList<QByteArray> messages() const
    {
        QList<QByteArray> list;
        const QDir dir(folder());
        for (const QString& name : dir.entryList({ QStringLiteral("*.eml") }, QDir::Files, QDir::Name))
            list << TestSupport::readFile(dir.filePath(name));
        return list;
    }
    // The envelope of message `index` (0 = first): {"mail_from", "rcpt_tos"}.
    QJsonObject envelope(int index) const
    {
        return QJsonDocument::fromJson(TestSupport::readFile(QDir(folder()).filePath(
                                           QStringLiteral("%1.json").arg(index + 1, 3, 10, QLatin1Char('0')))))
            .object();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    int m_port = 0;
};

} // namespace MailTestSupport

// Readable Qt values in GoogleTest's failure messages.
inline void PrintTo(const QJsonArray& array, std::ostream* os)
{
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QJsonObject& object, std::ostream* os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact).toStdString();
}
