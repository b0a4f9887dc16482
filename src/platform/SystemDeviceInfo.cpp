// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemDeviceInfo.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <sys/utsname.h>

// Each answer comes from the system source at hand, with a fallback when that source gives
// nothing. Only model() goes through readTrimmed() and therefore m_root; machine() and
// systemVersion() ask uname() and Qt.
SystemDeviceInfo::SystemDeviceInfo(QString root)
    : m_root(std::move(root))
{
}

// An unreadable file and a blank one both give an empty string, so model() needs only isEmpty() to
// move on to its next source.
QString SystemDeviceInfo::readTrimmed(const QString& relativePath) const
{
    QFile file(QDir(m_root).filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Device-tree strings end in NUL; sysfs values end in a newline.
    QByteArray bytes = file.read(4096);
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes).trimmed();
}

QString SystemDeviceInfo::model() const
{
    // These paths have no leading slash on purpose: QDir::filePath() returns an absolute path
    // unchanged, which would bypass m_root.
    const QString treeModel = readTrimmed(QStringLiteral("proc/device-tree/model"));
    if (!treeModel.isEmpty())
        return treeModel;

    const QString product = readTrimmed(QStringLiteral("sys/class/dmi/id/product_name"));
    if (!product.isEmpty()) {
        // With vendor "Acme", product "One" gives "Acme One", while product "ACME One" is returned
        // as it is.
        const QString vendor = readTrimmed(QStringLiteral("sys/class/dmi/id/sys_vendor"));
        // Some firmware already puts the vendor into the product name.
        if (vendor.isEmpty() || product.startsWith(vendor, Qt::CaseInsensitive))
            return product;
        return vendor + u' ' + product;
    }
    return QStringLiteral("Linux");
}

QString SystemDeviceInfo::machine() const
{
    utsname names {};
    if (uname(&names) != 0)
        return QSysInfo::currentCpuArchitecture();
    return QString::fromUtf8(names.machine);
}

QString SystemDeviceInfo::systemVersion() const
{
    utsname names {};
    // Keep the form "sysname release", as in "Linux 6.1.0": the comparison below is exact, and
    // other spacing would show the kernel twice.
    const QString kernel = uname(&names) == 0
        ? QString::fromUtf8(names.sysname) + u' ' + QString::fromUtf8(names.release)
        : QStringLiteral("Linux ") + QSysInfo::kernelVersion();
    const QString distribution = QSysInfo::prettyProductName();
    // Without an os-release file Qt's pretty name is already the kernel's.
    if (distribution.isEmpty() || distribution == kernel)
        return kernel;
    return distribution + QLatin1String(", ") + kernel;
}
