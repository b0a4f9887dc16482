// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandOptions.h"

// Walks a list of arguments with a cursor that starts before the first one, so next() has to run
// before the accessors. value() either uses up the text after the equals sign or moves the cursor
// over the following argument, which next() then does not see again. port() builds on value().
CommandOptions::CommandOptions(const QStringList& arguments)
    : m_arguments(arguments)
{
}

bool CommandOptions::next()
{
    if (++m_index >= m_arguments.size())
        return false;
    const QString& arg = m_arguments.at(m_index);
    m_option = arg;
    m_inlineValue.reset();
    if (arg.startsWith(QLatin1String("--")) && arg.contains(u'=')) {
        // The first equals sign splits: `--name=a=b` gives `--name` and `a=b`.
        const qsizetype equals = arg.indexOf(u'=');
        m_option = arg.left(equals);
        m_inlineValue = arg.mid(equals + 1);
    }
    return true;
}

std::optional<QString> CommandOptions::value(QString* error)
{
    if (m_inlineValue)
        return std::exchange(m_inlineValue, std::nullopt);
    if (m_index + 1 >= m_arguments.size()) {
        *error = QStringLiteral("%1 needs a value").arg(m_option);
        return std::nullopt;
    }
    return m_arguments.at(++m_index);
}

std::optional<quint16> CommandOptions::port(quint16 lowest, QString* error)
{
    const auto text = value(error);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const uint port = text->toUInt(&ok);
    // Checked before narrowing, where 70000 would wrap to 4464.
    if (!ok || port < lowest || port > 65535) {
        *error = QStringLiteral("%1 needs a port number from %2 to 65535, not \"%3\"")
                     .arg(m_option)
                     .arg(lowest)
                     .arg(*text);
        return std::nullopt;
    }
    return quint16(port);
}
