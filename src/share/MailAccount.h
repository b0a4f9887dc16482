// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The SMTP account mail is sent through: the server, how the connection is secured, the
// login and the sender address, from the settings ("Mail/..."), and the password from
// the secret store ("mail/password"). The password never goes to the settings file.
struct MailAccount {
    enum class Security {
        StartTls, // "starttls": plain connection upgraded to TLS before anything is said
        Tls, // "tls": TLS from the first byte (SMTPS)
        None, // "none": no TLS; only ever to a server on this machine
    };

    static constexpr int kDefaultPort = 587;
    static constexpr int kDefaultTlsPort = 465;
    static constexpr auto kPasswordSecret = "mail/password";

    enum class PasswordState {
        None, // nothing stored
        Stored,
        Unavailable, // the secret store cannot be read now; one may be stored
    };

    QString server;
    int port = kDefaultPort;
    Security security = Security::StartTls;
    QString user; // empty: the server is used without logging in
    QString from; // the sender mailbox, "Name <address>" or "address"
    QString caCertificates; // a PEM file of certificate authorities to trust besides the system's
    QByteArray password;
    // Set to have save() remove the stored password. An empty `password` alone does not:
    // it is also what load() gives when the keyring could not be read just then.
    bool removePassword = false;
    // Set by load() when the password could not be read just then (it may be stored).
    bool passwordUnavailable = false;

    // Whether mail can be sent: a server and a sender are set.
    static bool isConfigured();

    // The account as the settings and the secret store hold it.
    static MailAccount load();
    // The same without the password (nothing is read from the secret store).
    static MailAccount loadSettings();
    // Whether a password is stored; the stored bytes are wiped at once.
    static PasswordState passwordState();
    // Writes the settings and the password: a password that is set is stored, the stored one
    // is removed only with `removePassword`, and an empty one leaves it as it is. False when
    // the settings or the secret could not be written.
    bool save() const;

    static QString securityName(Security security);
    // "starttls", "tls" or "none" (any case); nothing for another text.
    static std::optional<Security> securityFromName(const QString& name);
};
