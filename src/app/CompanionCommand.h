// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// `murmo companion`: this computer as a companion of another Murmo's sync server (a
// window or `murmo serve`): finds servers by DNS-SD, lists their recordings, fetches,
// renames, annotates, deletes and restores them. Each command connects (the other side
// allows it), does its work and disconnects, and explains every answer it cannot get past.
class CompanionCommand {
public:
    static constexpr const char* kName = "companion";
    // Where the password may be kept: the secret store's name and the setting.
    static constexpr auto kPasswordSecret = "companion/sync-password";
    static const QString kPasswordKey;

    struct Options {
        QString action; // discover, list, get, rename, notes, delete, undelete, disconnect
        QStringList operands;
        QString host;
        std::optional<quint16> port;
        QString server; // a DNS-SD name
        QString user; // the name the other side sees; the host name when empty
        QString passwordFile;
        QString output; // get -o
        bool deleted = false;
        bool json = false;
        double wait = 120; // seconds to wait for Allow (discover: for answers)
        bool help = false;
    };

    static std::optional<Options> parse(const QStringList& arguments, QString* error);
    static QString helpText();
    static int run(const Options& options);
    // What a status code of the sync server means to the person at this computer.
    static QString explain(long status, const QString& server);
};
