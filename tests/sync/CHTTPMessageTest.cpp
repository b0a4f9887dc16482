// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CHTTPMessage.h"

#include "TestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Checks CHTTPMessage from both ends: as a parser of request bytes and as a writer of responses.
// The two table-driven suites and the split test send their bytes through feed(), which returns a
// Fed holding the parser and what it reported, so that one input can be tried in several piece
// sizes and compared. The tests after the tables drive appendData() themselves where the state
// between two calls matters. The last two tests compare serializedMessage() with the exact bytes
// of a response. Each test builds its own messages, so none depends on another having run.
struct Fed {
    bool failed = false;
    // Has a meaning only when `failed` is true; after a successful feed it still holds this
    // starting value.
    CHTTPMessage::ParseError error = CHTTPMessage::ParseError::BadRequest;
    // Sum of what the successful appendData() calls reported. The bytes of a call that fails are
    // not counted.
    qsizetype consumed = 0;
    CHTTPMessage message;
};

// Feeds `bytes` in pieces of `step` bytes (all at once for 0), as a connection would,
// stopping at the end of the message or at the first error.
Fed feed(const QByteArray& bytes, qsizetype step = 0)
{
    Fed fed;
    fed.message = CHTTPMessage::HTTPMessageRequest();
    // The lower bound of 1 keeps the stride positive for empty input. The loop then does not run
    // at all, and the result is neither failed nor complete.
    const qsizetype piece = step > 0 ? step : std::max<qsizetype>(1, bytes.size());
    // The position moves on by a whole piece, not by the number of bytes taken. That is sound
    // because a call is expected to take less than it was given only when the message completes,
    // and that ends the loop.
    for (qsizetype at = 0; at < bytes.size() && !fed.message.isComplete(); at += piece) {
        // The last piece may be shorter: 10 bytes with a step of 7 go in as 7 and then 3. Without
        // the min, sliced() would be asked for bytes past the end.
        const auto result
            = fed.message.appendData(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        if (!result) {
            fed.failed = true;
            fed.error = result.error();
            return fed;
        }
        fed.consumed += result.value();
    }
    return fed;
}

struct GoodCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    QByteArray bytes;
    QString method;
    QString url;
    QByteArray body;
    qsizetype consumed; // -1: all of it
};

class ParserAcceptsTest : public ::testing::TestWithParam<GoodCase> { };

// The same expectations are checked for every split, so a line end, a header or a body cut in two
// must not change what is parsed.
TEST_P(ParserAcceptsTest, WholeAndByteByByte)
{
    const GoodCase& c = GetParam();
    // 0 sends everything in one call, 1 cuts between all bytes, and 7 makes pieces that start and
    // end in the middle of lines.
    for (qsizetype step : { qsizetype(0), qsizetype(1), qsizetype(7) }) {
        SCOPED_TRACE(step);
        Fed fed = feed(c.bytes, step);
        ASSERT_FALSE(fed.failed) << CHTTPMessage::describe(fed.error);
        EXPECT_TRUE(fed.message.isHeaderComplete());
        EXPECT_TRUE(fed.message.isComplete());
        EXPECT_EQ(fed.message.requestMethod(), c.method);
        EXPECT_EQ(fed.message.requestURL(), c.url);
        EXPECT_EQ(fed.message.body(), c.body);
        // For NextRequestLeftOver the count is 18 bytes of request line, 19 of Content-Length
        // line, 2 of empty line and 2 of body, 41 in all; the GET behind them must stay with the
        // caller.
        EXPECT_EQ(fed.consumed, c.consumed < 0 ? c.bytes.size() : c.consumed);
    }
}

// The last rows sit exactly on the limits. A line's limit leaves out its line end: "GET /" is 5
// bytes, the padding 8178 and " HTTP/1.1" 9, together 8192. In the header row "X: " and 8189 bytes
// of value make 8192 too. 64 headers and a body of 1048576 bytes are the most that pass. The
// matching rows in the table of refusals go one over, so a changed limit needs both tables
// changed.
INSTANTIATE_TEST_SUITE_P(Requests, ParserAcceptsTest,
    ::testing::Values(GoodCase { "Get", "GET /connect HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/connect", "", -1 },
        GoodCase { "Http10NoHeaders", "GET /heartbeat HTTP/1.0\r\n\r\n", "GET", "/heartbeat", "", -1 },
        GoodCase { "BareLineFeeds", "GET /x HTTP/1.1\nHost: a\n\n", "GET", "/x", "", -1 },
        GoodCase { "LeadingEmptyLines", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", "GET", "/x", "", -1 },
        GoodCase { "QueryKept", "GET /download?ref=0a1b2c3d&start=100 HTTP/1.1\r\n\r\n", "GET",
            "/download?ref=0a1b2c3d&start=100", "", -1 },
        GoodCase { "PostBody", "POST /newname?ref=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "POST",
            "/newname?ref=1", "hello", -1 },
        GoodCase {
            "LengthWithLeadingZeros", "POST /n HTTP/1.1\r\nContent-Length: 0003\r\n\r\nabc", "POST", "/n", "abc", -1 },
        GoodCase { "EqualDuplicateLengths", "POST /n HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
            "POST", "/n", "ab", -1 },
        GoodCase { "NextRequestLeftOver", "POST /n HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /x HTTP/1.1\r\n\r\n",
            "POST", "/n", "ab", 41 },
        GoodCase { "UTF8Body", "POST /n HTTP/1.1\r\nContent-Length: 4\r\n\r\n\xc3\xa9\xe2\x9c", "POST", "/n",
            "\xc3\xa9\xe2\x9c", -1 },
        GoodCase { "LongestRequestLine", "GET /" + QByteArray(8192 - 14, 'a') + " HTTP/1.1\r\n\r\n", "GET",
            "/" + QString(8192 - 14, u'a'), "", -1 },
        GoodCase {
            "LongestHeaderLine", "GET / HTTP/1.1\r\nX: " + QByteArray(8192 - 3, 'v') + "\r\n\r\n", "GET", "/", "", -1 },
        GoodCase {
            "MostHeaders", "GET / HTTP/1.1\r\n" + QByteArray("H: v\r\n").repeated(64) + "\r\n", "GET", "/", "", -1 },
        GoodCase { "BodyAtLimit", "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(1048576, 'b'),
            "POST", "/", QByteArray(1048576, 'b'), -1 }),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    QByteArray bytes;
    CHTTPMessage::ParseError error;
};

class ParserRefusesTest : public ::testing::TestWithParam<BadCase> { };

// The error must be the same for every split, so the parser may not report a different fault just
// because it saw fewer bytes at a time.
TEST_P(ParserRefusesTest, WholeAndByteByByte)
{
    const BadCase& c = GetParam();
    for (qsizetype step : { qsizetype(0), qsizetype(1), qsizetype(5) }) {
        SCOPED_TRACE(step);
        Fed fed = feed(c.bytes, step);
        ASSERT_TRUE(fed.failed) << "accepted";
        EXPECT_EQ(fed.error, c.error) << CHTTPMessage::describe(fed.error);
        EXPECT_TRUE(QByteArray(CHTTPMessage::describe(fed.error)).startsWith("HTTP ERROR ("));
        EXPECT_FALSE(fed.message.isComplete());
        // The parser stays failed.
        const auto again = fed.message.appendData("GET / HTTP/1.1\r\n\r\n");
        // The bytes just added would be a valid request on their own, so it is the remembered
        // first error that refuses them.
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), c.error);
    }
}

using E = CHTTPMessage::ParseError;
// Rows with a NUL byte give their length, since a QByteArray made from a plain literal ends at the
// first NUL. The limit rows are each built to break one rule: 8179 bytes of padding make a request
// line of 8193, 65 short headers break only the count, and three header lines of 6003 bytes each
// fit the line limit but together make the head too large.
INSTANTIATE_TEST_SUITE_P(Requests, ParserRefusesTest,
    ::testing::Values(BadCase { "NoSpaces", "GARBAGE\r\n\r\n", E::BadRequest },
        BadCase { "TwoSpaces", "GET  /x HTTP/1.1\r\n\r\n", E::BadRequest },
        BadCase { "MissingVersion", "GET /x\r\n\r\n", E::BadRequest },
        BadCase { "UnknownVersion", "GET /x HTTP/2.0\r\n\r\n", E::BadRequest },
        BadCase { "LowerCaseVersion", "GET /x http/1.1\r\n\r\n", E::BadRequest },
        BadCase { "BadMethodCharacter", "G(T /x HTTP/1.1\r\n\r\n", E::BadRequest },
        // Refused at once, without waiting for a line end that never comes.
        BadCase { "BinaryGreeting", QByteArray("\x16\x03\x01\x02\x00\x01", 6), E::BadRequest },
        BadCase { "NulInTarget", QByteArray("GET /a\0b HTTP/1.1\r\n\r\n", 21), E::BadRequest },
        BadCase { "HeaderWithoutColon", "GET / HTTP/1.1\r\nHost\r\n\r\n", E::BadRequest },
        BadCase { "SpaceInHeaderName", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", E::BadRequest },
        BadCase { "SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", E::BadRequest },
        BadCase { "EmptyHeaderName", "GET / HTTP/1.1\r\n: x\r\n\r\n", E::BadRequest },
        BadCase { "FoldedHeader", "GET / HTTP/1.1\r\nA: b\r\n  c\r\n\r\n", E::BadRequest },
        BadCase { "ControlInValue", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", E::BadRequest },
        BadCase { "BareCarriageReturnInValue", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", E::BadRequest },
        BadCase { "LengthNotANumber", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", E::BadRequest },
        BadCase { "NegativeLength", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", E::BadRequest },
        BadCase { "LengthWithSign", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", E::BadRequest },
        BadCase { "LengthList", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\nhello", E::BadRequest },
        BadCase { "ConflictingLengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
            E::BadRequest },
        BadCase { "BodyOverLimit", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", E::BodyTooLarge },
        BadCase { "HugeLength", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", E::BodyTooLarge },
        BadCase { "Chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            E::NotImplemented },
        BadCase {
            "RequestLineOverLimit", "GET /" + QByteArray(8192 - 13, 'a') + " HTTP/1.1\r\n\r\n", E::RequestLineTooLong },
        BadCase { "EndlessRequestLine", "GET /" + QByteArray(20000, 'a'), E::RequestLineTooLong },
        BadCase { "HeaderLineOverLimit", "GET / HTTP/1.1\r\nX: " + QByteArray(8192 - 2, 'v') + "\r\n\r\n",
            E::HeaderFieldsTooLarge },
        BadCase { "EndlessHeaderLine", "GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'v'), E::HeaderFieldsTooLarge },
        BadCase { "TooManyHeaders", "GET / HTTP/1.1\r\n" + QByteArray("H: v\r\n").repeated(65) + "\r\n",
            E::HeaderFieldsTooLarge },
        BadCase { "HeadOverLimit",
            "GET / HTTP/1.1\r\n" + QByteArray("X: " + QByteArray(6000, 'v') + "\r\n").repeated(3) + "\r\n",
            E::HeaderFieldsTooLarge },
        BadCase { "EndlessEmptyLines", QByteArray("\r\n").repeated(9000), E::HeaderFieldsTooLarge }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CHTTPMessageTest, LimitsHoldWhileBytesArrive)
{
    // A peer that never ends its line is refused once it passes the limit, not after
    // it has sent everything.
    CHTTPMessage message = CHTTPMessage::HTTPMessageRequest();
    // Holds no line end, so the request line just keeps growing.
    const QByteArray piece(1024, 'a');
    ASSERT_TRUE(message.appendData("GET /"));
    int accepted = 0;
    // Only a refusal ends this loop, so it relies on the parser enforcing its limit.
    while (message.appendData(piece))
        ++accepted;
    // After the first 5 bytes, seven pieces bring the line to 5 + 7 * 1024 = 7173 bytes, still
    // within 8192. The eighth would make it 8197 and is refused.
    EXPECT_EQ(accepted, 7);
}

TEST(CHTTPMessageTest, HeaderLookupIgnoresCaseJoinsRepeatsAndDecodesText)
{
    Fed fed = feed("GET / HTTP/1.1\r\nX-Thing:   one \r\nx-thing: two\r\nName: J\xc3\xbcrgen\r\nOld: J\xfcrgen\r\n"
                   "Empty:\r\n\r\n");
    ASSERT_FALSE(fed.failed);
    const CHTTPMessage& m = fed.message;
    // The spaces around "one" are dropped, and the two values are joined in the order in which
    // they arrived, although their names differ in case.
    EXPECT_EQ(m.headerForKey(u"X-THING"), QString("one, two"));
    EXPECT_EQ(m.headerForKey(u"name"), QString("Jürgen")) << "valid UTF-8 is read as UTF-8";
    EXPECT_EQ(m.headerForKey(u"Old"), QString("Jürgen")) << "other bytes are read as Latin-1";
    // A header sent without a value is present and empty, which callers can tell from one that was
    // not sent, as the next check shows.
    EXPECT_EQ(m.headerForKey(u"Empty"), QString(""));
    EXPECT_EQ(m.headerForKey(u"Missing"), std::nullopt);
    EXPECT_EQ(m.requestPath(), QString("/"));
    EXPECT_EQ(m.httpVersion(), CHTTPMessage::Version::Http11);
}

TEST(CHTTPMessageTest, BodyArrivingAfterTheHeadCompletesOnce)
{
    CHTTPMessage m = CHTTPMessage::HTTPMessageRequest();
    // Ends after a complete header line but before the empty line that closes the head, so more
    // headers could still follow.
    ASSERT_TRUE(m.appendData("POST /newnotes HTTP/1.1\r\nContent-Length: 6\r\n"));
    EXPECT_FALSE(m.isHeaderComplete());
    ASSERT_TRUE(m.appendData("\r\n"));
    EXPECT_TRUE(m.isHeaderComplete());
    EXPECT_FALSE(m.isComplete());
    EXPECT_EQ(m.contentLength(), 6);
    ASSERT_TRUE(m.appendData("abc"));
    EXPECT_FALSE(m.isComplete());
    // Three of the six body bytes are still due, so the call takes "def" and leaves "GET".
    const auto rest = m.appendData("defGET");
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest.value(), 3) << "bytes of the next request are left";
    EXPECT_TRUE(m.isComplete());
    EXPECT_EQ(m.body(), QByteArray("abcdef"));
    const auto after = m.appendData("more");
    ASSERT_TRUE(after);
    // A complete message takes nothing more and reports no error, so a caller must look at the
    // count to know that its bytes are still unused.
    EXPECT_EQ(after.value(), 0);
}

// Random splits of random and mangled requests: never a crash, and the outcome does not
// depend on how the bytes were split.
TEST(CHTTPMessageTest, OutcomeDoesNotDependOnSplitsOfMangledInput)
{
    const QList<QByteArray> seeds = {
        "GET /download?ref=0000000a&start=5 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest "
        "username=\"a\"\r\n\r\n",
        "POST /newname?ref=1 HTTP/1.0\r\nContent-Length: 4\r\n\r\nname",
        "\r\nGET / HTTP/1.1\nA: b\n\n",
    };
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = seeds.at(round % seeds.size());
        // Zero to three edits, so some rounds run a seed unchanged.
        const int edits = int(random.bounded(4));
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = random.bounded(bytes.size());
            switch (random.bounded(3)) {
            case 0:
                bytes[at] = char(random.bounded(256));
                break;
            case 1:
                bytes.insert(at, char(random.bounded(256)));
                break;
            default:
                // Takes out one to three bytes, or fewer when the end is nearer.
                bytes.remove(at, 1 + random.bounded(3));
                break;
            }
            // The next edit picks a position below the size, which needs at least one byte to
            // choose from.
            if (bytes.isEmpty())
                bytes = "X";
        }
        const Fed whole = feed(bytes);
        // Pieces of 1 to 9 bytes, set against the same bytes given in one call.
        const Fed split = feed(bytes, 1 + qsizetype(random.bounded(9)));
        ASSERT_EQ(whole.failed, split.failed) << bytes.toStdString();
        if (whole.failed) {
            EXPECT_EQ(whole.error, split.error) << bytes.toStdString();
        } else {
            // Input that did not fail may still be unfinished, for instance when an edit removed
            // the closing empty line, so completeness is compared rather than expected.
            EXPECT_EQ(whole.message.isComplete(), split.message.isComplete()) << bytes.toStdString();
            EXPECT_EQ(whole.consumed, split.consumed) << bytes.toStdString();
            EXPECT_EQ(whole.message.requestURL(), split.message.requestURL());
            EXPECT_EQ(whole.message.body(), split.message.body());
        }
    }
}

TEST(CHTTPMessageTest, PlainAnswerSerialisesAsHTTP10Whoops)
{
    // A null QString is still a description that was given: it yields the text headers with a
    // length of 0, unlike std::nullopt, which adds no headers.
    EXPECT_EQ(CHTTPMessage::HTTPMessageResponseWithStatusCode(409, QString()).serializedMessage(),
        QByteArray("HTTP/1.0 409 WHOOPS\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n"));
    // "APIVERSION=3" is 12 bytes and the line feed makes 13.
    EXPECT_EQ(
        CHTTPMessage::HTTPMessageResponseWithStatusCode(200, QStringLiteral("APIVERSION=3\n")).serializedMessage(),
        QByteArray("HTTP/1.0 200 WHOOPS\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nAPIVERSION=3\n"));
    // The length counts UTF-8 bytes, not characters.
    EXPECT_EQ(CHTTPMessage::HTTPMessageResponseWithStatusCode(200, QStringLiteral("é✓")).serializedMessage(),
        QByteArray("HTTP/1.0 200 WHOOPS\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n\xc3\xa9\xe2\x9c\x93"));
}

TEST(CHTTPMessageTest, ResponseWithoutDescriptionUsesTheStandardPhrase)
{
    CHTTPMessage m = CHTTPMessage::HTTPMessageResponseWithStatusCode(200, std::nullopt, CHTTPMessage::Version::Http11);
    // setHeader() takes the value first and the name second.
    m.setHeader("audio/mp3", "Content-Type");
    m.setHeader("10", "Content-Length");
    // The name is matched without regard to case, and the spelling and position of the first call
    // are kept, so one "Content-Length: 20" line is written.
    m.setHeader("20", "content-length"); // replaces, in place
    EXPECT_EQ(
        m.serializedMessage(), QByteArray("HTTP/1.1 200 OK\r\nContent-Type: audio/mp3\r\nContent-Length: 20\r\n\r\n"));
    // With no description and no headers set, the status line is followed directly by the empty
    // line.
    EXPECT_EQ(CHTTPMessage::HTTPMessageResponseWithStatusCode(431, std::nullopt, CHTTPMessage::Version::Http11)
                  .serializedMessage(),
        QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n\r\n"));
}

} // namespace
