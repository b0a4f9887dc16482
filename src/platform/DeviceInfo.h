// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

// What Murmo knows about the machine it runs on: the hardware model string, the
// machine field of uname, and the operating system's name and version. The process
// reads them from the system (SystemDeviceInfo); tests install their own.
class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    virtual QString model() const = 0;
    virtual QString machine() const = 0;
    virtual QString systemVersion() const = 0;

    // The source in use: the system's unless one was installed.
    static const DeviceInfo& current();
    // Installs `info` as the current source; null goes back to the system's.
    static void setCurrent(std::shared_ptr<const DeviceInfo> info);
};
