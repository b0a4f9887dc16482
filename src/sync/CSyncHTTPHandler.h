// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "platform/NotificationCenter.h"
#include "sync/CHTTPDigestAuthHandlerDelegate.h"
#include "sync/CHTTPRequestHandler.h"

#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <optional>

class RecordingController;
class QTimer;

// The protocol the desktop companion speaks: connecting with the user's permission,
// heartbeats, the XML lists of recordings and deleted recordings, downloads (also from
// an offset), renaming, notes, deleting, restoring and disconnecting. It sits behind a
// CHTTPDigestAuthHandler as its child and delegate; only "/heartbeat" passes without
// credentials, and it counts only when it comes from the connected companion's host.
// Each action is announced as "Murmo_HTTPRequestNotification" with the handler as
// object, user info "action" (the code below) and, for the actions on one recording,
// "recording" (a RecordingRef).
//
// One handler serves every connection of the server, so the connected companion, the
// download flag and the heartbeat flag belong to the server as a whole. A companion
// that misses a heartbeat tick (30 s; the "SyncHeartbeatInterval" setting, in seconds,
// changes it) while no download is running is dropped and
// "Murmo_LostConnectionNotification" posted.
class CSyncHTTPHandler : public CHTTPRequestHandler, public CHTTPDigestAuthHandlerDelegate {
    Q_OBJECT
public:
    enum SyncAction {
        kSyncActionConnected = 1,
        kSyncActionDisconnected = 2,
        kSyncActionDownload = 4,
        kSyncActionRecordingList = 5,
        kSyncActionNewNotes = 6,
        kSyncActionNewName = 7,
        kSyncActionDeletedList = 8,
        kSyncActionDelete = 9,
        kSyncActionUndelete = 10,
        kSyncActionDeletePermanently = 11,
    };

    static const QString kHeartbeatIntervalKey;
    static constexpr double kDefaultHeartbeatIntervalSeconds = 30.0;

    // Works on `store`, the process's library store when none is given.
    explicit CSyncHTTPHandler(RecordingController* store = nullptr, QObject* parent = nullptr);
    ~CSyncHTTPHandler() override;

    bool handleRequest(const CHTTPMessage& request, CHTTPConnection* connection, std::optional<CHTTPMessage>& response,
        QString* error) override;

    bool HTTPAuthHandlerShouldAuthenticateCredentials(
        CHTTPDigestAuthHandler* handler, const CHTTPMessage& request) override;
    void HTTPAuthHandlerAuthenticated(CHTTPDigestAuthHandler* handler, const QString& username) override;

    void startHeartbeatTimer();
    void stopHeartbeatTimer();
    void heartbeatTimerFireMethod();
    void lostConnection();
    // Drops the connected companion (also on "Murmo_DisconnectNotification").
    void disconnect();
    void disconnectNotificationHandler(const Notification& notification);
    void dataDoneSendingNotificationHandler(const Notification& notification);
    void postNotification(int action, const RecordingRef& recording = nullptr);

    std::optional<QString> connectedUsername() const { return _connectedUsername; }
    std::optional<QString> lastUsername() const { return _lastUsername; }
    bool isDownloadActive() const { return _bActiveDownload; }
    bool isHeartbeatTimerRunning() const { return _hbTimer != nullptr; }
    // The tick of the heartbeat watch: the setting, or 30 seconds.
    static std::chrono::milliseconds heartbeatInterval();

private:
    using Query = QMap<QString, QString>;
    int handleConnect(QString& body);
    QString recordingList(const QList<RecordingRef>& list, const QString& element) const;
    int deleteRecording(const Query& query);
    int undeleteRecording(const Query& query);
    std::optional<CHTTPMessage> download(const Query& query, int& status);
    int setText(const CHTTPMessage& request, const Query& query, bool name);

    RecordingController* m_store = nullptr;
    std::optional<QString> _lastUsername;
    std::optional<QString> _connectedUsername;
    // The host of the last authenticated request, and of the connected companion (empty
    // when unknown): heartbeats count only from the companion's host.
    QByteArray m_lastHost;
    QByteArray m_connectedHost;
    bool _bActiveDownload = false;
    bool _bReceivedHeartbeat = false;
    QTimer* _hbTimer = nullptr;
    QList<NotificationCenter::ObserverToken> m_observers;
};
