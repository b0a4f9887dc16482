// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/ConnectionPermission.h"

#include "sync/Logging.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace {

// Characters that change the direction of the text around them: embeddings,
// overrides, isolates and the marks.
bool isDirectionControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

} // namespace

ConnectionPermission::ConnectionPermission(QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ConnectionPermission::promptTimedOut);
}

ConnectionPermission::~ConnectionPermission() = default;

void ConnectionPermission::setPresenter(Presenter presenter, Withdrawer withdrawer)
{
    m_presenter = std::move(presenter);
    m_withdrawer = std::move(withdrawer);
}

QString ConnectionPermission::displayName(const QString& name)
{
    QString shown;
    const QList<uint> points = name.toUcs4();
    for (const uint u : points) {
        const auto c = char32_t(u);
        if (c < 0x20)
            shown += QChar(char16_t(0x2400 + c)); // the control picture: "␀" ... "␟"
        else if (c == 0x7F)
            shown += QChar(char16_t(0x2421)); // "␡"
        else if ((c >= 0x80 && c <= 0x9F) || isDirectionControl(c) || c == 0x2028 || c == 0x2029
            || (c >= 0xD800 && c <= 0xDFFF))
            shown += QChar(char16_t(0xFFFD));
        else
            shown += QString::fromUcs4(&c, 1);
    }
    // Cut between whole characters as the user sees them, never inside a pair of
    // surrogates or before a combining mark.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, shown);
    int count = 0;
    qsizetype cut = -1;
    while (boundaries.toNextBoundary() >= 0) {
        if (++count == kMaxShownNameLength) {
            cut = boundaries.position();
            break;
        }
    }
    if (cut >= 0 && cut < shown.size())
        return shown.left(cut) + QChar(0x2026);
    return shown;
}

QString ConnectionPermission::messageFor(const QString& name)
{
    return QStringLiteral("%1 is attempting to connect to sync recordings.").arg(displayName(name));
}

void ConnectionPermission::authorizeConnection(const QString& name)
{
    currentAuthStatus = 3;
    // The name is stored before the prompt goes up: a presenter may answer at once,
    // and a refusal must find the name it clears.
    computerName = name;
    const quint64 serial = ++m_promptSerial;
    m_timer->start(m_promptTimeout);
    if (!m_presenter) {
        qCInfo(lcSync).noquote() << "nobody can be asked:" << messageFor(name);
        return;
    }
    QPointer<ConnectionPermission> self(this);
    m_presenter(
        { QStringLiteral("Murmo Sync"), messageFor(name), { QStringLiteral("Cancel"), QStringLiteral("Allow") } },
        [self, serial](int buttonIndex) {
            if (self && self->m_promptSerial == serial && self->currentAuthStatus == 3)
                self->alertViewClickedButtonAtIndex(buttonIndex);
        });
}

void ConnectionPermission::alertViewClickedButtonAtIndex(int buttonIndex)
{
    m_timer->stop();
    if (buttonIndex != 0) {
        currentAuthStatus = 1;
        emit syncStarting();
    } else {
        currentAuthStatus = 2;
        computerName.clear();
    }
}

qint32 ConnectionPermission::getAuthStatus()
{
    const qint32 status = currentAuthStatus;
    // An answer is read once.
    if (status == 1 || status == 2)
        currentAuthStatus = 0;
    return status;
}

void ConnectionPermission::promptTimedOut()
{
    if (currentAuthStatus != 3)
        return;
    qCInfo(lcSync) << "nobody answered the connection prompt in" << m_promptTimeout.count() << "ms: counted as Cancel";
    ++m_promptSerial; // a late answer to the prompt that went away changes nothing
    if (m_withdrawer)
        m_withdrawer();
    alertViewClickedButtonAtIndex(0);
}
