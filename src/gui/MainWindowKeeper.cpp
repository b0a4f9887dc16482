// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/MainWindowKeeper.h"

#include "gui/Logging.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

// Carries the window's geometry from one run to the next through the settings, and holds back a
// close while a recording goes on. restoreGeometry() reads what saveGeometry() wrote, and the
// event filter saves on each close it lets through. A held close shows an alert; if the answer is
// to stop, the recording is ended, m_closing is set and the window is closed again, this time
// passing the filter.
const QString MainWindowKeeper::kGeometryKey = QStringLiteral("MainWindowGeometry");
const QString MainWindowKeeper::kKeepRecordingTitle = QStringLiteral("Keep Recording");
const QString MainWindowKeeper::kStopAndSaveTitle = QStringLiteral("Stop and Save");

MainWindowKeeper::MainWindowKeeper(QWindow* window, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_dependencies(std::move(dependencies))
{
    if (m_window)
        m_window->installEventFilter(this);
}

// m_window is a QPointer, so a window destroyed before the keeper reads as null here.
MainWindowKeeper::~MainWindowKeeper()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

// Wants four whole numbers, with spaces around them allowed: "-1200, 40, 800, 600" gives an 800 by
// 600 rectangle at x -1200, while "10,20,0,600" gives an empty one.
QRect MainWindowKeeper::parseGeometry(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return {};
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts.at(i).trimmed().toInt(&ok);
        if (!ok)
            return {};
    }
    if (values[2] <= 0 || values[3] <= 0)
        return {};
    return QRect(values[0], values[1], values[2], values[3]);
}

bool MainWindowKeeper::restoreGeometry()
{
    if (!m_window || !m_dependencies.defaults)
        return false;
    const QRect kept = parseGeometry(m_dependencies.defaults->stringForKey(kGeometryKey));
    if (kept.isEmpty())
        return false;
    // A screen that has gone since (a monitor unplugged) must not leave the window out
    // of sight: the kept place counts only while most of the title strip is on a screen.
    const QScreen* home = nullptr;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(QRect(kept.topLeft(), QSize(kept.width(), 32))))
            home = screen;
    const QSize minimum = m_window->minimumSize();
    QSize size = kept.size().expandedTo(minimum);
    // The minimum is applied last, so it wins over a smaller screen. With 1920 by 1040 available
    // and a minimum of 400 by 300, a kept 3000 by 2000 becomes 1920 by 1040.
    if (home)
        size = size.boundedTo(home->availableGeometry().size()).expandedTo(minimum);
    m_window->resize(size);
    // Without a matching screen the size is still restored, but the position is left alone.
    if (home)
        m_window->setPosition(kept.topLeft());
    return true;
}

bool MainWindowKeeper::saveGeometry()
{
    if (!m_window || !m_dependencies.defaults)
        return false;
    const QRect geometry = m_window->geometry();
    if (geometry.isEmpty())
        return false;
    // Same order and separator as parseGeometry() reads.
    m_dependencies.defaults->setObject(kGeometryKey,
        QStringLiteral("%1,%2,%3,%4").arg(geometry.x()).arg(geometry.y()).arg(geometry.width()).arg(geometry.height()));
    if (!m_dependencies.defaults->synchronize()) {
        qCWarning(lcGui) << "the window's size and place could not be kept in" << m_dependencies.defaults->fileName();
        return false;
    }
    return true;
}

bool MainWindowKeeper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    // m_closing is tested first, so the close that follows Stop and Save passes whatever
    // recordingInProgress() answers by then.
    if (!m_closing && m_dependencies.recordingInProgress && m_dependencies.recordingInProgress()) {
        event->ignore();
        // A further close while the question is open is refused without a second alert.
        if (m_asking)
            return true;
        m_asking = true;
        // The answer may come after the keeper has been destroyed, and the QPointer then reads as
        // null.
        QPointer<MainWindowKeeper> self(this);
        AlertPresenter::show(
            { QStringLiteral("Recording in Progress"), QStringLiteral("Closing Murmo ends the recording."),
                { kKeepRecordingTitle, kStopAndSaveTitle }, [self](int index) {
                    if (!self)
                        return;
                    self->m_asking = false;
                    // The index follows the order of the titles: 0 is Keep Recording, 1 is Stop
                    // and Save.
                    if (index != 1)
                        return;
                    if (self->m_dependencies.stopAndSave)
                        self->m_dependencies.stopAndSave();
                    self->m_closing = true;
                    // Once the alert has gone.
                    QTimer::singleShot(0, self, [self] {
                        if (self && self->m_window)
                            self->m_window->close();
                    });
                } });
        return true;
    }
    // A failed save is only logged; the window closes all the same.
    if (!saveGeometry())
        qCWarning(lcGui) << "closing without keeping the window's size and place";
    return QObject::eventFilter(watched, event);
}
