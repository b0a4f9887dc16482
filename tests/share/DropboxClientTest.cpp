// SPDX-License-Identifier: GPL-3.0-or-later
// The Dropbox client against the stand-in: what it sends (checked in the stand-in's log
// and its stored files), what the delegate hears, and how it rides out failures.
#include "CloudFixture.h"

#include "platform/UserDefaults.h"
#include "share/CloudService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

using Event = RecordingCloudDelegate::Event;

class DropboxClientTest : public CloudFixture {
protected:
    QJsonObject argumentOf(const QJsonValue& call) const
    {
        return call.toObject().value(QLatin1String("json")).toObject();
    }
    QString storedSha(const QString& remotePath) const
    {
        return standin.files().value(remotePath).toObject().value(QLatin1String("sha256")).toString();
    }
    static QString sha(const QByteArray& bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    // Both in bytes. A file above the first value goes up as a session, in pieces of the second.
    void setUploadSizes(qint64 singleLimit, qint64 chunk)
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setInteger(QStringLiteral("Cloud/SingleUploadLimit"), singleLimit);
        defaults.setInteger(QStringLiteral("Cloud/UploadChunkSize"), chunk);
    }
    // Reports must rise strictly: a repeated value fails as much as a step back. The first may be
    // 0 and the last must be exactly 1.
    void expectMonotonicEndingAtOne() const
    {
        const QList<float> progress = delegate.progress();
        ASSERT_FALSE(progress.isEmpty());
        for (qsizetype i = 1; i < progress.size(); ++i)
            EXPECT_LT(progress[i - 1], progress[i]) << "report " << i;
        EXPECT_EQ(progress.last(), 1.0f);
        EXPECT_GE(progress.first(), 0.0f);
        // The last report comes before the result.
        ASSERT_GE(delegate.events.size(), 2);
        // The result is the last event, so the final progress report has to be the one just before
        // it. A report that came after the result would fail here.
        EXPECT_EQ(delegate.events[delegate.events.size() - 2].kind, QStringLiteral("progress"));
    }
};

} // namespace

TEST_F(DropboxClientTest, ListsAFolderPageByPageWithItsDeletedEntries)
{
    auto client = linkedClient();
    ASSERT_TRUE(TestSupport::writeFile(standin.storedFilePath(QStringLiteral("/Music/Take 1.AIFF")), "aiff"));
    ASSERT_TRUE(TestSupport::writeFile(standin.storedFilePath(QStringLiteral("/Music/notes.txt")), "text"));
    ASSERT_TRUE(QDir().mkpath(standin.storedFilePath(QStringLiteral("/Music/Work"))));
    ASSERT_TRUE(TestSupport::writeFile(standin.storedFilePath(QStringLiteral("/Music/old.m4a")), "gone"));
    ASSERT_TRUE(standin.control({ { QStringLiteral("deleted"), QJsonArray { QStringLiteral("/Music/old.m4a") } },
        { QStringLiteral("page_size"), 1 } }));

    client->listFolder(QStringLiteral("/Music"));
    EXPECT_TRUE(delegate.events.isEmpty()) << "results come from the event loop, never inside the call";
    ASSERT_TRUE(delegate.waitForResults(1));
    ASSERT_EQ(delegate.results().size(), 1);
    const Event result = delegate.results().first();
    ASSERT_EQ(result.kind, QStringLiteral("list"));
    EXPECT_EQ(result.item.itemPath, QStringLiteral("/Music"));
    EXPECT_TRUE(result.item.isFolder);

    struct Expected {
        const char* path;
        bool folder;
        bool removed;
        const char* icon;
    };
    // The capitals in ".AIFF" must not change the icon, and a removed entry keeps the icon of its
    // type.
    const Expected expected[] = {
        { "/Music/notes.txt", false, false, "page_white" },
        { "/Music/Take 1.AIFF", false, false, "page_white_sound" },
        { "/Music/Work", true, false, "folder" },
        { "/Music/old.m4a", false, true, "page_white_sound" },
    };
    ASSERT_EQ(result.item.children.size(), qsizetype(std::size(expected)));
    for (const Expected& e : expected) {
        // Looked up by path, because the order of the entries is not part of what is promised
        // here.
        const auto found = std::find_if(result.item.children.begin(), result.item.children.end(),
            [&](const CloudItem& item) { return item.itemPath == QString::fromUtf8(e.path); });
        ASSERT_NE(found, result.item.children.end()) << e.path;
        EXPECT_EQ(found->isFolder, e.folder) << e.path;
        EXPECT_EQ(found->isRemoved, e.removed) << e.path;
        EXPECT_EQ(found->iconName, QString::fromLatin1(e.icon)) << e.path;
    }

    const QJsonArray first = calls(QStringLiteral("/2/files/list_folder"));
    ASSERT_EQ(first.size(), 1);
    // Without this flag the service would leave deleted entries out, and old.m4a would be missing
    // from the result.
    EXPECT_EQ(argumentOf(first[0]).value(QLatin1String("include_deleted")).toBool(), true);
    // The first page comes from list_folder itself, so four entries leave three to continue with.
    // The delegate still hears a single result.
    EXPECT_EQ(calls(QStringLiteral("/2/files/list_folder/continue")).size(), 3) << "one page per entry";

    // The top folder goes out as "" and comes back as "/".
    client->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(2));
    EXPECT_EQ(delegate.results().last().item.itemPath, QStringLiteral("/"));
    // Only /Music lies directly in the top folder. What is inside it must not appear here.
    EXPECT_EQ(delegate.results().last().item.children.size(), 1);
    EXPECT_EQ(argumentOf(calls(QStringLiteral("/2/files/list_folder")).last()).value(QLatin1String("path")).toString(),
        QString());
}

TEST_F(DropboxClientTest, FolderErrorsCarryTheCodesTheBrowserExpects)
{
    auto client = linkedClient();
    client->listFolder(QStringLiteral("/Nowhere"));
    ASSERT_TRUE(delegate.waitForResults(1));
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("listFailed"));
    EXPECT_EQ(delegate.results()[0].error.code, 404);
    EXPECT_FALSE(delegate.results()[0].error.description.isEmpty());

    // /Music does not exist yet, so the service makes the parent along with the folder.
    client->makeFolder(QStringLiteral("/Music/Work"));
    ASSERT_TRUE(delegate.waitForResults(2));
    EXPECT_EQ(delegate.results()[1].kind, QStringLiteral("folder"));
    EXPECT_EQ(delegate.results()[1].item.itemPath, QStringLiteral("/Music/Work"));
    EXPECT_TRUE(delegate.results()[1].item.isFolder);
    EXPECT_TRUE(QFileInfo(standin.storedFilePath(QStringLiteral("/Music/Work"))).isDir());

    // The same name in other letters is the same folder to the service.
    client->makeFolder(QStringLiteral("/music/work"));
    ASSERT_TRUE(delegate.waitForResults(3));
    EXPECT_EQ(delegate.results()[2].kind, QStringLiteral("folderFailed"));
    // 403 is the code for a folder that is already there, kept apart from the 409 for other
    // conflicts.
    EXPECT_EQ(delegate.results()[2].error.code, 403);
    const QJsonArray made = calls(QStringLiteral("/2/files/create_folder_v2"));
    ASSERT_EQ(made.size(), 2);
    // The default of true makes a missing field fail as well: the client has to send false itself,
    // or the service might make a folder under another name.
    EXPECT_EQ(argumentOf(made[1]).value(QLatin1String("autorename")).toBool(true), false);
    EXPECT_EQ(delegate.results().size(), 3);
}

TEST_F(DropboxClientTest, FolderConflictsTellAFolderFromAFile)
{
    auto client = linkedClient();
    ASSERT_TRUE(QDir().mkpath(standin.storedFilePath(QStringLiteral("/Music/Work"))));
    ASSERT_TRUE(TestSupport::writeFile(standin.storedFilePath(QStringLiteral("/Music/Take.aiff")), "aiff"));
    struct Case {
        const char* path;
        int code;
        const char* description;
    };
    // The service reports a conflict in each of these cases, and the client has to read its
    // details to tell them apart. An existing folder becomes 403, a file in the way 409, and the
    // last case gets the general text since the file lies further up the path.
    const Case cases[] = {
        { "/music/work", 403, "A folder with this name already exists." },
        { "/Music/Take.aiff", 409, "A file with this name already exists, so no folder of that name can be made." },
        // Under a file nothing can be made; the service calls it a conflict too.
        { "/Music/Take.aiff/Inside", 409, "A file or folder with this name already exists in Dropbox." },
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        client->makeFolder(QString::fromUtf8(c.path));
        // Results pile up over the loop, so the number to wait for rises with each case: 1, 2, 3.
        ASSERT_TRUE(delegate.waitForResults(++expected));
        const Event result = delegate.results().last();
        EXPECT_EQ(result.kind, QStringLiteral("folderFailed"));
        EXPECT_EQ(result.error.code, c.code);
        EXPECT_EQ(result.error.description, QString::fromUtf8(c.description));
    }
    // The refused attempts must not have replaced the file with a folder.
    EXPECT_TRUE(QFileInfo(standin.storedFilePath(QStringLiteral("/Music/Take.aiff"))).isFile());
    EXPECT_EQ(delegate.results().size(), qsizetype(std::size(cases)));
}

// A space at the end belongs to the name: "Work " is not "Work".
TEST_F(DropboxClientTest, NamesEndingInASpaceKeepIt)
{
    auto client = linkedClient();
    // The neighbour without the space exists beforehand. A client that trimmed the name would run
    // into it and report a conflict.
    ASSERT_TRUE(QDir().mkpath(standin.storedFilePath(QStringLiteral("/Work"))));
    client->makeFolder(QStringLiteral("/Work "));
    ASSERT_TRUE(delegate.waitForResults(1));
    ASSERT_EQ(delegate.results()[0].kind, QStringLiteral("folder"))
        << delegate.results()[0].error.description.toStdString();
    EXPECT_EQ(delegate.results()[0].item.itemPath, QStringLiteral("/Work "));
    EXPECT_TRUE(QFileInfo(standin.storedFilePath(QStringLiteral("/Work "))).isDir());

    const QByteArray bytes = patterned(1000);
    // The slash at the end of the folder is only a separator and may go, but the space before it
    // must stay.
    client->putFile(QStringLiteral("a.aiff"), QStringLiteral("/Work /"), writeLocal(QStringLiteral("a.aiff"), bytes));
    ASSERT_TRUE(delegate.waitForResults(2));
    ASSERT_EQ(delegate.results()[1].kind, QStringLiteral("put"))
        << delegate.results()[1].error.description.toStdString();
    EXPECT_EQ(delegate.results()[1].remotePath, QStringLiteral("/Work /a.aiff"));
    EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Work /a.aiff"))), bytes);

    client->listFolder(QStringLiteral("/Work /"));
    ASSERT_TRUE(delegate.waitForResults(3));
    ASSERT_EQ(delegate.results()[2].kind, QStringLiteral("list"));
    ASSERT_EQ(delegate.results()[2].item.children.size(), 1);
    EXPECT_EQ(delegate.results()[2].item.children[0].itemPath, QStringLiteral("/Work /a.aiff"));
    // Checked on the wire as well: the slash is gone and the space is not.
    EXPECT_EQ(argumentOf(calls(QStringLiteral("/2/files/list_folder")).last()).value(QLatin1String("path")).toString(),
        QStringLiteral("/Work "));
    // Had the space been lost in the upload, the file would lie here.
    EXPECT_TRUE(QDir(standin.storedFilePath(QStringLiteral("/Work"))).isEmpty());
}

TEST_F(DropboxClientTest, SmallFileGoesUpInOneRequest)
{
    auto client = linkedClient();
    // 300 KiB stays below the single-upload limit in force when no test value is set.
    const QByteArray bytes = patterned(300 * 1024);
    const QString local = writeLocal(QStringLiteral("Take 1.aiff"), bytes);
    client->putFile(QStringLiteral("Take 1.aiff"), QStringLiteral("/Music/"), local);
    ASSERT_TRUE(delegate.waitForResults(1));
    ASSERT_EQ(delegate.results().size(), 1);
    const Event result = delegate.results()[0];
    ASSERT_EQ(result.kind, QStringLiteral("put")) << result.error.description.toStdString();
    // The folder was given with a slash at its end, which must not be doubled in the path.
    EXPECT_EQ(result.remotePath, QStringLiteral("/Music/Take 1.aiff"));
    EXPECT_EQ(result.localPath, local);
    EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Music/Take 1.aiff"))), bytes);
    EXPECT_EQ(storedSha(QStringLiteral("/Music/Take 1.aiff")), sha(bytes));
    expectMonotonicEndingAtOne();
    // Several uploads may share one delegate, so a progress report has to name the file it belongs
    // to. Events of other kinds pass this check.
    for (const Event& event : delegate.events)
        EXPECT_TRUE(event.kind != QLatin1String("progress") || event.localPath == local);

    const QJsonArray uploads = calls(QStringLiteral("/2/files/upload"));
    ASSERT_EQ(uploads.size(), 1);
    // The body is the file's bytes and nothing else. The argument travels in a header.
    EXPECT_EQ(uploads[0].toObject().value(QLatin1String("body_length")).toInteger(), bytes.size());
    // With "add" the service keeps an existing file of that name and stores the new one beside it.
    EXPECT_EQ(argumentOf(uploads[0]).value(QLatin1String("mode")).toString(), QStringLiteral("add"));
    EXPECT_TRUE(calls(QStringLiteral("/2/files/upload_session/start")).isEmpty());
}

TEST_F(DropboxClientTest, ASecondFileOfTheSameNameIsAddedBesideTheFirst)
{
    auto client = linkedClient();
    // Different seeds and lengths, so that neither file could pass for the other if one were
    // overwritten.
    const QByteArray first = patterned(4000, 1);
    const QByteArray second = patterned(5000, 2);
    client->putFile(QStringLiteral("Take.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("a/Take.aiff"), first));
    // The first upload has to be finished before the second starts, or it would be open which of
    // them gets the plain name.
    ASSERT_TRUE(delegate.waitForResults(1));
    client->putFile(
        QStringLiteral("Take.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("b/Take.aiff"), second));
    ASSERT_TRUE(delegate.waitForResults(2));
    EXPECT_EQ(delegate.results()[0].remotePath, QStringLiteral("/Take.aiff"));
    // The path comes from the service's answer. One put together from the arguments would wrongly
    // say /Take.aiff again.
    EXPECT_EQ(delegate.results()[1].remotePath, QStringLiteral("/Take (1).aiff")) << "reported as stored";
    EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Take.aiff"))), first) << "never replaced";
    EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Take (1).aiff"))), second);
}

TEST_F(DropboxClientTest, LargeFileGoesUpInAnUploadSessionOfChunks)
{
    setUploadSizes(512 * 1024, 256 * 1024);
    auto client = linkedClient();
    // 1,049,576 bytes: above the limit of 524,288, and no multiple of the chunk size, so a short
    // remainder is left at the end.
    const qsizetype size = 1024 * 1024 + 1000;
    const QByteArray bytes = patterned(size);
    const QString local = writeLocal(QStringLiteral("Long.aiff"), bytes);
    client->putFile(QStringLiteral("Long.aiff"), QStringLiteral("/Music"), local);
    ASSERT_TRUE(delegate.waitForResults(1));
    ASSERT_EQ(delegate.results()[0].kind, QStringLiteral("put"))
        << delegate.results()[0].error.description.toStdString();
    EXPECT_EQ(delegate.results()[0].remotePath, QStringLiteral("/Music/Long.aiff"));
    EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Music/Long.aiff"))), bytes);
    expectMonotonicEndingAtOne();

    QStringList sequence;
    // Goes through the whole log instead of one endpoint at a time, because the order of calls
    // across the three session endpoints is what matters.
    for (const QJsonValue& value : standin.log()) {
        const QJsonObject call = value.toObject();
        const QString path = call.value(QLatin1String("path")).toString();
        if (!path.startsWith(QLatin1String("/2/files/upload")))
            continue;
        // The starting call has no cursor yet. The missing objects then read as empty and the
        // offset as 0.
        const QJsonObject cursor
            = call.value(QLatin1String("json")).toObject().value(QLatin1String("cursor")).toObject();
        sequence << QStringLiteral("%1 @%2 +%3")
                        .arg(path.section(u'/', -1))
                        .arg(cursor.value(QLatin1String("offset")).toInteger())
                        .arg(call.value(QLatin1String("body_length")).toInteger());
    }
    // Each offset is the sum of the bodies before it: the start and three appends of 262,144 bytes
    // make 1,048,576, and the last 1,000 bytes go along with the finish.
    EXPECT_EQ(sequence,
        QStringList({ QStringLiteral("start @0 +262144"), QStringLiteral("append_v2 @262144 +262144"),
            QStringLiteral("append_v2 @524288 +262144"), QStringLiteral("append_v2 @786432 +262144"),
            QStringLiteral("finish @1048576 +1000") }));
    // The target path and mode are given when the session is finished, so a session broken off
    // earlier leaves no file under that name.
    const QJsonObject commit = argumentOf(calls(QStringLiteral("/2/files/upload_session/finish"))[0])
                                   .value(QLatin1String("commit"))
                                   .toObject();
    EXPECT_EQ(commit.value(QLatin1String("path")).toString(), QStringLiteral("/Music/Long.aiff"));
    EXPECT_EQ(commit.value(QLatin1String("mode")).toString(), QStringLiteral("add"));
}

TEST_F(DropboxClientTest, NonAsciiNameArrivesIntactThroughAnAsciiHeader)
{
    const QString name = QStringLiteral("Café ☕.aiff");
    const QByteArray bytes = patterned(2048);
    for (const bool chunked : { false, true }) {
        SCOPED_TRACE(chunked ? "upload session" : "single upload");
        // The 2,048 bytes are above a limit of 1,024, which makes a session, and far below one of
        // 1 MiB, which makes a single upload.
        setUploadSizes(chunked ? 1024 : 1024 * 1024, 1024);
        auto client = linkedClient();
        const QString folder = chunked ? QStringLiteral("/Séance") : QStringLiteral("/");
        client->putFile(name, folder, writeLocal(name, bytes));
        // The delegate still holds the first round's result, so the second round waits for two.
        ASSERT_TRUE(delegate.waitForResults(chunked ? 2 : 1));
        const Event result = delegate.results().last();
        ASSERT_EQ(result.kind, QStringLiteral("put")) << result.error.description.toStdString();
        const QString remote = (chunked ? QStringLiteral("/Séance/") : QStringLiteral("/")) + name;
        EXPECT_EQ(result.remotePath, remote);
        EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(remote)), bytes);
    }
    for (const QJsonValue& value : standin.log()) {
        const QString header = value.toObject()
                                   .value(QLatin1String("headers"))
                                   .toObject()
                                   .value(QLatin1String("Dropbox-API-Arg"))
                                   .toString();
        // Calls without this header give an empty string and pass. In the others, each character
        // must be below 0x7f, as Dropbox asks for everything above to be escaped.
        for (const QChar c : header)
            EXPECT_LT(c.unicode(), 0x7f) << header.toStdString();
    }
    const QString arg = calls(QStringLiteral("/2/files/upload"))[0]
                            .toObject()
                            .value(QLatin1String("headers"))
                            .toObject()
                            .value(QLatin1String("Dropbox-API-Arg"))
                            .toString();
    // The header holds the JSON escapes as plain letters: é is U+00E9 and the cup is U+2615. The
    // doubled backslash is one backslash in the header.
    EXPECT_TRUE(arg.contains(QLatin1String("Caf\\u00e9 \\u2615.aiff"))) << arg.toStdString();
}

// Failures the client rides out, or reports once after its retries.
struct RetryCase {
    const char* name;
    qint64 fileSize; // chunks of 64 KiB above 128 KiB
    // "count" says how many calls fail and "after" how many go through before that.
    const char* control; // for the stand-in, as JSON
    const char* endpoint; // whose calls are counted
    // Includes the calls that failed. A file of 300,000 bytes needs three appends when all goes
    // well, at 65,536, 131,072 and 196,608, with the start before them and the last 37,856 bytes
    // in the finish.
    int expectedCalls;
    int expectedStatus; // 0: the upload succeeds
};

class DropboxClientRetryTest : public DropboxClientTest, public ::testing::WithParamInterface<RetryCase> { };

TEST_P(DropboxClientRetryTest, RetriesThenReportsOnce)
{
    const RetryCase& c = GetParam();
    // Puts the 50,000-byte cases below the limit, in one request, and the 300,000-byte cases above
    // it, in a session.
    setUploadSizes(128 * 1024, 64 * 1024);
    auto client = linkedClient();
    ASSERT_TRUE(standin.control(QJsonDocument::fromJson(c.control).object())) << c.control;
    const QByteArray bytes = patterned(c.fileSize);
    client->putFile(QStringLiteral("Take.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("Take.aiff"), bytes));
    ASSERT_TRUE(delegate.waitForResults(1, 60000));
    // Time for a second result to turn up, which the count below would then catch.
    QTest::qWait(300);
    ASSERT_EQ(delegate.results().size(), 1) << "exactly one result";
    const Event result = delegate.results()[0];
    EXPECT_EQ(calls(QString::fromLatin1(c.endpoint)).size(), c.expectedCalls);
    if (c.expectedStatus == 0) {
        ASSERT_EQ(result.kind, QStringLiteral("put")) << result.error.description.toStdString();
        EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(QStringLiteral("/Take.aiff"))), bytes);
        // A chunk sent twice must not show as progress running backwards or standing still.
        expectMonotonicEndingAtOne();
    } else {
        ASSERT_EQ(result.kind, QStringLiteral("putFailed"));
        EXPECT_EQ(result.error.code, c.expectedStatus);
        EXPECT_FALSE(result.error.description.isEmpty());
        // The text is shown to the user, so the authorisation header must not find its way into
        // it.
        EXPECT_FALSE(result.error.description.contains(QLatin1String("Bearer")));
    }
    // Each case that succeeds does so after a failure, and more than one call in a failing case
    // means a retry. Only the upload refused for good, with its single call, has none to log.
    if (c.expectedStatus == 0 || c.expectedCalls > 1) {
        bool logged = false;
        for (const QString& line : capturedLog())
            logged = logged || line.contains(QLatin1String("retry"));
        EXPECT_TRUE(logged) << "the retry is in the log";
    }
}

// Four attempts are the limit, so four 500s end in failure. Two failed appends added to the needed
// three make 5. In SessionOutOfStep the second append, at 131,072, is answered with 65,536: the
// client goes back there and continues with 131,072 and 196,608, again 5 calls. A lack of space is
// an answer that trying again would not change, so it is reported after one call.
INSTANTIATE_TEST_SUITE_P(Failures, DropboxClientRetryTest,
    ::testing::Values(RetryCase { "RateLimitedOnce", 50000,
                          R"({"rate_limit": {"endpoint": "/2/files/upload", "count": 1, "retry_after": 1}})",
                          "/2/files/upload", 2, 0 },
        RetryCase { "ServerFailsFourTimes", 50000,
            R"({"fail": {"endpoint": "/2/files/upload", "status": 500, "count": 4}})", "/2/files/upload", 4, 500 },
        RetryCase { "ChunkFailsTwiceAndIsResent", 300000,
            R"({"fail": {"endpoint": "/2/files/upload_session/append_v2", "status": 503, "count": 2, "after": 1}})",
            "/2/files/upload_session/append_v2", 5, 0 },
        // An answer lost on the way: the service claims an offset the client is not at,
        // and the client follows the service's count.
        RetryCase { "SessionOutOfStep", 300000,
            R"({"fail": {"endpoint": "/2/files/upload_session/append_v2", "status": 409, "count": 1, "after": 1,
                "body": {"error_summary": "incorrect_offset/..",
                         "error": {".tag": "incorrect_offset", "correct_offset": 65536}}}})",
            "/2/files/upload_session/append_v2", 5, 0 },
        RetryCase { "RefusedForGood", 50000,
            R"({"fail": {"endpoint": "/2/files/upload", "status": 409, "count": 1,
                "body": {"error_summary": "path/insufficient_space/..",
                         "error": {".tag": "path", "reason": {".tag": "insufficient_space"}}}}})",
            "/2/files/upload", 1, 409 }),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// An answer that points elsewhere is a failure, never followed: the bearer token, the
// file's bytes or the refresh token would go along to the other address.
struct RedirectCase {
    const char* name;
    const char* endpoint;
    // Also decides which failure is expected, putFailed or listFailed.
    bool upload; // else a listing
};

class DropboxClientRedirectTest : public DropboxClientTest, public ::testing::WithParamInterface<RedirectCase> { };

TEST_P(DropboxClientRedirectTest, IsAFailureAndNothingReachesTheOtherAddress)
{
    const RedirectCase& c = GetParam();
    // A listener that counts connections. Even one opened without sending anything would show that
    // the client had followed the redirect.
    RedirectTarget elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    const QString endpoint = QString::fromLatin1(c.endpoint);
    auto client = linkedClient();
    // For the token endpoint this step is left out, because a listing made now would fetch the
    // token and leave no renewal to be redirected.
    if (endpoint != QLatin1String("/oauth2/token")) {
        // The access token first, so that the redirect meets the call itself.
        client->listFolder(QStringLiteral("/"));
        ASSERT_TRUE(delegate.waitForResults(1));
        // Drops the preparing listing, so that result 0 is the redirected request.
        delegate.events.clear();
    }
    ASSERT_TRUE(standin.control({ { QStringLiteral("redirect"),
        QJsonObject {
            { QStringLiteral("endpoint"), endpoint }, { QStringLiteral("location"), elsewhere.url(endpoint) } } } }));
    const auto request = [&] {
        if (c.upload)
            client->putFile(
                QStringLiteral("a.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("a.aiff"), patterned(5000)));
        else
            client->listFolder(QStringLiteral("/"));
    };
    // The preparing listing may have called this same endpoint, so the count is taken afresh.
    const qsizetype callsBefore = calls(endpoint).size();
    request();
    ASSERT_TRUE(delegate.waitForResults(1));
    // Long enough for a connection to the other address, or a repeated call, to show up in the
    // checks below.
    QTest::qWait(300);
    ASSERT_EQ(delegate.results().size(), 1);
    const Event failed = delegate.results()[0];
    EXPECT_EQ(failed.kind, c.upload ? QStringLiteral("putFailed") : QStringLiteral("listFailed"));
    // The redirect's own status is passed on as the error code.
    EXPECT_EQ(failed.error.code, 307);
    EXPECT_TRUE(failed.error.description.contains(QLatin1String("redirect"))) << failed.error.description.toStdString();
    EXPECT_EQ(elsewhere.connections(), 0) << elsewhere.received().toStdString();
    EXPECT_EQ(calls(endpoint).size(), callsBefore + 1) << "not retried";

    // A redirect says nothing about the link: the next request goes through.
    EXPECT_TRUE(service()->hasLinkedAccount());
    // The same request again, no longer redirected. For the token endpoint this also shows that
    // the failed renewal left the stored token usable.
    request();
    ASSERT_TRUE(delegate.waitForResults(2));
    EXPECT_EQ(delegate.results()[1].kind, c.upload ? QStringLiteral("put") : QStringLiteral("list"))
        << delegate.results()[1].error.description.toStdString();
    EXPECT_EQ(elsewhere.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Redirects, DropboxClientRedirectTest,
    ::testing::Values(RedirectCase { "TokenRenewal", "/oauth2/token", false },
        RedirectCase { "Listing", "/2/files/list_folder", false }, RedirectCase { "Upload", "/2/files/upload", true }),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

TEST_F(DropboxClientTest, ServiceTextsBecomeTheDescription)
{
    auto client = linkedClient();
    // The answer carries both a summary for machines and a text for the user. The text is what
    // must reach the delegate.
    ASSERT_TRUE(standin.control(QJsonDocument::fromJson(R"({"fail": {"endpoint": "/2/files/upload", "status": 409,
        "body": {"error_summary": "path/insufficient_space/..", "error": {".tag": "path"},
                 "user_message": {"locale": "en", "text": "Your Dropbox is full."}}}})")
                                    .object()));
    client->putFile(QStringLiteral("a.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("a.aiff"), "x"));
    // This file does not exist, so the upload fails on this side without an answer from the
    // service.
    client->putFile(QStringLiteral("b.aiff"), QStringLiteral("/"), home.path() + QStringLiteral("/missing.aiff"));
    ASSERT_TRUE(delegate.waitForResults(2));
    QStringList descriptions;
    // The two failures may arrive in either order, so each is recognised by its text and not by
    // its position.
    for (const Event& e : delegate.results()) {
        descriptions << e.error.description;
        // The missing file is this side's failure; the full Dropbox is the service's.
        EXPECT_EQ(e.error.local, e.error.description.contains(QLatin1String("missing.aiff")))
            << e.error.description.toStdString();
    }
    EXPECT_TRUE(descriptions.contains(QStringLiteral("Your Dropbox is full.")))
        << descriptions.join(u'|').toStdString();
    EXPECT_TRUE(descriptions.contains(QStringLiteral("The file \"missing.aiff\" cannot be read.")));
}

TEST_F(DropboxClientTest, ClientDestroyedInFlightStaysSilent)
{
    auto client = linkedClient();
    // A first call gets the access token, so the ones below are on the wire when the
    // client goes.
    client->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    // Holds the answers back for 600 ms. The client goes after 150 ms, with both requests sent and
    // neither answered.
    ASSERT_TRUE(standin.control({ { QStringLiteral("delay_ms"), 600 } }));
    client->listFolder(QStringLiteral("/"));
    client->putFile(
        QStringLiteral("a.aiff"), QStringLiteral("/"), writeLocal(QStringLiteral("a.aiff"), patterned(9000)));
    QTest::qWait(150);
    client.reset();
    // Well past the 600 ms, so answers that were still on their way would have come in by now.
    QTest::qWait(1200);
    // Counts events and not results, so a late progress report would be noticed too. The one event
    // is the first listing.
    EXPECT_EQ(delegate.events.size(), 1) << "nothing after the client went";
}

TEST_F(DropboxClientTest, PlainHttpOnlyToThisMachine)
{
    link();
    // Set before the client is made. The address is not this machine, so a plain HTTP connection
    // would carry the token readably over the network.
    UserDefaults::standardUserDefaults().setObject(
        QStringLiteral("Cloud/ApiBaseUrl"), QStringLiteral("http://example.com"));
    auto client = service()->createClient();
    ASSERT_TRUE(client);
    client->setDelegate(&delegate);
    client->listFolder(QStringLiteral("/"));
    // Even a failure known at once is delivered from the event loop, so a caller need not expect
    // its delegate to be called inside listFolder().
    EXPECT_TRUE(delegate.events.isEmpty());
    ASSERT_TRUE(delegate.waitForResults(1));
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("listFailed"));
    // -1 and not an HTTP status, since the request was refused before any answer could exist.
    EXPECT_EQ(delegate.results()[0].error.code, -1);
    EXPECT_TRUE(delegate.results()[0].error.description.contains(QLatin1String("HTTPS")));
    EXPECT_TRUE(standin.log().isEmpty() || calls(QStringLiteral("/2/files/list_folder")).isEmpty());
}

// An upload reads the file it opened at its start: a rename meanwhile changes nothing; a
// file cut short meanwhile fails the upload as this side's failure, never as the service's.
TEST_F(DropboxClientTest, AnUploadKeepsTheFileItOpened)
{
    // The file of 1 MiB and 1,000 bytes is above the limit and goes up in chunks of 256 KiB, so
    // most of it is still unread when the file is changed.
    setUploadSizes(512 * 1024, 256 * 1024);
    struct Case {
        const char* what;
        bool truncate;
    };
    auto client = linkedClient();
    int round = 0;
    for (const Case c : { Case { "renamed", false }, Case { "cut short", true } }) {
        SCOPED_TRACE(c.what);
        ++round;
        // The round serves as the seed and is part of the name, so the second upload neither meets
        // the first one's name nor has its content.
        const QByteArray bytes = patterned(1024 * 1024 + 1000, round);
        const QString name = QStringLiteral("Kept%1.aiff").arg(round);
        const QString local = writeLocal(name, bytes);
        ASSERT_TRUE(standin.control({ { QStringLiteral("delay_ms"), 150 } }));
        client->putFile(name, QStringLiteral("/"), local);
        // Under way: the first chunk is going out.
        QElapsedTimer timer;
        timer.start();
        // Stops at the first progress report, before a result is due. The time limit keeps an
        // upload that does not start from hanging the test.
        while (delegate.progress().isEmpty() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(delegate.progress().isEmpty());
        // Cut to 307,200 bytes, the file still holds the first chunk of 262,144 but not the whole
        // second one, which would reach to 524,288. The rename leaves the open file as it is,
        // since an open descriptor follows the file and not its name.
        if (c.truncate)
            ASSERT_TRUE(QFile::resize(local, 300 * 1024));
        else
            ASSERT_TRUE(QFile::rename(local, local + QStringLiteral(".moved")));
        ASSERT_TRUE(delegate.waitForResults(1));
        const Event result = delegate.results().last();
        if (c.truncate) {
            EXPECT_EQ(result.kind, QStringLiteral("putFailed"));
            // Marks the failure as this side's, so the user is told about the file and not about
            // Dropbox.
            EXPECT_TRUE(result.error.local);
            EXPECT_EQ(result.error.description,
                QStringLiteral("The file \"%1\" changed or could not be read during the upload.").arg(name));
        } else {
            ASSERT_EQ(result.kind, QStringLiteral("put")) << result.error.description.toStdString();
            EXPECT_EQ(TestSupport::readFile(standin.storedFilePath(u'/' + name)), bytes);
        }
        ASSERT_TRUE(standin.control({ { QStringLiteral("delay_ms"), 0 } }));
        // The next round counts results from one again, and its wait for progress must not be met
        // by a report from this round.
        delegate.events.clear();
    }
}
