// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/QmlWarnings.h"

#include "gui/Logging.h"

#include <QByteArray>
#include <QList>
#include <QMessageLogger>
#include <QQmlEngine>
#include <QQmlError>

namespace {

// Marks a routed engine, so a second call does not log every warning twice.
constexpr char kRoutedProperty[] = "murmoRoutesQmlWarnings";

void logQmlError(const QQmlError& error)
{
    // The QML location goes in the message's context, where a C++ line carries its source
    // file, so a message pattern with %{file}:%{line} points into the QML.
    const QByteArray file = error.url().toString().toUtf8();
    const QMessageLogger logger(file.constData(), error.line(), nullptr);
    const QString text = error.toString();
    // Most of these are warnings; qmlInfo() and qmlDebug() report at their own level.
    switch (error.messageType()) {
    case QtDebugMsg:
        logger.debug(lcQml).noquote() << text;
        break;
    case QtInfoMsg:
        logger.info(lcQml).noquote() << text;
        break;
    case QtWarningMsg:
        logger.warning(lcQml).noquote() << text;
        break;
    // A fatal one is logged as critical: a mistake in the QML must not end the program.
    case QtCriticalMsg:
    case QtFatalMsg:
        logger.critical(lcQml).noquote() << text;
        break;
    }
}

} // namespace

void routeQmlWarnings(QQmlEngine& engine)
{
    if (engine.property(kRoutedProperty).toBool())
        return;
    engine.setProperty(kRoutedProperty, true);
    engine.setOutputWarningsToStandardError(false);
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& error : warnings)
            logQmlError(error);
    });
}
