// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the playback and audio-session tests: a null sink of the test's own, sound
// files made by sox, and waiting for events.

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <unistd.h>

namespace PlaybackTestSupport {

inline bool havePulse()
{
    return !qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE");
}

// A null sink on the test server that only this test plays to: it becomes our streams'
// default (PULSE_SINK), so parallel tests neither hear one another on its monitor nor
// cork one another with their phone streams (role-based corking acts per sink).
class PrivateSink {
public:
    PrivateSink()
    {
        // Without the test server pactl would look for (or even start) another one.
        if (!havePulse())
            return;
        static int counter = 0;
        m_name = QStringLiteral("murmo_play_%1_%2").arg(::getpid()).arg(++counter);
        const auto loaded = TestSupport::run(QStringLiteral("pactl"),
            { QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=") + m_name },
            {}, 10000);
        bool ok = false;
        m_module = QString::fromUtf8(loaded.out).trimmed().toInt(&ok);
        if (loaded.exitCode != 0 || !ok) {
            m_module = -1;
            return;
        }
        qputenv("PULSE_SINK", m_name.toUtf8());
    }
    ~PrivateSink()
    {
        if (m_module >= 0)
            TestSupport::run(
                QStringLiteral("pactl"), { QStringLiteral("unload-module"), QString::number(m_module) }, {}, 10000);
        qunsetenv("PULSE_SINK");
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    bool ok() const { return m_module >= 0; }
    QString name() const { return m_name; }
    QString monitor() const { return m_name + QStringLiteral(".monitor"); }

private:
    QString m_name;
    int m_module = -1;
};

// Sets an environment variable for the scope, then puts the old value back (the sink's
// clean-up, for one, needs the real server address again).
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Writes a 16-bit AIFF file with sox: `synth` are sox's synth arguments after the
// duration, for example {"square", "4"}.
inline bool makeSound(
    const QString& path, double seconds, int rate, int channels, const QStringList& synth, double gainDb = -6)
{
    QStringList args { QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
        QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), path,
        QStringLiteral("synth"), QString::number(seconds, 'f', 6) };
    args += synth;
    args << QStringLiteral("gain") << QString::number(gainDb);
    return TestSupport::run(QStringLiteral("sox"), args, {}, 30000).exitCode == 0;
}

// Runs the event loop for `ms` milliseconds.
inline void pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(deadline.remainingTime(), 1)));
}

} // namespace PlaybackTestSupport

#define REQUIRE_PULSE_SINK(sink)                                                                                       \
    do {                                                                                                               \
        if (!PlaybackTestSupport::havePulse())                                                                         \
            GTEST_SKIP() << "needs the test sound server (scripts/with-services)";                                     \
        ASSERT_TRUE((sink).ok()) << "cannot load a null sink on the test server";                                      \
    } while (false)
