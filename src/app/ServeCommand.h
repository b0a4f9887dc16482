// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// `murmo serve`: the sync server on the library, without a window or a display. It
// listens on TCP 50000 (or --port), publishes the service by DNS-SD, and asks on the
// terminal whether a companion may connect; without a terminal only the allowed
// companions (--allow, or the "SyncAllowedCompanions" setting) get in. Each connection,
// transfer and change of the library is printed on a line of its own. SIGTERM and SIGINT
// stop it: connections are closed and the library saved.
class ServeCommand {
public:
    static constexpr const char* kName = "serve";
    static const QString kAllowedCompanionsKey;

    struct Options {
        quint16 port = 50000;
        QStringList allowed;
        bool help = false;
    };

    // The arguments after "serve". Nothing, with `error` set, when they are wrong.
    static std::optional<Options> parse(const QStringList& arguments, QString* error);
    static QString helpText();
    static int run(const Options& options);
};
