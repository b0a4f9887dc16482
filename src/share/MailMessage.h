// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"
#include "share/MailDraft.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One mailbox: an address and the name shown with it (may be empty).
struct MailAddress {
    QString name;
    QString address; // local@domain, the domain in its ASCII form

    bool operator==(const MailAddress&) const = default;
};

// The Internet message (RFC 5322 with MIME) for a composed mail: the headers, the text as
// a UTF-8 plain-text part and the attachment as a base64 part, every line ending CRLF.
// Whatever the user or a recording's name puts into the subject, the names or the file
// name is encoded so that it stays inside its own header: a line break in a subject
// never starts a header of its own, an address with junk in it is refused.
class MailMessage {
public:
    enum class Kind {
        Outgoing, // needs a sender and at least one recipient
        Draft, // saved for later: sender and recipients may be missing; marked unsent
    };

    // "user@example.org", "<user@example.org>", "Name <user@example.org>" or
    // "\"Name, Jr.\" <user@example.org>". Nothing when it is not one valid mailbox.
    static std::optional<MailAddress> parseMailbox(const QString& text);

    struct AddressList {
        QList<MailAddress> mailboxes;
        QStringList invalid; // the pieces that are not mailboxes, as typed (trimmed)
    };
    // A list as typed into a To field, separated by commas (or semicolons); empty pieces
    // are skipped, separators inside quoted names or angle brackets do not separate.
    static AddressList parseAddressList(const QString& text);
    static bool isValidAddress(const QString& address);
    // The mailbox as a person would type it, in the form parseMailbox reads back.
    static QString formatMailbox(const MailAddress& mailbox);

    // Builds the message. `from` is a mailbox as parseMailbox takes it (empty for a
    // draft without an account). Fails with a readable reason when an address is not
    // valid or, for an outgoing message, the sender or the recipients are missing.
    static Result<MailMessage, QString> create(const MailDraft& draft, const QString& from, Kind kind = Kind::Outgoing,
        const QDateTime& date = QDateTime::currentDateTime());

    const QByteArray& bytes() const { return m_bytes; }
    // The envelope: who sends it and who receives it.
    const QString& senderAddress() const { return m_sender; }
    const QStringList& recipientAddresses() const { return m_recipients; }

private:
    MailMessage() = default;

    QByteArray m_bytes;
    QString m_sender;
    QStringList m_recipients;
};
