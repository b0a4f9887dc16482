// SPDX-License-Identifier: GPL-3.0-or-later
// The service's account link against the stand-in: the stored refresh token, the
// access token renewed without the user noticing, a link the service no longer honours,
// and unlinking.
#include "CloudFixture.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/OAuthPkce.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include <csignal>
#include <sys/resource.h>

namespace {

using Event = RecordingCloudDelegate::Event;

class CloudServiceTest : public CloudFixture {
protected:
    QJsonArray refreshes() const
    {
        // The grant type tells a renewal from the exchange of a code, which also goes to the token
        // endpoint. A request made by refreshStatus() has the same form as a renewal, so it must
        // not be mixed into a count of the client's own renewals.
        QJsonArray found;
        for (const QJsonValue& value : calls(QStringLiteral("/oauth2/token")))
            if (value.toObject().value(QLatin1String("form")).toObject().value(QLatin1String("grant_type")).toString()
                == QLatin1String("refresh_token"))
                found.append(value);
        return found;
    }
    int status(const QJsonValue& call) const { return call.toObject().value(QLatin1String("status")).toInt(); }
    // Links the shared service the way the link screen does: authorisation with PKCE for
    // the service's key, then the code exchanged by the service.
    void linkThroughExchange()
    {
        // The verifier has to outlive the authorisation request. That request carries only its
        // SHA-256 challenge, and the exchange below hands over the verifier itself, which the
        // service hashes again to compare the two.
        const QByteArray verifier = OAuthPkce::makeCodeVerifier();
        QUrlQuery authorize;
        // The key comes from the service in place now, not from kApplicationKey, so the helper
        // also links after a test has put in a service for another key.
        authorize.addQueryItem(QStringLiteral("client_id"), service()->applicationKey());
        authorize.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        authorize.addQueryItem(
            QStringLiteral("code_challenge"), QString::fromLatin1(OAuthPkce::codeChallenge(verifier)));
        authorize.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        // With offline access Dropbox grants a refresh token beside the short-lived access token.
        // Without it there would be nothing to store and no link to keep.
        authorize.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
        const DropboxStandin::Response page
            = standin.request("GET", "/oauth2/authorize?" + authorize.toString(QUrl::FullyEncoded).toLatin1());
        const QString code = QRegularExpression(QStringLiteral("<code id=\"code\">([^<]+)</code>"))
                                 .match(QString::fromUtf8(page.body))
                                 .captured(1);
        ASSERT_FALSE(code.isEmpty());
        QObject context;
        // Two levels: the outer optional is empty until the callback has run, and the inner one is
        // the error. An outer value holding an empty inner one therefore means that the link
        // succeeded.
        std::optional<std::optional<CloudError>> outcome;
        service()->linkAccount(code, QString::fromLatin1(verifier), QString(), &context,
            [&](const std::optional<CloudError>& error) { outcome = error; });
        // A failed ASSERT here leaves only this helper and marks the test as failed. The calling
        // test still runs on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
        ASSERT_FALSE(outcome->has_value()) << (*outcome)->description.toStdString();
    }
    std::optional<QByteArray> storedRefreshToken() const
    {
        // Reads the store past the service, so a token the service no longer admits to is still
        // seen. No value means that none is stored.
        return SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token"));
    }
    QString linkedKey() const
    {
        // An empty string stands for a token stored with no key recorded beside it.
        return UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("Cloud/LinkedApplicationKey"));
    }
    // Whether the stand-in still renews with `refreshToken`.
    int refreshStatus(const QString& refreshToken) const
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        form.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
        form.addQueryItem(QStringLiteral("client_id"), kApplicationKey);
        return standin
            .request("POST", "/oauth2/token", { { "Content-Type", "application/x-www-form-urlencoded" } },
                form.toString(QUrl::FullyEncoded).toLatin1())
            .status;
    }
};

// While it lives, no file of this process can grow: writing the secrets file fails (even
// for root, where taking write permissions away would not), reading it still works.
class FilesCannotGrow {
public:
    FilesCannotGrow()
    {
        // A write past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error instead, so this must come before the limit is
        // lowered.
        m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        rlimit none = m_previous;
        // Only the soft limit drops to zero. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        none.rlim_cur = 0;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    // Undone in reverse order: the limit goes back first, so at no time is the low limit in force
    // with the default signal action.
    ~FilesCannotGrow()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousSignal);
    }
    // False if either the reading or the lowering of the limit failed. A test has to check it, or
    // it would run with writable files and prove nothing.
    bool ok() const { return m_ok; }

private:
    rlimit m_previous {};
    void (*m_previousSignal)(int) = nullptr;
    bool m_ok = false;
};

// Renewals that meet a passing failure are tried again; what they end in reaches every
// request that waited, and only a refused grant unlinks.
struct RenewalCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores only.
    const char* name;
    const char* control; // for the stand-in, as JSON
    // Counts the first attempt as well as the retries: two failures followed by a success make 3.
    int expectedRenewals; // calls to /oauth2/token
    int failureCode; // 0: both requests succeed
    const char* failureText; // a part of the failure's description
    // The stored token, the account id and the service's own answer are all held against this one
    // value.
    bool staysLinked;
};

class CloudServiceRenewalTest : public CloudServiceTest, public ::testing::WithParamInterface<RenewalCase> { };

} // namespace

TEST_P(CloudServiceRenewalTest, RetriesPassingFailuresAndUnlinksOnlyOnARefusedGrant)
{
    const RenewalCase& c = GetParam();
    auto client = linkedClient();
    // Set by hand, so that the end of the test can tell an unlink, which clears it, from a link
    // that was left alone.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("Cloud/AccountId"), granted.accountId);
    ASSERT_TRUE(standin.control(QJsonDocument::fromJson(c.control).object())) << c.control;
    // Two requests wait for the one renewal.
    client->listFolder(QStringLiteral("/"));
    client->makeFolder(QStringLiteral("/Made"));
    // The long limit leaves room for the pauses between retries.
    ASSERT_TRUE(delegate.waitForResults(2, 30000));
    // A second result for the same request would arrive late. Without this pause the count below
    // could be taken before it came.
    QTest::qWait(300);
    ASSERT_EQ(delegate.results().size(), 2) << "one result each";
    EXPECT_EQ(refreshes().size(), c.expectedRenewals);
    QStringList kinds;
    for (const Event& result : delegate.results()) {
        kinds << result.kind;
        if (c.failureCode) {
            EXPECT_EQ(result.error.code, c.failureCode);
            EXPECT_TRUE(result.error.description.contains(QLatin1String(c.failureText)))
                << result.error.description.toStdString();
        }
    }
    // The two results may come in either order, so the kinds are sorted before they are compared.
    kinds.sort();
    EXPECT_EQ(kinds,
        c.failureCode ? QStringList({ QStringLiteral("folderFailed"), QStringLiteral("listFailed") })
                      : QStringList({ QStringLiteral("folder"), QStringLiteral("list") }));
    // The folder request may reach the service only once there is a token: no call at all in the
    // failing cases, at least one in the others.
    EXPECT_EQ(calls(QStringLiteral("/2/files/create_folder_v2")).isEmpty(), c.failureCode != 0);

    // The service's answer, the stored token and the account id must agree. An unlink that missed
    // one of them would leave a half-forgotten account.
    EXPECT_EQ(service()->hasLinkedAccount(), c.staysLinked);
    EXPECT_EQ(SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")).has_value(), c.staysLinked);
    EXPECT_EQ(
        UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("Cloud/AccountId")).isValid(), c.staysLinked);
    // The failure was passing, so it must not stick to the session. In the 503 case the four
    // failures were used up by the four attempts, and the renewal started here is answered
    // normally.
    if (c.staysLinked && c.failureCode) {
        // Once the service answers again, so does the account.
        client->listFolder(QStringLiteral("/"));
        ASSERT_TRUE(delegate.waitForResults(3, 30000));
        EXPECT_EQ(delegate.results()[2].kind, QStringLiteral("list"))
            << delegate.results()[2].error.description.toStdString();
    }
}

// A renewal is tried at most four times: with two failures the third call succeeds, with four the
// last 503 is reported. A 401 is not tried again, hence one call. The status alone does not decide
// about the link: three cases answer 401, but only the one whose body says invalid_grant unlinks.
// A wrong key or a bare 401 leaves the stored token in place.
INSTANTIATE_TEST_SUITE_P(Renewals, CloudServiceRenewalTest,
    ::testing::Values(RenewalCase { "ServerFailsTwice",
                          R"({"fail": {"endpoint": "/oauth2/token", "status": 500, "count": 2}})", 3, 0, "", true },
        RenewalCase { "RateLimited", R"({"rate_limit": {"endpoint": "/oauth2/token", "count": 1, "retry_after": 1}})",
            2, 0, "", true },
        RenewalCase { "ConnectionDropped", R"({"fail": {"endpoint": "/oauth2/token", "drop": true, "count": 1}})", 2, 0,
            "", true },
        RenewalCase { "ServerDownThroughEveryRetry",
            R"({"fail": {"endpoint": "/oauth2/token", "status": 503, "count": 4}})", 4, 503, "Try again later", true },
        RenewalCase { "WrongApplicationKey", R"({"fail": {"endpoint": "/oauth2/token", "status": 401,
            "body": {"error": "invalid_client", "error_description": "Invalid client_id or client_secret"}}})",
            1, 401, "application key", true },
        RenewalCase { "BareUnauthorized", R"({"fail": {"endpoint": "/oauth2/token", "status": 401, "body": {}}})", 1,
            401, "The account stays linked", true },
        RenewalCase { "GrantRefusedWith401", R"({"fail": {"endpoint": "/oauth2/token", "status": 401,
            "body": {"error": "invalid_grant", "error_description": "refresh token is invalid or revoked"}}})",
            1, 401, "no longer linked", false }),
    [](const ::testing::TestParamInfo<RenewalCase>& info) { return std::string(info.param.name); });

TEST_F(CloudServiceTest, UnlinkHoldsForTheRunWhenTheSecretCannotBeForgotten)
{
    link();
    ASSERT_TRUE(service()->hasLinkedAccount());
    {
        // The guard covers only the unlinking. Linking again further down has to write the secrets
        // file, so the limit must be lifted by then.
        FilesCannotGrow full;
        ASSERT_TRUE(full.ok());
        service()->unlinkAccount();
        EXPECT_FALSE(service()->hasLinkedAccount());
        // No client is handed out either, or requests could go on with the token that is still
        // stored.
        EXPECT_EQ(service()->createClient(), nullptr);
    }
    // The token outlived the unlink, so the service cannot go by the store alone: it has to
    // remember for the rest of the run that the user unlinked.
    EXPECT_TRUE(SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")).has_value())
        << "the store could not forget it";
    EXPECT_FALSE(service()->hasLinkedAccount()) << "still unlinked, although the token is stored";
    EXPECT_FALSE(capturedLog().filter(QStringLiteral("could not be removed from the secret store")).isEmpty());

    // Linking again in the same run counts.
    linkThroughExchange();
    // A completed link ends that memory. This goes through linkAccount() on the same service
    // object, the one that had held the account as unlinked.
    EXPECT_TRUE(service()->hasLinkedAccount());
    EXPECT_TRUE(service()->createClient());
}

TEST_F(CloudServiceTest, LinkedExactlyWhileARefreshTokenIsStored)
{
    EXPECT_FALSE(service()->hasLinkedAccount());
    EXPECT_EQ(service()->createClient(), nullptr);
    link();
    EXPECT_TRUE(service()->hasLinkedAccount());
    auto client = service()->createClient();
    ASSERT_TRUE(client);
    client->setDelegate(&delegate);
    client->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("list"));
    // link() leaves a refresh token but no access token in the service, so the first request has
    // to renew once before it can go out.
    ASSERT_EQ(refreshes().size(), 1) << "the first request gets an access token from the refresh token";
    EXPECT_EQ(
        refreshes()[0].toObject().value(QLatin1String("form")).toObject().value(QLatin1String("client_id")).toString(),
        kApplicationKey);

    // A new service (the next start) still finds the link.
    CloudService::setSharedService(CloudService::create(kApplicationKey, QStringLiteral("secret")));
    // The new object shares no memory with the old one, so it can know of the link only from what
    // was stored.
    EXPECT_TRUE(service()->hasLinkedAccount());
}

TEST_F(CloudServiceTest, ExpiredAccessTokenIsRenewedInTheMiddleOfAnUpload)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The file of 320 KiB is above the 64 KiB limit, so it goes up as a session of several chunks,
    // with time for the token to expire between them.
    defaults.setInteger(QStringLiteral("Cloud/SingleUploadLimit"), 64 * 1024);
    defaults.setInteger(QStringLiteral("Cloud/UploadChunkSize"), 64 * 1024);
    auto client = linkedClient();
    // Slows each answer, so that chunks are still to come when the token expires.
    ASSERT_TRUE(standin.control({ { QStringLiteral("delay_ms"), 150 } }));
    const QByteArray bytes = patterned(5 * 64 * 1024);
    client->putFile(QStringLiteral("Long.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("Long.aiff"), bytes));
    // The expiry must come after the session has started. Any earlier, and it would hit the first
    // request instead of the middle of the upload.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !calls(QStringLiteral("/2/files/upload_session/start")).isEmpty(); }, 20000));
    ASSERT_TRUE(standin.control({ { QStringLiteral("expire_tokens"), true } }));
    ASSERT_TRUE(delegate.waitForResults(1));
    QTest::qWait(300);
    ASSERT_EQ(delegate.results().size(), 1);
    ASSERT_EQ(delegate.results()[0].kind, QStringLiteral("put"))
        << delegate.results()[0].error.description.toStdString();
    EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Long.aiff"))), bytes);
    EXPECT_EQ(refreshes().size(), 2) << "one renewal at the start, one after the expiry";

    // The refused chunk went again, at the same offset, with the new token.
    const QJsonArray appends = calls(QStringLiteral("/2/files/upload_session/append_v2"));
    // Depending on timing the expired token is met by an append or by the finishing call. Appends
    // are sorted by their offset into refused and accepted ones, and a refused finish is entered
    // as -1.
    QList<qint64> refusedAt;
    QList<qint64> acceptedAt;
    for (const QJsonValue& call : appends) {
        const qint64 offset = call.toObject()
                                  .value(QLatin1String("json"))
                                  .toObject()
                                  .value(QLatin1String("cursor"))
                                  .toObject()
                                  .value(QLatin1String("offset"))
                                  .toInteger();
        (status(call) == 401 ? refusedAt : acceptedAt).append(offset);
    }
    const QJsonArray finishes = calls(QStringLiteral("/2/files/upload_session/finish"));
    for (const QJsonValue& call : finishes)
        if (status(call) == 401)
            refusedAt.append(-1);
    // One refusal only: the chunk after it must already carry the new token.
    ASSERT_EQ(refusedAt.size(), 1);
    // With -1 it was the finish that was refused, and there is no append to look for. The put
    // result and the stored bytes have already shown that it went through the second time.
    if (refusedAt[0] >= 0) {
        EXPECT_TRUE(acceptedAt.contains(refusedAt[0]));
    }
}

TEST_F(CloudServiceTest, RequestsWaitingForATokenShareOneRenewal)
{
    auto first = linkedClient();
    // Brings in the first access token, which makes renewal number one. The token is then expired,
    // so the three requests below all find it unusable.
    first->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    ASSERT_TRUE(standin.control({ { QStringLiteral("expire_tokens"), true } }));

    // A delegate of its own keeps the second client's result apart from those of the first.
    RecordingCloudDelegate other;
    auto second = service()->createClient();
    second->setDelegate(&other);
    first->listFolder(QStringLiteral("/"));
    second->listFolder(QStringLiteral("/"));
    first->makeFolder(QStringLiteral("/New"));
    ASSERT_TRUE(delegate.waitForResults(3));
    ASSERT_TRUE(other.waitForResults(1));
    // Result 0 is the listing from before the expiry. The two after it may come in either order.
    QStringList kinds { delegate.results()[1].kind, delegate.results()[2].kind };
    kinds.sort();
    EXPECT_EQ(kinds, QStringList({ QStringLiteral("folder"), QStringLiteral("list") }));
    EXPECT_EQ(other.results()[0].kind, QStringLiteral("list"));
    EXPECT_EQ(refreshes().size(), 2) << "one renewal for all three";
}

TEST_F(CloudServiceTest, ALinkTheServiceNoLongerHonoursUnlinksHere)
{
    auto client = linkedClient();
    // Gives the unlink an account id to clear, as after a real link.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("Cloud/AccountId"), granted.accountId);
    // The user revoked Murmo's access on Dropbox's site: the access token and the
    // refresh token behind it stop working.
    ASSERT_EQ(
        standin
            .request("POST", "/2/auth/token/revoke", { { "Authorization", "Bearer " + granted.accessToken.toUtf8() } })
            .status,
        200);
    client->putFile(QStringLiteral("a.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("a.aiff"), "bytes"));
    ASSERT_TRUE(delegate.waitForResults(1));
    QTest::qWait(200);
    ASSERT_EQ(delegate.results().size(), 1);
    // The request that discovers the lost link still gets its own answer, and just one. The
    // unlinking happens beside it, not in its place.
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("putFailed"));
    EXPECT_EQ(delegate.results()[0].error.description,
        QStringLiteral("The Dropbox account is no longer linked. Link it again in Settings."));
    EXPECT_FALSE(service()->hasLinkedAccount());
    EXPECT_EQ(service()->createClient(), nullptr);
    EXPECT_FALSE(SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")).has_value());
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("Cloud/AccountId")).isValid());
    // The refused renewal leaves no access token to send, so the file must not go out at all.
    EXPECT_TRUE(calls(QStringLiteral("/2/files/upload")).isEmpty());
}

TEST_F(CloudServiceTest, UnlinkForgetsHereAndRevokesAtTheService)
{
    for (const bool tokenInHand : { true, false }) {
        SCOPED_TRACE(tokenInHand ? "with an access token in hand" : "right after start");
        // A fresh service for each round: neither the access token nor the memory of having
        // unlinked may carry over from the round before.
        CloudService::setSharedService(CloudService::create(kApplicationKey, QStringLiteral("secret")));
        link();
        UserDefaults::standardUserDefaults().setObject(QStringLiteral("Cloud/AccountId"), granted.accountId);
        // Copied now, because the unlink removes the token from the store and the test still has
        // to try it at the service.
        const QString refreshToken = granted.refreshToken;
        if (tokenInHand) {
            auto client = service()->createClient();
            client->setDelegate(&delegate);
            client->listFolder(QStringLiteral("/"));
            ASSERT_TRUE(delegate.waitForResults(1));
        }
        const qsizetype revokesBefore = calls(QStringLiteral("/2/auth/token/revoke")).size();
        service()->unlinkAccount();
        // Checked straight after the call, before the revoke has been waited for: forgetting here
        // must not depend on the service's answer.
        EXPECT_FALSE(service()->hasLinkedAccount());
        EXPECT_EQ(service()->createClient(), nullptr);
        EXPECT_FALSE(SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")).has_value());
        EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("Cloud/AccountId")).isValid());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return calls(QStringLiteral("/2/auth/token/revoke")).size() > revokesBefore; }, 20000));
        EXPECT_EQ(status(calls(QStringLiteral("/2/auth/token/revoke")).last()), 200);
        EXPECT_EQ(refreshStatus(refreshToken), 400) << "the refresh token is dead at the service too";
    }
    // The outcome is only logged, once the answer is in.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return capturedLog().filter(QStringLiteral("revoke answered HTTP 200")).size() == 2; }, 10000));
}

TEST_F(CloudServiceTest, AnUnlinkedServiceReplacedAtOnceStillRevokes)
{
    // Changing the application key unlinks and then puts a service for the new key in
    // place: the old one's revoke must still reach Dropbox, with an access token in hand
    // and without one (then it first renews one, after the old service has gone).
    for (const bool tokenInHand : { true, false }) {
        SCOPED_TRACE(tokenInHand ? "with an access token in hand" : "without a live access token");
        CloudService::setSharedService(CloudService::create(kApplicationKey, QStringLiteral("secret")));
        link();
        const QString refreshToken = granted.refreshToken;
        if (tokenInHand) {
            // The client goes at the end of this block, so what keeps the revoke alive later is
            // not a client that is still around.
            auto client = service()->createClient();
            client->setDelegate(&delegate);
            client->listFolder(QStringLiteral("/"));
            ASSERT_TRUE(delegate.waitForResults(1));
        }
        const qsizetype revokesBefore = calls(QStringLiteral("/2/auth/token/revoke")).size();
        service()->unlinkAccount();
        CloudService::setSharedService(CloudService::create(QStringLiteral("anotherkey"), QString()));
        // No events were processed between the unlink and the change of service, so the revoke has
        // to finish without the service object that asked for it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return calls(QStringLiteral("/2/auth/token/revoke")).size() > revokesBefore; }, 20000));
        EXPECT_EQ(status(calls(QStringLiteral("/2/auth/token/revoke")).last()), 200);
        EXPECT_EQ(refreshStatus(refreshToken), 400);
    }
}

TEST_F(CloudServiceTest, ASessionLeftFromBeforeAKeyChangeNeverEndsTheNewLink)
{
    // A link through the exchange is needed here because it records the application key beside the
    // token. link() stores the token alone.
    linkThroughExchange();
    EXPECT_EQ(linkedKey(), kApplicationKey) << "the key the token was granted to is kept";
    // A client made before the change (the upload queue keeps one) holds the old session.
    auto oldClient = service()->createClient();
    ASSERT_TRUE(oldClient);
    oldClient->setDelegate(&delegate);

    // The key change: unlink, then a service for the new key, linked anew.
    service()->unlinkAccount();
    EXPECT_FALSE(service()->hasStoredLink());
    const QString newKey = QStringLiteral("new-app-key");
    CloudService::setSharedService(CloudService::create(newKey, QString()));
    linkThroughExchange();
    // Kept for comparison: whatever the old session does next, this exact token must still be
    // there afterwards.
    const std::optional<QByteArray> newToken = storedRefreshToken();
    ASSERT_TRUE(newToken.has_value());
    EXPECT_EQ(linkedKey(), newKey);

    // The old session finds a token granted to another key: not its own to renew (Dropbox
    // would refuse the grant) nor to remove.
    oldClient->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("listFailed"));
    // Holds also when there was no renewal at all. What counts is that none carried the old key.
    for (const QJsonValue& refresh : refreshes())
        EXPECT_NE(refresh.toObject().value(QLatin1String("form")).toObject().value(QLatin1String("client_id")),
            kApplicationKey)
            << "no renewal with the old key";
    EXPECT_EQ(storedRefreshToken(), newToken);
    EXPECT_EQ(linkedKey(), newKey);

    // The first delegate already holds the old client's failure, so the new client reports to
    // another one.
    RecordingCloudDelegate current;
    auto client = service()->createClient();
    ASSERT_TRUE(client);
    client->setDelegate(&current);
    client->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(current.waitForResults(1));
    EXPECT_EQ(current.results()[0].kind, QStringLiteral("list")) << "the new link works on";
}

TEST_F(CloudServiceTest, ALinkFromBeforeTheKeyWasRecordedBelongsToTheKeyInUse)
{
    link(); // as an earlier version left it: the token, no key beside it
    ASSERT_TRUE(linkedKey().isEmpty());
    // Asking is not without effect: a token with no key beside it is taken to belong to the
    // service that asks, and its key is recorded.
    EXPECT_TRUE(service()->hasLinkedAccount());
    EXPECT_EQ(linkedKey(), kApplicationKey) << "recorded on first sight";
    auto client = service()->createClient();
    ASSERT_TRUE(client);
    client->setDelegate(&delegate);
    client->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("list"));

    // A service for another key (set without unlinking) does not see it, and cannot end it.
    CloudService::setSharedService(CloudService::create(QStringLiteral("other-app-key"), QString()));
    EXPECT_FALSE(service()->hasLinkedAccount());
    EXPECT_FALSE(service()->hasStoredLink());
    // Unlinking through a service whose key does not match the recorded one must leave the token
    // alone, or the link would be gone for its rightful key.
    service()->unlinkAccount();
    EXPECT_EQ(storedRefreshToken(), granted.refreshToken.toUtf8());
    CloudService::setSharedService(CloudService::create(kApplicationKey, QString()));
    // Back with the first key, the untouched token and the recorded key make the link valid again.
    EXPECT_TRUE(service()->hasLinkedAccount());
}
