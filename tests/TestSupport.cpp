// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "platform/AnalyticsLog.h"
#include "platform/Folders.h"
#include "platform/Reachability.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// The folder that holds every TemporaryHome of this process, removed when the process
// ends. The process's settings store lives on until then and writes what it still holds
// into the home it was first opened in, after that home is gone; exit handlers run in
// the reverse order of registration, and this one is registered before the store is
// opened (a test opens it inside a home), so it runs after that last write. The path
// is never freed, as the handler reads it after every static has been destroyed.
QString processScratch()
{
    // The initialiser runs once, at the first call, so all homes share one folder and the exit
    // handler is registered a single time.
    static const QString* root = [] {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer in the file
        // system's encoding.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QLatin1String("/murmo-tests-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            qFatal("cannot make a folder for the tests' homes: %s", std::strerror(errno));
        auto* path = new QString(QFile::decodeName(pattern));
        std::atexit([] { QDir(*root).removeRecursively(); });
        return path;
    }();
    return *root;
}

} // namespace

TemporaryHome::TemporaryHome()
    : m_dir(processScratch() + QLatin1String("/home-XXXXXX"))
{
    Folders::setHome(m_dir.path());
}

TemporaryHome::~TemporaryHome()
{
    Folders::setHome(QString());
}

QString TemporaryHome::documents() const
{
    return m_dir.path() + QLatin1String("/Documents");
}
QString TemporaryHome::library() const
{
    return m_dir.path() + QLatin1String("/Library");
}
QString TemporaryHome::manifest() const
{
    return library() + QLatin1String("/KVManifest");
}

// Makes missing parent folders first, since QFile creates a file but not the folders above it. An
// existing file is replaced; the result is false if the file cannot be opened or takes fewer bytes
// than given.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so the caller cannot tell it from an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList analyticsEventNames()
{
    QStringList names;
    // The log holds one JSON object per line. The empty piece after the last newline, like a line
    // that does not parse, becomes an empty object without a "kind" and is passed over.
    for (const QByteArray& line : readFile(AnalyticsLog::sharedReporter().filePath()).split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QLatin1String("kind")) == QLatin1String("event"))
            names << entry.value(QLatin1String("name")).toString();
    }
    return names;
}

// Blocks the calling thread without running its event loop, so the program must not depend on
// anything this thread serves; runPumping is for that case. A program that does not start leaves
// the result at its defaults.
ProcessResult run(const QString& program, const QStringList& arguments, const QByteArray& input, int timeoutMs,
    const QStringList& extraEnvironment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnvironment) {
        // Splits at the first equals sign only: "A=b=c" sets A to "b=c".
        const qsizetype eq = entry.indexOf(u'=');
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(timeoutMs))
        return result;
    process.write(input);
    // Sends end of input once the data is written; a program that reads to the end would otherwise
    // wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Runs the program while this thread's event loop turns, so a server living in the thread can
// answer it. The loop ends at whichever comes first, the program's end or the timeout.
ProcessResult runPumping(const QString& program, const QStringList& arguments, const QByteArray& input, int timeoutMs)
{
    ProcessResult result;
    QProcess process;
    process.start(program, arguments);
    // Only the start is waited for without the loop; the server has nothing to do yet.
    if (!process.waitForStarted(10000)) {
        result.err = "could not start " + program.toUtf8() + "\n";
        return result;
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    process.write(input);
    process.closeWriteChannel();
    timeout.start(timeoutMs);
    // A process that is already over sends no further finished signal, and the loop would then run
    // for the whole timeout.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        result.err = "timed out\n";
    }
    // Unlike run, this gives -1 for a program that crashed or was killed at the timeout.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.out = process.readAllStandardOutput();
    // Appended, so the timeout note stays in front of the program's own output.
    result.err += process.readAllStandardError();
    return result;
}

// Undoes Avahi's escapes: a backslash with three decimal digits is one byte, and a backslash
// before another character stands for that character. Bytes are gathered first and decoded as
// UTF-8 at the end, because one character may span several escapes: \195\169 gives bytes 195 and
// 169, which together are "é".
QString unescapeAvahi(const QByteArray& in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const auto digit = [&](qsizetype at) { return at < in.size() && in[at] >= '0' && in[at] <= '9'; };
        // Tested before the plain escape, which would otherwise turn \032 into "032" instead of a
        // space. A lone backslash at the very end matches neither case and is kept.
        if (in[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            out += char(in.mid(i + 1, 3).toInt());
            i += 3;
        } else if (in[i] == '\\' && i + 1 < in.size()) {
            out += in[++i];
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

QString artifactPath(const QString& fileName)
{
    const QString dir = QStringLiteral(MURMO_BINARY_DIR "/test-artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + fileName;
}

NoLocalNetwork::NoLocalNetwork()
{
    Reachability::setStatusOverride(0);
}

NoLocalNetwork::~NoLocalNetwork()
{
    Reachability::setStatusOverride(std::nullopt);
}

// Mounts a file system of limited size, which the returned object unmounts when destroyed. On
// failure the result is null and the reason goes to `why`, which must not be null.
std::unique_ptr<ScratchMount> ScratchMount::tmpfs(const QString& at, qint64 bytes, QString* why)
{
    QDir().mkpath(at);
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options.constData()) != 0) {
        *why
            = QStringLiteral("cannot mount a tmpfs (%1); needs root").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<ScratchMount>(new ScratchMount(at));
}

// Takes two mounts, because Linux ignores the read-only flag when a bind mount is first made: the
// folder is bound onto itself, then that mount is remounted read-only.
std::unique_ptr<ScratchMount> ScratchMount::readOnly(const QString& folder, QString* why)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        *why = QStringLiteral("cannot bind-mount (%1); needs root").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // Owned before the remount, so the early return below also undoes the bind mount.
    std::unique_ptr<ScratchMount> mounted(new ScratchMount(folder));
    if (::mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        *why = QStringLiteral("cannot remount read-only (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return mounted;
}

// A detached unmount succeeds even while files on the mount are still open; the kernel finishes it
// when the last one is closed.
ScratchMount::~ScratchMount()
{
    ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

// Writes until the file system refuses more, so the folder should lie on a small one such as
// ScratchMount::tmpfs makes. The filler file stays behind to hold the space.
void fillUp(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    // Appending lets a second call go on from the filler's end instead of rewriting space it
    // already holds.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for the failure.
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'f');
    // A short write still counts as progress, so the loop ends only when no byte of a block can be
    // written.
    while (::write(fd, block.constData(), std::size_t(block.size())) > 0) { }
    // What is left is less than a block: fill it byte by byte.
    while (::write(fd, "f", 1) > 0) { }
    ::close(fd);
}

} // namespace TestSupport
