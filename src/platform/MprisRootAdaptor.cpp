// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MprisRootAdaptor.h"

#include <QMetaObject>
#include <QPointer>

// Answers the desktop's identity queries with fixed strings and turns Raise into a queued call on
// the event loop.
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

void MprisRootAdaptor::Raise()
{
    const QPointer<MprisRootAdaptor> self(this);
    // The handler is looked up when the queued call runs, not when Raise arrives; with none set by
    // then, nothing happens.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_raise)
                self->m_raise();
        },
        Qt::QueuedConnection);
}

void MprisRootAdaptor::Quit() { }
