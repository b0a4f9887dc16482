// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Walks the arguments of a windowless command one by one. A long option takes its value
// either as the next argument (`--port 50001`) or after an equals sign (`--port=50001`).
//
//     CommandOptions arguments(list);
//     while (arguments.next()) {
//         if (arguments.option() == QLatin1String("--port")) {
//             const auto port = arguments.port(0, error);
//             ...
class CommandOptions {
public:
    explicit CommandOptions(const QStringList& arguments);

    // Steps to the next argument; false after the last.
    bool next();
    // The argument as given.
    const QString& argument() const { return m_arguments.at(m_index); }
    // The argument without the "=value" of a long option.
    const QString& option() const { return m_option; }
    // The option's value: after its equals sign, else the next argument (consumed). Without
    // one, *error says "OPTION needs a value".
    std::optional<QString> value(QString* error);
    // The value as a port number from `lowest` to 65535.
    std::optional<quint16> port(quint16 lowest, QString* error);

private:
    QStringList m_arguments;
    qsizetype m_index = -1;
    QString m_option;
    std::optional<QString> m_inlineValue;
};
