// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/DeviceModel.h"

// The model string picks the family, then the machine identifier narrows it to a code, which a
// separate switch turns into a display name. Comparisons are exact and case-sensitive, so an
// unlisted machine gets its family's catch-all code, while an unlisted model gives Unknown
// whatever its machine.
qint32 DeviceModel::specificModelType(const DeviceInfo& info)
{
    const QString model = info.model();
    const QString machine = info.machine();

    // Decided by the model alone; the machine identifier plays no part here.
    if (model == QLatin1String("iPhone Simulator"))
        return Simulator;
    if (model == QLatin1String("iPod") || model == QLatin1String("iPod touch")) {
        if (machine == QLatin1String("iPod1,1"))
            return PodTouch;
        if (machine == QLatin1String("iPod2,1"))
            return PodTouch2G;
        return OtherPodTouch;
    }
    if (model == QLatin1String("iPhone")) {
        if (machine == QLatin1String("iPhone1,1"))
            return Phone;
        if (machine == QLatin1String("iPhone1,2"))
            return Phone3G;
        if (machine == QLatin1String("iPhone2,1"))
            return Phone3GS;
        if (machine == QLatin1String("iPhone3,1"))
            return Phone4;
        return OtherPhone;
    }
    return Unknown;
}

QString DeviceModel::specificModel(const DeviceInfo& info)
{
    return specificModelForType(specificModelType(info));
}

QString DeviceModel::specificModelForType(qint32 type)
{
    switch (type) {
    case Simulator:
        return QStringLiteral("iPhone Simulator");
    // These two share a name, so a name cannot be turned back into its code: "iPhone3,2" gives
    // OtherPhone and reads "iPhone", just like "iPhone1,1".
    case Phone:
    case OtherPhone:
        return QStringLiteral("iPhone");
    case Phone3G:
        return QStringLiteral("iPhone 3G");
    case Phone3GS:
        return QStringLiteral("iPhone 3GS");
    case Phone4:
        return QStringLiteral("iPhone 4");
    case PodTouch:
    case OtherPodTouch:
        return QStringLiteral("iPod touch");
    case PodTouch2G:
        return QStringLiteral("iPod touch 2G");
    // Unknown has no case of its own and lands here.
    default:
        return QStringLiteral("iPhone OS Device");
    }
}
