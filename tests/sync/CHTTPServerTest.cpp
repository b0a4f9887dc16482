// SPDX-License-Identifier: GPL-3.0-or-later
// The sync server as an attacker on the same network meets it: real sockets on
// loopback from the Python peer, each way in which a peer could change the library,
// pin the server's memory, starve it of descriptors or replay a request a row of its
// own. Floods are small in count and quick in time: the caps and timeouts are set low.
#include "sync/CHTTPServer.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CSyncHTTPHandler.h"
#include "sync/CTCPSocketListener.h"

#include "library/RecordingController.h"
#include "platform/UserDefaults.h"

#include "SyncTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace SyncTestSupport;

namespace {

QJsonObject step(const QString& op, QJsonObject fields = {})
{
    fields["op"] = op;
    return fields;
}

QJsonObject get(const QString& path, const QString& user = kUser)
{
    return step("request", { { "path", path }, { "method", "GET" }, { "user", user }, { "session", user } });
}

QJsonObject post(const QString& path, const QString& body, const QString& user = kUser)
{
    return step(
        "request", { { "path", path }, { "method", "POST" }, { "body", body }, { "user", user }, { "session", user } });
}

QJsonObject connectUntilAnswered()
{
    QJsonObject s = get("/connect");
    s["repeat_while"] = 202;
    return s;
}

QString refOf(const RecordingRef& record)
{
    return QStringLiteral("%1").arg(record->reference(), 8, 16, QLatin1Char('0'));
}

// Lowers the process's open-file soft limit to the descriptors open now plus
// `headroom`, and puts the old limit back when it goes.
class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(int headroom)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
        int highest = 0;
        for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(std::max(open, highest + 1) + headroom);
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved {};
    bool m_ok = false;
};

// `folder` made read-only by a bind mount over itself for the time this lives (root
// only; elsewhere ok() is false).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder)
        : m_folder(folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            return;
        m_mounted = true;
        m_readOnly = ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool ok() const { return m_mounted && m_readOnly; }

private:
    QString m_folder;
    bool m_mounted = false;
    bool m_readOnly = false;
};

class HostileNetworkTest : public ::testing::Test {
public:
    void SetUp() override
    {
        a = add(QStringLiteral("Interview"), randomBytes(3 * 1024 * 1024 + 5, 11), QStringLiteral("keep these notes"));
        b = add(QStringLiteral("Short one"), randomBytes(4000, 12), std::nullopt);
        ASSERT_TRUE(h.store->saveRecordings());
    }

    RecordingRef add(const QString& name, const QByteArray& bytes, const std::optional<QString>& notes)
    {
        auto record = RecordingFileInfo::create();
        record->recordingName = name;
        record->fileName = name + ".aiff";
        record->recordingDate = QDateTime(QDate(2012, 5, 6), QTime(7, 8, 9));
        record->fileSize = bytes.size();
        record->trackLength = 3.0;
        record->quality = 1;
        record->notes = notes;
        EXPECT_TRUE(TestSupport::writeFile(h.home.documents() + "/" + *record->fileName, bytes));
        auto list = h.store->recordings();
        list.append(record);
        h.store->setRecordings(list);
        return record;
    }

    QJsonArray companion(const QJsonArray& plan)
    {
        QString failure;
        const QJsonArray results = runCompanion(h.port(), plan, &failure, 60000);
        EXPECT_EQ(results.size(), plan.size()) << failure.toStdString();
        for (int i = 0; i < results.size(); ++i)
            EXPECT_FALSE(results[i].toObject().contains("error"))
                << "step " << i << ": " << results[i]["error"].toString().toStdString();
        return results;
    }

    // The manifest files as they are on disk.
    QByteArray manifestOnDisk() const
    {
        QByteArray all;
        QDirIterator it(h.home.manifest(), QDir::Files);
        QStringList names;
        while (it.hasNext())
            names << it.next();
        names.sort();
        for (const QString& name : names)
            all += name.toUtf8() + '\n' + TestSupport::readFile(name);
        return all;
    }

    SyncServerHarness h;
    RecordingRef a, b;
};

struct HostileCase {
    const char* name;
    std::function<void(HostileNetworkTest&)> run;
};

class HostilePeer : public HostileNetworkTest, public ::testing::WithParamInterface<HostileCase> { };

TEST_P(HostilePeer, IsHeldOff)
{
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostilePeer,
    ::testing::Values(
        // Nobody was allowed on screen: the public default password is not enough to
        // rename a recording or wipe its notes.
        HostileCase { "EditsWithoutAnAllowedCompanion",
            [](HostileNetworkTest& t) {
                t.h.start();
                const QByteArray before = t.manifestOnDisk();
                const QJsonArray r = t.companion({ post("/newname?ref=" + refOf(t.a), "owned"),
                    post("/newnotes?ref=" + refOf(t.a), ""), post("/newname?ref=" + refOf(t.b), "owned") });
                for (const QJsonValue& result : r)
                    EXPECT_EQ(result.toObject()["status"].toInt(), 409);
                EXPECT_EQ(t.a->recordingName, QString("Interview"));
                EXPECT_EQ(t.a->notes, QString("keep these notes"));
                EXPECT_EQ(t.manifestOnDisk(), before);
            } },
        // Peers that announce a 1 MiB body and stop short are answered 408 and dropped
        // once the body's time is up; the companion goes on meanwhile.
        HostileCase { "StalledBodies",
            [](HostileNetworkTest& t) {
                CHTTPConnection::Settings settings;
                settings.bodyTimeout = std::chrono::milliseconds(300);
                t.h.start();
                t.h.server->setConnectionSettings(settings);
                // All of them answered, none made room for another.
                t.h.server->socketListener()->setMaxConnectionsPerAddress(64);
                const QString stalled
                    = "POST /newname?ref=" + refOf(t.a) + " HTTP/1.1\r\nContent-Length: 1048576\r\n\r\nabc";
                const QJsonArray r = t.companion(
                    { step("hold", { { "id", "s" }, { "count", 40 }, { "data", stalled } }), connectUntilAnswered(),
                        step("held", { { "id", "s" }, { "read_timeout", 10 } }), get("/recordinglist") });
                EXPECT_EQ(r[0]["opened"].toInt(), 40);
                EXPECT_EQ(r[1]["status"].toInt(), 200);
                EXPECT_EQ(r[2]["closed"].toInt(), 40);
                for (const auto& status : r[2]["statuses"].toArray())
                    EXPECT_EQ(status.toInt(), 408);
                EXPECT_EQ(r[3]["status"].toInt(), 200);
                EXPECT_EQ(t.a->recordingName, QString("Interview"));
            } },
        // More idle peers than the cap, with a descriptor limit that only holds the cap:
        // the longest-waiting ones give way, and saving the manifest still finds a
        // descriptor, so a rename is answered 200 only when it is on disk.
        HostileCase { "IdleFloodBeyondTheDescriptorLimit",
            [](HostileNetworkTest& t) {
                t.h.start();
                t.h.server->socketListener()->setMaxConnections(8);
                LoweredDescriptorLimit limit(24);
                ASSERT_TRUE(limit.ok());
                t.h.server->socketListener()->setMinIdleBeforeEviction(std::chrono::milliseconds(300));
                // Those past the cap are turned away while the first ones are fresh; once
                // those have waited, the companion takes their place.
                const QJsonArray r = t.companion(
                    { step("hold", { { "id", "i" }, { "count", 60 } }), step("sleep", { { "seconds", 0.5 } }),
                        connectUntilAnswered(), post("/newname?ref=" + refOf(t.b), "renamed under a flood"),
                        step("held", { { "id", "i" }, { "read_timeout", 2 } }) });
                EXPECT_EQ(r[0]["opened"].toInt(), 60);
                EXPECT_EQ(r[2]["status"].toInt(), 200);
                EXPECT_EQ(r[3]["status"].toInt(), 200);
                EXPECT_GE(r[4]["closed"].toInt(), 60 - 8);
                EXPECT_LE(t.h.server->socketListener()->connections().size(), 8);
                RecordingController reread;
                reread.loadRecordings();
                ASSERT_EQ(reread.recordings().size(), 2);
                EXPECT_EQ(reread.recordings()[1]->recordingName, QString("renamed under a flood"));
            } },
        // A host that keeps reconnecting as fast as the server closes it churns through
        // its own share of the connections: another host's companion is served all along.
        HostileCase { "ReconnectingFloodFromOneHost",
            [](HostileNetworkTest& t) {
                t.h.start();
                t.h.server->socketListener()->setMaxConnections(12);
                t.h.server->socketListener()->setMaxConnectionsPerAddress(8);
                QJsonObject download = get("/download?ref=" + refOf(t.b));
                const QJsonArray r = t.companion(
                    { step("hold", { { "id", "f" }, { "count", 200 }, { "source", "127.0.0.2" }, { "churn", true } }),
                        connectUntilAnswered(), get("/recordinglist"), download, download,
                        post("/newnotes?ref=" + refOf(t.b), "served"), step("release", { { "id", "f" } }) });
                EXPECT_EQ(r[1]["status"].toInt(), 200);
                EXPECT_EQ(r[2]["status"].toInt(), 200);
                EXPECT_EQ(r[3]["body_len"].toInt(), 4000);
                EXPECT_EQ(r[4]["body_len"].toInt(), 4000);
                EXPECT_EQ(r[5]["status"].toInt(), 200);
                EXPECT_GT(r[6]["replaced"].toInt(), 0) << "the flood did churn";
                EXPECT_EQ(t.b->notes, QString("served"));
            } },
        // When every connection is sending a download, a new peer is turned away
        // instead of taking one of them down.
        HostileCase { "CapFullOfDownloads",
            [](HostileNetworkTest& t) {
                const RecordingRef big = t.add(QStringLiteral("Big"), randomBytes(48 * 1024 * 1024, 13), std::nullopt);
                ASSERT_TRUE(t.h.store->saveRecordings());
                t.h.start();
                t.h.server->socketListener()->setMaxConnections(2);
                t.h.server->socketListener()->setMinIdleBeforeEviction(std::chrono::milliseconds(0));
                const QString path = "/download?ref=" + refOf(big);
                const QJsonObject slowReader { { "id", "d" }, { "count", 1 }, { "digest_path", path },
                    { "user", kUser }, { "rcvbuf", 4096 } };
                const QJsonArray r = t.companion({ connectUntilAnswered(), step("challenge", { { "path", path } }),
                    step("hold", slowReader), step("sleep", { { "seconds", 1.0 } }), step("hold", slowReader),
                    step("sleep", { { "seconds", 1.0 } }),
                    step("hold", { { "id", "late" }, { "count", 1 }, { "data", "GET /heartbeat HTTP/1.1\r\n\r\n" } }),
                    step("held", { { "id", "late" }, { "read_timeout", 3 } }),
                    step("held", { { "id", "d" }, { "read_timeout", 1 }, { "head_only", true } }),
                    step("release", { { "id", "d" } }) });
                EXPECT_EQ(r[7]["closed"].toInt(), 1);
                EXPECT_EQ(r[7]["statuses"].toArray().at(0).toInt(), 0) << "turned away unanswered";
                EXPECT_EQ(r[8]["closed"].toInt(), 0) << "the downloads go on";
                EXPECT_EQ(r[8]["statuses"].toArray(), QJsonArray({ 200, 200 }));
            } },
        // A save that fails is a failure for the companion too, and the record keeps
        // what the disk says.
        HostileCase { "SaveToAReadOnlyLibrary",
            [](HostileNetworkTest& t) {
                t.h.start();
                const QJsonArray connected = t.companion({ connectUntilAnswered() });
                ASSERT_EQ(connected[0]["status"].toInt(), 200);
                const QByteArray before = t.manifestOnDisk();
                std::optional<ReadOnlyFolder> readOnly;
                readOnly.emplace(t.h.home.manifest());
                if (!readOnly->ok())
                    GTEST_SKIP() << "cannot make a read-only bind mount here (not root)";
                const QJsonArray r = t.companion({ post("/newname?ref=" + refOf(t.a), "lost?"),
                    post("/newnotes?ref=" + refOf(t.a), "lost too?"), get("/delete?ref=" + refOf(t.b)) });
                EXPECT_EQ(r[0]["status"].toInt(), 500);
                EXPECT_EQ(r[1]["status"].toInt(), 500);
                EXPECT_EQ(r[2]["status"].toInt(), 500) << "a delete the manifest does not hold";
                EXPECT_EQ(t.a->recordingName, QString("Interview"));
                EXPECT_EQ(t.a->notes, QString("keep these notes"));
                readOnly.reset();
                EXPECT_EQ(t.manifestOnDisk(), before);
            } },
        // A captured request is never accepted again: not for another target, not
        // under the nonce the companion has left.
        HostileCase { "Replays",
            [](HostileNetworkTest& t) {
                t.h.start();
                const QString pw = password();
                auto digest = [&](const QString& path, const QString& uri, const QString& nc, const QString& nonce) {
                    QJsonObject s = step("digest",
                        { { "path", path }, { "uri", uri }, { "nc", nc }, { "user", kUser }, { "password", pw } });
                    if (!nonce.isEmpty())
                        s["nonce"] = nonce;
                    return s;
                };
                const QJsonArray first = t.companion({ connectUntilAnswered(), step("challenge"),
                    digest("/deletedlist", "/deletedlist", "00000001", {}) });
                ASSERT_EQ(first[2]["status"].toInt(), 200);
                const QString captured = first[1]["nonce"].toString();
                const QString del = "/delete?ref=" + refOf(t.b);
                const QJsonArray r = t.companion({ digest(del, "/deletedlist", "00000002", captured), step("challenge"),
                    digest("/recordinglist", "/recordinglist", "00000001", {}),
                    digest("/deletedlist", "/deletedlist", "00000001", captured),
                    digest(del, del, "00000001", captured) });
                EXPECT_EQ(r[0]["status"].toInt(), 401) << "signed for the list, sent as a delete";
                EXPECT_EQ(r[2]["status"].toInt(), 200) << "the companion moved to a new nonce";
                EXPECT_EQ(r[3]["status"].toInt(), 401) << "the list request again, under the nonce left behind";
                EXPECT_EQ(r[4]["status"].toInt(), 401) << "a count that was used";
                EXPECT_EQ(t.h.store->recordings().size(), 2) << "nothing was deleted";
            } },
        // Heartbeats need no password: a stranger's must not keep a companion that went
        // silent connected.
        HostileCase { "HeartbeatsFromAnotherHost",
            [](HostileNetworkTest& t) {
                UserDefaults::standardUserDefaults().setObject(CSyncHTTPHandler::kHeartbeatIntervalKey, 0.3);
                t.h.start();
                QJsonArray plan { connectUntilAnswered() };
                for (int i = 0; i < 10; ++i)
                    plan << step("hold",
                        { { "id", "h" }, { "count", 1 }, { "source", "127.0.0.2" },
                            { "data", "GET /heartbeat HTTP/1.0\r\n\r\n" } })
                         << step("sleep", { { "seconds", 0.1 } });
                plan << step("held", { { "id", "h" }, { "read_timeout", 3 } }) << get("/recordinglist");
                const QJsonArray r = t.companion(plan);
                EXPECT_EQ(r[0]["status"].toInt(), 200);
                for (const QJsonValue& status : r[21]["statuses"].toArray())
                    EXPECT_EQ(status.toInt(), 409);
                EXPECT_EQ(r[22]["status"].toInt(), 409) << "the silent companion was dropped";
                EXPECT_FALSE(t.h.sync->connectedUsername());
            } },
        // An offset past the 64-bit range is past the end of the file: an empty body.
        HostileCase { "StartBeyond64Bits",
            [](HostileNetworkTest& t) {
                t.h.start();
                const QJsonArray r = t.companion(
                    { connectUntilAnswered(), get("/download?ref=" + refOf(t.b) + "&start=99999999999999999999999999"),
                        get("/download?ref=" + refOf(t.b) + "&start=18446744073709551616"),
                        get("/download?ref=" + refOf(t.b) + "&start=x1") });
                EXPECT_EQ(r[1]["status"].toInt(), 200);
                EXPECT_EQ(r[1]["body_len"].toInt(), 0);
                EXPECT_EQ(r[2]["body_len"].toInt(), 0);
                EXPECT_EQ(r[3]["body_len"].toInt(), 4000) << "an unreadable start means 0";
                QTRY_VERIFY(!t.h.sync->isDownloadActive());
            } }),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A client that waits for leave to send its body gets "100 Continue" as soon as the
// head is complete, before the body and the final answer; HTTP/1.0 has no interim
// answers, so there the expectation is ignored.
TEST_F(HostileNetworkTest, ExpectContinueIsAnsweredBeforeTheBody)
{
    h.start();
    struct Row {
        const char* version;
        QJsonArray statuses;
    };
    for (const Row& row : { Row { "HTTP/1.1", { 100, 401 } }, Row { "HTTP/1.0", { 401 } } }) {
        SCOPED_TRACE(row.version);
        const QString head = QStringLiteral("POST /newnotes?ref=%1 %2\r\nHost: x\r\nExpect: 100-continue\r\n"
                                            "Content-Length: 5\r\nConnection: close\r\n\r\n")
                                 .arg(refOf(a), row.version);
        const QJsonArray r = companion(
            { step("raw", { { "chunks", QJsonArray { head, "notes" } }, { "pause", 0.3 }, { "read_timeout", 5 } }) });
        QJsonArray statuses;
        for (const QJsonValue& response : r[0]["responses"].toArray())
            statuses << response["status"];
        EXPECT_EQ(statuses, row.statuses) << r[0]["raw"].toString().toStdString();
    }
}

} // namespace
