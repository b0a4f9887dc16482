// SPDX-License-Identifier: GPL-3.0-or-later
// The service's account link against the stand-in: the stored refresh token, the
// access token renewed without the user noticing, a link the service no longer honours,
// and unlinking.
#include "CloudFixture.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"

#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

namespace {

using Event = RecordingCloudDelegate::Event;

class CloudServiceTest : public CloudFixture {
protected:
    QJsonArray refreshes() const
    {
        QJsonArray found;
        for (const QJsonValue& value : calls(QStringLiteral("/oauth2/token")))
            if (value.toObject().value(QLatin1String("form")).toObject().value(QLatin1String("grant_type")).toString()
                == QLatin1String("refresh_token"))
                found.append(value);
        return found;
    }
    int status(const QJsonValue& call) const { return call.toObject().value(QLatin1String("status")).toInt(); }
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

} // namespace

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
    ASSERT_EQ(refreshes().size(), 1) << "the first request gets an access token from the refresh token";
    EXPECT_EQ(
        refreshes()[0].toObject().value(QLatin1String("form")).toObject().value(QLatin1String("client_id")).toString(),
        kApplicationKey);

    // A new service (the next start) still finds the link.
    CloudService::setSharedService(CloudService::create(kApplicationKey, QStringLiteral("secret")));
    EXPECT_TRUE(service()->hasLinkedAccount());
}

TEST_F(CloudServiceTest, ExpiredAccessTokenIsRenewedInTheMiddleOfAnUpload)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setInteger(QStringLiteral("Cloud/SingleUploadLimit"), 64 * 1024);
    defaults.setInteger(QStringLiteral("Cloud/UploadChunkSize"), 64 * 1024);
    auto client = linkedClient();
    ASSERT_TRUE(standin.control({ { QStringLiteral("delay_ms"), 150 } }));
    const QByteArray bytes = patterned(5 * 64 * 1024);
    client->putFile(QStringLiteral("Long.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("Long.aiff"), bytes));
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
    ASSERT_EQ(refusedAt.size(), 1);
    if (refusedAt[0] >= 0) {
        EXPECT_TRUE(acceptedAt.contains(refusedAt[0]));
    }
}

TEST_F(CloudServiceTest, RequestsWaitingForATokenShareOneRenewal)
{
    auto first = linkedClient();
    first->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    ASSERT_TRUE(standin.control({ { QStringLiteral("expire_tokens"), true } }));

    RecordingCloudDelegate other;
    auto second = service()->createClient();
    second->setDelegate(&other);
    first->listFolder(QStringLiteral("/"));
    second->listFolder(QStringLiteral("/"));
    first->makeFolder(QStringLiteral("/New"));
    ASSERT_TRUE(delegate.waitForResults(3));
    ASSERT_TRUE(other.waitForResults(1));
    QStringList kinds { delegate.results()[1].kind, delegate.results()[2].kind };
    kinds.sort();
    EXPECT_EQ(kinds, QStringList({ QStringLiteral("folder"), QStringLiteral("list") }));
    EXPECT_EQ(other.results()[0].kind, QStringLiteral("list"));
    EXPECT_EQ(refreshes().size(), 2) << "one renewal for all three";
}

TEST_F(CloudServiceTest, ALinkTheServiceNoLongerHonoursUnlinksHere)
{
    auto client = linkedClient();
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
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("putFailed"));
    EXPECT_EQ(delegate.results()[0].error.description,
        QStringLiteral("The Dropbox account is no longer linked. Link it again in Settings."));
    EXPECT_FALSE(service()->hasLinkedAccount());
    EXPECT_EQ(service()->createClient(), nullptr);
    EXPECT_FALSE(SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")).has_value());
    EXPECT_FALSE(UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("Cloud/AccountId")).isValid());
    EXPECT_TRUE(calls(QStringLiteral("/2/files/upload")).isEmpty());
}

TEST_F(CloudServiceTest, UnlinkForgetsHereAndRevokesAtTheService)
{
    for (const bool tokenInHand : { true, false }) {
        SCOPED_TRACE(tokenInHand ? "with an access token in hand" : "right after start");
        CloudService::setSharedService(CloudService::create(kApplicationKey, QStringLiteral("secret")));
        link();
        UserDefaults::standardUserDefaults().setObject(QStringLiteral("Cloud/AccountId"), granted.accountId);
        const QString refreshToken = granted.refreshToken;
        if (tokenInHand) {
            auto client = service()->createClient();
            client->setDelegate(&delegate);
            client->listFolder(QStringLiteral("/"));
            ASSERT_TRUE(delegate.waitForResults(1));
        }
        const qsizetype revokesBefore = calls(QStringLiteral("/2/auth/token/revoke")).size();
        service()->unlinkAccount();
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
