// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AlertSoundPlayer.h"

#include "app/Logging.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>

namespace {
// A reminder is not worth holding up the event loop for long while the server is slow.
constexpr std::chrono::milliseconds kConnectTimeout { 2000 };
} // namespace

AlertSoundPlayer::AlertSoundPlayer(QObject* parent)
    : QObject(parent)
{
}

AlertSoundPlayer::~AlertSoundPlayer()
{
    if (m_player)
        m_player->setDelegate(nullptr);
}

QString AlertSoundPlayer::resourcePath(const QString& soundName)
{
    return QStringLiteral(":/murmo/sounds/") + soundName;
}

QString AlertSoundPlayer::extract(const QString& soundName)
{
    if (!m_folder) {
        // The runtime folder is private to the user and cleared at log-out; the temporary
        // folder stands in where there is none.
        QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (base.isEmpty())
            base = QDir::tempPath();
        m_folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/murmo-sounds-XXXXXX"));
        if (!m_folder->isValid()) {
            qCWarning(lcApp) << "No folder for the alert sounds:" << m_folder->errorString();
            m_folder.reset();
            return {};
        }
    }
    const QString path = m_folder->filePath(soundName);
    if (QFileInfo::exists(path))
        return path;
    // Whole or not at all: a copy cut short would be found and played as it is.
    QFile resource(resourcePath(soundName));
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(lcApp) << "The alert sound" << soundName << "could not be read";
        return {};
    }
    if (auto written = AtomicFile::write(path, resource.readAll()); !written) {
        qCWarning(lcApp).noquote() << "The alert sound" << soundName
                                   << "could not be made ready to play:" << written.error();
        return {};
    }
    return path;
}

bool AlertSoundPlayer::play(const QString& soundName)
{
    // The name comes from a notification: it must name a sound of ours, not a path.
    if (soundName.isEmpty() || soundName.contains(QLatin1Char('/')) || !QFile::exists(resourcePath(soundName))) {
        qCWarning(lcApp) << "There is no alert sound named" << soundName;
        return false;
    }
    const QString path = extract(soundName);
    if (path.isEmpty())
        return false;
    if (m_player) {
        m_player->setDelegate(nullptr);
        m_player.reset();
    }
    auto created = AudioPlayer::create(path, kConnectTimeout);
    if (!created) {
        qCWarning(lcApp) << "The alert sound" << soundName
                         << "cannot be played:" << AudioPlayer::errorString(created.error());
        return false;
    }
    m_player = std::move(created.value());
    m_player->setDelegate(this);
    ++m_started;
    if (!m_player->play()) {
        qCWarning(lcApp) << "The alert sound" << soundName << "did not start";
        m_player.reset();
        return false;
    }
    return true;
}

bool AlertSoundPlayer::isPlaying() const
{
    return m_player && m_player->isPlaying();
}

void AlertSoundPlayer::audioPlayerDidFinishPlaying(AudioPlayer*, bool)
{
    // The stream is given back once the call that told us is over, unless another sound
    // has started by then.
    QTimer::singleShot(0, this, [this, started = m_started] {
        if (m_started == started)
            m_player.reset();
    });
}
