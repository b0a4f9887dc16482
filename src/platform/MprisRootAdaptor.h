// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>
#include <QStringList>

#include <functional>

// The root interface of Murmo's MPRIS object: who the player is. The desktop's media
// controls can bring Murmo's window to the front when the application gave a way to
// (setRaiseHandler); Murmo cannot be quit from there, has no track list and opens no
// URIs.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit CONSTANT)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList CONSTANT)
    Q_PROPERTY(QString Identity READ identity CONSTANT)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry CONSTANT)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes CONSTANT)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes CONSTANT)
public:
    explicit MprisRootAdaptor(QObject* parent);

    // Shows and raises the window; called after the bus call is answered.
    void setRaiseHandler(std::function<void()> raise) { m_raise = std::move(raise); }

    bool canQuit() const { return false; }
    bool canRaise() const { return bool(m_raise); }
    bool hasTrackList() const { return false; }
    QString identity() const;
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise();
    // Part of the interface; with CanQuit false it does nothing.
    void Quit();

private:
    std::function<void()> m_raise;
};
