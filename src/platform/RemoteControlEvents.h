// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class MprisPlayerAdaptor;
class MprisRootAdaptor;

// The headset, keyboard and lock-screen transport buttons of the desktop, reaching the
// screen that is receiving them. They arrive through MPRIS on the session bus: while at
// least one receiver is receiving, Murmo holds "org.mpris.MediaPlayer2.murmo" (or, when
// another Murmo has it, "org.mpris.MediaPlayer2.murmo.instance<pid>") and serves
// /org/mpris/MediaPlayer2; when nobody receives, the name is given back, so the desktop
// shows no player for a Murmo that is not listening.
//
// Receivers form a stack: the latest to begin is the first responder and gets every
// event; when it ends, the one before it gets them again. Handlers run on the main
// thread, after the bus call that caused them has been answered.
//
// Without a session bus every call is a quiet no-op.
class RemoteControlEvents : public QObject {
    Q_OBJECT
public:
    static constexpr int kRemoteControlTogglePlayPause = 103;
    static constexpr int kRemoteControlNextTrack = 104;
    static constexpr int kRemoteControlPreviousTrack = 105;

    // Where the receiver's playback is and how the desktop moves it, in seconds into
    // the recording now playing or paused. A receiver without them cannot be sought.
    struct Seeking {
        std::function<double()> position;
        std::function<void(double seconds)> seekTo;
    };

    static RemoteControlEvents& shared();
    ~RemoteControlEvents() override;

    // The receiver gets events until it ends; the latest receiver to begin is the one that
    // gets them (first responder); ending a receiver that is not current changes nothing
    // for the current one; a destroyed receiver ends by itself. Beginning again with a
    // receiver that is already receiving makes it current with the new handler.
    void beginReceivingRemoteControlEvents(
        QObject* receiver, std::function<void(int subtype)> handler, Seeking seeking = {});
    void endReceivingRemoteControlEvents(QObject* receiver);

    // What the desktop's media controls show.
    void setNowPlaying(const QString& title, double lengthSeconds, bool playing);
    void clearNowPlaying();

    // How the desktop's "raise" brings Murmo's window to the front; without it the
    // desktop is told that Murmo cannot be raised.
    void setRaiseHandler(std::function<void()> raise);

    bool isRegistered() const; // the MPRIS name is held on the session bus

private:
    RemoteControlEvents();

    struct Receiver {
        QObject* object = nullptr;
        std::function<void(int)> handler;
        Seeking seeking;
        QMetaObject::Connection destroyedConnection;
    };

    void removeReceiver(QObject* receiver);
    void registerOnBus();
    void unregisterFromBus();
    void receiveCommand(int subtype);
    void deliver(int subtype);
    void announceChanges(const QStringList& propertyNames);

    std::vector<Receiver> m_receivers; // the current receiver is the last
    MprisPlayerAdaptor* m_player = nullptr; // a child: QtDBus finds it there
    MprisRootAdaptor* m_root = nullptr; // a child too
    QString m_serviceName; // empty while no name is held
    bool m_reportedNoBus = false;
};
