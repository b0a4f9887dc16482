// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DeviceInfo.h"

#include <QString>
#include <QtGlobal>

// Classifies the device from its model string and machine identifier and names it.
// The sync server advertises the name; e-mail sharing picks its size limit by the code.
class DeviceModel {
public:
    // The device model codes; they are stable numbers other parts compare against.
    enum Type : qint32 {
        Simulator = 1,
        Phone = 2,
        Phone3G = 3,
        PodTouch = 4,
        PodTouch2G = 5,
        OtherPhone = 6,
        OtherPodTouch = 7,
        Unknown = 8,
        Phone3GS = 9,
        Phone4 = 10,
    };

    static qint32 specificModelType(const DeviceInfo& info = DeviceInfo::current());
    static QString specificModel(const DeviceInfo& info = DeviceInfo::current());
    // The display name of a code; every code outside the table reads "iPhone OS Device".
    static QString specificModelForType(qint32 type);
};
