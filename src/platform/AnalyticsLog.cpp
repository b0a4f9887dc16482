// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AnalyticsLog.h"

#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/PosixIO.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using PosixIO::writeAll;

} // namespace

// The instance is built on the first call and destroyed at process exit, where the destructor
// closes its descriptor.
AnalyticsLog& AnalyticsLog::sharedReporter()
{
    static AnalyticsLog reporter;
    return reporter;
}

AnalyticsLog::AnalyticsLog() = default;

AnalyticsLog::~AnalyticsLog()
{
    closeFile();
}

QString AnalyticsLog::filePath() const
{
    return Folders::libraryPath() + QLatin1String("/Analytics.jsonl");
}

QString AnalyticsLog::previousFilePath() const
{
    return Folders::libraryPath() + QLatin1String("/Analytics.1.jsonl");
}

void AnalyticsLog::startSession(const QString& applicationKey)
{
    // The pid tells apart the sessions of instances that append to the same file.
    QVariantMap parameters { { QStringLiteral("version"), QStringLiteral(MURMO_VERSION) },
        { QStringLiteral("pid"), qint64(::getpid()) } };
    // With an empty key the session has no keyDigest at all, rather than the digest of an empty
    // text.
    if (!applicationKey.isEmpty()) {
        const QByteArray digest = QCryptographicHash::hash(applicationKey.toUtf8(), QCryptographicHash::Sha256);
        parameters.insert(QStringLiteral("keyDigest"), QString::fromLatin1(digest.toHex().left(8)));
    }
    writeLine(QStringLiteral("session"), QStringLiteral("start"), parameters);
}

void AnalyticsLog::logEvent(const QString& name, const QVariantMap& parameters)
{
    writeLine(QStringLiteral("event"), name, parameters);
}

void AnalyticsLog::logError(const QString& identifier, const QString& message, const QString& exceptionDescription)
{
    writeLine(QStringLiteral("error"), identifier,
        { { QStringLiteral("message"), message }, { QStringLiteral("exception"), exceptionDescription } });
}

// Passing 0 incoming bytes means the file is rotated here only if it is already past the limit.
bool AnalyticsLog::prepareForCrashRecords()
{
    std::lock_guard guard(m_lock);
    return openCurrentFile(0);
}

void AnalyticsLog::writeCrashRecord(const char* bytes, std::size_t length) const noexcept
{
    // Read once, so that the check and the write use the same descriptor. The lock is not taken,
    // because the interrupted thread may be holding it.
    const int fd = m_fd.load();
    if (fd >= 0)
        writeAll(fd, bytes, length);
}

// Sessions, events and errors all pass through here. The line is built before the lock is taken,
// so threads wait only for the file work, and lines from different threads can land slightly out
// of time order.
void AnalyticsLog::writeLine(const QString& kind, const QString& name, const QVariantMap& parameters)
{
    const QJsonObject object { { QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
        { QStringLiteral("kind"), kind }, { QStringLiteral("name"), name },
        { QStringLiteral("parameters"), QJsonObject::fromVariantMap(parameters) } };
    // Compact JSON escapes newlines inside strings, so the one added here is the only one in the
    // line and a reader can split the file on it.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';

    std::lock_guard guard(m_lock);
    if (!openCurrentFile(line.size()))
        return;
    if (!writeAll(m_fd.load(), line.constData(), std::size_t(line.size()))) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        reportFailure(QStringLiteral("cannot write %1").arg(filePath()), error);
    }
}

// Makes m_fd the file at filePath(), ready for `incomingBytes` more. The file is opened
// again when it was moved or removed underneath us (another instance rotated it, or
// the home folder changed), and rotated when the new line would take it past the limit.
bool AnalyticsLog::openCurrentFile(qint64 incomingBytes)
{
    const QByteArray path = QFile::encodeName(filePath());
    struct stat onDisk { };
    struct stat current { };
    const int fd = m_fd.load();
    const bool haveFile = ::stat(path.constData(), &onDisk) == 0;
    // Device and inode together identify a file. If they differ from what the path now names,
    // further lines would go into the moved or deleted file, so the descriptor is dropped and
    // opened again below.
    if (fd >= 0
        && (!haveFile || ::fstat(fd, &current) != 0 || current.st_dev != onDisk.st_dev
            || current.st_ino != onDisk.st_ino))
        closeFile();

    // The limit is 1048576 bytes: at 1048500, a line of 76 still fits exactly, while one of 100
    // rotates first. An empty file is never rotated, so a single line longer than the limit is
    // still written.
    if (haveFile && onDisk.st_size > 0 && onDisk.st_size + incomingBytes > maximumFileSize) {
        closeFile();
        const QByteArray previous = QFile::encodeName(previousFilePath());
        // If the rename fails the descriptor is already closed, so this line is dropped and the
        // next call tries again.
        if (::rename(path.constData(), previous.constData()) != 0) {
            const int error = errno;
            reportFailure(QStringLiteral("cannot rotate %1").arg(filePath()), error);
            return false;
        }
    }

    if (m_fd.load() >= 0)
        return true;
    if (!QDir().mkpath(Folders::libraryPath())) {
        reportFailure(QStringLiteral("cannot create the folder %1").arg(Folders::libraryPath()));
        return false;
    }
    // O_APPEND puts each write at the current end, even when another instance is writing too. The
    // file is readable by its owner only.
    const int opened = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (opened < 0) {
        const int error = errno;
        reportFailure(QStringLiteral("cannot open %1").arg(filePath()), error);
        return false;
    }
    m_fd.store(opened);
    return true;
}

void AnalyticsLog::closeFile()
{
    // The member becomes -1 before the close, so a crash record that loads it from then on skips
    // its write instead of using a closed number. A second call does nothing.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void AnalyticsLog::reportFailure(const QString& what, int error)
{
    // The flag is never reset, so one failure silences the later ones for the life of this object.
    // Callers hold m_lock, which guards it.
    if (m_failureReported)
        return;
    m_failureReported = true;
    const QString reason = error != 0 ? QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString();
    qCWarning(lcPlatform).noquote() << "analytics log:" << what + reason << "- further failures are not reported";
}
