// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DeviceInfo.h"

#include "platform/SystemDeviceInfo.h"

namespace {

// Holds the installed source, null until setCurrent() fills it; meanwhile current() answers with a
// system source built on first need.
std::shared_ptr<const DeviceInfo>& installedInfo()
{
    static std::shared_ptr<const DeviceInfo> info;
    return info;
}

} // namespace

const DeviceInfo& DeviceInfo::current()
{
    if (const auto& info = installedInfo())
        return *info;
    static const SystemDeviceInfo system;
    return system;
}

void DeviceInfo::setCurrent(std::shared_ptr<const DeviceInfo> info)
{
    // This may destroy the previous source, ending references current() gave to it.
    installedInfo() = std::move(info);
}
