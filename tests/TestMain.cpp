// SPDX-License-Identifier: GPL-3.0-or-later
// Every test program runs inside a QGuiApplication (offscreen unless told otherwise),
// so timers, queued calls and Qt Quick work as they do in the application. A home folder
// given to the shell that runs the tests is not theirs to use: each test sets its own.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    qunsetenv("MURMO_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("murmo-tests"));
    return RUN_ALL_TESTS();
}
