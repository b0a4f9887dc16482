// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"
#include "share/MailAccount.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class MailMessage;

// Sends messages through the SMTP account with libcurl. The transfer runs on a thread of
// the mailer's own; progress and the one result of each send arrive on the thread the
// mailer lives on (the main thread), from its event loop.
//
// The connection is always protected where it leaves the machine: "starttls" insists on
// the upgrade, "tls" speaks TLS from the start, certificates are always verified, and
// "none" is refused unless the server is this computer. A failure's text comes from
// libcurl and the server's answer and never holds the password.
class SmtpMailer : public QObject {
    Q_OBJECT
public:
    // A mailer for `account`, or why mail cannot go through it (no server, no sender,
    // "none" to a server elsewhere, a certificate file that cannot be read...). Nothing
    // is sent and no connection is made here.
    static Result<std::unique_ptr<SmtpMailer>, QString> create(const MailAccount& account, QObject* parent = nullptr);

    // A send still running is cancelled and waited for; no signal comes afterwards.
    ~SmtpMailer() override;

    // Starts sending `message` to its recipients. False, and nothing happens, while an
    // earlier send has not reported its result yet.
    bool send(const MailMessage& message);
    // Asks a running send to stop. Its result still comes, once: sent when the server
    // had taken the message already, else failed.
    void cancel();
    bool isSending() const { return m_sending; }

    // "localhost" or a loopback address (127.0.0.0/8, ::1).
    static bool isLoopbackHost(const QString& host);

signals:
    // The share of the message handed to the server, 0 to 1.
    void progress(double fraction);
    // Once per send. `errorText` is empty when it was sent.
    void finished(bool sent, const QString& errorText);

private:
    struct Job;

    SmtpMailer(MailAccount account, QByteArray url, QObject* parent);
    static void run(Job* job);
    void deliverProgress(double fraction);
    void deliverResult(bool sent, const QString& errorText);

    MailAccount m_account;
    QByteArray m_url;
    std::unique_ptr<Job> m_job;
    std::thread m_thread;
    bool m_sending = false;
};
