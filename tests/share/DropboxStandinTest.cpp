// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in the cloud tests run against, checked with curl as the client: if it let
// a malformed call through or stored the wrong bytes, every test built on it would be
// proving nothing.
#include "DropboxStandin.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

namespace {

struct Answer {
    int status = 0;
    QByteArray headers;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Empty when the body is not a JSON error, so comparing it with an expected beginning then
    // fails.
    QString summary() const { return json().value(QLatin1String("error_summary")).toString(); }
};

// GoogleTest builds a new fixture for each test, so every test has its own process, folder and
// tokens, and no knob set by one reaches the next.
class DropboxStandinTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests may rely on a listening
    // server and usable tokens.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_standin.start(m_dir.path() + QStringLiteral("/standin")));
        m_tokens = m_standin.grantTokens();
        ASSERT_FALSE(m_tokens.accessToken.isEmpty());
        ASSERT_FALSE(m_tokens.refreshToken.isEmpty());
    }

    QString url(const QString& path) const { return m_standin.baseUrl() + path; }

    // curl as the independent client: the status, the headers and the body it received.
    Answer curl(const QStringList& arguments) const
    {
        // The same file is written again by every call, so it has to be read before the next curl
        // run.
        const QString headerFile = m_dir.path() + QStringLiteral("/headers");
        // -D saves the headers apart from the body, and -w prints a line break and the status
        // after the body. -sS hides the progress meter but still reports errors.
        const TestSupport::ProcessResult result = TestSupport::run(QStringLiteral("curl"),
            QStringList { QStringLiteral("-sS"), QStringLiteral("-D"), headerFile, QStringLiteral("-w"),
                QStringLiteral("\n%{http_code}") }
                + arguments);
        Answer answer;
        // The last line break is the one -w added, so a body with its own line breaks stays whole.
        // For "{}\n200" the cut is 2, giving the body "{}" and status 200. Without an answer curl
        // prints 000, which becomes 0.
        const qsizetype cut = result.out.lastIndexOf('\n');
        answer.status = result.out.mid(cut + 1).toInt();
        answer.body = result.out.left(cut);
        answer.headers = TestSupport::readFile(headerFile);
        return answer;
    }

    // An empty `token` means the fixture's access token, so a test passes one only to try a token
    // it obtained later. The argument is sent as compact JSON in the body.
    Answer rpc(const QString& endpoint, const QJsonObject& argument, const QString& token = {}) const
    {
        return curl({ QStringLiteral("-X"), QStringLiteral("POST"), url(endpoint), QStringLiteral("-H"),
            QStringLiteral("Authorization: Bearer ") + (token.isEmpty() ? m_tokens.accessToken : token),
            QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
            QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact)) });
    }

    // A content call: the argument goes in the Dropbox-API-Arg header as given (so a
    // test can send raw non-ASCII bytes), the bytes from `bodyFile`.
    Answer content(const QString& endpoint, const QByteArray& argumentHeader, const QString& bodyFile,
        const QStringList& extra = {}) const
    {
        // --data-binary with '@' makes curl send the file's bytes unchanged, line breaks included.
        // `extra` goes last and can add further headers, as the chunked upload does.
        return curl(QStringList { QStringLiteral("-X"), QStringLiteral("POST"), url(endpoint), QStringLiteral("-H"),
                        QStringLiteral("Authorization: Bearer ") + m_tokens.accessToken, QStringLiteral("-H"),
                        QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-H"),
                        QStringLiteral("Dropbox-API-Arg: ") + QString::fromUtf8(argumentHeader),
                        QStringLiteral("--data-binary"), QLatin1Char('@') + bodyFile }
            + extra);
    }

    // Uses EXPECT because ASSERT needs a function returning void. Writing the same name twice
    // replaces the earlier file, so two bodies needed together must have different names.
    QString localFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(TestSupport::writeFile(path, bytes));
        return path;
    }

    QTemporaryDir m_dir;
    DropboxStandin m_standin;
    DropboxStandin::Tokens m_tokens;
};

// Gives the same bytes on every run. The i * 7 part repeats every 256 bytes, and i / 251 shifts it
// so that neighbouring runs of 256 differ and a misplaced piece shows up. Byte 1 is 7; byte 251 is
// (1757 + 1) & 0xFF = 222.
QByteArray patterned(qsizetype size)
{
    // Leaving the bytes uninitialised is fine because the loop writes every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Lower-case hex, the form in which files() reports its "sha256" values.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The service's content hash: SHA-256 over the SHA-256 of every 4 MiB block.
QString contentHash(const QByteArray& bytes)
{
    QCryptographicHash outer(QCryptographicHash::Sha256);
    // The outer hash takes the raw 32-byte digests, not their hex. The last block may be short, as
    // mid() stops at the end: 5 MiB + 17 bytes make one block of 4 MiB and one of 1 MiB + 17, so
    // the outer hash sees 64 bytes.
    for (qsizetype at = 0; at < bytes.size(); at += 4 << 20)
        outer.addData(QCryptographicHash::hash(bytes.mid(at, 4 << 20), QCryptographicHash::Sha256));
    return QString::fromLatin1(outer.result().toHex());
}

// Follows one upload through the answer, the file on disk, the stored-file listing and the request
// log, so that these four views are known to agree before other tests rely on any of them.
TEST_F(DropboxStandinTest, UploadStoresTheBytesUnderTheEscapedName)
{
    const QByteArray bytes = patterned(5 * 1024 * 1024 + 17); // more than one hash block
    const Answer answer = content(QStringLiteral("/2/files/upload"),
        R"({"path":"/Recordings/Caf\u00e9 1.aif","mode":"add","autorename":false})",
        localFile(QStringLiteral("upload.bin"), bytes));
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    const QJsonObject metadata = answer.json();
    EXPECT_EQ(metadata.value(QLatin1String(".tag")).toString(), QStringLiteral("file"));
    EXPECT_EQ(metadata.value(QLatin1String("path_display")).toString(), QStringLiteral("/Recordings/Café 1.aif"));
    // path_lower lowers the folder and the name alike, while path_display keeps the spelling of
    // the upload.
    EXPECT_EQ(metadata.value(QLatin1String("path_lower")).toString(), QStringLiteral("/recordings/café 1.aif"));
    EXPECT_EQ(metadata.value(QLatin1String("size")).toInteger(), bytes.size());
    // Compared with a hash worked out here from the original bytes, not with another value the
    // server reported.
    EXPECT_EQ(metadata.value(QLatin1String("content_hash")).toString(), contentHash(bytes));

    EXPECT_EQ(TestSupport::readFile(m_standin.storedFilePath(QStringLiteral("/Recordings/Café 1.aif"))), bytes);
    const QJsonObject stored = m_standin.files().value(QStringLiteral("/Recordings/Café 1.aif")).toObject();
    EXPECT_EQ(stored.value(QLatin1String("sha256")).toString(), sha256Hex(bytes));

    // Control requests are not logged, so the files() call just above does not push the upload out
    // of last place.
    const QJsonArray log = m_standin.log();
    const QJsonObject last = log.last().toObject();
    EXPECT_EQ(last.value(QLatin1String("path")).toString(), QStringLiteral("/2/files/upload"));
    EXPECT_EQ(last.value(QLatin1String("body_length")).toInteger(), bytes.size());
    EXPECT_EQ(last.value(QLatin1String("headers")).toObject().value(QLatin1String("Authorization")).toString(),
        QStringLiteral("Bearer ") + m_tokens.accessToken);
    // For a content call the logged "json" is the argument from the Dropbox-API-Arg header, as the
    // body holds the file's bytes.
    EXPECT_EQ(last.value(QLatin1String("json")).toObject().value(QLatin1String("path")).toString(),
        QStringLiteral("/Recordings/Café 1.aif"));
}

// Paths are matched without regard to case, but what is stored keeps the spelling it was first
// given.
TEST_F(DropboxStandinTest, UploadIntoAFolderOfOtherCaseKeepsTheStoredCase)
{
    // Creates the folder with a capital first; the upload below names it in lower case and must
    // land in this one.
    ASSERT_EQ(rpc(QStringLiteral("/2/files/create_folder_v2"), { { "path", "/Recordings" } }).status, 200);
    const QString body = localFile(QStringLiteral("a.bin"), "abc");
    const Answer answer = content(QStringLiteral("/2/files/upload"), R"({"path":"/recordings/Take.aif"})", body);
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.json().value(QLatin1String("path_display")).toString(), QStringLiteral("/Recordings/Take.aif"));
    EXPECT_EQ(TestSupport::readFile(m_standin.storedFilePath(QStringLiteral("/Recordings/Take.aif"))), "abc");
    EXPECT_FALSE(QFileInfo::exists(m_standin.storedFilePath(QStringLiteral("/recordings"))));

    // Adding other bytes under the same name (any case) is a conflict; with autorename
    // the service picks "Take (1).aif"; overwrite replaces.
    const QString other = localFile(QStringLiteral("b.bin"), "defg");
    // No mode is given, so this is an add. Both the folder and the file name differ in case from
    // the stored ones, and the bytes differ too.
    const Answer conflict = content(QStringLiteral("/2/files/upload"), R"({"path":"/RECORDINGS/take.AIF"})", other);
    EXPECT_EQ(conflict.status, 409);
    // Checks just the beginning, so whatever follows the tags in the summary may vary.
    EXPECT_TRUE(conflict.summary().startsWith(QStringLiteral("path/conflict/file/"))) << conflict.body.toStdString();
    const Answer renamed
        = content(QStringLiteral("/2/files/upload"), R"({"path":"/Recordings/Take.aif","autorename":true})", other);
    EXPECT_EQ(
        renamed.json().value(QLatin1String("path_display")).toString(), QStringLiteral("/Recordings/Take (1).aif"));
    const Answer overwritten = content(
        QStringLiteral("/2/files/upload"), R"({"path":"/Recordings/Take.aif","mode":{".tag":"overwrite"}})", other);
    EXPECT_EQ(overwritten.status, 200);
    // "defg" in place of "abc" shows that the overwrite reached the original file and did not make
    // another numbered copy.
    EXPECT_EQ(TestSupport::readFile(m_standin.storedFilePath(QStringLiteral("/Recordings/Take.aif"))), "defg");
}

// With this header curl sends the body in chunks and gives no Content-Length, so the server has to
// find the end from the chunk framing.
TEST_F(DropboxStandinTest, ChunkedUploadIsStoredExactly)
{
    const QByteArray bytes = patterned(3 * 1024 * 1024 + 5);
    const Answer answer = content(QStringLiteral("/2/files/upload"), R"({"path":"/chunked.bin"})",
        localFile(QStringLiteral("chunked.bin"), bytes),
        { QStringLiteral("-H"), QStringLiteral("Transfer-Encoding: chunked") });
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(TestSupport::readFile(m_standin.storedFilePath(QStringLiteral("/chunked.bin"))), bytes);
    // The logged length counts the payload alone, 3 * 1048576 + 5 = 3145733 bytes, without the
    // chunk size lines.
    EXPECT_EQ(m_standin.log().last().toObject().value(QLatin1String("body_length")).toInteger(), bytes.size());
}

// The cases run one after another against the same server, and the check that nothing was stored
// comes after all of them.
TEST_F(DropboxStandinTest, MalformedContentCallsAreRefusedAndStoreNothing)
{
    // Ten bytes is exactly the size of the small body, and the large one has eleven, so the two
    // fall on either side of the limit.
    ASSERT_TRUE(m_standin.control({ { "single_upload_limit", 10 } }));
    const QString small = localFile(QStringLiteral("small.bin"), "0123456789");
    const QString large = localFile(QStringLiteral("large.bin"), "0123456789A");
    const QString auth = QStringLiteral("Authorization: Bearer ") + m_tokens.accessToken;
    // `summary` stays null where just the status is checked; where it is set, the body must be a
    // JSON error beginning with that text.
    struct Case {
        const char* name;
        QStringList headers;
        QString body;
        int status;
        const char* summary; // for JSON errors
    };
    // Each case spoils one part of an otherwise complete call, so a refusal can be put down to
    // that part. Malformed requests expect 400, an unknown token 401, and a path that climbs out
    // of the root 409 with a JSON error.
    const QList<Case> cases = {
        { "raw non-ASCII argument",
            { auth, QStringLiteral("Content-Type: application/octet-stream"),
                QStringLiteral("Dropbox-API-Arg: {\"path\":\"/Café.aif\"}") },
            small, 400, nullptr },
        { "argument not JSON",
            { auth, QStringLiteral("Content-Type: application/octet-stream"),
                QStringLiteral("Dropbox-API-Arg: {path") },
            small, 400, nullptr },
        { "no argument", { auth, QStringLiteral("Content-Type: application/octet-stream") }, small, 400, nullptr },
        { "JSON content type",
            { auth, QStringLiteral("Content-Type: application/json"),
                QStringLiteral("Dropbox-API-Arg: {\"path\":\"/x\"}") },
            small, 400, nullptr },
        { "no authorisation",
            { QStringLiteral("Content-Type: application/octet-stream"),
                QStringLiteral("Dropbox-API-Arg: {\"path\":\"/x\"}") },
            small, 400, nullptr },
        { "unknown token",
            { QStringLiteral("Authorization: Bearer sl.nothing"),
                QStringLiteral("Content-Type: application/octet-stream"),
                QStringLiteral("Dropbox-API-Arg: {\"path\":\"/x\"}") },
            small, 401, "expired_access_token/" },
        { "over the single-upload limit",
            { auth, QStringLiteral("Content-Type: application/octet-stream"),
                QStringLiteral("Dropbox-API-Arg: {\"path\":\"/x\"}") },
            large, 400, nullptr },
        { "path without leading slash",
            { auth, QStringLiteral("Content-Type: application/octet-stream"),
                QStringLiteral("Dropbox-API-Arg: {\"path\":\"x\"}") },
            small, 400, nullptr },
        { "path climbing out",
            { auth, QStringLiteral("Content-Type: application/octet-stream"),
                QStringLiteral("Dropbox-API-Arg: {\"path\":\"/a/../../x\"}") },
            small, 409, "path/malformed_path/" },
    };
    // The arguments are put together here because content() always adds the token, the content
    // type and the argument header, which these cases leave out or replace.
    for (const Case& c : cases) {
        // Adds the name of the case to any failure message, since every case fails at the same
        // lines.
        SCOPED_TRACE(c.name);
        QStringList arguments { QStringLiteral("-X"), QStringLiteral("POST"), url(QStringLiteral("/2/files/upload")) };
        for (const QString& header : c.headers)
            arguments << QStringLiteral("-H") << header;
        arguments << QStringLiteral("--data-binary") << QLatin1Char('@') + c.body;
        const Answer answer = curl(arguments);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        if (c.summary) {
            EXPECT_TRUE(answer.summary().startsWith(QLatin1String(c.summary))) << answer.body.toStdString();
        }
    }
    // Must come before the upload below, which does store a file.
    EXPECT_TRUE(m_standin.files().isEmpty());
    // The one at the limit still goes through.
    EXPECT_EQ(content(QStringLiteral("/2/files/upload"), R"({"path":"/x"})", small).status, 200);
}

// Reads a folder to its end one entry at a time, then uses the last cursor again to see a later
// change.
TEST_F(DropboxStandinTest, ListFolderPagesThroughCursorsAndReportsLaterChanges)
{
    for (const char* name : { "b.aif", "A.aif", "c.aif" })
        ASSERT_TRUE(
            TestSupport::writeFile(m_standin.storedFilePath(QStringLiteral("/Docs/") + QLatin1String(name)), name));
    ASSERT_TRUE(QDir().mkpath(m_standin.storedFilePath(QStringLiteral("/Docs/Sub"))));
    // One entry per page turns the three files and the folder into four pages, so the cursor is
    // followed three times.
    ASSERT_TRUE(m_standin.control({ { "page_size", 1 } }));

    QStringList names;
    // Asked for in lower case; the entries still come back under "/Docs".
    Answer page = rpc(QStringLiteral("/2/files/list_folder"), { { "path", "/docs" } });
    // The loop ends when has_more is false, which must be on page 4. The checks inside return from
    // the test on failure.
    for (int pages = 1;; ++pages) {
        ASSERT_EQ(page.status, 200) << page.body.toStdString();
        const QJsonArray entries = page.json().value(QLatin1String("entries")).toArray();
        ASSERT_EQ(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        names << entry.value(QLatin1String(".tag")).toString() + QLatin1Char(' ')
                + entry.value(QLatin1String("path_display")).toString();
        if (!page.json().value(QLatin1String("has_more")).toBool()) {
            EXPECT_EQ(pages, 4);
            break;
        }
        // Keeps a server that always reports more pages from holding the test in this loop.
        ASSERT_LT(pages, 4);
        // The cursor is handed back as received, without looking inside it.
        page = rpc(QStringLiteral("/2/files/list_folder/continue"),
            { { "cursor", page.json().value(QLatin1String("cursor")) } });
    }
    // Sorting by byte value would put "Sub" before "b.aif", since capitals come first; the
    // expected order has it last. The parentheses keep the commas in the list from splitting the
    // macro's arguments.
    EXPECT_EQ(names, (QStringList { "file /Docs/A.aif", "file /Docs/b.aif", "file /Docs/c.aif", "folder /Docs/Sub" }));

    // Past the last page the cursor reports what changed since.
    const QJsonValue cursor = page.json().value(QLatin1String("cursor"));
    // Written after the cursor was taken, so the next call must report this file alone and not the
    // four entries already seen.
    ASSERT_TRUE(TestSupport::writeFile(m_standin.storedFilePath(QStringLiteral("/Docs/d.aif")), "d"));
    const Answer changes = rpc(QStringLiteral("/2/files/list_folder/continue"), { { "cursor", cursor } });
    ASSERT_EQ(changes.status, 200);
    const QJsonArray changed = changes.json().value(QLatin1String("entries")).toArray();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().toObject().value(QLatin1String("name")).toString(), QStringLiteral("d.aif"));

    // A cursor the server never gave out is a malformed call, hence 400 and not an empty list.
    const Answer badCursor = rpc(QStringLiteral("/2/files/list_folder/continue"), { { "cursor", "AAHnothing" } });
    EXPECT_EQ(badCursor.status, 400);
}

// Shows when deleted entries are listed, and tells paths that are badly written from paths that
// lead nowhere.
TEST_F(DropboxStandinTest, ListFolderErrorsAndDeletedEntries)
{
    ASSERT_TRUE(TestSupport::writeFile(m_standin.storedFilePath(QStringLiteral("/Music/keep.aif")), "k"));
    ASSERT_TRUE(TestSupport::writeFile(m_standin.storedFilePath(QStringLiteral("/Music/gone.aif")), "g"));
    // The knob takes the path in lower case, removes the file from disk and remembers it as
    // deleted, as the listings below show.
    ASSERT_TRUE(m_standin.control({ { "deleted", QJsonArray { "/music/gone.aif" } } }));
    EXPECT_FALSE(QFileInfo::exists(m_standin.storedFilePath(QStringLiteral("/Music/gone.aif"))));

    // Turns each entry into "tag name", so one comparison checks the kinds, the names and their
    // order.
    const auto tags = [](const Answer& answer) {
        QStringList out;
        for (const QJsonValue& entry : answer.json().value(QLatin1String("entries")).toArray())
            out << entry[QLatin1String(".tag")].toString() + QLatin1Char(' ') + entry[QLatin1String("name")].toString();
        return out;
    };
    EXPECT_EQ(tags(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "/Music" } })),
        QStringList { QStringLiteral("file keep.aif") });
    // Deleted entries appear when asked for, and here come after the existing file.
    EXPECT_EQ(tags(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "/Music" }, { "include_deleted", true } })),
        (QStringList { QStringLiteral("file keep.aif"), QStringLiteral("deleted gone.aif") }));
    // The root is written as an empty path; "/" is refused with 400 in the cases below. The
    // listing does not go down into Music.
    EXPECT_EQ(tags(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } })),
        QStringList { QStringLiteral("folder Music") });

    struct Case {
        const char* path;
        int status;
        const char* summary;
    };
    // A well-formed path that is missing or names a file gives 409 with a reason. A path that
    // breaks the rules for writing one, such as a lone slash or no leading slash, gives 400.
    for (const Case& c :
        { Case { "/Nothing", 409, "path/not_found/" }, Case { "/Music/keep.aif", 409, "path/not_folder/" },
            Case { "/", 400, nullptr }, Case { "Music", 400, nullptr } }) {
        SCOPED_TRACE(c.path);
        const Answer answer = rpc(QStringLiteral("/2/files/list_folder"), { { "path", c.path } });
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        if (c.summary) {
            EXPECT_TRUE(answer.summary().startsWith(QLatin1String(c.summary))) << answer.body.toStdString();
        }
    }
}

// Checks which kind of obstacle is reported when a folder cannot be made, and that autorename gets
// round it.
TEST_F(DropboxStandinTest, CreateFolderReportsConflicts)
{
    const Answer made = rpc(QStringLiteral("/2/files/create_folder_v2"), { { "path", "/Recordings" } });
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    EXPECT_EQ(made.json().value(QLatin1String("metadata")).toObject().value(QLatin1String("path_display")).toString(),
        QStringLiteral("/Recordings"));
    EXPECT_TRUE(QFileInfo(m_standin.storedFilePath(QStringLiteral("/Recordings"))).isDir());
    // Put on disk directly, to serve as the file that stands in the way in the last two cases.
    ASSERT_TRUE(TestSupport::writeFile(m_standin.storedFilePath(QStringLiteral("/notes.txt")), "n"));

    struct Case {
        const char* path;
        const char* summary;
        const char* conflict;
    };
    // The first two differ in case alone and must give the same conflict. In "/notes.txt/inner"
    // the obstacle is a file further up the path, which has a tag of its own.
    for (const Case& c : { Case { "/Recordings", "path/conflict/folder/", "folder" },
             Case { "/recordings", "path/conflict/folder/", "folder" },
             Case { "/notes.txt", "path/conflict/file/", "file" },
             Case { "/notes.txt/inner", "path/conflict/file_ancestor/", "file_ancestor" } }) {
        SCOPED_TRACE(c.path);
        const Answer answer = rpc(QStringLiteral("/2/files/create_folder_v2"), { { "path", c.path } });
        EXPECT_EQ(answer.status, 409);
        EXPECT_TRUE(answer.summary().startsWith(QLatin1String(c.summary))) << answer.body.toStdString();
        // The reason is given twice, as the summary text and as nested objects, and a client may
        // read either, so both are checked.
        const QJsonObject error = answer.json().value(QLatin1String("error")).toObject();
        EXPECT_EQ(error[QLatin1String("path")][QLatin1String("conflict")][QLatin1String(".tag")].toString(),
            QLatin1String(c.conflict));
    }
    // The numbered name follows the spelling asked for, "/recordings (1)", and not the stored
    // "/Recordings".
    const Answer renamed
        = rpc(QStringLiteral("/2/files/create_folder_v2"), { { "path", "/recordings" }, { "autorename", true } });
    EXPECT_EQ(renamed.json()[QLatin1String("metadata")][QLatin1String("path_display")].toString(),
        QStringLiteral("/recordings (1)"));
}

// Walks through authorisation with curl, including attempts with the wrong verifier and the wrong
// redirect address, each of which must be refused.
TEST_F(DropboxStandinTest, AuthorisationChecksTheVerifierAndRedirect)
{
    // 46 characters, within the 43 to 128 that PKCE allows. The challenge is worked out here on
    // its own, without the helper that grantTokens() uses.
    const QByteArray verifier = "verifier-verifier-verifier-verifier-verifier-1";
    const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Nothing has to listen at this address, because curl is not told to follow redirects and the
    // test just reads where it would be sent.
    const QString redirect = QStringLiteral("http://127.0.0.1:9/linked");
    // Asks for a code and returns the address in the Location header, with the code and the state
    // in its query. An answer without that header gives an empty URL.
    const auto authorize = [&](const QString& withRedirect) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("app-key"));
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("s-42"));
        if (!withRedirect.isEmpty())
            query.addQueryItem(QStringLiteral("redirect_uri"), withRedirect);
        const Answer answer = curl({ url(QStringLiteral("/oauth2/authorize?") + query.toString(QUrl::FullyEncoded)) });
        EXPECT_EQ(answer.status, 302);
        QString location;
        for (const QByteArray& line : answer.headers.split('\n')) {
            // Header names may come in any case, so a lowered copy is compared while the value is
            // cut from the original line. "location:" is nine characters, hence mid(9).
            if (line.toLower().startsWith("location:"))
                location = QString::fromUtf8(line.mid(9).trimmed());
        }
        return QUrl(location);
    };
    // -d makes curl send a POST form. --data-urlencode encodes what follows the first '=', so a
    // code or an address with special characters arrives whole.
    const auto token = [&](const QString& code, const QByteArray& withVerifier, const QString& withRedirect) {
        QStringList arguments { url(QStringLiteral("/oauth2/token")), QStringLiteral("-d"),
            QStringLiteral("grant_type=authorization_code"), QStringLiteral("-d"), QStringLiteral("client_id=app-key"),
            QStringLiteral("--data-urlencode"), QStringLiteral("code=") + code, QStringLiteral("--data-urlencode"),
            QStringLiteral("code_verifier=") + QString::fromLatin1(withVerifier) };
        if (!withRedirect.isEmpty())
            arguments << QStringLiteral("--data-urlencode") << QStringLiteral("redirect_uri=") + withRedirect;
        return curl(arguments);
    };

    const QUrl linked = authorize(redirect);
    EXPECT_EQ(linked.adjusted(QUrl::RemoveQuery).toString(), redirect);
    // The state must come back exactly as sent, since that is how a client matches the answer to
    // its own request.
    const QUrlQuery back(linked);
    EXPECT_EQ(back.queryItemValue(QStringLiteral("state")), QStringLiteral("s-42"));
    const QString code = back.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    ASSERT_FALSE(code.isEmpty());

    // A wrong verifier spends the code, as the service does: even the right one fails after.
    const Answer wrong = token(code, verifier + "x", redirect);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json().value(QLatin1String("error")).toString(), QStringLiteral("invalid_grant"));
    EXPECT_EQ(token(code, verifier, redirect).status, 400);

    // A new code, because the first one is spent. This time the verifier is right and the redirect
    // address differs from the one used for authorising, which must also be refused.
    const QString second = QUrlQuery(authorize(redirect)).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    EXPECT_EQ(token(second, verifier, QStringLiteral("http://127.0.0.1:9/other")).status, 400);
    // Both parts match on this third code, which shows that the refusals above came from the
    // mismatches.
    const QString third = QUrlQuery(authorize(redirect)).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const Answer granted = token(third, verifier, redirect);
    ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
    const QJsonObject tokens = granted.json();
    EXPECT_EQ(tokens.value(QLatin1String("token_type")).toString(), QStringLiteral("bearer"));
    EXPECT_FALSE(tokens.value(QLatin1String("refresh_token")).toString().isEmpty());
    EXPECT_FALSE(tokens.value(QLatin1String("account_id")).toString().isEmpty());
    EXPECT_GT(tokens.value(QLatin1String("expires_in")).toInt(), 0);
    // The new access token is put to use, as a token that merely looks right would prove little.
    EXPECT_EQ(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } },
                  tokens.value(QLatin1String("access_token")).toString())
                  .status,
        200);
}

// Goes no further than the authorisation step, so no verifier or challenge is sent. Covers the
// time before any address is registered, while one is, and after the list is cleared.
TEST_F(DropboxStandinTest, OnlyRegisteredRedirectUrisAreSentTo)
{
    // Returns the whole answer, not just the address, because the refusals are judged by their
    // status, headers and body.
    const auto authorize = [&](const QString& redirect) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("app-key"));
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("s-1"));
        query.addQueryItem(QStringLiteral("redirect_uri"), redirect);
        return curl({ url(QStringLiteral("/oauth2/authorize?") + query.toString(QUrl::FullyEncoded)) });
    };
    const QString registered = QStringLiteral("http://127.0.0.1:53917/callback");
    // Until the test registers some, any address goes.
    EXPECT_EQ(authorize(QStringLiteral("http://127.0.0.1:9/elsewhere")).status, 302);

    // From here on an address must match this list, until the null below lifts the rule.
    ASSERT_TRUE(m_standin.control({ { "redirect_uris", QJsonArray { registered } } }));
    struct Case {
        QString redirect;
        int status;
    };
    // Each refused address differs from the registered one in a single detail: the port, a
    // trailing slash, or the host name. Addresses that might reach the same place are still not
    // equal.
    for (const Case& c : { Case { registered, 302 }, Case { QStringLiteral("http://127.0.0.1:53918/callback"), 400 },
             Case { QStringLiteral("http://127.0.0.1:53917/callback/"), 400 },
             Case { QStringLiteral("http://localhost:53917/callback"), 400 } }) {
        SCOPED_TRACE(c.redirect.toStdString());
        const Answer answer = authorize(c.redirect);
        EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
        // The leading line break ties the match to the start of a header line. The header must be
        // there for 302 and absent for 400, so a refusal sends the browser nowhere.
        EXPECT_EQ(answer.headers.toLower().contains("\nlocation:"), c.status == 302) << answer.headers.toStdString();
        if (c.status == 400) {
            EXPECT_TRUE(answer.body.contains("Invalid redirect_uri")) << answer.body.toStdString();
        }
    }
    // A bare string is refused, which lets a test notice that it passed the wrong type.
    EXPECT_FALSE(m_standin.control({ { "redirect_uris", "http://127.0.0.1:1/" } })) << "a list, or null";
    ASSERT_TRUE(m_standin.control({ { "redirect_uris", QJsonValue::Null } }));
    EXPECT_EQ(authorize(QStringLiteral("http://127.0.0.1:9/elsewhere")).status, 302);
}

// Both knobs apply to one named endpoint and run out after one call here, so a normal call follows
// each of them.
TEST_F(DropboxStandinTest, RedirectedAndDroppedAnswersOnRequest)
{
    // No status is given, so the default of 307 applies, which tells a client to repeat the same
    // method and body at the new address.
    ASSERT_TRUE(m_standin.control({ { "redirect",
        QJsonObject { { "endpoint", "/2/files/list_folder" }, { "location", "http://127.0.0.1:9/moved" } } } }));
    const Answer moved = rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } });
    EXPECT_EQ(moved.status, 307);
    EXPECT_TRUE(moved.headers.contains("Location: http://127.0.0.1:9/moved")) << moved.headers.toStdString();
    EXPECT_EQ(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } }).status, 200) << "once";
    EXPECT_FALSE(m_standin.control(
        { { "redirect", QJsonObject { { "endpoint", "/x" }, { "location", "/y" }, { "status", 500 } } } }));

    ASSERT_TRUE(m_standin.control(
        { { "fail", QJsonObject { { "endpoint", "/2/files/list_folder" }, { "drop", true }, { "count", 1 } } } }));
    // Runs curl directly because curl() keeps no exit code, and with the connection cut there is
    // no status to check.
    const TestSupport::ProcessResult dropped = TestSupport::run(QStringLiteral("curl"),
        { QStringLiteral("-sS"), QStringLiteral("-X"), QStringLiteral("POST"),
            url(QStringLiteral("/2/files/list_folder")), QStringLiteral("-H"),
            QStringLiteral("Authorization: Bearer ") + m_tokens.accessToken, QStringLiteral("-H"),
            QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
            QStringLiteral(R"({"path":""})") });
    EXPECT_EQ(dropped.exitCode, 52) << "curl: empty reply from server; " << dropped.err.toStdString();
    // The count of 1 was used up by the dropped call.
    EXPECT_EQ(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } }).status, 200);
}

// Follows a grant from use through expiry and refresh to revocation; each step depends on the one
// before.
TEST_F(DropboxStandinTest, ExpiredTokensRefreshAndRevocationEndsTheGrant)
{
    // Shows that the token works beforehand, so the 401 below comes from the knob.
    ASSERT_EQ(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } }).status, 200);
    ASSERT_TRUE(m_standin.control({ { "expire_tokens", true } }));
    const Answer expired = rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } });
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.summary(), QStringLiteral("expired_access_token/"));

    // The client_id has to be the default one of grantTokens(), since the refresh token was issued
    // to it in SetUp().
    const auto refresh = [&] {
        return curl({ url(QStringLiteral("/oauth2/token")), QStringLiteral("-d"),
            QStringLiteral("grant_type=refresh_token"), QStringLiteral("-d"), QStringLiteral("client_id=test-app-key"),
            QStringLiteral("--data-urlencode"), QStringLiteral("refresh_token=") + m_tokens.refreshToken });
    };
    const Answer refreshed = refresh();
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.toStdString();
    const QString fresh = refreshed.json().value(QLatin1String("access_token")).toString();
    // A refresh returns a new access token and no new refresh token, so a client has to keep the
    // one it has.
    EXPECT_FALSE(refreshed.json().contains(QLatin1String("refresh_token")));
    EXPECT_EQ(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } }, fresh).status, 200);

    // Revokes using the new access token, which is the one that still works.
    const Answer revoked
        = curl({ QStringLiteral("-X"), QStringLiteral("POST"), url(QStringLiteral("/2/auth/token/revoke")),
            QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + fresh });
    EXPECT_EQ(revoked.status, 200) << revoked.body.toStdString();
    EXPECT_EQ(rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } }, fresh).status, 401);
    // Revoking ends the whole grant: the refresh token stops working too, and the client has to be
    // linked again.
    EXPECT_EQ(refresh().status, 400);
}

// Sends 1000, 700 and 4 bytes in three calls. Each call names the offset the server should have
// reached, and wrong offsets are tried between them.
TEST_F(DropboxStandinTest, UploadSessionChecksOffsetsAndAssemblesTheFile)
{
    const QByteArray first = patterned(1000);
    // Without toUpper() these would be the first 700 bytes of `first` again. Changing the bytes in
    // the range a to z makes a repeated or swapped piece visible, and the length stays the same.
    const QByteArray second = patterned(700).toUpper();
    const QByteArray last = "tail";
    const Answer started = content(QStringLiteral("/2/files/upload_session/start"), R"({"close":false})",
        localFile(QStringLiteral("1.bin"), first));
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const QString session = started.json().value(QLatin1String("session_id")).toString();
    // Builds the JSON cursor for an offset within this session; the callers add the braces and the
    // rest around it.
    const auto cursor = [&](qint64 offset) {
        return QStringLiteral(R"({"session_id":"%1","offset":%2})").arg(session).arg(offset).toUtf8();
    };
    const QString secondFile = localFile(QStringLiteral("2.bin"), second);

    // One less than the 1000 bytes held. The error names the offset to go on from, which lets a
    // client recover.
    const Answer wrong
        = content(QStringLiteral("/2/files/upload_session/append_v2"), "{\"cursor\":" + cursor(999) + "}", secondFile);
    EXPECT_EQ(wrong.status, 409);
    EXPECT_TRUE(wrong.summary().startsWith(QStringLiteral("incorrect_offset/"))) << wrong.body.toStdString();
    EXPECT_EQ(wrong.json()[QLatin1String("error")][QLatin1String("correct_offset")].toInteger(), 1000);

    // The same bytes at the right offset are taken, so the refused call added nothing. The session
    // now holds 1700 bytes.
    EXPECT_EQ(
        content(QStringLiteral("/2/files/upload_session/append_v2"), "{\"cursor\":" + cursor(1000) + "}", secondFile)
            .status,
        200);
    const QString lastFile = localFile(QStringLiteral("3.bin"), last);
    // Follows the cursor in the argument; the two closing braces end the commit and the whole
    // object.
    const QByteArray commit = R"(,"commit":{"path":"/Sessions/whole.bin","mode":"add"}})";
    // Still names 1000 after the append moved on to 1700. In a finish call the offset error sits
    // under lookup_failed, unlike in an append.
    const Answer stale
        = content(QStringLiteral("/2/files/upload_session/finish"), "{\"cursor\":" + cursor(1000) + commit, lastFile);
    EXPECT_EQ(stale.status, 409);
    EXPECT_TRUE(stale.summary().startsWith(QStringLiteral("lookup_failed/incorrect_offset/")))
        << stale.body.toStdString();

    // 1700 held plus the 4 bytes of "tail" make 1704. It also shows that the refused finish left
    // the session open.
    const Answer finished
        = content(QStringLiteral("/2/files/upload_session/finish"), "{\"cursor\":" + cursor(1700) + commit, lastFile);
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    EXPECT_EQ(finished.json().value(QLatin1String("size")).toInteger(), 1704);
    EXPECT_EQ(
        TestSupport::readFile(m_standin.storedFilePath(QStringLiteral("/Sessions/whole.bin"))), first + second + last);

    // The offset is the true final size, so what is refused here is the session, which ended when
    // the file was made.
    const Answer again
        = content(QStringLiteral("/2/files/upload_session/finish"), "{\"cursor\":" + cursor(1704) + commit, lastFile);
    EXPECT_EQ(again.status, 409);
    EXPECT_TRUE(again.summary().startsWith(QStringLiteral("lookup_failed/not_found/"))) << again.body.toStdString();
}

// A conflict over the name must not cost the client the bytes it has already sent.
TEST_F(DropboxStandinTest, FinishRefusedByAConflictCanBeRepeated)
{
    // Occupies the name before the upload, with bytes that differ from those the session will
    // hold.
    ASSERT_TRUE(TestSupport::writeFile(m_standin.storedFilePath(QStringLiteral("/taken.bin")), "other"));
    const Answer started
        = content(QStringLiteral("/2/files/upload_session/start"), "{}", localFile(QStringLiteral("1.bin"), "12345"));
    const QString session = started.json().value(QLatin1String("session_id")).toString();
    const QString last = localFile(QStringLiteral("2.bin"), "678");
    // The offset is the five bytes of "12345". The text stops after the comma, and each finish
    // call adds its own commit and closing brace.
    const QByteArray cursor = QStringLiteral(R"({"cursor":{"session_id":"%1","offset":5},)").arg(session).toUtf8();

    const Answer refused = content(
        QStringLiteral("/2/files/upload_session/finish"), cursor + R"("commit":{"path":"/taken.bin"}})", last);
    EXPECT_EQ(refused.status, 409);
    EXPECT_TRUE(refused.summary().startsWith(QStringLiteral("path/conflict/file/"))) << refused.body.toStdString();
    // The refused chunk was not kept: the same offset finishes under another name.
    const Answer finished
        = content(QStringLiteral("/2/files/upload_session/finish"), cursor + R"("commit":{"path":"/free.bin"}})", last);
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    // Five bytes from the start call and three from the finish. Had the refused chunk been kept,
    // "678" would appear twice or the offset would no longer fit.
    EXPECT_EQ(TestSupport::readFile(m_standin.storedFilePath(QStringLiteral("/free.bin"))), "12345678");
    // The refused finish must leave the file that was in the way as it was.
    EXPECT_EQ(TestSupport::readFile(m_standin.storedFilePath(QStringLiteral("/taken.bin"))), "other");
}

TEST_F(DropboxStandinTest, RefusedCallsLeaveTheConnectionUsable)
{
    // A refusal read from the headers alone still takes in the body, so a client that
    // keeps its connection (as Qt's does) finds the next answer where it belongs.
    const QString body = localFile(QStringLiteral("body.bin"), patterned(2 * 1024 * 1024));
    const QString auth = QStringLiteral("Authorization: Bearer ") + m_tokens.accessToken;
    // The session does not exist, so the call is refused whatever the body holds. The empty
    // "Expect:" stops curl from asking for permission first, so it sends the 2 MiB without waiting
    // for an answer.
    const QStringList refusedUpload { QStringLiteral("-X"), QStringLiteral("POST"),
        url(QStringLiteral("/2/files/upload_session/append_v2")), QStringLiteral("-H"), auth, QStringLiteral("-H"),
        QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-H"), QStringLiteral("Expect:"),
        QStringLiteral("-H"), QStringLiteral(R"(Dropbox-API-Arg: {"cursor":{"session_id":"none","offset":0}})"),
        QStringLiteral("--data-binary"), QLatin1Char('@') + body };
    const QStringList listing { QStringLiteral("-X"), QStringLiteral("POST"),
        url(QStringLiteral("/2/files/list_folder")), QStringLiteral("-H"), auth, QStringLiteral("-H"),
        QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
        QStringLiteral(R"({"path":""})") };
    // Throws the body away and prints the status with the number of new connections the transfer
    // opened.
    const QStringList format { QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
        QStringLiteral("%{http_code} %{num_connects}\n") };
    // Both calls go through a single curl process, as two runs could not share a connection.
    // --next starts a fresh set of options, so `format` has to be given for each.
    const TestSupport::ProcessResult result = TestSupport::run(QStringLiteral("curl"),
        QStringList { QStringLiteral("-sS") } + format + refusedUpload + QStringList { QStringLiteral("--next") }
            + format + listing);
    EXPECT_EQ(result.out, "409 1\n200 0\n") << result.err.toStdString(); // the second call reused the connection
}

// The failure knobs count calls to the endpoint they name, so a test can choose exactly which
// attempt goes wrong.
TEST_F(DropboxStandinTest, InjectedFailuresAndRateLimitsHitTheNamedCalls)
{
    // "after" lets one call through first and "count" fails the next two, so four calls give 200,
    // 500, 500, 200.
    ASSERT_TRUE(m_standin.control({ { "fail",
        QJsonObject { { "endpoint", "/2/files/list_folder" }, { "status", 500 }, { "count", 2 }, { "after", 1 } } } }));
    QList<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses << rpc(QStringLiteral("/2/files/list_folder"), { { "path", "" } }).status;
    EXPECT_EQ(statuses, (QList<int> { 200, 500, 500, 200 }));

    ASSERT_TRUE(m_standin.control({ { "rate_limit",
        QJsonObject { { "endpoint", "/2/files/create_folder_v2" }, { "count", 1 }, { "retry_after", 3 } } } }));
    const Answer limited = rpc(QStringLiteral("/2/files/create_folder_v2"), { { "path", "/Later" } });
    EXPECT_EQ(limited.status, 429);
    // The delay is given both in the header and in the JSON body, and a client may read either.
    EXPECT_TRUE(limited.headers.toLower().contains("retry-after: 3")) << limited.headers.toStdString();
    EXPECT_EQ(limited.json()[QLatin1String("error")][QLatin1String("retry_after")].toInt(), 3);
    // A limited call must have no effect, or the repeat below would meet a conflict instead of
    // succeeding.
    EXPECT_FALSE(QFileInfo::exists(m_standin.storedFilePath(QStringLiteral("/Later"))));
    EXPECT_EQ(rpc(QStringLiteral("/2/files/create_folder_v2"), { { "path", "/Later" } }).status, 200);

    // An unknown name is refused, so a misspelt knob fails the test that sets it.
    EXPECT_FALSE(m_standin.control({ { "no_such_knob", 1 } }));
}

} // namespace
