// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/SmtpMailer.h"
#include "share/MailMessage.h"

#include "MailTestSupport.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using MailTestSupport::SmtpSink;
using Tls = MailTestSupport::SmtpSinkOptions::Tls;

// Sends real mail through SmtpMailer to servers on this computer and checks both what arrives and
// how failures are reported. A test builds an account with accountFor, gets a mailer or an error
// from SmtpMailer::create, and passes it with sampleMessage to sendAndWait, which runs the event
// loop until the result signal comes. Arrived mail is compared with sampleDraft, which gives the
// same content on each call. The fixture redirects the process's log into one shared list, so
// tests can look for passwords in it. A server has to be listening before the mailer sends.
const QString kUser = QStringLiteral("murmo-user");
// Tests search the log and the error text for this string, so it has to be one that would not turn
// up there by chance.
const QString kPassword = QStringLiteral("Tr0ub4dor&3-horse");

// Every log line the process writes while a test runs, debug lines included.
QStringList& logLines()
{
    // Shared through a function because the message handler is a plain function pointer and cannot
    // carry a list of its own.
    static QStringList lines;
    return lines;
}

// Keeps the text and drops type and context. While it is installed it takes the place of the
// previous handler, so these lines are not printed.
void collectLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    logLines() << message;
}

// Has no random or time-dependent part, so expectSampleArrived can call it again for the expected
// values instead of being given the draft that was sent.
MailDraft sampleDraft()
{
    MailDraft draft;
    // A single entry with two mailboxes, which must become two recipients in the envelope.
    draft.to = { QStringLiteral("listener@example.com, \"Bob\" <bob@example.net>") };
    draft.subject = QStringLiteral("Murmo Recording: Größe 1/2");
    // Lines that start with a dot must come through the transfer's dot-stuffing intact.
    draft.body = QStringLiteral("The Murmo recording is attached.\n.\n..\n.hidden line\nLength: 0:12\n");
    draft.attachment.resize(200000);
    // The shift by 8 changes the pattern from one block of 256 bytes to the next: index 0 gives 0,
    // index 256 gives 1. A neighbouring block that was dropped or repeated in the transfer would
    // therefore show.
    for (qsizetype i = 0; i < draft.attachment.size(); ++i)
        draft.attachment[i] = char((i * 31) ^ (i >> 8));
    draft.attachmentMimeType = QStringLiteral("audio/x-aiff");
    draft.attachmentFileName = QStringLiteral("Größe 1/2.aiff");
    return draft;
}

// Uses EXPECT because ASSERT needs a function that returns void. A draft that create refuses is
// thus reported here before value is called.
MailMessage sampleMessage()
{
    auto message = MailMessage::create(sampleDraft(), QStringLiteral("Murmo Tester <me@example.org>"));
    EXPECT_TRUE(message.ok());
    return message.value();
}

// Leaves user, password and certificate file unset, which means no login and no extra trusted
// certificate. Tests that need them set them afterwards.
MailAccount accountFor(int port, MailAccount::Security security)
{
    MailAccount account;
    account.server = QStringLiteral("127.0.0.1");
    account.port = port;
    account.security = security;
    account.from = QStringLiteral("Murmo Tester <me@example.org>");
    return account;
}

// On a timeout it keeps these defaults, so results stays 0 and a test that expects exactly one
// result fails.
struct Outcome {
    bool sent = false;
    QString errorText;
    qsizetype results = 0;
};

// Sends and waits for the result, then a little longer to see that no second one comes.
Outcome sendAndWait(SmtpMailer& mailer, const MailMessage& message)
{
    // Connected before send, so that no result can slip by between the two.
    QSignalSpy finished(&mailer, &SmtpMailer::finished);
    EXPECT_TRUE(mailer.send(message));
    EXPECT_TRUE(mailer.isSending());
    Outcome outcome;
    // The spy's wait counts only signals that arrive while it is waiting. The mailer therefore has
    // to report from the event loop, not from inside send.
    if (!finished.wait(60000))
        return outcome;
    // Keeps the event loop running, so a second result would have the chance to arrive and be
    // counted below.
    QTest::qWait(200);
    outcome.results = finished.size();
    outcome.sent = finished.first().at(0).toBool();
    outcome.errorText = finished.first().at(1).toString();
    EXPECT_FALSE(mailer.isSending());
    return outcome;
}

// Captures the log for the length of one test and puts the previous handler back afterwards.
class SmtpMailerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list outlives the tests, so lines from an earlier one have to go first.
        logLines().clear();
        m_previousHandler = qInstallMessageHandler(collectLog);
        // Turns on the debug lines of the murmo categories. A search of the log for the password
        // would otherwise say nothing about them.
        QLoggingCategory::setFilterRules(QStringLiteral("murmo.*.debug=true"));
    }
    void TearDown() override
    {
        // An empty rule text takes back the rules set above. The handler is restored last.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previousHandler);
    }

    // The received message as Python's email package reads it.
    static void expectSampleArrived(SmtpSink& sink)
    {
        const QList<QByteArray> messages = sink.messages();
        // The server's own error output is added to the failure, since it is the best hint when
        // nothing arrived. The ASSERT ends this helper but not the calling test.
        ASSERT_EQ(messages.size(), 1) << sink.serverLog().toStdString();
        const QJsonObject parsed = MailTestSupport::parseMail(messages.first());
        const MailDraft draft = sampleDraft();
        EXPECT_EQ(parsed["subject"].toString(), draft.subject);
        // The transfer uses CRLF line ends and the draft LF.
        EXPECT_EQ(parsed["body"].toString().replace(QLatin1String("\r\n"), QLatin1String("\n")), draft.body);
        EXPECT_EQ(MailTestSupport::attachmentBytes(parsed), draft.attachment);
        EXPECT_EQ(parsed["attachments"].toArray()[0].toObject()["filename"].toString(), draft.attachmentFileName);
        EXPECT_EQ(parsed["attachments"].toArray()[0].toObject()["content_type"].toString(), "audio/x-aiff");
        EXPECT_EQ(parsed["defects"].toArray(), QJsonArray());
        // The envelope is what the server was told in the SMTP dialogue, apart from the headers.
        // It holds bare addresses, so the display names must be gone.
        const QJsonObject envelope = sink.envelope(0);
        EXPECT_EQ(envelope["mail_from"].toString(), "me@example.org");
        EXPECT_EQ(envelope["rcpt_tos"].toArray(), QJsonArray({ "listener@example.com", "bob@example.net" }));
    }

    // The handler that was active before SetUp, held for TearDown.
    QtMessageHandler m_previousHandler = nullptr;
};

// Sends without encryption or login, which the mailer permits for a loopback address, and compares
// the arrived mail with the draft.
TEST_F(SmtpMailerTest, PlainToLoopbackDeliversTheMessageExactly)
{
    SmtpSink sink;
    // The port stays 0 when the server process did not start, and the test would then have nothing
    // to talk to.
    ASSERT_GT(sink.port(), 0);
    auto mailer = SmtpMailer::create(accountFor(sink.port(), MailAccount::Security::None));
    ASSERT_TRUE(mailer.ok()) << mailer.error().toStdString();
    // Set up before sending, so that it sees the progress from the start.
    QSignalSpy progress(mailer.value().get(), &SmtpMailer::progress);

    const Outcome outcome = sendAndWait(*mailer.value(), sampleMessage());
    EXPECT_TRUE(outcome.sent) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.results, 1);
    EXPECT_TRUE(outcome.errorText.isEmpty());
    expectSampleArrived(sink);
    ASSERT_FALSE(progress.isEmpty());
    // Progress is a fraction, and its last report has to be exactly 1.
    EXPECT_DOUBLE_EQ(progress.last().at(0).toDouble(), 1.0);
}

// Pairs the way the server offers TLS with the account setting that matches it.
struct TlsCase {
    const char* label;
    Tls sinkTls;
    MailAccount::Security security;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class SmtpMailerTlsTest : public SmtpMailerTest, public ::testing::WithParamInterface<TlsCase> { };

TEST_P(SmtpMailerTlsTest, LogsInOverTlsTrustingTheGivenCertificate)
{
    // Declared before the sink and so destroyed after it, which keeps the certificate files in
    // place as long as the server runs.
    QTemporaryDir certificates;
    ASSERT_TRUE(MailTestSupport::makeCertificate(certificates.path()));
    // A non-empty user makes the server demand a login, so the delivery below also proves that the
    // login worked.
    SmtpSink sink({ GetParam().sinkTls, certificates.path(), kUser, kPassword });
    ASSERT_GT(sink.port(), 0);
    MailAccount account = accountFor(sink.port(), GetParam().security);
    account.user = kUser;
    account.password = kPassword.toUtf8();
    // The certificate is self-signed, so it has to be named here to be accepted. The test of
    // refused TLS leaves this out and expects a failure.
    account.caCertificates = certificates.path() + QStringLiteral("/cert.pem");
    auto mailer = SmtpMailer::create(account);
    ASSERT_TRUE(mailer.ok()) << mailer.error().toStdString();

    const Outcome outcome = sendAndWait(*mailer.value(), sampleMessage());
    EXPECT_TRUE(outcome.sent) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.results, 1);
    expectSampleArrived(sink);
    // The login has happened by now and debug lines were on, so the password had its chance to
    // reach the log.
    EXPECT_FALSE(logLines().join(QLatin1Char('\n')).contains(kPassword));
}

INSTANTIATE_TEST_SUITE_P(Modes, SmtpMailerTlsTest,
    ::testing::Values(TlsCase { "starttls", Tls::StartTls, MailAccount::Security::StartTls },
        TlsCase { "implicit_tls", Tls::Implicit, MailAccount::Security::Tls }),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.label); });

// Everything is right except the password, so the failure has to come from the login and not from
// TLS.
TEST_F(SmtpMailerTest, WrongPasswordFailsReadablyWithoutThePassword)
{
    QTemporaryDir certificates;
    ASSERT_TRUE(MailTestSupport::makeCertificate(certificates.path()));
    SmtpSink sink({ Tls::StartTls, certificates.path(), kUser, kPassword });
    MailAccount account = accountFor(sink.port(), MailAccount::Security::StartTls);
    account.user = kUser;
    // Differs from the password the server expects. This is the one sent, so it is the one that
    // must not show up anywhere.
    const QString wrongPassword = QStringLiteral("not-the-Secret-42");
    account.password = wrongPassword.toUtf8();
    account.caCertificates = certificates.path() + QStringLiteral("/cert.pem");
    auto mailer = SmtpMailer::create(account);
    ASSERT_TRUE(mailer.ok()) << mailer.error().toStdString();

    const Outcome outcome = sendAndWait(*mailer.value(), sampleMessage());
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.results, 1);
    EXPECT_TRUE(outcome.errorText.contains(QLatin1String("Login denied"))) << outcome.errorText.toStdString();
    // 535 is SMTP's reply code for rejected credentials. Having it in the text shows that the
    // server's answer reaches the user.
    EXPECT_TRUE(outcome.errorText.contains(QLatin1String("535"))) << outcome.errorText.toStdString();
    EXPECT_FALSE(outcome.errorText.contains(wrongPassword));
    const QString log = logLines().join(QLatin1Char('\n'));
    EXPECT_FALSE(log.contains(wrongPassword)) << log.toStdString();
    // SMTP logins carry passwords in base64, so a log of the dialogue could reveal the password in
    // this form without holding the plain one.
    EXPECT_FALSE(log.contains(QString::fromLatin1(wrongPassword.toUtf8().toBase64())));
    EXPECT_TRUE(sink.messages().isEmpty());
}

// Where TLS cannot be had as asked, nothing is sent: neither to a server whose
// certificate nobody vouches for, nor in the clear to one that offers no STARTTLS.
struct RefusedTlsCase {
    // Forms the end of the test's name, so it is limited to letters, digits and underscores.
    const char* label;
    Tls sinkTls;
    MailAccount::Security security;
    const char* reason; // a word the error text holds
};

// Adds the parameter to the fixture in the same way as SmtpMailerTlsTest.
class SmtpMailerRefusedTlsTest : public SmtpMailerTest, public ::testing::WithParamInterface<RefusedTlsCase> { };

TEST_P(SmtpMailerRefusedTlsTest, FailsAndSendsNothing)
{
    QTemporaryDir certificates;
    ASSERT_TRUE(MailTestSupport::makeCertificate(certificates.path()));
    // The server asks for no login here, so a refused login cannot be the cause of the failure.
    SmtpSink sink({ GetParam().sinkTls, certificates.path(), {}, {} });
    // The account gets no certificate file, so nothing vouches for the server's self-signed
    // certificate.
    MailAccount account = accountFor(sink.port(), GetParam().security);
    account.user = kUser;
    // Credentials are set although the server does not want them, so that the check of the error
    // text below has a password to look for.
    account.password = kPassword.toUtf8();
    auto mailer = SmtpMailer::create(account);
    ASSERT_TRUE(mailer.ok()) << mailer.error().toStdString();

    const Outcome outcome = sendAndWait(*mailer.value(), sampleMessage());
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.results, 1);
    // Case is ignored because the wording around the reason may write it either way.
    EXPECT_TRUE(outcome.errorText.contains(QLatin1String(GetParam().reason), Qt::CaseInsensitive))
        << outcome.errorText.toStdString();
    EXPECT_FALSE(outcome.errorText.contains(kPassword));
    EXPECT_TRUE(sink.messages().isEmpty());
}

// The first two cases fail on the certificate, once after an upgrade and once from the first byte.
// In the third the server speaks plain SMTP only, and the mailer must give up rather than carry on
// unencrypted.
INSTANTIATE_TEST_SUITE_P(Refused, SmtpMailerRefusedTlsTest,
    ::testing::Values(RefusedTlsCase { "starttls_untrusted_certificate", Tls::StartTls, MailAccount::Security::StartTls,
                          "certificate" },
        RefusedTlsCase {
            "implicit_tls_untrusted_certificate", Tls::Implicit, MailAccount::Security::Tls, "certificate" },
        RefusedTlsCase { "starttls_not_offered", Tls::None, MailAccount::Security::StartTls, "STARTTLS" }),
    [](const ::testing::TestParamInfo<RefusedTlsCase>& info) { return std::string(info.param.label); });

struct HostCase {
    const char* label;
    QString host;
    // Both what isLoopbackHost must return and whether an account without encryption is accepted
    // for this host.
    bool loopback;
};

class SmtpMailerHostTest : public ::testing::TestWithParam<HostCase> { };

// Unencrypted mail goes to this computer only; anywhere else the mailer is refused
// before any connection is made.
TEST_P(SmtpMailerHostTest, NoSecurityOnlyToLoopback)
{
    EXPECT_EQ(SmtpMailer::isLoopbackHost(GetParam().host), GetParam().loopback);
    // The port does not matter, because this test creates mailers but does not send.
    MailAccount account = accountFor(25, MailAccount::Security::None);
    account.server = GetParam().host;
    auto mailer = SmtpMailer::create(account);
    EXPECT_EQ(mailer.ok(), GetParam().loopback);
    if (!mailer.ok()) {
        EXPECT_TRUE(mailer.error().contains(QLatin1String("encrypted"))) << mailer.error().toStdString();
        // The message has to name the host, so the user can tell which setting was refused.
        EXPECT_TRUE(mailer.error().contains(GetParam().host)) << mailer.error().toStdString();
    }
    account.security = MailAccount::Security::StartTls;
    // The same host is accepted once encryption is asked for, so the refusal was about the missing
    // encryption and not about the host.
    EXPECT_TRUE(SmtpMailer::create(account).ok());
}

INSTANTIATE_TEST_SUITE_P(Hosts, SmtpMailerHostTest,
    ::testing::Values(HostCase { "ipv4_loopback", QStringLiteral("127.0.0.1"), true },
        HostCase { "other_loopback", QStringLiteral("127.10.20.30"), true },
        HostCase { "ipv6_loopback", QStringLiteral("::1"), true },
        HostCase { "bracketed_ipv6_loopback", QStringLiteral("[::1]"), true },
        HostCase { "localhost", QStringLiteral("LocalHost"), true },
        HostCase { "documentation_address", QStringLiteral("192.0.2.10"), false },
        HostCase { "any_address", QStringLiteral("0.0.0.0"), false },
        HostCase { "name", QStringLiteral("mail.example.com"), false },
        HostCase { "localhost_lookalike", QStringLiteral("localhost.example.com"), false },
        HostCase { "mapped_public", QStringLiteral("::ffff:192.0.2.10"), false }),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// Each block starts from an account that is good and spoils one field, so a refusal can be traced
// to that field. No server is needed because create alone has to refuse.
TEST(SmtpMailerAccountTest, RefusesAccountsThatCannotSend)
{
    MailAccount account = accountFor(2525, MailAccount::Security::StartTls);
    account.server.clear();
    EXPECT_FALSE(SmtpMailer::create(account).ok());

    account = accountFor(2525, MailAccount::Security::StartTls);
    account.from = QStringLiteral("not an address");
    EXPECT_FALSE(SmtpMailer::create(account).ok());

    account = accountFor(2525, MailAccount::Security::StartTls);
    // A slash cannot be part of a host name, so this is refused instead of being read as a host
    // and a path.
    account.server = QStringLiteral("mail.example.com/../evil");
    EXPECT_FALSE(SmtpMailer::create(account).ok());

    account = accountFor(2525, MailAccount::Security::StartTls);
    account.caCertificates = QStringLiteral("/nonexistent/murmo-ca.pem");
    const auto mailer = SmtpMailer::create(account);
    // The error is read below, so the test has to stop here if create succeeded.
    ASSERT_FALSE(mailer.ok());
    EXPECT_TRUE(mailer.error().contains(QLatin1String("murmo-ca.pem")));
}

// A server that takes the connection and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        // Port 0 lets the system choose a free port, which port() then reports.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                m_sockets << socket;
        });
    }
    int port() const { return m_server.serverPort(); }
    bool waitForConnection()
    {
        // Runs the event loop while waiting. Without that, newConnection would not be handled and
        // the list would stay empty.
        return QTest::qWaitFor([this] { return !m_sockets.isEmpty(); }, 20000);
    }

private:
    QTcpServer m_server;
    // These belong to m_server, which is their parent and deletes them. The list just shows that a
    // connection came, and the sockets stay open without a word.
    QList<QTcpSocket*> m_sockets;
};

// In SMTP the server speaks first, so a client connected to the silent server is left waiting for
// a greeting. That keeps the send running until it is cancelled.
TEST_F(SmtpMailerTest, CancelEndsAStalledSendWithOneFailure)
{
    SilentServer server;
    auto mailer = SmtpMailer::create(accountFor(server.port(), MailAccount::Security::None));
    ASSERT_TRUE(mailer.ok());
    QSignalSpy finished(mailer.value().get(), &SmtpMailer::finished);
    ASSERT_TRUE(mailer.value()->send(sampleMessage()));
    // Makes sure that the cancel meets a send that has already connected, not one that has yet to
    // start.
    ASSERT_TRUE(server.waitForConnection());
    // A second send while one runs is refused.
    EXPECT_FALSE(mailer.value()->send(sampleMessage()));

    mailer.value()->cancel();
    // The result of a cancel also comes through the event loop, so it is waited for after the
    // call.
    ASSERT_TRUE(finished.wait(20000));
    QTest::qWait(200);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_EQ(finished.first().at(1).toString(), "Sending was cancelled.");
    EXPECT_FALSE(mailer.value()->isSending());
}

TEST_F(SmtpMailerTest, MailerDestroyedWhileSendingCallsNothingBack)
{
    SilentServer server;
    // Declared outside the block because the lambda holds a reference to it and may be called
    // until the mailer is gone.
    int results = 0;
    {
        // The mailer lives in this block and is destroyed at its end with the send still stalled,
        // while the server outside stays connected.
        auto mailer = SmtpMailer::create(accountFor(server.port(), MailAccount::Security::None));
        ASSERT_TRUE(mailer.ok());
        QObject::connect(mailer.value().get(), &SmtpMailer::finished, [&results] { ++results; });
        ASSERT_TRUE(mailer.value()->send(sampleMessage()));
        ASSERT_TRUE(server.waitForConnection());
    }
    // Gives leftover events time to run, so a late callback would be counted.
    QTest::qWait(500);
    EXPECT_EQ(results, 0);
}

TEST_F(SmtpMailerTest, RefusedConnectionFailsAndAMailerSendsAgain)
{
    // Started before the closed port is picked. The sink already holds its own port, so the system
    // cannot hand out the same one to the probe.
    SmtpSink sink;
    // Nothing listens on the port of a server that has just closed.
    int closedPort = 0;
    {
        // Closes at the end of the block, which frees the port number for the refused attempt.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    auto refused = SmtpMailer::create(accountFor(closedPort, MailAccount::Security::None));
    ASSERT_TRUE(refused.ok());
    const Outcome failure = sendAndWait(*refused.value(), sampleMessage());
    EXPECT_FALSE(failure.sent);
    EXPECT_FALSE(failure.errorText.isEmpty());

    auto mailer = SmtpMailer::create(accountFor(sink.port(), MailAccount::Security::None));
    ASSERT_TRUE(mailer.ok());
    // The same mailer sends twice in a row, so finishing one message must leave it ready for the
    // next. The count of two shows that the second was delivered and not just reported as sent.
    EXPECT_TRUE(sendAndWait(*mailer.value(), sampleMessage()).sent);
    EXPECT_TRUE(sendAndWait(*mailer.value(), sampleMessage()).sent);
    EXPECT_EQ(sink.messages().size(), 2);
}

} // namespace
