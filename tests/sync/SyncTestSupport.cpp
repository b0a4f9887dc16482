// SPDX-License-Identifier: GPL-3.0-or-later
#include "SyncTestSupport.h"

#include "library/RecordingController.h"
#include "platform/UserDefaults.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPServer.h"
#include "sync/CSyncHTTPHandler.h"
#include "sync/CTCPSocketListener.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

namespace SyncTestSupport {

QJsonArray runCompanion(quint16 port, const QJsonArray& givenPlan, QString* failure, int timeoutMs)
{
    QJsonArray plan;
    for (const QJsonValue& step : givenPlan) {
        QJsonObject s = step.toObject();
        if (s.contains("user") && !s.contains("password"))
            s["password"] = password();
        plan << s;
    }
    const QString script = QStringLiteral(MURMO_SOURCE_DIR "/tests/sync/peers/companion.py");
    const auto run
        = TestSupport::runPumping(TestSupport::python(), { script, QStringLiteral("127.0.0.1"), QString::number(port) },
            QJsonDocument(plan).toJson(QJsonDocument::Compact), timeoutMs);
    const QJsonDocument doc = QJsonDocument::fromJson(run.out);
    if (run.exitCode != 0 || !doc.isArray()) {
        if (failure)
            *failure = QStringLiteral("companion failed (%1): %2").arg(run.exitCode).arg(QString::fromUtf8(run.err));
        return {};
    }
    return doc.array();
}

TestSupport::ProcessResult runCurl(const QStringList& arguments, int timeoutMs)
{
    return TestSupport::runPumping(QStringLiteral("curl"),
        QStringList { QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("30") } + arguments, {},
        timeoutMs);
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

QString password()
{
    return CHTTPDigestAuthHandler::syncDigestPassword();
}

StandInAppDelegate::StandInAppDelegate()
{
    CSyncAppDelegate::setShared(this);
}

StandInAppDelegate::~StandInAppDelegate()
{
    if (CSyncAppDelegate::shared() == this)
        CSyncAppDelegate::setShared(nullptr);
}

qint32 StandInAppDelegate::getAuthStatus()
{
    const qint32 value = status;
    if (value == 1 || value == 2)
        status = 0;
    return value;
}

void StandInAppDelegate::authorizeConnection(const QString& computerName)
{
    status = 3;
    prompts << computerName;
    if (answer == Answer::Never)
        return;
    // The user taps a moment later, while the companion keeps asking.
    const qint32 decided = answer == Answer::Allow ? 1 : 2;
    QTimer::singleShot(50, [this, decided] { status = decided; });
}

SyncServerHarness::SyncServerHarness()
{
    // The migration check must find nothing to do.
    UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), true);
    store = std::make_unique<RecordingController>();
    store->loadRecordings();
}

SyncServerHarness::~SyncServerHarness()
{
    server.reset();
    digest.reset();
    sync.reset();
    // Connections closed with the server are disposed of by the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void SyncServerHarness::start()
{
    server = std::make_unique<CHTTPServer>();
    server->createDefaultSocketListener();
    server->socketListener()->setPort(0);
    // Publication has tests of its own; these servers stay unadvertised.
    server->socketListener()->setType(QString());
    sync = std::make_shared<CSyncHTTPHandler>(store.get());
    digest = std::make_shared<CHTTPDigestAuthHandler>();
    digest->setDelegate(sync.get());
    digest->setChildHandler(sync);
    server->defaultRequestHandlers().append(digest);
    server->socketListener()->start();
}

quint16 SyncServerHarness::port() const
{
    return server->socketListener()->port();
}

} // namespace SyncTestSupport
