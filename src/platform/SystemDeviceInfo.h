// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DeviceInfo.h"

#include <QString>

// The machine's own description. The model is the device tree's model string on boards
// and phones that have one, else the firmware's (DMI) vendor and product name, else just
// "Linux". The files are read below `root`, so a test can lay out a fake /proc and /sys;
// the machine field and the system version always come from the running system.
class SystemDeviceInfo final : public DeviceInfo {
public:
    explicit SystemDeviceInfo(QString root = QStringLiteral("/"));

    QString model() const override;
    QString machine() const override;
    // The distribution's pretty name and the kernel, e.g. "Debian GNU/Linux 12 (bookworm),
    // Linux 6.1.0-18-amd64".
    QString systemVersion() const override;

private:
    QString readTrimmed(const QString& relativePath) const;

    QString m_root;
};
