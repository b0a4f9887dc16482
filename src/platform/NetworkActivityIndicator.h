// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Says whether the application is busy on the network on its own account (uploads), the
// way a phone's status bar shows a spinning indicator. A desktop has no such bar, so the
// flag is kept here for the window to show: `visible` is a property with a change signal
// that a view can bind to. Main thread.
class NetworkActivityIndicator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)
public:
    static NetworkActivityIndicator* instance();

    static void setVisible(bool visible);
    static bool isVisible();

signals:
    void visibleChanged(bool visible);

private:
    NetworkActivityIndicator() = default;
    bool m_visible = false;
};
