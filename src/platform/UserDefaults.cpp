// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserDefaults.h"

#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/XmlPropertyList.h"

#include <QFile>
#include <QSettings>

UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults defaults(Folders::settingsFilePath());
    return defaults;
}

UserDefaults::UserDefaults(const QString& settingsFile)
    : m_fileName(settingsFile)
    , m_settings(std::make_unique<QSettings>(settingsFile, QSettings::IniFormat))
{
}

UserDefaults::~UserDefaults() = default;

bool UserDefaults::registerDefaultsFromResource(const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPlatform) << "no defaults resource at" << resourcePath;
        return false;
    }
    auto parsed = XmlPropertyList::parse(file.readAll());
    if (!parsed.ok() || parsed.value().typeId() != QMetaType::QVariantMap) {
        qCWarning(lcPlatform) << "defaults resource" << resourcePath << "is not a dictionary:"
                              << (parsed.ok() ? QStringLiteral("other type") : parsed.error());
        return false;
    }
    registerDefaults(parsed.value().toMap());
    return true;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    QVariant value = m_settings->value(key);
    if (value.isValid())
        return value;
    return m_registered.value(key);
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    return objectForKey(key).toLongLong();
}

bool UserDefaults::boolForKey(const QString& key) const
{
    // QSettings' INI files give back "true"/"false" as strings; QVariant converts both.
    return objectForKey(key).toBool();
}

double UserDefaults::doubleForKey(const QString& key) const
{
    return objectForKey(key).toDouble();
}

QString UserDefaults::stringForKey(const QString& key) const
{
    return objectForKey(key).toString();
}

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    m_settings->remove(key);
}

bool UserDefaults::synchronize()
{
    // Made anew only now: one made while the file is still out of reach would fail from
    // the start as well.
    if (m_writeFailed)
        rebuildSettings();
    m_settings->sync();
    m_writeFailed = m_settings->status() != QSettings::NoError;
    if (m_writeFailed) {
        qCWarning(lcPlatform) << "could not write settings to" << m_settings->fileName();
        return false;
    }
    return true;
}

void UserDefaults::rebuildSettings()
{
    QVariantMap values;
    const QStringList keys = m_settings->allKeys();
    for (const QString& key : keys)
        values.insert(key, m_settings->value(key));
    // Qt shares what it has read of a file between the settings objects over it, pending
    // changes included, so the old object goes first and the new one is set from the
    // copy, keys the old one had removed included.
    m_settings.reset();
    m_settings = std::make_unique<QSettings>(m_fileName, QSettings::IniFormat);
    const QStringList reread = m_settings->allKeys();
    for (const QString& key : reread)
        if (!values.contains(key))
            m_settings->remove(key);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_settings->setValue(it.key(), it.value());
}

QString UserDefaults::fileName() const
{
    return m_settings->fileName();
}
