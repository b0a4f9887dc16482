// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CSyncAppDelegate.h"

#include "TestSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CHTTPDigestAuthHandler;
class CHTTPServer;
class CSyncHTTPHandler;
class RecordingController;

namespace SyncTestSupport {

// The companion peer (peers/companion.py) with a plan of steps; its results, one per
// step (an empty array when it failed to run, with the reason in `failure`). Steps that
// name a user without a password get the server's password.
QJsonArray runCompanion(quint16 port, const QJsonArray& plan, QString* failure = nullptr, int timeoutMs = 90000);

// curl against the server: the arguments after the URL list; returns the result of
// the run. `headersFile`/`bodyFile` receive -D and -o when given.
TestSupport::ProcessResult runCurl(const QStringList& arguments, int timeoutMs = 60000);

// The application controller as the sync protocol sees it, with the user's answer to
// the permission prompt decided by the test.
class StandInAppDelegate : public CSyncAppDelegate {
public:
    enum class Answer {
        Allow,
        Refuse,
        Never, // the prompt stays on screen
    };

    StandInAppDelegate();
    ~StandInAppDelegate() override;

    qint32 getAuthStatus() override;
    void authorizeConnection(const QString& computerName) override;
    qint32 getCurrentAPIVersion() const override { return 3; }
    bool isApplicationInactive() const override { return inactive; }

    Answer answer = Answer::Allow;
    bool inactive = false;
    qint32 status = 0;
    QStringList prompts; // the computer names the prompt showed
};

// A sync server on a loopback port of the system's choosing, serving a library in a
// temporary home, with the stand-in application controller installed.
class SyncServerHarness {
public:
    SyncServerHarness();
    ~SyncServerHarness();

    // Starts the server (after the test has set up the library and settings).
    void start();
    quint16 port() const;

    TestSupport::TemporaryHome home;
    std::unique_ptr<RecordingController> store;
    StandInAppDelegate app;
    std::unique_ptr<CHTTPServer> server;
    std::shared_ptr<CSyncHTTPHandler> sync;
    std::shared_ptr<CHTTPDigestAuthHandler> digest;
};

// Bytes that no two tests share by accident, quickly made.
QByteArray randomBytes(qsizetype size, quint32 seed);

inline const QString kUser = QStringLiteral("Jürgen's Mac");
// The digest password the server uses (read from the settings: call it only once the
// test's temporary home is in place).
QString password();

} // namespace SyncTestSupport
