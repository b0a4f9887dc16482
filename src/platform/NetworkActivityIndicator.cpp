// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NetworkActivityIndicator.h"

#include "platform/Logging.h"

NetworkActivityIndicator* NetworkActivityIndicator::instance()
{
    // Lives as long as the process, like the indicator it stands for.
    static NetworkActivityIndicator* indicator = new NetworkActivityIndicator;
    return indicator;
}

void NetworkActivityIndicator::setVisible(bool visible)
{
    NetworkActivityIndicator* indicator = instance();
    if (indicator->m_visible == visible)
        return;
    indicator->m_visible = visible;
    qCDebug(lcPlatform) << "Network activity indicator" << (visible ? "on" : "off");
    emit indicator->visibleChanged(visible);
}

bool NetworkActivityIndicator::isVisible()
{
    return instance()->m_visible;
}
