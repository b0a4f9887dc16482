// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MprisRootAdaptor.h"

MprisRootAdaptor::MprisRootAdaptor(QObject* parent)
    : QDBusAbstractAdaptor(parent)
{
}

QString MprisRootAdaptor::identity() const
{
    return QStringLiteral("Murmo");
}

QString MprisRootAdaptor::desktopEntry() const
{
    return QStringLiteral("org.murmo.Murmo");
}

void MprisRootAdaptor::Raise() { }

void MprisRootAdaptor::Quit() { }
