// SPDX-License-Identifier: GPL-3.0-or-later
// kill -9 in the middle of each store change, a few times per change: the next start
// must find every recording exactly once, live or deleted, with its name, notes and
// file. bench/store_kill_loop.sh runs the same helper hundreds of times.
#include "TestSupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString kChurn = QStringLiteral(MURMO_STORE_CHURN);
constexpr int kKillsPerChange = 6;

class StoreKill : public ::testing::TestWithParam<const char*> { };

TEST_P(StoreKill, EveryRecordingSurvivesAKillAnywhereInTheChange)
{
    const QString operation = QString::fromLatin1(GetParam());
    QRandomGenerator random(20261221u + qHash(operation));
    for (int kill = 0; kill < kKillsPerChange; ++kill) {
        QTemporaryDir home;
        auto made = TestSupport::run(kChurn, { home.path(), "setup", operation });
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

        QProcess churn;
        churn.setProcessChannelMode(QProcess::SeparateChannels);
        churn.start(kChurn, { home.path(), "churn", operation });
        ASSERT_TRUE(churn.waitForReadyRead(30000)) << "the helper never got ready";
        // Half the kills within the first 2 ms (start-up work such as the migration),
        // the others some dozens of changes in.
        const int micros = int(random.bounded(kill % 2 ? 2000 : 30000));
        QThread::usleep(ulong(micros));
        churn.kill();
        ASSERT_TRUE(churn.waitForFinished(30000));

        auto checked = TestSupport::run(kChurn, { home.path(), "check", operation });
        EXPECT_EQ(checked.exitCode, 0) << "killed after " << micros << " us: " << checked.err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, StoreKill, ::testing::Values("delete", "rename", "forever", "clear", "migrate"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
