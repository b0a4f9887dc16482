// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MailMessage.h"

#include "MailTestSupport.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using MailTestSupport::attachmentBytes;
using MailTestSupport::headerNames;
using MailTestSupport::parseMail;

// Builds mail messages from drafts and checks them by having a separate reader, Python's email
// package, parse the bytes back into JSON. Most tests follow one path: recordingDraft makes a
// draft, MailMessage::create turns it into bytes or an error, parseMail reads those bytes, and the
// result is compared with the draft. The parameterized tests push awkward names, line breaks and
// addresses through that path. Others check address parsing directly, or what create refuses. The
// tests share no state, so they can run in any order.
QByteArray everyByte(int size)
{
    // The buffer starts with undefined contents, which is fine because the loop below writes each
    // index.
    QByteArray bytes(size, Qt::Uninitialized);
    // Since 7 is odd, 256 consecutive steps of i * 7 hit each byte value once, so NUL, CR and LF
    // are among them. The i / 256 term shifts each following block by one: index 0 gives 0, while
    // index 256 gives 1792 + 1, which is 1 as a byte. A block that is lost or swapped with its
    // neighbour therefore changes the result.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 256);
    return bytes;
}

// Puts one name into the subject, the body and the attachment's file name, so a test can vary a
// single string and see it in three differently encoded places. Callers then overwrite the fields
// their case is about.
MailDraft recordingDraft(const QString& name)
{
    MailDraft draft;
    draft.to = { QStringLiteral("listener@example.com") };
    // The name goes in through a single arg call, so a percent sign inside it, as in "100%
    // *done*", is not taken for another placeholder.
    draft.subject = QStringLiteral("Murmo Recording: %1").arg(name);
    draft.body
        = QStringLiteral("The Murmo recording \"%1\" is attached.\n\nRecorded: Today 10:42\nLength: 0:12\n").arg(name);
    // At 57 bytes to a base64 line of 76 characters, 3000 bytes make 52 full lines and a last one
    // of 48, so both kinds of line occur.
    draft.attachment = everyByte(3000);
    draft.attachmentMimeType = QStringLiteral("audio/x-aiff");
    draft.attachmentFileName = name + QStringLiteral(".aiff");
    return draft;
}

// Mail ends its lines with CRLF while the drafts use a bare LF, so a body read back has to be
// brought to LF before it is compared. The text is taken by value because replace changes it in
// place.
QString plainText(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// Lines of a part's base64 body: all 76 characters but the last.
void expectBase64Lines(const QByteArray& message)
{
    // The blank line is part of the search text, so this matches only where the encoding is the
    // last header of its part. Moving another header behind it would make the search fail.
    const qsizetype start = message.indexOf("Content-Transfer-Encoding: base64\r\n\r\n");
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // statement.
    ASSERT_GE(start, 0);
    const qsizetype bodyStart = message.indexOf("\r\n\r\n", start) + 4;
    // A hyphen is not in the base64 alphabet, so the first CRLF followed by two hyphens is the
    // boundary and cannot be attachment data.
    const qsizetype end = message.indexOf("\r\n--", bodyStart);
    // The slice stops before the CRLF that belongs to the boundary. Splitting at LF thus leaves a
    // CR on each line except the last, which is why the two length checks differ.
    const QList<QByteArray> lines = message.mid(bodyStart, end - bodyStart).split('\n');
    // The attachment has to be longer than 57 bytes, or there would be no full line to measure.
    ASSERT_GT(lines.size(), 1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 77) << "line " << i; // 76 and the CR
    EXPECT_LE(lines.last().size(), 76);
}

TEST(MailMessageTest, RecordingMessageReadsBackInEveryPart)
{
    MailDraft draft = recordingDraft(QStringLiteral("Team meeting"));
    // One entry of the list holds two mailboxes, so create has to split the entry as well as read
    // it. The same two addresses are expected in the To header and in recipientAddresses below.
    draft.to = { QStringLiteral("listener@example.com, \"Bob Ray\" <bob@example.net>") };
    // Text that quoted-printable must carry exactly: a long line, "=", blanks at the
    // end of a line, a line that is only a dot, non-ASCII.
    draft.body += QStringLiteral("\n Notes:\n") + QString(120, QLatin1Char('x'))
        + QStringLiteral(" = 1+1 \t\n.\nGrüße — café ☕ \n");
    // The fixed offset of 3600 seconds makes the Date header the same on any machine, written as
    // +0100.
    const QDateTime date(QDate(2026, 3, 14), QTime(15, 9, 26), QTimeZone(3600));

    const auto message
        = MailMessage::create(draft, QStringLiteral("Murmo User <me@example.org>"), MailMessage::Kind::Outgoing, date);
    ASSERT_TRUE(message.ok()) << message.error().toStdString();
    const QByteArray& bytes = message.value().bytes();
    const QJsonObject parsed = parseMail(bytes);

    EXPECT_EQ(parsed["subject"].toString(), draft.subject);
    EXPECT_EQ(parsed["from"].toArray(),
        QJsonArray({ QJsonObject { { "name", "Murmo User" }, { "address", "me@example.org" } } }));
    EXPECT_EQ(parsed["to"].toArray(),
        QJsonArray({ QJsonObject { { "name", "" }, { "address", "listener@example.com" } },
            QJsonObject { { "name", "Bob Ray" }, { "address", "bob@example.net" } } }));
    EXPECT_EQ(parsed["content_type"].toString(), "multipart/mixed");
    EXPECT_EQ(parsed["body_charset"].toString(), "utf-8");
    // The comparison covers the blanks before line ends and at the end of the text, which a
    // transfer may strip when they are not encoded.
    EXPECT_EQ(plainText(parsed["body"].toString()), draft.body);
    const QJsonArray attachments = parsed["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].toObject()["content_type"].toString(), "audio/x-aiff");
    EXPECT_EQ(attachments[0].toObject()["disposition"].toString(), "attachment");
    EXPECT_EQ(attachments[0].toObject()["filename"].toString(), "Team meeting.aiff");
    EXPECT_EQ(attachmentBytes(parsed), draft.attachment);
    EXPECT_EQ(parsed["defects"].toArray(), QJsonArray());
    // 78 characters is the line length that the mail format recommends, not counting the CRLF. The
    // line of 120 x in the body would exceed it unless it were broken softly.
    EXPECT_LE(parsed["max_line_length"].toInt(), 78);
    EXPECT_EQ(parsed["bare_line_feeds"].toInt(), 0);

    const QStringList names = headerNames(parsed);
    // Counting finds a header that was written twice as well as one that is absent.
    for (const char* name : { "Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type" })
        EXPECT_EQ(names.count(QLatin1String(name)), 1) << name;
    // This header belongs to the Draft kind, as the test of drafts without a sender shows.
    EXPECT_FALSE(names.contains("X-Unsent"));
    // Besides the value, this fixes Date as the first header, with nothing before it.
    EXPECT_TRUE(bytes.startsWith("Date: Sat, 14 Mar 2026 15:09:26 +0100\r\n")) << bytes.left(60).toStdString();
    EXPECT_TRUE(bytes.contains("\r\nMessage-ID: <")) << "Message-ID";
    EXPECT_TRUE(bytes.contains("@example.org>\r\n"));
    expectBase64Lines(bytes);

    // These are the bare addresses for the mail transfer, without the display names that the
    // headers carry.
    EXPECT_EQ(message.value().senderAddress(), "me@example.org");
    EXPECT_EQ(message.value().recipientAddresses(), QStringList({ "listener@example.com", "bob@example.net" }));
}

// The display name goes unchanged into the subject and the attachment's file name,
// whatever it holds.
struct NameCase {
    // Becomes the end of the test's name, so it must be unique in its suite and use only letters,
    // digits and underscores.
    const char* label;
    QString name;
};

class MailMessageNameTest : public ::testing::TestWithParam<NameCase> { };

// Sends each name through create with a bare sender address and the default kind and date. The
// defects list is compared too, because a reader can recover the right text from a header that is
// malformed.
TEST_P(MailMessageNameTest, SubjectAndFileNameReadBackUnchanged)
{
    const MailDraft draft = recordingDraft(GetParam().name);
    const auto message = MailMessage::create(draft, QStringLiteral("me@example.org"));
    ASSERT_TRUE(message.ok()) << message.error().toStdString();
    const QJsonObject parsed = parseMail(message.value().bytes());

    EXPECT_EQ(parsed["subject"].toString(), draft.subject);
    ASSERT_EQ(parsed["attachments"].toArray().size(), 1);
    EXPECT_EQ(parsed["attachments"].toArray()[0].toObject()["filename"].toString(), draft.attachmentFileName);
    EXPECT_EQ(attachmentBytes(parsed), draft.attachment);
    EXPECT_EQ(parsed["defects"].toArray(), QJsonArray()) << message.value().bytes().toStdString();
    // The long names make this limit matter: 150 two-byte letters, a space and 60 three-byte
    // characters are 481 bytes in UTF-8, so the header has to be folded over several lines.
    EXPECT_LE(parsed["max_line_length"].toInt(), 78) << message.value().bytes().toStdString();
    EXPECT_EQ(plainText(parsed["body"].toString()), draft.body);
}

// Each case aims at one way a name can be changed: a slash taken for a path, a quote or semicolon
// ending a header parameter, a percent sign or star read as parameter encoding, or text that
// already looks like an encoded word and would be decoded if written as it stands. The emoji are
// four bytes each in UTF-8 and two units each in QString, so a cut in the wrong place would break
// them.
INSTANTIATE_TEST_SUITE_P(Names, MailMessageNameTest,
    ::testing::Values(NameCase { "plain", QStringLiteral("Recording 3") },
        NameCase { "slash", QStringLiteral("Interview 1/2") },
        NameCase { "slashes_and_dots", QStringLiteral("../../etc/passwd") },
        NameCase { "non_ascii", QStringLiteral("Grüße aus Köln – 会議 🎤") },
        NameCase { "quotes_and_separators", QStringLiteral("Say \"hi\"; name=x.aiff (2) \\ back") },
        NameCase { "percent_and_star", QStringLiteral("100% *done* 'ok'") },
        NameCase { "looks_encoded", QStringLiteral("=?UTF-8?B?SGk=?= trap") },
        NameCase { "long_non_ascii", QString(150, QChar(0x00e9)) + QStringLiteral(" ") + QString(60, QChar(0x4f1a)) },
        NameCase { "long_ascii",
            QStringLiteral("A very long recording name that goes on and on past any sensible line "
                           "length for a header and then some more words at the end") },
        NameCase {
            "emoji_only", QString::fromUtf8("\xF0\x9F\x8E\xA4\xF0\x9F\x8E\xB6\xF0\x9F\x8E\xA4\xF0\x9F\x8E\xB6") }),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// Whatever a subject or a name holds, it stays inside its own header.
struct InjectionCase {
    const char* label;
    // Used as the attachment's file name too, where it is expected back unchanged.
    QString subject;
    // A line break turns into one space, and CRLF counts as one break. "Hi", two CRLFs and "fake
    // body" thus give two spaces, as do one CRLF and a space that was already there.
    QString expectedSubject;
};

class MailMessageInjectionTest : public ::testing::TestWithParam<InjectionCase> { };

// Uses the same hostile text as subject and as file name, then checks that neither the header list
// nor the body has changed.
TEST_P(MailMessageInjectionTest, LineBreaksInTheSubjectAddNoHeader)
{
    MailDraft draft = recordingDraft(QStringLiteral("x"));
    draft.subject = GetParam().subject;
    draft.attachmentFileName = GetParam().subject;
    const auto message = MailMessage::create(draft, QStringLiteral("me@example.org"));
    ASSERT_TRUE(message.ok()) << message.error().toStdString();
    const QJsonObject parsed = parseMail(message.value().bytes());

    // The whole list is compared, in order, so an added header fails the test whatever its name.
    EXPECT_EQ(headerNames(parsed),
        QStringList({ "Date", "From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type" }));
    EXPECT_EQ(parsed["subject"].toString(), GetParam().expectedSubject);
    // The file name keeps even its line breaks; they are encoded, never raw.
    EXPECT_EQ(parsed["attachments"].toArray()[0].toObject()["filename"].toString(), GetParam().subject);
    // A raw blank line in the subject would end the headers early and push the rest into the body,
    // which this comparison would show.
    EXPECT_EQ(plainText(parsed["body"].toString()), draft.body);
    EXPECT_EQ(parsed["defects"].toArray(), QJsonArray());
    EXPECT_EQ(parsed["bare_line_feeds"].toInt(), 0);
}

// CRLF, a lone LF and a lone CR are separate cases because readers differ in which of them they
// accept as a line end. The non-ASCII case matters because such a subject has to be encoded, which
// a plain one does not.
INSTANTIATE_TEST_SUITE_P(Injection, MailMessageInjectionTest,
    ::testing::Values(InjectionCase { "crlf_bcc", QStringLiteral("Hello\r\nBcc: evil@example.com"),
                          QStringLiteral("Hello Bcc: evil@example.com") },
        InjectionCase {
            "lf_header", QStringLiteral("Hello\nX-Injected: yes"), QStringLiteral("Hello X-Injected: yes") },
        InjectionCase {
            "cr_only", QStringLiteral("Hello\rTo: evil@example.com"), QStringLiteral("Hello To: evil@example.com") },
        InjectionCase {
            "blank_line_then_body", QStringLiteral("Hi\r\n\r\nfake body"), QStringLiteral("Hi  fake body") },
        InjectionCase { "non_ascii_with_break", QStringLiteral("Grüße\r\nBcc: evil@example.com"),
            QStringLiteral("Grüße Bcc: evil@example.com") },
        InjectionCase { "folded_continuation", QStringLiteral("Hi\r\n Bcc: evil@example.com"),
            QStringLiteral("Hi  Bcc: evil@example.com") }),
    [](const ::testing::TestParamInfo<InjectionCase>& info) { return std::string(info.param.label); });

// Covers display names, where a comma or an escaped quote could split one mailbox into two or end
// the quoted part too early.
TEST(MailMessageTest, DisplayNamesWithQuotesAndBreaksStayInTheirHeader)
{
    MailDraft draft = recordingDraft(QStringLiteral("x"));
    // Without the C++ escapes, the name is in quotes and holds two backslash-escaped quotes and a
    // comma. The backslashes belong to the quoting, so the name expected below has the quotes but
    // not the backslashes.
    draft.to = { QStringLiteral("\"Eve \\\"the\\\" hacker, Bcc: x@evil.com\" <eve@example.com>"),
        QStringLiteral("Zoë Ünal <zoe@example.com>") };
    const auto message = MailMessage::create(draft, QStringLiteral("\"Me, Myself\" <me@example.org>"));
    ASSERT_TRUE(message.ok()) << message.error().toStdString();
    const QJsonObject parsed = parseMail(message.value().bytes());

    // Two entries in the draft's list still share one To header.
    EXPECT_EQ(headerNames(parsed).count("To"), 1);
    EXPECT_FALSE(headerNames(parsed).contains("Bcc"));
    EXPECT_EQ(parsed["to"].toArray(),
        QJsonArray(
            { QJsonObject { { "name", "Eve \"the\" hacker, Bcc: x@evil.com" }, { "address", "eve@example.com" } },
                QJsonObject { { "name", "Zoë Ünal" }, { "address", "zoe@example.com" } } }));
    // The comma makes quotes necessary in the written header, or a reader would see two senders.
    EXPECT_EQ(parsed["from"].toArray(),
        QJsonArray({ QJsonObject { { "name", "Me, Myself" }, { "address", "me@example.org" } } }));
    EXPECT_EQ(message.value().recipientAddresses(), QStringList({ "eve@example.com", "zoe@example.com" }));
    EXPECT_EQ(parsed["defects"].toArray(), QJsonArray());
}

struct AddressCase {
    const char* label;
    QString text;
    // Whether parseMailbox accepts the text, and equally whether create accepts it as a recipient.
    bool valid;
    QString address; // as sent, when valid
    // Empty when the text has no display name.
    QString name;
};

class MailAddressTest : public ::testing::TestWithParam<AddressCase> { };

// Runs each text through parseMailbox, and again through create as a recipient, so that the two
// cannot disagree on what an address is.
TEST_P(MailAddressTest, ParsesOnlyWholeMailboxes)
{
    const AddressCase& c = GetParam();
    const auto mailbox = MailMessage::parseMailbox(c.text);
    // This has to stop the test on a mismatch, since the remaining checks rely on the case's
    // verdict.
    ASSERT_EQ(mailbox.has_value(), c.valid);
    if (mailbox) {
        EXPECT_EQ(mailbox->address, c.address);
        EXPECT_EQ(mailbox->name, c.name);
        // What the composer writes back is read the same way.
        EXPECT_EQ(MailMessage::parseMailbox(MailMessage::formatMailbox(*mailbox)), mailbox);
    }
    // A recipient that is not a mailbox refuses the whole message: nothing goes out to
    // a half-read address.
    MailDraft draft = recordingDraft(QStringLiteral("x"));
    draft.to = { c.text };
    // The sender is a valid address, so the outcome depends on the recipient alone.
    EXPECT_EQ(MailMessage::create(draft, QStringLiteral("me@example.org")).ok(), c.valid);
}

// The accepted cases include spaces around the angle brackets, a domain without a dot, and a
// non-ASCII domain that comes back in its ASCII form, "bücher" as "xn--bcher-kva". The refused
// ones nearly all contain a good address with something extra or damaged around it, so a parser
// that merely searched for an address inside the text would fail them.
INSTANTIATE_TEST_SUITE_P(Addresses, MailAddressTest,
    ::testing::Values(
        AddressCase { "bare", QStringLiteral("a@example.com"), true, QStringLiteral("a@example.com"), {} },
        AddressCase { "angle", QStringLiteral(" <a@example.com> "), true, QStringLiteral("a@example.com"), {} },
        AddressCase { "named", QStringLiteral("Ann Lee <a@example.com>"), true, QStringLiteral("a@example.com"),
            QStringLiteral("Ann Lee") },
        AddressCase { "quoted_name", QStringLiteral("\"Lee, Ann\" <a@example.com>"), true,
            QStringLiteral("a@example.com"), QStringLiteral("Lee, Ann") },
        AddressCase { "tagged", QStringLiteral("a.b+tag@mail.example.co.uk"), true,
            QStringLiteral("a.b+tag@mail.example.co.uk"), {} },
        AddressCase { "single_label", QStringLiteral("root@localhost"), true, QStringLiteral("root@localhost"), {} },
        AddressCase { "idn_domain", QStringLiteral("user@bücher.example"), true,
            QStringLiteral("user@xn--bcher-kva.example"), {} },
        AddressCase { "empty_angle", QStringLiteral("<>"), false, {}, {} },
        AddressCase { "trailing_angles", QStringLiteral("a@example.com<>"), false, {}, {} },
        AddressCase { "doubled_close", QStringLiteral("<a@example.com>>"), false, {}, {} },
        AddressCase { "unclosed", QStringLiteral("<a@example.com"), false, {}, {} },
        AddressCase { "two_ats", QStringLiteral("a@@example.com"), false, {}, {} },
        AddressCase { "space_in_local", QStringLiteral("a b@example.com"), false, {}, {} },
        AddressCase { "no_domain", QStringLiteral("a@"), false, {}, {} },
        AddressCase { "no_at", QStringLiteral("example.com"), false, {}, {} },
        AddressCase { "dot_start", QStringLiteral(".a@example.com"), false, {}, {} },
        AddressCase { "double_dot_domain", QStringLiteral("a@example..com"), false, {}, {} },
        AddressCase { "hyphen_label", QStringLiteral("a@-example.com"), false, {}, {} },
        AddressCase { "crlf_header", QStringLiteral("a@example.com\r\nBcc: evil@example.com"), false, {}, {} },
        AddressCase { "lf_in_name", QStringLiteral("Ann\nBcc: x@y.z <a@example.com>"), false, {}, {} },
        AddressCase { "angle_in_name", QStringLiteral("A<b <a@example.com>"), false, {}, {} },
        AddressCase { "smtp_junk", QStringLiteral("a@example.com> RCPT TO:<b@example.com"), false, {}, {} }),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.label); });

TEST(MailMessageTest, AddressListSplitsOutsideQuotesAndSkipsEmptyPieces)
{
    // Six separators outside the quotes give seven pieces. Three are empty or blank and are
    // dropped, three are mailboxes, and one is not an address. The comma in "Doe, John" does not
    // split because it is quoted.
    const auto list = MailMessage::parseAddressList(
        QStringLiteral(" a@example.com, \"Doe, John\" <j@example.org>,, ; b@example.net , not an address,"));
    EXPECT_EQ(list.mailboxes,
        QList<MailAddress>({ { {}, "a@example.com" }, { "Doe, John", "j@example.org" }, { {}, "b@example.net" } }));
    // Refused pieces are kept, trimmed, so a caller can name them to the user.
    EXPECT_EQ(list.invalid, QStringList({ "not an address" }));
}

// Takes away the recipient and then the sender to show that each is required by itself, then saves
// a draft with neither.
TEST(MailMessageTest, OutgoingNeedsSenderAndRecipientDraftDoesNot)
{
    MailDraft draft = recordingDraft(QStringLiteral("Memo"));
    draft.to.clear();
    EXPECT_FALSE(MailMessage::create(draft, QStringLiteral("me@example.org")).ok());
    draft.to = { QStringLiteral("a@example.com") };
    EXPECT_FALSE(MailMessage::create(draft, QString()).ok());
    // The recipient is valid here, so the refusal comes from the line break in the sender.
    EXPECT_FALSE(MailMessage::create(draft, QStringLiteral("me@example.org\r\nBcc: x@y.z")).ok());

    draft.to.clear();
    const auto saved = MailMessage::create(draft, QString(), MailMessage::Kind::Draft);
    ASSERT_TRUE(saved.ok()) << saved.error().toStdString();
    const QJsonObject parsed = parseMail(saved.value().bytes());
    // From and To are left out altogether rather than written empty, and X-Unsent marks the
    // message as a draft.
    EXPECT_EQ(headerNames(parsed),
        QStringList({ "Date", "Subject", "Message-ID", "X-Unsent", "MIME-Version", "Content-Type" }));
    EXPECT_EQ(parsed["subject"].toString(), draft.subject);
    EXPECT_EQ(attachmentBytes(parsed), draft.attachment);
}

TEST(MailMessageTest, LargeAttachmentAndEmptyBodyReadBack)
{
    MailDraft draft = recordingDraft(QStringLiteral("Long take"));
    draft.body.clear();
    // The size is 1048576 bytes. Growing the array leaves the new bytes undefined until the next
    // line fills them.
    draft.attachment.resize(1 << 20);
    // The fixed seed gives the same bytes on each run. The size is a multiple of 4, so 262144
    // whole words cover the array with no bytes left over.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(draft.attachment.data()), draft.attachment.size() / 4);
    const auto message = MailMessage::create(draft, QStringLiteral("me@example.org"));
    ASSERT_TRUE(message.ok());
    const QJsonObject parsed = parseMail(message.value().bytes());
    EXPECT_EQ(attachmentBytes(parsed), draft.attachment);
    // The empty body must still read as the text, with the attachment kept apart from it.
    EXPECT_EQ(parsed["body"].toString(), QString());
    EXPECT_EQ(parsed["defects"].toArray(), QJsonArray());
    // Here 18396 full lines leave 4 bytes, so the last line is 8 characters with padding, unlike
    // the 3000-byte attachment, which divides by 3 and needs none.
    expectBase64Lines(message.value().bytes());
}

} // namespace
