// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Murmo's settings store: an INI file in the form QSettings reads, with a registration
// domain: values registered at start-up answer for keys the user has never set, and are
// never written to disk.
// Reading a key that neither holds gives the zero value of the type asked for.
class UserDefaults {
public:
    // The store of the process, in Folders::settingsFilePath(). Created on first use, so
    // Folders must be configured before.
    static UserDefaults& standardUserDefaults();
    // Start-up: registers the "Defaults" property list among the resources, when it is
    // there and reads as a dictionary. Returns whether anything was registered.
    bool registerDefaultsFromResource(const QString& resourcePath = QStringLiteral(":/Defaults.plist"));

    explicit UserDefaults(const QString& settingsFile);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    void registerDefaults(const QVariantMap& defaults);
    QVariantMap registrationDomain() const { return m_registered; }

    QVariant objectForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QString stringForKey(const QString& key) const;

    void setObject(const QString& key, const QVariant& value);
    void setInteger(const QString& key, qint64 value) { setObject(key, value); }
    void setBool(const QString& key, bool value) { setObject(key, value); }
    void removeObjectForKey(const QString& key);

    // Writes the settings out now. Returns false when the file could not be written; the
    // values stay set, and the next call tries again and reports its own result.
    bool synchronize();
    QString fileName() const;

    // The INI text of `values`, as QSettings writes it and reads it back.
    static QByteArray iniText(const QVariantMap& values);

private:
    QString m_fileName;
    QVariantMap m_values;
    bool m_dirty = false;
    QVariantMap m_registered;
};
