// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AtomicFile.h"

#include "platform/Logging.h"
#include "platform/PosixIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// ".<name>.murmo-new-<pid>-<random>": hidden, and naming the process that writes it, so
// that the clean-up at start leaves a running process's file alone.
const char kMarker[] = ".murmo-new-";

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Takes the error as a value, so whatever logging does to errno cannot change the reason returned.
AtomicFile::Outcome failed(const QString& what, const QString& path, int error)
{
    qCWarning(lcPlatform).noquote() << what << path << ':' << errnoText(error);
    return AtomicFile::Outcome::failure(errnoText(error));
}

} // namespace

// The result is a new file: the old one's owner and permissions are not carried over, and a
// symbolic link at the path is itself replaced, not its target.
AtomicFile::Outcome AtomicFile::write(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temporary;
    int fd = -1;
    // Only a name already taken is worth another random number; other errors end the loop at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // For settings.json and process 4242 this gives a name like
        // .settings.json.murmo-new-4242-9f3c01ab. It must be in the target's folder, as rename
        // cannot cross file systems.
        temporary = QFile::encodeName(folder) + '/' + '.' + QFile::encodeName(info.fileName()) + kMarker
            + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failed(QStringLiteral("Cannot create a file in"), folder, errno);

    const bool written = PosixIO::writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
    int error = errno;
    // The data must reach the disk before the rename does, or a power cut could leave the new name
    // on a short file.
    const bool synced = written && ::fsync(fd) == 0;
    if (written && !synced)
        error = errno;
    // Closed even after a failed write or sync, so the descriptor does not leak; the error kept is
    // that of the first step that failed.
    const bool closed = ::close(fd) == 0;
    if (written && synced && !closed)
        error = errno;
    if (!written || !synced || !closed) {
        ::unlink(temporary.constData());
        return failed(QStringLiteral("Cannot write"), info.absoluteFilePath(), error);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        error = errno;
        ::unlink(temporary.constData());
        return failed(QStringLiteral("Cannot replace"), info.absoluteFilePath(), error);
    }
    // The rename is durable only once the folder's entry is on disk.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the new file is already in place, so a failure means only that the rename may
    // not survive a power cut.
    if (dir < 0)
        return failed(QStringLiteral("Cannot open the folder"), folder, errno);
    const bool dirSynced = ::fsync(dir) == 0;
    error = errno;
    ::close(dir);
    // Some file systems cannot sync a folder at all; that is no failure of the write.
    if (!dirSynced && error != EINVAL && error != ENOTSUP)
        return failed(QStringLiteral("Cannot sync the folder"), folder, error);
    return std::monostate {};
}

bool AtomicFile::isTemporaryName(const QString& fileName)
{
    // Must match the names built in write(), where the random part is in lower-case hex.
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.murmo-new-[0-9]+-[0-9a-f]+$"));
    return pattern.match(fileName).hasMatch();
}

int AtomicFile::removeStaleTemporaries(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTemporaryName(name))
            continue;
        // The last marker counts, because the target's own name may contain one:
        // .a.murmo-new-1-2.murmo-new-77-ab belongs to process 77.
        const qsizetype at = name.lastIndexOf(QLatin1String(kMarker));
        const QString pidAndRandom = name.mid(at + qsizetype(std::strlen(kMarker)));
        const pid_t pid = pid_t(pidAndRandom.section(u'-', 0, 0).toLongLong());
        // Signal 0 only tests whether the process exists, and EPERM means it does but belongs to
        // another user. The pid > 0 test matters because kill treats zero and negative numbers as
        // process groups.
        if (pid == ::getpid() || (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM)))
            continue; // its writer is still at work
        const QString path = folder + u'/' + name;
        // A file that cannot be removed is passed over and not counted.
        if (::unlink(QFile::encodeName(path).constData()) == 0) {
            ++removed;
            qCInfo(lcPlatform) << "removed the stale temporary file" << path;
        }
    }
    ::closedir(dir);
    return removed;
}
