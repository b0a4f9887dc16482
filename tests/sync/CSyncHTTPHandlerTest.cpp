// SPDX-License-Identifier: GPL-3.0-or-later
// The sync protocol as a companion sees it: a CHTTPServer with the digest and sync
// handlers on a loopback port, driven by Python requests (HTTPDigestAuth), hand-made
// digest headers and curl --digest, over a library in a temporary home.
#include "sync/CSyncHTTPHandler.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPServer.h"

#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "SyncTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace SyncTestSupport;

namespace {

QJsonObject request(const QString& path, QJsonObject step = {})
{
    step["op"] = "request";
    step["path"] = path;
    // A method given by the caller wins; GET is only the default. The step comes by value, so the
    // caller's object is not changed.
    if (!step.contains("method"))
        step["method"] = "GET";
    return step;
}

// A request of the companion `user`, which keeps one session (and digest state). The
// password is filled in when the plan runs (the tables are built before any test has
// its temporary home, and so before the settings may be read).
QJsonObject asUser(QJsonObject step, const QString& user = kUser)
{
    step["user"] = user;
    // The session is keyed by the user name, so two users in one plan keep separate digest state,
    // while the steps of one user share theirs across the plan.
    step["session"] = user;
    return step;
}

QJsonObject get(const QString& path, const QString& user = kUser)
{
    return asUser(request(path), user);
}

QJsonObject post(const QString& path, const QString& body, const QString& user = kUser)
{
    // The body travels as text in the JSON plan. Bytes that are not valid text need the "digest"
    // operation with "body_hex" instead.
    return asUser(request(path, { { "method", "POST" }, { "body", body } }), user);
}

QJsonObject connectUntilAnswered(const QString& user = kUser)
{
    // Repeats the request while the answer is 202, the answer given while the prompt is up. The
    // whole wait yields a single result, so the indices of later steps do not depend on how often
    // it asked.
    return asUser(request("/connect", { { "repeat_while", 202 } }), user);
}

QString refOf(const RecordingRef& record)
{
    // Eight lower-case hex digits with leading zeros, for instance 1a2b becomes "00001a2b", the
    // form used in the list's Reference element and in the `ref` parameter.
    return QStringLiteral("%1").arg(record->reference(), 8, 16, QLatin1Char('0'));
}

QList<QPair<QString, QString>> headersOf(const QJsonValue& result)
{
    // A list of pairs and not a map, so comparisons also cover the order of the headers and would
    // notice one sent twice.
    QList<QPair<QString, QString>> headers;
    for (const QJsonValue& h : result["headers"].toArray())
        headers << qMakePair(h[0].toString(), h[1].toString());
    return headers;
}

class SyncProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The four records differ on purpose of coverage: a large file with text outside ASCII, a
        // small one without notes, an empty file, and one in the Deleted folder. That last one has
        // notes that are present but empty, which the XML list must tell apart from no notes at
        // all.
        a = add(QStringLiteral("Café Ünïcødé"), randomBytes(3 * 1024 * 1024 + 17, 1),
            QStringLiteral("Notizen 😀 <&> \"q\""));
        b = add(QStringLiteral("Untitled 2"), randomBytes(1000, 2), std::nullopt);
        c = add(QStringLiteral("Empty one"), QByteArray(), std::nullopt);
        d = add(QStringLiteral("Old one"), randomBytes(2048, 3), QString(), true);
        // Puts the starting state on disk, so a test that loads a second RecordingController
        // compares against a complete manifest.
        ASSERT_TRUE(h.store->saveRecordings());
        for (const QString& name : { QString(EventNames::HTTPRequest), QString(EventNames::DownloadFinished),
                 QString(EventNames::LostConnection) })
            tokens << NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
                // Checks inside the observer run while the notification is being posted. Requests
                // and finished downloads name the handler as sender, whereas a lost connection is
                // posted without one.
                if (n.name == EventNames::HTTPRequest) {
                    actions << n.userInfo.value("action").toInt();
                    actionRecords << n.userInfo.value("recording").value<RecordingRef>();
                    EXPECT_EQ(n.object, h.sync.get());
                } else if (n.name == EventNames::DownloadFinished) {
                    ++downloadsFinished;
                    EXPECT_EQ(n.object, h.sync.get());
                } else {
                    ++lostConnections;
                    EXPECT_EQ(n.object, nullptr);
                }
            });
    }
    void TearDown() override
    {
        // The observers write into the fixture, so they go before its members do. Whatever the
        // harness posts while it is destroyed later is no longer counted.
        for (auto token : tokens)
            NotificationCenter::defaultCenter().removeObserver(token);
    }

    RecordingRef add(
        const QString& name, const QByteArray& bytes, const std::optional<QString>& notes, bool deleted = false)
    {
        auto record = RecordingFileInfo::create();
        record->recordingName = name;
        record->fileName = name + ".aiff";
        record->recordingDate = QDateTime(QDate(2011, 3, 4), QTime(17, 5, 9));
        // The size is stored in the record, apart from the file itself. Tests that remove the file
        // afterwards still see this size announced.
        record->fileSize = bytes.size();
        // The fraction is deliberate input: the lists must say 12, so the length is cut and not
        // rounded to 13.
        record->trackLength = 12.7;
        record->quality = 2;
        record->notes = notes;
        EXPECT_TRUE(TestSupport::writeFile(path(*record->fileName, deleted), bytes));
        auto list = deleted ? h.store->deletedRecordings() : h.store->recordings();
        // Works on a copy of the list and sets it back. Appending keeps the order of the calls, so
        // the live list starts as a, b, c.
        list.append(record);
        deleted ? h.store->setDeletedRecordings(list) : h.store->setRecordings(list);
        return record;
    }
    QString path(const QString& fileName, bool deleted = false) const
    {
        return h.home.documents() + (deleted ? "/Deleted/" : "/") + fileName;
    }
    QByteArray fileOf(const RecordingRef& record, bool deleted = false) const
    {
        return TestSupport::readFile(path(*record->fileName, deleted));
    }
    QString temp(const QString& name) const { return h.home.path() + "/" + name; }

    QJsonArray companion(const QJsonArray& plan)
    {
        QString failure;
        // Each step gives one result at the same index, which the tests rely on when they read
        // r[n]. An "error" entry means that the step itself could not be carried out; an HTTP
        // refusal is an ordinary result with its status.
        const QJsonArray results = runCompanion(h.port(), plan, &failure);
        EXPECT_EQ(results.size(), plan.size()) << failure.toStdString();
        for (int i = 0; i < results.size(); ++i)
            EXPECT_FALSE(results[i].toObject().contains("error"))
                << "step " << i << ": " << results[i]["error"].toString().toStdString();
        return results;
    }

    // What the XML list must say about a record, taken when the list was asked for.
    struct Expected {
        QString name;
        std::optional<QString> notes;
        qint64 size;
        QString date;
        QString reference;
    };
    // Copies the values out, because the records are shared and the companion's requests change
    // them. Name, date and size must be set, as they are dereferenced here; only the notes may be
    // missing.
    static Expected now(const RecordingRef& r)
    {
        return { *r->recordingName, r->notes, *r->fileSize, StringFormatter::mediumDateTimeString(*r->recordingDate),
            refOf(r) };
    }
    static QList<Expected> now(const QList<RecordingRef>& list)
    {
        QList<Expected> out;
        for (const auto& r : list)
            out << now(r);
        return out;
    }

    // The records of a parsed list, checked field by field.
    void expectList(const QJsonValue& result, const QString& root, const QList<Expected>& expected)
    {
        // ASSERT leaves only this helper, not the test that called it, so the test goes on to its
        // next check after a failure here.
        ASSERT_EQ(result["status"].toInt(), 200);
        EXPECT_EQ(result["root"].toString(), root);
        const QJsonArray records = result["records"].toArray();
        ASSERT_EQ(records.size(), expected.size());
        for (int i = 0; i < records.size(); ++i) {
            const QJsonObject r = records[i].toObject();
            const Expected& e = expected[i];
            SCOPED_TRACE(e.name.toStdString());
            EXPECT_EQ(r["tag"].toString(), "Recording");
            EXPECT_EQ(r["RecordingName"].toString(), e.name);
            EXPECT_EQ(r["RecordingDate"].toString(), e.date);
            EXPECT_EQ(r["FileSize"].toString(), QString::number(e.size));
            // Length and quality are the same for all records that add() makes, so they are
            // compared with fixed texts.
            EXPECT_EQ(r["TrackLength"].toString(), "12");
            EXPECT_EQ(r["Quality"].toString(), "2");
            // The element is there exactly when the record has notes. Empty notes give an empty
            // element; missing notes give none.
            EXPECT_EQ(r.contains("Notes"), e.notes.has_value());
            if (e.notes) {
                EXPECT_EQ(r["Notes"].toString(), *e.notes);
            }
            EXPECT_EQ(r["Reference"].toString(), e.reference);
        }
    }

    // Declared first and so destroyed last, after the record references and the logs.
    SyncServerHarness h;
    RecordingRef a, b, c, d;
    QList<int> actions;
    // Runs parallel to `actions`: entry i of both comes from the same notification. The record is
    // null when the notification named none.
    QList<RecordingRef> actionRecords;
    int downloadsFinished = 0;
    int lostConnections = 0;
    QList<NotificationCenter::ObserverToken> tokens;
};

TEST_F(SyncProtocolTest, CompanionSessionWithPythonRequests)
{
    h.start();
    const QString newName = QStringLiteral("Ünïcødé ✓ name");
    const QString newNotes = QStringLiteral("Zeile 1\nZeile 2 ☃ <&>");
    const QJsonArray plan {
        QJsonObject { { "op", "challenge" }, { "path", "/connect" } }, // 0
        get("/recordinglist"), // 1
        connectUntilAnswered(), // 2
        asUser(request("/recordinglist", { { "xml", true } })), // 3
        asUser(request("/deletedlist", { { "xml", true } })), // 4
        asUser(request("/download?ref=" + refOf(a), { { "save", temp("a") } })), // 5
        asUser(request("/download?ref=" + refOf(a) + "&start=1000", { { "save", temp("a1000") } })), // 6
        asUser(request("/download?ref=" + refOf(d) + "&deleted=1", { { "save", temp("d") } })), // 7
        request("/heartbeat"), // 8
        post("/newname?ref=" + refOf(b), newName), // 9
        post("/newnotes?ref=" + refOf(b), newNotes), // 10
        asUser(request("/recordinglist", { { "xml", true } })), // 11
        get("/delete?ref=" + refOf(c)), // 12
        asUser(request("/deletedlist", { { "xml", true } })), // 13
        get("/undelete?ref=" + refOf(c)), // 14
        get("/delete?ref=" + refOf(d) + "&perm=1"), // 15
        asUser(request("/deletedlist", { { "xml", true } })), // 16
        get("/disconnect"), // 17
        get("/recordinglist"), // 18
    };
    // Taken before the plan runs, because steps 9 and 10 rename b and change its notes while step
    // 3 must still show the old values.
    const QList<Expected> before = now(QList<RecordingRef> { a, b, c });
    const QList<Expected> deletedBefore = now(QList<RecordingRef> { d });
    // Step 15 deletes this file for good, so its bytes are read now to check the download of step
    // 7 afterwards.
    const QByteArray bytesOfD = fileOf(d, true);
    const QJsonArray r = companion(plan);
    ASSERT_EQ(r.size(), plan.size());

    // The first answer: the challenge, exactly.
    EXPECT_EQ(r[0]["status"].toInt(), 401);
    EXPECT_EQ(r[0]["reason"].toString(), "WHOOPS");
    EXPECT_EQ(r[0]["version"].toInt(), 10);
    EXPECT_EQ(r[0]["body"].toString(), "Unauthorized");
    const auto challenge = headersOf(r[0]);
    ASSERT_EQ(challenge.size(), 3);
    EXPECT_EQ(challenge[0], qMakePair(QString("Content-Type"), QString("text/plain")));
    // "Unauthorized" has 12 letters. The body is sent without a line end.
    EXPECT_EQ(challenge[1], qMakePair(QString("Content-Length"), QString("12")));
    EXPECT_EQ(challenge[2].first, "WWW-Authenticate");
    EXPECT_TRUE(QRegularExpression("^Digest realm=\"Default Realm\", qop=\"auth\", nonce=\"[0-9A-F-]{36}\"$")
                    .match(challenge[2].second)
                    .hasMatch())
        << challenge[2].second.toStdString();

    // The credentials are right, so this is not a 401: the digest passes, and the sync handler
    // refuses because no companion is connected.
    EXPECT_EQ(r[1]["status"].toInt(), 409) << "not connected yet";
    EXPECT_EQ(r[2]["status"].toInt(), 200);
    EXPECT_EQ(r[2]["body"].toString(), "APIVERSION=3\n");
    // At least one repeat proves that the first /connect was answered before the user had decided,
    // so the server does not hold the request open during the prompt.
    EXPECT_GE(r[2]["repeats"].toInt(), 1) << "202 while the prompt was up";
    EXPECT_EQ(h.app.prompts, QStringList({ kUser })) << "the prompt names the computer";
    EXPECT_EQ(headersOf(r[2]),
        (QList<QPair<QString, QString>> { { "Content-Type", "text/plain" }, { "Content-Length", "13" } }));
    EXPECT_EQ(r[2]["reason"].toString(), "WHOOPS");

    expectList(r[3], "Recordings", before);
    expectList(r[4], "DeletedRecordings", deletedBefore);

    EXPECT_EQ(r[5]["status"].toInt(), 200);
    EXPECT_EQ(r[5]["version"].toInt(), 11);
    EXPECT_EQ(r[5]["reason"].toString(), "OK");
    // A download answers as HTTP/1.1 with its own headers, unlike the text answers above, which
    // use HTTP/1.0 and the reason WHOOPS.
    EXPECT_EQ(headersOf(r[5]),
        (QList<QPair<QString, QString>> {
            { "Content-Type", "audio/mp3" }, { "Content-Length", QString::number(*a->fileSize) } }));
    // Compared inside EXPECT_TRUE, so a failure does not print two 3 MiB arrays.
    EXPECT_TRUE(TestSupport::readFile(temp("a")) == fileOf(a)) << "the whole file";
    EXPECT_TRUE(TestSupport::readFile(temp("a1000")) == fileOf(a).mid(1000)) << "from the offset";
    // `start` is a byte offset and the length shrinks with it: 3145745 - 1000 = 3144745.
    EXPECT_EQ(headersOf(r[6])[1].second, QString::number(*a->fileSize - 1000));
    EXPECT_TRUE(TestSupport::readFile(temp("d")) == bytesOfD) << "from the Deleted folder";

    EXPECT_EQ(r[8]["status"].toInt(), 200) << "heartbeat without credentials";
    EXPECT_EQ(r[9]["status"].toInt(), 200);
    EXPECT_EQ(r[10]["status"].toInt(), 200);
    EXPECT_EQ(b->recordingName, newName);
    EXPECT_EQ(b->notes, newNotes);
    EXPECT_EQ(b->fileName, QString("Untitled 2.aiff")) << "the file keeps its name";
    // This snapshot is made after the run and so holds b's new name and notes. Record c can still
    // be listed, since it was deleted only in the next step and its fields did not change.
    expectList(r[11], "Recordings", now(QList<RecordingRef> { a, b, c }));

    EXPECT_EQ(r[12]["status"].toInt(), 200);
    // A deleted record goes to the front of the deleted list, ahead of d.
    expectList(r[13], "DeletedRecordings", { now(c), deletedBefore.first() });
    EXPECT_EQ(r[14]["status"].toInt(), 200);
    EXPECT_EQ(r[15]["status"].toInt(), 200);
    expectList(r[16], "DeletedRecordings", {});
    // Restoring puts the record at the front as well, so c does not return to its old third place.
    EXPECT_EQ(h.store->recordings(), (QList<RecordingRef> { c, a, b }));
    EXPECT_TRUE(QFileInfo::exists(path("Empty one.aiff")));
    EXPECT_FALSE(QFileInfo::exists(path("Old one.aiff", true)));
    EXPECT_EQ(r[17]["status"].toInt(), 200);
    EXPECT_EQ(r[18]["status"].toInt(), 409) << "free again";
    EXPECT_FALSE(h.sync->connectedUsername());

    using S = CSyncHTTPHandler;
    // One entry for each request that the sync handler acted on. The two 409 answers and the
    // heartbeat leave no trace, and a delete with perm=1 has an action of its own.
    EXPECT_EQ(actions,
        (QList<int> { S::kSyncActionConnected, S::kSyncActionRecordingList, S::kSyncActionDeletedList,
            S::kSyncActionDownload, S::kSyncActionDownload, S::kSyncActionDownload, S::kSyncActionNewName,
            S::kSyncActionNewNotes, S::kSyncActionRecordingList, S::kSyncActionDelete, S::kSyncActionDeletedList,
            S::kSyncActionUndelete, S::kSyncActionDeletePermanently, S::kSyncActionDeletedList,
            S::kSyncActionDisconnected }));
    // The rename and the change of notes carry no record: they are announced before the reference
    // is looked up. Downloads, deletions and restores do name theirs.
    EXPECT_EQ(actionRecords,
        (QList<RecordingRef> {
            nullptr, nullptr, nullptr, a, a, d, nullptr, nullptr, nullptr, c, nullptr, c, d, nullptr, nullptr }));
    EXPECT_EQ(downloadsFinished, 3);
    EXPECT_FALSE(h.sync->isDownloadActive());

    // What the companion changed is in the manifest.
    RecordingController reloaded;
    reloaded.loadRecordings();
    ASSERT_EQ(reloaded.recordings().size(), 3);
    EXPECT_EQ(reloaded.recordings()[2]->recordingName, newName);
    EXPECT_EQ(reloaded.recordings()[2]->notes, newNotes);
    EXPECT_TRUE(reloaded.deletedRecordings().isEmpty());
}

TEST_F(SyncProtocolTest, CompanionSessionWithCurl)
{
    h.start();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(h.port());
    const QStringList digest { "--digest", "-u", kUser + ":" + password() };

    // The challenge as bytes.
    const auto first = runCurl({ "-i", base + "/connect" });
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(
        QRegularExpression("^HTTP/1\\.0 401 WHOOPS\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                           "WWW-Authenticate: Digest realm=\"Default Realm\", qop=\"auth\", nonce=\"[0-9A-F-]{36}\"\r\n"
                           "\r\nUnauthorized$")
            .match(QString::fromUtf8(first.out))
            .hasMatch())
        << first.out.toStdString();

    // curl prints the status directly after the body, so one string checks both: "APIVERSION=3\n"
    // followed by "200". With -o the body goes to a file and only the status is left.
    auto curl = [&](const QStringList& args) {
        const auto run = runCurl(digest + QStringList { "-w", "%{http_code}" } + args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out;
    };
    QByteArray answer;
    // Each run is a new process with no memory of the last nonce, so it goes through the whole
    // challenge again. The number of tries is bounded in case the prompt is never answered.
    for (int i = 0; i < 100 && !answer.endsWith("200"); ++i)
        answer = curl({ base + "/connect" });
    EXPECT_EQ(answer, "APIVERSION=3\n200");

    // Built with the records' own writer, so this checks the frame, the order and the transfer of
    // the list; the values of the elements are checked through the parsed lists in the Python
    // session.
    QString expectedList = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Recordings>\r\n";
    for (const auto& record : h.store->recordings())
        record->writeXMLElement(expectedList);
    expectedList += "</Recordings>\r\n";
    EXPECT_EQ(QString::fromUtf8(curl({ base + "/recordinglist" })), expectedList + "200") << "byte for byte";

    EXPECT_EQ(curl({ "-D", temp("h"), "-o", temp("a"), base + "/download?ref=" + refOf(a) }), "200");
    EXPECT_TRUE(TestSupport::readFile(temp("a")) == fileOf(a));
    // The dump holds the heads of both answers, the 401 and then the 200. The leading line end in
    // the pattern is the blank line that closes the first one.
    EXPECT_TRUE(
        TestSupport::readFile(temp("h")).contains("\r\nHTTP/1.1 200 OK\r\nContent-Type: audio/mp3\r\nContent-Length: "
            + QByteArray::number(*a->fileSize) + "\r\n\r\n"))
        << TestSupport::readFile(temp("h")).toStdString();
    // Here `start` comes before `ref`, so the order of the parameters must not matter.
    EXPECT_EQ(curl({ "-o", temp("a2"), base + "/download?start=2000000&ref=" + refOf(a) }), "200");
    EXPECT_TRUE(TestSupport::readFile(temp("a2")) == fileOf(a).mid(2000000));

    // curl first probes a POST with an empty body, then sends the body once.
    ASSERT_TRUE(TestSupport::writeFile(temp("name"), QStringLiteral("Nouveau nom é").toUtf8()));
    EXPECT_EQ(curl({ "--data-binary", "@" + temp("name"), base + "/newname?ref=" + refOf(a) }), "200");
    EXPECT_EQ(a->recordingName, QStringLiteral("Nouveau nom é"));
    ASSERT_TRUE(TestSupport::writeFile(temp("notes"), QStringLiteral("Über\tall ✓").toUtf8()));
    EXPECT_EQ(curl({ "--data-binary", "@" + temp("notes"), base + "/newnotes?ref=" + refOf(a) }), "200");
    EXPECT_EQ(a->notes, QStringLiteral("Über\tall ✓"));

    EXPECT_EQ(curl({ base + "/delete?ref=" + refOf(b) }), "200");
    EXPECT_TRUE(QFileInfo::exists(path("Untitled 2.aiff", true)));
    EXPECT_EQ(curl({ base + "/undelete?ref=" + refOf(b) }), "200");
    EXPECT_TRUE(QFileInfo::exists(path("Untitled 2.aiff")));
    EXPECT_EQ(curl({ base + "/heartbeat" }), "200");
    EXPECT_EQ(curl({ base + "/disconnect" }), "200");
    EXPECT_EQ(curl({ base + "/recordinglist" }), "409");
    EXPECT_EQ(downloadsFinished, 2);
    EXPECT_EQ(actions.count(CSyncHTTPHandler::kSyncActionNewName), 1) << "the empty probe never got past the digest";
}

// One row of the status table. `statuses` lines up with `plan` alone: the answer to the added
// connect step is checked separately and left out of the comparison.
struct GateCase {
    const char* name;
    QJsonArray plan; // run after the companion kUser connected (or not, see `connect`)
    bool connect;
    QList<int> statuses;
};

class SyncGateTest : public SyncProtocolTest, public ::testing::WithParamInterface<GateCase> { };

TEST_P(SyncGateTest, Answers)
{
    h.start();
    const GateCase& g = GetParam();
    QJsonArray plan;
    if (g.connect)
        plan << connectUntilAnswered();
    for (const auto& step : g.plan) {
        // "ref" placeholders: A (live), D (deleted).
        QJsonObject s = step.toObject();
        // The references exist only once SetUp() has made the records, which is after the table
        // was built, so the rows carry placeholders that are replaced here.
        s["path"] = s["path"].toString().replace("{A}", refOf(a)).replace("{D}", refOf(d));
        plan << s;
    }
    const QJsonArray r = companion(plan);
    QList<int> statuses;
    // Skips result 0 when a connect step was put in front of the plan.
    for (int i = g.connect ? 1 : 0; i < r.size(); ++i)
        statuses << r[i]["status"].toInt();
    if (g.connect) {
        EXPECT_EQ(r[0]["status"].toInt(), 200);
    }
    EXPECT_EQ(statuses, g.statuses);
}

const QString kOther = QStringLiteral("Other Mac");

// UnknownReferences shows that a reference counts only in the list a route works on: a live record
// cannot be restored or deleted for good, and a deleted one cannot be renamed or downloaded
// without deleted=1. In SecondComputerHeldOff, the heartbeat without credentials gets 409 after
// the other computer's requests, and 200 again once the connected companion has made a request. In
// TextTheListsCannotCarry, tab and newline pass because XML 1.0 allows them, unlike the other
// control characters.
INSTANTIATE_TEST_SUITE_P(Gates, SyncGateTest,
    ::testing::Values(
        GateCase { "GetBeforeConnecting", { get("/recordinglist"), get("/download?ref={A}"), request("/heartbeat") },
            false, { 409, 409, 409 } },
        GateCase { "UnknownRoutes",
            { get("/nosuch"), post("/nosuch", "x"), post("/connect", ""),
                asUser(request("/x", { { "method", "PUT" } })),
                asUser(request("/recordinglist", { { "method", "DELETE" } })) },
            true, { 400, 400, 400, 400, 400 } },
        GateCase { "PutBeforeConnectingIs400", { asUser(request("/x", { { "method", "PUT" } })) }, false, { 400 } },
        GateCase { "UnknownReferences",
            { get("/download?ref=ffffffff"), get("/download"), get("/delete?ref=zz"), get("/delete?ref={A}&perm=1"),
                get("/undelete?ref={A}"), get("/download?ref={D}"), post("/newname?ref={D}", "x"),
                post("/newnotes?ref=nope", "x") },
            true, { 404, 404, 404, 404, 404, 404, 404, 404 } },
        GateCase { "SecondComputerHeldOff",
            { get("/connect", kOther), get("/recordinglist", kOther), post("/newname?ref={A}", "x", kOther),
                request("/heartbeat"), get("/recordinglist"), request("/heartbeat") },
            true, { 409, 409, 409, 409, 200, 200 } },
        GateCase { "ConnectedCompanionConnectingAgainIsAskedAgain", { get("/connect") }, true, { 202 } },
        GateCase { "TextTheListsCannotCarry",
            { post("/newname?ref={A}", "bad\x01"), post("/newname?ref={A}", "esc\x1b"),
                post("/newname?ref={A}", "nonchar\uFFFF"), post("/newnotes?ref={A}", "bell\x07"),
                post("/newname?ref={A}", "tab\tand\nline") },
            true, { 400, 400, 400, 400, 200 } },
        // Nobody allowed on screen may change the library, with the password or not.
        GateCase { "PostRoutesWhileFree",
            { post("/newnotes?ref={A}", "free"), post("/newname?ref={A}", "free"), post("/newname?ref=ffffffff", "x") },
            false, { 409, 409, 409 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncProtocolTest, InactiveApplicationAnswers412WithoutAsking)
{
    h.app.inactive = true;
    h.start();
    const QJsonArray r = companion({ get("/connect") });
    // The application's state is looked at before the prompt, so no question can appear that
    // nobody would see.
    EXPECT_EQ(r[0]["status"].toInt(), 412);
    EXPECT_TRUE(h.app.prompts.isEmpty());
}

TEST_F(SyncProtocolTest, RefusalAnswers403AndTheNextConnectAsksAgain)
{
    h.app.answer = StandInAppDelegate::Answer::Refuse;
    h.start();
    const QJsonArray r = companion({ connectUntilAnswered(), get("/connect") });
    EXPECT_EQ(r[0]["status"].toInt(), 403);
    // A refusal is not remembered for the user: the next request opens a new prompt and is told to
    // wait, which makes two prompts in all.
    EXPECT_EQ(r[1]["status"].toInt(), 202);
    EXPECT_EQ(h.app.prompts.size(), 2);
}

TEST_F(SyncProtocolTest, PromptStillShowingAnswers202WithoutASecondPrompt)
{
    // The prompt stays open for the whole test, so all three requests meet the same undecided
    // state.
    h.app.answer = StandInAppDelegate::Answer::Never;
    h.start();
    const QJsonArray r = companion({ get("/connect"), get("/connect"), get("/connect") });
    for (const auto& result : r)
        EXPECT_EQ(result.toObject()["status"].toInt(), 202);
    EXPECT_EQ(h.app.prompts.size(), 1);
}

TEST_F(SyncProtocolTest, NamesAreKeptExactlyAsSent)
{
    h.start();
    // Spaces at both ends, path characters, wildcards, markup and an emoji: each would be altered
    // by trimming, by file name cleaning or by missing escapes.
    const QString name = QStringLiteral("  Meeting: a/b? *Ünï* <&> \"q\" 'x' 😀 .. ");
    const QString oldFileName = *a->fileName;
    const QByteArray oldBytes = fileOf(a);
    // Results: 1 is the rename, 2 the list, 3 the empty notes, 4 the empty name. The list is asked
    // for before the notes change.
    const QJsonArray r = companion({ connectUntilAnswered(), post("/newname?ref=" + refOf(a), name),
        asUser(request("/recordinglist", { { "xml", true } })), post("/newnotes?ref=" + refOf(a), ""),
        post("/newname?ref=" + refOf(b), "") });
    EXPECT_EQ(r[1]["status"].toInt(), 200);
    EXPECT_EQ(a->recordingName, name);

    // The list carries the very text, escaped, and an XML parser reads it back whole.
    ASSERT_EQ(r[2]["status"].toInt(), 200);
    EXPECT_TRUE(r[2]["body"].toString().contains(
        QStringLiteral("<RecordingName>  Meeting: a/b? *Ünï* &lt;&amp;&gt; &quot;q&quot; &apos;x&apos; 😀 .. "
                       "</RecordingName>")))
        << r[2]["body"].toString().toStdString();
    ASSERT_FALSE(r[2]["records"].toArray().isEmpty());
    EXPECT_EQ(r[2]["records"][0]["RecordingName"].toString(), name);

    // The audio file keeps its name and bytes.
    EXPECT_EQ(a->fileName, oldFileName);
    EXPECT_TRUE(fileOf(a) == oldBytes);
    // The name holds a slash and dots, so it is also checked that no file or folder was made from
    // it, hidden ones included.
    EXPECT_EQ(QDir(h.home.documents()).entryList({ "*Meeting*" }, QDir::AllEntries | QDir::Hidden), QStringList());

    // An empty body clears the notes; an empty name is refused and the old one stays.
    EXPECT_EQ(r[3]["status"].toInt(), 200);
    // Cleared notes are an empty text, not a missing value.
    EXPECT_EQ(a->notes, QString(""));
    EXPECT_EQ(r[4]["status"].toInt(), 400);
    EXPECT_NE(b->recordingName, QString(""));
    EXPECT_EQ(b->fileName, QString("Untitled 2.aiff"));

    // What was stored is what the manifest gives back.
    RecordingController reread;
    reread.loadRecordings();
    ASSERT_GE(reread.recordings().size(), 2);
    EXPECT_EQ(reread.recordings().at(0)->recordingName, name);
}

TEST_F(SyncProtocolTest, RenameToTheCurrentNameWritesNothing)
{
    h.start();
    const QString manifest = h.home.manifest() + "/RecordingFileInfo";
    // With the manifest gone, its absence after the rename is the proof: a save would have created
    // it again.
    QFile::remove(manifest);
    const QJsonArray r = companion({ connectUntilAnswered(), post("/newname?ref=" + refOf(b), "Untitled 2"),
        post("/newnotes?ref=" + refOf(d), "x") });
    EXPECT_EQ(r[1]["status"].toInt(), 200);
    EXPECT_FALSE(QFileInfo::exists(manifest)) << "the manifest was not written";
    EXPECT_EQ(r[2]["status"].toInt(), 404);
    // The first action, the connect, is skipped. Record d is in the deleted list, so its notes
    // request gets 404 and is still announced.
    EXPECT_EQ(
        actions.mid(1), (QList<int> { CSyncHTTPHandler::kSyncActionNewName, CSyncHTTPHandler::kSyncActionNewNotes }))
        << "posted before the record is looked up";
}

TEST_F(SyncProtocolTest, BodyThatIsNotUTF8IsRefused)
{
    h.start();
    // Hand-made digest headers, since requests sends text bodies only.
    auto rename = [&](const QString& key, const QString& body, const QString& nc) {
        // `key` chooses how the body is given: "body" for text, "body_hex" for raw bytes. `nc`
        // must grow from call to call, as the steps share the nonce fetched by the challenge step.
        return QJsonObject { { "op", "digest" }, { "method", "POST" }, { "path", "/newname?ref=" + refOf(a) },
            { "user", kUser }, { "password", password() }, { key, body }, { "nc", nc } };
    };
    const QJsonArray r
        = companion({ connectUntilAnswered(), QJsonObject { { "op", "challenge" }, { "path", "/newname" } },
            rename("body_hex", "fffe41", "00000001"), rename("body", "ok name", "00000002") });
    // The bytes FF and FE do not occur in UTF-8. The request passes the digest and is refused only
    // for its text, after which the same nonce goes on working with the next count.
    EXPECT_EQ(r[2]["status"].toInt(), 400);
    EXPECT_EQ(r[3]["status"].toInt(), 200);
    EXPECT_EQ(a->recordingName, QString("ok name"));
}

TEST_F(SyncProtocolTest, ReplayedNonceCountIsRefusedAndHexCountsGrow)
{
    h.start();
    auto digest = [](const QString& nc, bool quoted = true) {
        return QJsonObject { { "op", "digest" }, { "path", "/recordinglist" }, { "user", kUser },
            { "password", password() }, { "nc", nc }, { "qop_quoted", quoted } };
    };
    // The counts are read as hexadecimal and need only grow: from 1 to 9 is a permitted jump, and
    // 0a is 10, so it follows 9. Sending 0a a second time is a replay.
    const QJsonArray r = companion({ QJsonObject { { "op", "challenge" }, { "path", "/recordinglist" } },
        digest("00000001"), digest("00000001"), digest("00000009", false), digest("0000000a"), digest("0000000a") });
    // 409: through the digest check (no companion is connected); 401: refused by it.
    EXPECT_EQ(r[1]["status"].toInt(), 409);
    EXPECT_EQ(r[2]["status"].toInt(), 401) << "replayed";
    EXPECT_EQ(r[3]["status"].toInt(), 409) << "unquoted qop";
    EXPECT_EQ(r[4]["status"].toInt(), 409) << "0a after 09";
    EXPECT_EQ(r[5]["status"].toInt(), 401);
}

TEST_F(SyncProtocolTest, SilentCompanionIsDroppedAfterATick)
{
    // Set before the server starts, so that the handler's watch runs with the short interval from
    // the beginning.
    UserDefaults::standardUserDefaults().setObject(CSyncHTTPHandler::kHeartbeatIntervalKey, 0.3);
    h.start();
    QJsonArray plan { connectUntilAnswered() };
    // Heartbeats every 0.1 s for about a second keep the companion.
    for (int i = 0; i < 10; ++i)
        plan << request("/heartbeat") << QJsonObject { { "op", "sleep" }, { "seconds", 0.1 } };
    plan << get("/recordinglist");
    plan << QJsonObject { { "op", "sleep" }, { "seconds", 1.0 } } << get("/recordinglist");
    const QJsonArray r = companion(plan);
    EXPECT_EQ(r[0]["status"].toInt(), 200);
    EXPECT_EQ(r[21]["status"].toInt(), 200) << "still connected while heartbeats came";
    EXPECT_EQ(r[23]["status"].toInt(), 409) << "dropped after a silent tick";
    EXPECT_EQ(lostConnections, 1);
    EXPECT_FALSE(h.sync->connectedUsername());
    // With no companion left there is nothing to watch, so the timer must stop as well;
    // LostConnection is therefore posted once and not at each interval.
    EXPECT_FALSE(h.sync->isHeartbeatTimerRunning());
}

TEST_F(SyncProtocolTest, HeartbeatIntervalSetting)
{
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(CSyncHTTPHandler::kHeartbeatIntervalKey);
    EXPECT_EQ(CSyncHTTPHandler::heartbeatInterval(), std::chrono::seconds(30));
    defaults.setObject(CSyncHTTPHandler::kHeartbeatIntervalKey, 2);
    EXPECT_EQ(CSyncHTTPHandler::heartbeatInterval(), std::chrono::seconds(2));
    // Fractions of a second count: 0.25 gives 250 ms and is not cut to zero.
    defaults.setObject(CSyncHTTPHandler::kHeartbeatIntervalKey, 0.25);
    EXPECT_EQ(CSyncHTTPHandler::heartbeatInterval(), std::chrono::milliseconds(250));
    // Zero, negative numbers and text that is no number fall back to 30 seconds, so a bad setting
    // cannot give a timer that fires without pause.
    for (const QVariant& unusable : { QVariant(0), QVariant(-5), QVariant("nonsense") }) {
        defaults.setObject(CSyncHTTPHandler::kHeartbeatIntervalKey, unusable);
        EXPECT_EQ(CSyncHTTPHandler::heartbeatInterval(), std::chrono::seconds(30)) << unusable.toString().toStdString();
    }
}

// The handler directly, without sockets: the download stops the heartbeat watch until
// its body is done.
TEST_F(SyncProtocolTest, DownloadPausesTheHeartbeatWatch)
{
    h.start();
    ASSERT_TRUE(companion({ connectUntilAnswered() }).first()["status"].toInt() == 200);
    EXPECT_TRUE(h.sync->isHeartbeatTimerRunning());
    CHTTPMessage m = CHTTPMessage::HTTPMessageRequest();
    // The message goes straight to the sync handler and so needs no digest header. The companion
    // connected by the request before is still the current one.
    ASSERT_TRUE(m.appendData("GET /download?ref=" + refOf(b).toLatin1() + " HTTP/1.1\r\n\r\n"));
    std::optional<CHTTPMessage> response;
    ASSERT_TRUE(h.sync->handleRequest(m, nullptr, response, nullptr));
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(response->getStreamLength(), 1000u);
    EXPECT_TRUE(h.sync->isDownloadActive());
    // A long transfer keeps the companion from sending heartbeats, so a running watch could drop
    // it in the middle of its own download.
    EXPECT_FALSE(h.sync->isHeartbeatTimerRunning());
    // Stands in for the connection, which posts this when a body ends. The handler then closes the
    // download, announces it once and starts the watch again.
    NotificationCenter::defaultCenter().postNotification(EventNames::DataDoneSending);
    EXPECT_FALSE(h.sync->isDownloadActive());
    EXPECT_EQ(downloadsFinished, 1);
    EXPECT_TRUE(h.sync->isHeartbeatTimerRunning());
}

TEST_F(SyncProtocolTest, DisconnectNotificationDropsTheCompanionSilently)
{
    h.start();
    ASSERT_EQ(companion({ connectUntilAnswered() }).first()["status"].toInt(), 200);
    NotificationCenter::defaultCenter().postNotification(EventNames::Disconnect);
    // Unlike a /disconnect request, which posts an action, and a missed heartbeat, which posts
    // LostConnection, this way of ending leaves only the changed state. The next request is
    // refused with 409.
    EXPECT_FALSE(h.sync->connectedUsername());
    EXPECT_FALSE(h.sync->isHeartbeatTimerRunning());
    EXPECT_EQ(actions, QList<int> { CSyncHTTPHandler::kSyncActionConnected }) << "no action is posted";
    EXPECT_EQ(companion({ get("/recordinglist") }).first()["status"].toInt(), 409);
}

TEST_F(SyncProtocolTest, DownloadPastTheStoredSizeIsEmpty)
{
    h.start();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(h.port());
    const QStringList digest { "--digest", "-u", kUser + ":" + password() };
    QByteArray answer;
    for (int i = 0; i < 100 && !answer.endsWith("200"); ++i)
        answer = runCurl(digest + QStringList { "-w", "%{http_code}", base + "/connect" }).out;
    ASSERT_TRUE(answer.endsWith("200"));
    // The exact size (1000), a value beyond it, and one too large for 32 bits. Each must give a
    // length of zero and not a negative or wrapped one.
    for (const QString& start : { QString::number(*b->fileSize), QString("5000"), QString("99999999999") }) {
        const auto run = runCurl(digest
            + QStringList { "-D", temp("h"), "-o", temp("b"), base + "/download?ref=" + refOf(b) + "&start=" + start });
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(TestSupport::readFile(temp("h")).contains("\r\nContent-Length: 0\r\n")) << start.toStdString();
        EXPECT_EQ(QFileInfo(temp("b")).size(), 0);
    }
    // An empty body still ends in a completion, so each download is counted. The check is repeated
    // because curl may exit before the last one is handled.
    QTRY_COMPARE(downloadsFinished, 3);
    EXPECT_FALSE(h.sync->isDownloadActive());
}

TEST_F(SyncProtocolTest, UnreadableFileStillEndsTheDownload)
{
    h.start();
    // Only the file goes; the record still says 1000 bytes. The head therefore announces a body
    // that cannot be delivered.
    ASSERT_TRUE(QFile::remove(path("Untitled 2.aiff")));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(h.port());
    const QStringList digest { "--digest", "-u", kUser + ":" + password() };
    QByteArray answer;
    for (int i = 0; i < 100 && !answer.endsWith("200"); ++i)
        answer = runCurl(digest + QStringList { "-w", "%{http_code}", base + "/connect" }).out;
    ASSERT_TRUE(answer.endsWith("200"));
    const auto run = runCurl(digest + QStringList { "-o", temp("b"), base + "/download?ref=" + refOf(b) });
    // 18 is curl's code for a transfer that ended before the announced length, so the server
    // closed the connection instead of leaving curl to wait.
    EXPECT_EQ(run.exitCode, 18) << "curl sees a partial body, not a hang: " << run.err.toStdString();
    QTRY_COMPARE(downloadsFinished, 1);
    EXPECT_FALSE(h.sync->isDownloadActive());
    // The failed download must also bring the watch back, or a companion that falls silent
    // afterwards would stay connected for good.
    EXPECT_TRUE(h.sync->isHeartbeatTimerRunning());
}

} // namespace
