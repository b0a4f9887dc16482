// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Qt's QTRY_VERIFY and QTRY_COMPARE end in QVERIFY and QCOMPARE, which report to a QtTest
// run that does not exist here and then return: the test would pass. These report to
// GoogleTest instead, for every QTRY_ macro expanded below this header.
#undef QVERIFY
#define QVERIFY(statement)                                                                                             \
    do {                                                                                                               \
        if (!(statement)) {                                                                                            \
            ADD_FAILURE() << "QVERIFY(" #statement ") failed";                                                         \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)
#undef QCOMPARE
#define QCOMPARE(actual, expected)                                                                                     \
    do {                                                                                                               \
        if (!((actual) == (expected))) {                                                                               \
            ADD_FAILURE() << "QCOMPARE(" #actual ", " #expected ") failed: " << ::testing::PrintToString(actual)       \
                          << " != " << ::testing::PrintToString(expected);                                             \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

// Readable values in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toStdString() << '"';
}

namespace TestSupport {

// A fresh Murmo home folder for one test: Folders points at it while the object lives.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    QString path() const { return m_dir.path(); }
    QString documents() const;
    QString library() const;
    QString manifest() const;

private:
    QTemporaryDir m_dir;
};

// A file system mounted for one test, unmounted when it goes: a small tmpfs that a test
// fills up, or a folder bound read-only onto itself. Mounting needs root (CI runs as
// root); when it cannot be done, mount() answers null and `why` says why, for a skip.
class ScratchMount {
public:
    static std::unique_ptr<ScratchMount> tmpfs(const QString& at, qint64 bytes, QString* why);
    static std::unique_ptr<ScratchMount> readOnly(const QString& folder, QString* why);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    QString path() const { return m_path; }

private:
    explicit ScratchMount(QString path)
        : m_path(std::move(path))
    {
    }
    QString m_path;
};

// Fills the file system holding `folder` until no byte more fits.
void fillUp(const QString& folder);

// Writes `bytes` to `path`, creating its folders. Returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The names of the events in the usage log (AnalyticsLog), oldest first.
QStringList analyticsEventNames();

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};
// Runs a program to its end (at most `timeoutMs`), feeding it `input` on stdin.
ProcessResult run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
    int timeoutMs = 60000, const QStringList& extraEnvironment = {});

// Runs a program to its end while the event loop keeps turning, so that a server or a
// publisher on this thread can answer it (run() would stall them). Kills it after
// `timeoutMs`, saying so in `err`.
ProcessResult runPumping(
    const QString& program, const QStringList& arguments, const QByteArray& input = {}, int timeoutMs = 60000);

// A field of avahi-browse's parsable output as text: it writes a byte outside printable
// ASCII as "\DDD" (decimal) and escapes other characters as "\c".
QString unescapeAvahi(const QByteArray& field);

// Debian's interpreter, which has the Python packages the tests use as peers.
QString python();

// Where a test saves a file for people to look at (screenshots): the build's
// test-artifacts folder, made when missing.
QString artifactPath(const QString& fileName);

// No local network while it lives, so no sync server starts and takes the companion's
// port; it must outlive anything that watches the network.
struct NoLocalNetwork {
    NoLocalNetwork();
    ~NoLocalNetwork();
    NoLocalNetwork(const NoLocalNetwork&) = delete;
    NoLocalNetwork& operator=(const NoLocalNetwork&) = delete;
};

} // namespace TestSupport
