// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MailMessage.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace {

// Header lines are kept to the recommended 78 characters where the content allows.
constexpr qsizetype kLineLimit = 78;
// Bytes of UTF-8 per encoded word: 52 characters of base64, so "=?UTF-8?B?...?=" stays
// within 64 and fits after "Subject: " on the first line.
constexpr qsizetype kEncodedWordBytes = 39;
constexpr qsizetype kBase64LineLength = 76;
constexpr qsizetype kQuotedPrintableLineLength = 76;

bool isAtext(QChar c)
{
    if (c.unicode() >= 128)
        return false;
    const char a = char(c.unicode());
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9')
        || QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(a);
}

bool isPrintableAscii(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Header text is one line: line breaks and other control characters become spaces, a
// CR LF pair one space.
QString singleLine(const QString& text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out;
}

// RFC 2047 "B" encoded words for `text`, never splitting a character (or a surrogate
// pair) across two words.
QList<QByteArray> encodedWords(const QString& text)
{
    QList<QByteArray> words;
    QByteArray chunk;
    const auto flush = [&] {
        if (!chunk.isEmpty())
            words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            length = 2;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        if (chunk.size() + bytes.size() > kEncodedWordBytes)
            flush();
        chunk += bytes;
        i += length - 1;
    }
    flush();
    return words;
}

// "Name: " and the tokens separated by single spaces, folded before a token where the
// line would grow past the limit. An empty token (a second space in a row) is never
// where a fold goes, so no continuation line is only blanks.
QByteArray foldedHeader(const QByteArray& name, const QList<QByteArray>& tokens)
{
    QByteArray out = name + ':';
    qsizetype lineLength = out.size();
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QByteArray& token = tokens[i];
        if (i > 0 && !token.isEmpty() && lineLength + 1 + token.size() > kLineLimit) {
            out += "\r\n";
            lineLength = 0;
        }
        out += ' ' + token;
        lineLength += 1 + token.size();
    }
    return out + "\r\n";
}

// The unstructured text of a Subject: as it is when it is plain ASCII that no reader
// could take for an encoded word, else encoded words.
QList<QByteArray> unstructuredTokens(const QString& text)
{
    const QStringList words = text.split(QLatin1Char(' '));
    bool plain = isPrintableAscii(text) && !text.contains(QLatin1String("=?"));
    for (const QString& word : words)
        plain = plain && word.size() <= kLineLimit - 8;
    if (!plain)
        return encodedWords(text);
    QList<QByteArray> tokens;
    for (const QString& word : words)
        tokens << word.toLatin1();
    return tokens;
}

// A display name: a quoted string when it is short printable ASCII, else encoded words.
QList<QByteArray> phraseTokens(const QString& name)
{
    if (isPrintableAscii(name) && name.size() <= 60 && !name.contains(QLatin1String("=?"))) {
        QByteArray quoted = "\"";
        for (QChar c : name) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                quoted += '\\';
            quoted += char(c.unicode());
        }
        return { quoted + '"' };
    }
    return encodedWords(name);
}

QList<QByteArray> mailboxTokens(const MailAddress& mailbox)
{
    const QString name = singleLine(mailbox.name).trimmed();
    if (name.isEmpty())
        return { mailbox.address.toLatin1() };
    QList<QByteArray> tokens = phraseTokens(name);
    tokens << '<' + mailbox.address.toLatin1() + '>';
    return tokens;
}

QList<QByteArray> mailboxListTokens(const QList<MailAddress>& mailboxes)
{
    QList<QByteArray> tokens;
    for (qsizetype i = 0; i < mailboxes.size(); ++i) {
        QList<QByteArray> one = mailboxTokens(mailboxes[i]);
        if (i + 1 < mailboxes.size())
            one.last() += ',';
        tokens += one;
    }
    return tokens;
}

bool isToken(const QString& value)
{
    if (value.isEmpty() || value.size() > 60)
        return false;
    for (QChar c : value) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
        if (QByteArrayView("()<>@,;:\\\"/[]?=").contains(char(c.unicode())))
            return false;
    }
    return true;
}

// A header parameter (name="...", filename="...") as one or more "attribute=value"
// pieces: the value as a token when it is one, else in the RFC 2231 form (UTF-8,
// percent-encoded), split into numbered continuations when it is long. Every byte
// outside the attribute characters is encoded, so a quote, a line break or a "/" in a
// file name cannot end the parameter or the header.
QList<QByteArray> parameterPieces(const QByteArray& attribute, const QString& value)
{
    if (value.isEmpty())
        return {};
    if (isToken(value))
        return { attribute + '=' + value.toLatin1() };
    // One unit per character, so that no continuation ends inside a character: readers
    // that decode each piece on its own then see whole characters.
    QList<QByteArray> units;
    for (qsizetype i = 0; i < value.size(); ++i) {
        qsizetype length = 1;
        if (value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate())
            length = 2;
        QByteArray unit;
        for (const char byte : value.mid(i, length).toUtf8()) {
            const auto b = uchar(byte);
            const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
                || QByteArrayView("!#$&+-.^_`|~").contains(char(b));
            unit += plain ? QByteArray(1, char(b)) : '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
        }
        units << unit;
        i += length - 1;
    }
    QByteArray whole;
    for (const QByteArray& unit : units)
        whole += unit;
    if (whole.size() <= 50)
        return { attribute + "*=UTF-8''" + whole };
    QList<QByteArray> pieces;
    QByteArray segment = "UTF-8''";
    for (const QByteArray& unit : units) {
        if (segment.size() + unit.size() > 50) {
            pieces << attribute + '*' + QByteArray::number(pieces.size()) + "*=" + segment;
            segment.clear();
        }
        segment += unit;
    }
    pieces << attribute + '*' + QByteArray::number(pieces.size()) + "*=" + segment;
    return pieces;
}

// "Content-Type: value;" with each parameter on a line of its own.
QByteArray headerWithParameters(const QByteArray& name, const QByteArray& value, const QList<QByteArray>& parameters)
{
    QByteArray out = name + ": " + value;
    for (const QByteArray& parameter : parameters)
        out += ";\r\n " + parameter;
    return out + "\r\n";
}

// Quoted-printable (RFC 2045) of UTF-8 text with CRLF line breaks: lines of at most 76
// characters, soft breaks where a line is longer, blanks at the end of a line encoded so
// that no transport can strip them.
QByteArray quotedPrintable(const QString& text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QList<QByteArray> lines = normalised.toUtf8().split('\n');
    QByteArray out;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QByteArray& line = lines[l];
        qsizetype lineLength = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto b = uchar(line[i]);
            const bool last = i + 1 == line.size();
            QByteArray unit;
            if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last))
                unit = QByteArray(1, char(b));
            else
                unit = '=' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
            // Room for the unit and, unless it ends the line, a soft break after it.
            const qsizetype room = kQuotedPrintableLineLength - (last ? 0 : 1);
            if (lineLength + unit.size() > room) {
                out += "=\r\n";
                lineLength = 0;
            }
            out += unit;
            lineLength += unit.size();
        }
        if (l + 1 < lines.size())
            out += "\r\n";
    }
    return out;
}

QByteArray base64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / kBase64LineLength * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += kBase64LineLength)
        out += encoded.mid(i, kBase64LineLength) + "\r\n";
    return out;
}

bool isMimeType(const QString& type)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    return pattern.match(type).hasMatch();
}

QString unquote(const QString& name)
{
    if (name.size() < 2 || !name.startsWith(QLatin1Char('"')) || !name.endsWith(QLatin1Char('"')))
        return name;
    QString out;
    for (qsizetype i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == QLatin1Char('\\') && i + 2 < name.size())
            ++i;
        out += name[i];
    }
    return out;
}

} // namespace

bool MailMessage::isValidAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1 || address.size() > 254)
        return false;
    const QString local = address.left(at);
    const QString domain = address.mid(at + 1);
    if (local.size() > 64 || local.startsWith(QLatin1Char('.')) || local.endsWith(QLatin1Char('.'))
        || local.contains(QLatin1String("..")))
        return false;
    for (QChar c : local)
        if (c != QLatin1Char('.') && !isAtext(c))
            return false;
    // International domain names are checked (and later sent) in their ASCII form.
    for (QChar c : domain)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || QStringView(u"<>()[]\\,;:@\"").contains(c))
            return false;
    const QByteArray ace = QUrl::toAce(domain);
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    for (const QByteArray& label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-'))
            return false;
        for (const char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
    }
    return true;
}

std::optional<MailAddress> MailMessage::parseMailbox(const QString& text)
{
    // A line break can never be part of a mailbox: refusing it here is what keeps a
    // typed address from adding headers.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return std::nullopt;
    const QString trimmed = text.trimmed();
    MailAddress mailbox;
    QString address = trimmed;
    if (trimmed.endsWith(QLatin1Char('>'))) {
        const qsizetype open = trimmed.lastIndexOf(QLatin1Char('<'));
        if (open < 0)
            return std::nullopt;
        address = trimmed.mid(open + 1, trimmed.size() - open - 2).trimmed();
        mailbox.name = unquote(trimmed.left(open).trimmed());
        if (mailbox.name.contains(QLatin1Char('<')) || mailbox.name.contains(QLatin1Char('>')))
            return std::nullopt;
    }
    if (!isValidAddress(address))
        return std::nullopt;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    mailbox.address = address.left(at + 1) + QString::fromLatin1(QUrl::toAce(address.mid(at + 1)));
    return mailbox;
}

QString MailMessage::formatMailbox(const MailAddress& mailbox)
{
    const QString name = singleLine(mailbox.name).trimmed();
    if (name.isEmpty())
        return mailbox.address;
    QString quoted;
    for (QChar c : name) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QStringLiteral("\"%1\" <%2>").arg(quoted, mailbox.address);
}

MailMessage::AddressList MailMessage::parseAddressList(const QString& text)
{
    AddressList list;
    QStringList pieces;
    QString piece;
    bool quoted = false;
    bool angle = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted && c == QLatin1Char('\\') && i + 1 < text.size()) {
            piece += c;
            piece += text[++i];
            continue;
        }
        if (c == QLatin1Char('"') && !angle)
            quoted = !quoted;
        else if (c == QLatin1Char('<') && !quoted)
            angle = true;
        else if (c == QLatin1Char('>') && !quoted)
            angle = false;
        if ((c == QLatin1Char(',') || c == QLatin1Char(';')) && !quoted && !angle) {
            pieces << piece;
            piece.clear();
            continue;
        }
        piece += c;
    }
    pieces << piece;
    for (const QString& p : pieces) {
        if (p.trimmed().isEmpty())
            continue;
        if (const auto mailbox = parseMailbox(p))
            list.mailboxes << *mailbox;
        else
            list.invalid << p.trimmed();
    }
    return list;
}

Result<MailMessage, QString> MailMessage::create(
    const MailDraft& draft, const QString& from, Kind kind, const QDateTime& date)
{
    using R = Result<MailMessage, QString>;
    MailMessage message;

    std::optional<MailAddress> sender;
    if (!from.trimmed().isEmpty()) {
        sender = parseMailbox(from);
        if (!sender)
            return R::failure(QStringLiteral("The sender address \"%1\" is not a valid e-mail address.")
                                  .arg(singleLine(from).trimmed()));
        message.m_sender = sender->address;
    } else if (kind == Kind::Outgoing) {
        return R::failure(QStringLiteral("No sender address is set for the mail account."));
    }

    QList<MailAddress> recipients;
    for (const QString& entry : draft.to) {
        const AddressList list = parseAddressList(entry);
        if (!list.invalid.isEmpty())
            return R::failure(
                QStringLiteral("\"%1\" is not a valid e-mail address.").arg(singleLine(list.invalid.first())));
        recipients += list.mailboxes;
    }
    if (recipients.isEmpty() && kind == Kind::Outgoing)
        return R::failure(QStringLiteral("The message has no recipient."));
    for (const MailAddress& recipient : recipients)
        message.m_recipients << recipient.address;

    const QString domain = sender ? sender->address.mid(sender->address.lastIndexOf(QLatin1Char('@')) + 1)
                                  : QStringLiteral("murmo.invalid");
    const QByteArray boundary = "=_murmo_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16);

    QByteArray& out = message.m_bytes;
    // The day name, which Qt leaves out, in English whatever the user's language.
    out += "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, ")).toLatin1()
        + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    if (sender)
        out += foldedHeader("From", mailboxTokens(*sender));
    if (!recipients.isEmpty())
        out += foldedHeader("To", mailboxListTokens(recipients));
    const QString subject = singleLine(draft.subject).trimmed();
    if (!subject.isEmpty())
        out += foldedHeader("Subject", unstructuredTokens(subject));
    out += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@' + domain.toLatin1()
        + ">\r\n";
    if (kind == Kind::Draft)
        out += "X-Unsent: 1\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += headerWithParameters("Content-Type", "multipart/mixed", { "boundary=\"" + boundary + '"' });
    out += "\r\n";

    out += "--" + boundary + "\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    out += "\r\n";
    out += quotedPrintable(draft.body) + "\r\n";

    if (!draft.attachment.isEmpty() || !draft.attachmentFileName.isEmpty()) {
        const QString type = isMimeType(draft.attachmentMimeType) ? draft.attachmentMimeType
                                                                  : QStringLiteral("application/octet-stream");
        out += "--" + boundary + "\r\n";
        out += headerWithParameters("Content-Type", type.toLatin1(), parameterPieces("name", draft.attachmentFileName));
        out += headerWithParameters(
            "Content-Disposition", "attachment", parameterPieces("filename", draft.attachmentFileName));
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "\r\n";
        out += base64Lines(draft.attachment);
    }
    out += "--" + boundary + "--\r\n";
    return message;
}
