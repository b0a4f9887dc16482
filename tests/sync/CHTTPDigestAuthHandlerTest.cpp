// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPDigestAuthHandlerDelegate.h"
#include "sync/HTTPAuthenticationRequest.h"

#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The expected value comes from outside this code. That matters because the handler tests below
// sign their requests with digestResponse(), so an error in it could cancel out there. The result
// hashes the user's hash, nonce, count, cnonce, qop and the hash of method and path, joined by
// colons.
TEST(DigestComputationTest, RFC2617WorkedExample)
{
    EXPECT_EQ(CHTTPDigestAuthHandler::digestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                  "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth"),
        QString("6629fae49393a05397450978507c4ef1"));
}

TEST(DigestComputationTest, Md5IsLowerCaseHexOfUTF8)
{
    EXPECT_EQ(CHTTPDigestAuthHandler::md5(""), QString("d41d8cd98f00b204e9800998ecf8427e"));
    // "é" is hashed as its two UTF-8 bytes.
    EXPECT_EQ(CHTTPDigestAuthHandler::md5(QString::fromUtf8("\xc3\xa9")), QString("66ddcd97cfdeabb2f6fb8a999b4bc76f"));
    // User, realm and password of the worked example above: this is the first inner hash that
    // digestResponse() needs.
    EXPECT_EQ(CHTTPDigestAuthHandler::md5("Mufasa:testrealm@host.com:Circle Of Life"),
        QString("939e7578ed9e3c518a452acee763bce9"));
}

struct HeaderCase {
    const char* name;
    std::optional<QString> header;
    // An unset value means the field was not found, which differs from an empty one. The cases
    // fill these by position, in this order and not in that of the header text.
    std::optional<QString> username, realm, nonce, uri, qop, nc, cnonce, response;
};

class AuthorizationHeaderTest : public ::testing::TestWithParam<HeaderCase> { };

TEST_P(AuthorizationHeaderTest, Parses)
{
    const HeaderCase& c = GetParam();
    const HTTPAuthenticationRequest auth(c.header);
    EXPECT_EQ(auth.username(), c.username);
    EXPECT_EQ(auth.realm(), c.realm);
    EXPECT_EQ(auth.nonce(), c.nonce);
    EXPECT_EQ(auth.uri(), c.uri);
    EXPECT_EQ(auth.qop(), c.qop);
    EXPECT_EQ(auth.nc(), c.nc);
    EXPECT_EQ(auth.cnonce(), c.cnonce);
    EXPECT_EQ(auth.response(), c.response);
}

const std::optional<QString> none;
// CnonceBeforeNonce guards the search for "nonce=", which also occurs inside "cnonce=": N must be
// found, not C. An unquoted value may end at a comma or at the end of the header, so "nc=00000002"
// is read there, but with a space behind it the field counts as absent. A quote left open gives no
// value either.
INSTANTIATE_TEST_SUITE_P(Headers, AuthorizationHeaderTest,
    ::testing::Values(
        // curl's order, qop unquoted.
        HeaderCase { "Curl",
            "Digest username=\"Mac\", realm=\"Default Realm\", nonce=\"N1\", uri=\"/connect\", cnonce=\"C1\", "
            "nc=00000001, qop=auth, response=\"R1\"",
            "Mac", "Default Realm", "N1", "/connect", "auth", "00000001", "C1", "R1" },
        // Python requests' order, qop quoted, nc and cnonce last.
        HeaderCase { "Requests",
            "Digest username=\"Mac\", realm=\"Default Realm\", nonce=\"N1\", uri=\"/x?a=1\", response=\"R1\", "
            "qop=\"auth\", nc=0000000a, cnonce=\"C1\"",
            "Mac", "Default Realm", "N1", "/x?a=1", "auth", "0000000a", "C1", "R1" },
        HeaderCase { "CnonceBeforeNonce", "Digest cnonce=\"C\", nonce=\"N\", username=\"u\"", "u", none, "N", none,
            none, none, "C", none },
        HeaderCase { "NcLastNoComma", "Digest username=\"u\", nc=00000002", "u", none, none, none, none, "00000002",
            none, none },
        HeaderCase { "NcLastWithTrailingSpace", "Digest username=\"u\", nc=00000002 ", "u", none, none, none, none,
            none, none, none },
        HeaderCase {
            "NameMustBeWhole", "Digest xusername=\"u\", xnc=1,", none, none, none, none, none, none, none, none },
        HeaderCase { "UnterminatedQuote", "Digest username=\"u", none, none, none, none, none, none, none, none },
        HeaderCase { "NoHeader", none, none, none, none, none, none, none, none, none }),
    [](const auto& info) { return std::string(info.param.name); });

class RecordingDelegate : public CHTTPDigestAuthHandlerDelegate {
public:
    bool HTTPAuthHandlerShouldAuthenticateCredentials(CHTTPDigestAuthHandler*, const CHTTPMessage& request) override
    {
        return request.requestPath() != "/open";
    }
    void HTTPAuthHandlerAuthenticated(CHTTPDigestAuthHandler*, const QString& username) override { users << username; }
    QStringList users;
};

class AnsweringHandler : public CHTTPRequestHandler {
public:
    bool handleRequest(
        const CHTTPMessage& request, CHTTPConnection*, std::optional<CHTTPMessage>& response, QString* error) override
    {
        seen << request.requestPath();
        // Some callers pass no error string. Where status() passes one, it expects it back empty.
        if (error)
            error->clear();
        response = CHTTPMessage::HTTPMessageResponseWithStatusCode(200, QStringLiteral("ok"));
        return true;
    }
    QStringList seen;
};

class DigestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        child = std::make_shared<AnsweringHandler>();
        handler = std::make_unique<CHTTPDigestAuthHandler>();
        // The handler gets a plain pointer; the fixture declares the delegate before the handler,
        // so the delegate outlives it.
        handler->setDelegate(&delegate);
        handler->setChildHandler(child);
    }

    // Feeds text through the message parser. With nullopt the Authorization line is left out
    // altogether. There is no body, so the blank line completes the message.
    static CHTTPMessage request(const QString& method, const QString& path, const std::optional<QString>& authorization)
    {
        QByteArray bytes = method.toUtf8() + ' ' + path.toUtf8() + " HTTP/1.1\r\n";
        if (authorization)
            bytes += "Authorization: " + authorization->toUtf8() + "\r\n";
        bytes += "\r\n";
        CHTTPMessage m = CHTTPMessage::HTTPMessageRequest();
        EXPECT_TRUE(m.appendData(bytes));
        EXPECT_TRUE(m.isComplete());
        return m;
    }

    // Signs for "GET" and puts the same `path` into the hash and the uri field; a test makes a
    // mismatch by sending the result with another request target. The count goes in as text, so a
    // malformed one such as "zz" still gets a matching signature.
    static QString authorization(const QString& nonce, const QString& nc, const QString& path = "/connect",
        const QString& user = "Mac", const QString& password = CHTTPDigestAuthHandler::syncDigestPassword())
    {
        const QString response = CHTTPDigestAuthHandler::digestResponse(
            user, "Default Realm", password, "GET", path, nonce, nc, "c0ffee", "auth");
        // One arg() call takes all five values, so text inserted for one is not searched again for
        // placeholders.
        return QString(
            "Digest username=\"%1\", realm=\"Default Realm\", nonce=\"%2\", uri=\"%3\", cnonce=\"c0ffee\", nc=%4, "
            "qop=auth, response=\"%5\"")
            .arg(user, nonce, path, nc, response);
    }

    // The status the handler answers with.
    int status(const CHTTPMessage& m)
    {
        std::optional<CHTTPMessage> response;
        // A filler that has to be cleared. A 401 counts as handled too, so true and an empty error
        // are expected for refusals as well as for accepted requests.
        QString error = "untouched";
        EXPECT_TRUE(handler->handleRequest(m, nullptr, response, &error));
        EXPECT_TRUE(error.isEmpty());
        return response ? response->statusCode() : 0;
    }
    int get(const std::optional<QString>& auth, const QString& path = "/connect")
    {
        return status(request("GET", path, auth));
    }

    // Asks without credentials and cuts the nonce out of the refusal. Each call also adds a nonce
    // to the handler's recent ones, so an extra call changes what a test sees.
    QString challenge()
    {
        std::optional<CHTTPMessage> response;
        handler->handleRequest(request("GET", "/connect", std::nullopt), nullptr, response, nullptr);
        const auto header = response->headerForKey(u"WWW-Authenticate").value_or(QString());
        return QRegularExpression("nonce=\"([^\"]+)\"").match(header).captured(1);
    }

    TestSupport::TemporaryHome home;
    RecordingDelegate delegate;
    std::shared_ptr<AnsweringHandler> child;
    std::unique_ptr<CHTTPDigestAuthHandler> handler;
};

TEST_F(DigestHandlerTest, ChallengeIsA401WithAFreshNonceEachTime)
{
    std::optional<CHTTPMessage> response;
    ASSERT_TRUE(handler->handleRequest(request("GET", "/connect", std::nullopt), nullptr, response, nullptr));
    ASSERT_TRUE(response);
    const QByteArray bytes = response->serializedMessage();
    // The anchors cover the whole answer, so an added or reordered header fails the match. The
    // length of 12 is that of "Unauthorized".
    const QRegularExpression exact("^HTTP/1\\.0 401 WHOOPS\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                                   "WWW-Authenticate: Digest realm=\"Default Realm\", qop=\"auth\", "
                                   "nonce=\"([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\"\r\n\r\n"
                                   "Unauthorized$");
    const auto match = exact.match(QString::fromLatin1(bytes));
    ASSERT_TRUE(match.hasMatch()) << bytes.toStdString();
    const QString second = challenge();
    EXPECT_NE(match.captured(1), second);
    EXPECT_EQ(handler->recentNonces(), QStringList({ match.captured(1), second }));
    EXPECT_TRUE(child->seen.isEmpty());
}

TEST_F(DigestHandlerTest, ValidCredentialsReachTheChildAndNameTheUser)
{
    const QString nonce = challenge();
    EXPECT_EQ(get(authorization(nonce, "00000001")), 200);
    EXPECT_EQ(child->seen, QStringList({ "/connect" }));
    EXPECT_EQ(delegate.users, QStringList({ "Mac" }));
    EXPECT_EQ(handler->nonce(), nonce);
    EXPECT_EQ(handler->lastNC(), 1u);
}

TEST_F(DigestHandlerTest, NonceCountsMustGrowInHexadecimalOrder)
{
    const QString nonce = challenge();
    EXPECT_EQ(get(authorization(nonce, "00000001")), 200);
    EXPECT_EQ(get(authorization(nonce, "00000001")), 401) << "a replayed count";
    // Counts may skip ahead, here from 1 to 9; they need only be larger than the last accepted
    // one.
    EXPECT_EQ(get(authorization(nonce, "00000009")), 200);
    EXPECT_EQ(get(authorization(nonce, "0000000a")), 200) << "0a follows 09";
    EXPECT_EQ(get(authorization(nonce, "00000009")), 401) << "going back";
    EXPECT_EQ(handler->lastNC(), 10u);
}

TEST_F(DigestHandlerTest, RefusedRequestsLeaveTheNonceStateAlone)
{
    const QString first = challenge();
    ASSERT_EQ(get(authorization(first, "00000005")), 200);
    const QString other = challenge();
    // A wrong password under a high count, and under another nonce handed out.
    EXPECT_EQ(get(authorization(first, "7fffffff", "/connect", "Mac", "WRONG")), 401);
    EXPECT_EQ(get(authorization(other, "00000001", "/connect", "Mac", "WRONG")), 401);
    EXPECT_EQ(handler->nonce(), first);
    // Had the count been stored before the password was checked, it would now be 0x7fffffff and
    // the next request, with 6, would be refused.
    EXPECT_EQ(handler->lastNC(), 5u);
    EXPECT_EQ(get(authorization(first, "00000006")), 200) << "the companion goes on unharmed";
}

TEST_F(DigestHandlerTest, SwitchingToAnotherRecentNonceStartsItsCountAfresh)
{
    const QString first = challenge();
    const QString second = challenge();
    ASSERT_EQ(get(authorization(first, "00000003")), 200);
    // 1 is accepted after 3 because counts are compared within one nonce.
    EXPECT_EQ(get(authorization(second, "00000001")), 200);
    EXPECT_EQ(handler->nonce(), second);
    EXPECT_EQ(handler->lastNC(), 1u);
}

TEST_F(DigestHandlerTest, ANonceLeftBehindKeepsItsCountSoNoRequestIsAcceptedTwice)
{
    const QString first = challenge();
    const QString second = challenge();
    ASSERT_EQ(get(authorization(first, "00000003")), 200);
    ASSERT_EQ(get(authorization(second, "00000001")), 200);
    EXPECT_EQ(get(authorization(first, "00000003")), 401) << "a captured request under the nonce left behind";
    EXPECT_EQ(get(authorization(first, "00000001")), 401);
    EXPECT_EQ(handler->nonce(), second) << "a refused request switches nothing";
    // The first nonce stands at 3 and the second at 1. Coming back to the first takes a count of
    // at least 4; the second then goes on with 2, and both are still held.
    EXPECT_EQ(get(authorization(first, "00000004")), 200) << "a second computer going on with its own nonce";
    EXPECT_EQ(get(authorization(second, "00000002")), 200);
    EXPECT_EQ(handler->takenUpNonces(), 2);
}

TEST_F(DigestHandlerTest, TheUriMustBeTheRequestTarget)
{
    const QString nonce = challenge();
    // Signed for the list, sent as a delete: the count is fresh, the signature right.
    EXPECT_EQ(status(request("GET", "/delete?ref=2", authorization(nonce, "00000001", "/deletedlist"))), 401);
    EXPECT_EQ(
        status(request("GET", "/download?ref=1&start=5", authorization(nonce, "00000002", "/download?ref=1"))), 401)
        << "the query is part of the target";
    EXPECT_TRUE(child->seen.isEmpty());
    EXPECT_EQ(handler->lastNC(), 0u) << "refusals change no count";
    // Count 1 has already appeared in a refused request and is still good, as a refusal does not
    // use it up.
    EXPECT_EQ(
        status(request("GET", "/download?ref=1&start=5", authorization(nonce, "00000001", "/download?ref=1&start=5"))),
        200);
}

TEST_F(DigestHandlerTest, ALeftNonceExpiresAfterItsLastUse)
{
    handler->setNonceLifetime(std::chrono::milliseconds(150));
    const QString first = challenge();
    const QString second = challenge();
    ASSERT_EQ(get(authorization(first, "00000001")), 200);
    ASSERT_EQ(get(authorization(second, "00000001")), 200);
    // Polled, because expiry takes at least 150 ms and may be noticed later. The second nonce was
    // accepted last and is the one that remains.
    QTRY_COMPARE_WITH_TIMEOUT(handler->takenUpNonces(), 1, 5000);
    EXPECT_EQ(get(authorization(first, "00000002")), 401) << "expired";
    EXPECT_EQ(get(authorization(second, "00000002")), 200) << "the current one lives on";
}

TEST_F(DigestHandlerTest, RefusesUnknownNoncesIncompleteHeadersAndWrongResponses)
{
    const QString nonce = challenge();
    const QString good = authorization(nonce, "00000001");
    QString noNc = good;
    // Cut together with its leading comma, so the header stays well formed and the missing field
    // is the reason for the refusal. The two variants below work the same way.
    noNc.remove(QRegularExpression(", nc=[0-9a-f]+"));
    QString noCnonce = good;
    noCnonce.remove(", cnonce=\"c0ffee\"");
    QString noQop = good;
    noQop.remove(", qop=auth");
    // The unknown nonce and the "zz" count come with matching signatures, so they must be refused
    // for the nonce and the count themselves.
    for (const QString& bad : { authorization("00000000-0000-0000-0000-000000000000", "00000001"), noNc, noCnonce,
             noQop, authorization(nonce, "00000001", "/connect", "Mac", "A7CB9D9DFDDD9DA2E71186082BDB1028"),
             authorization(nonce, "zz") }) {
        EXPECT_EQ(get(bad), 401) << bad.toStdString();
    }
    EXPECT_EQ(get(std::nullopt), 401);
    EXPECT_TRUE(child->seen.isEmpty());
    EXPECT_TRUE(delegate.users.isEmpty());
    // Shows that the changes caused the refusals above, and that none of them used up count 1.
    EXPECT_EQ(get(good), 200);
}

TEST_F(DigestHandlerTest, ExemptRequestsPassWithoutCredentials)
{
    EXPECT_EQ(get(std::nullopt, "/open"), 200);
    EXPECT_EQ(child->seen, QStringList({ "/open" }));
    EXPECT_TRUE(delegate.users.isEmpty());
}

TEST_F(DigestHandlerTest, UnusedNoncesExpireButTheCurrentOneStaysValid)
{
    handler->setNonceLifetime(std::chrono::milliseconds(150));
    const QString used = challenge();
    const QString unused = challenge();
    ASSERT_EQ(get(authorization(used, "00000001")), 200);
    // The list runs empty although `used` is still accepted below, so a nonce in use does not
    // depend on its place in this list.
    QTRY_VERIFY_WITH_TIMEOUT(handler->recentNonces().isEmpty(), 5000);
    EXPECT_EQ(get(authorization(unused, "00000001")), 401) << "expired before it was taken up";
    EXPECT_EQ(get(authorization(used, "00000002")), 200) << "the current nonce lives on";
}

TEST_F(DigestHandlerTest, AFloodOfChallengesCannotGrowTheNonceListWithoutEnd)
{
    const QString first = challenge();
    QString last;
    // Together with `first` this makes one nonce more than the limit, so exactly one, the oldest,
    // has to go.
    for (int i = 0; i < CHTTPDigestAuthHandler::kMaxRecentNonces; ++i)
        last = challenge();
    EXPECT_EQ(handler->recentNonces().size(), CHTTPDigestAuthHandler::kMaxRecentNonces);
    EXPECT_EQ(get(authorization(first, "00000001")), 401) << "the oldest gave way";
    EXPECT_EQ(get(authorization(last, "00000001")), 200);
}

TEST_F(DigestHandlerTest, ThePasswordIsASetting)
{
    // With no stored value the built-in fallback applies. It must equal the default the
    // application registers, which is checked below on a separate store.
    UserDefaults::standardUserDefaults().removeObjectForKey("SyncDigestPassword");
    EXPECT_EQ(CHTTPDigestAuthHandler::syncDigestPassword(), QString("A7C0CCC7ED3AEAAE2A1DC8CFD89F3B7D"));
    UserDefaults registered(home.path() + "/other.conf");
    ASSERT_TRUE(registered.registerDefaultsFromResource());
    EXPECT_EQ(registered.stringForKey("SyncDigestPassword"), QString("A7C0CCC7ED3AEAAE2A1DC8CFD89F3B7D"))
        << "the application's defaults register it";
    UserDefaults::standardUserDefaults().setObject("SyncDigestPassword", "0123456789ABCDEF0123456789ABCDEF");
    // Created after the setting was changed. It has no delegate, and credentials are demanded all
    // the same.
    CHTTPDigestAuthHandler configured;
    configured.setChildHandler(child);
    std::optional<CHTTPMessage> response;
    configured.handleRequest(request("GET", "/connect", std::nullopt), nullptr, response, nullptr);
    const QString nonce
        = QRegularExpression("nonce=\"([^\"]+)\"").match(*response->headerForKey(u"WWW-Authenticate")).captured(1);
    // Cleared so that the status checked at the end cannot be the one left by the first request.
    response.reset();
    configured.handleRequest(
        request(
            "GET", "/connect", authorization(nonce, "00000001", "/connect", "Mac", "0123456789ABCDEF0123456789ABCDEF")),
        nullptr, response, nullptr);
    EXPECT_EQ(response->statusCode(), 200);
}

} // namespace
