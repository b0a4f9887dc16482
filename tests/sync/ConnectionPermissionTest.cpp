// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/ConnectionPermission.h"

#include "TestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Checks how a computer's name is made fit for display, and how a connection request moves from
// prompt to verdict. The table-driven cases feed names straight to the display function. The other
// tests call authorizeConnection, let a recorder stand in for the screen, and then answer the
// prompt or let it time out. The status reads 3 while a prompt is open, 1 once allowed and 2 after
// a timeout.
struct NameCase {
    const char* name;
    QString given;
    QString shown;
};

class DisplayName : public ::testing::TestWithParam<NameCase> { };

TEST_P(DisplayName, IsShownHarmlessly)
{
    EXPECT_EQ(ConnectionPermission::displayName(GetParam().given), GetParam().shown);
}

const QString kEllipsis = QString(QChar(0x2026));

// The limit of 64 counts characters as a reader sees them, not UTF-16 units: 63 letters plus one
// emoji take 65 units but are kept whole, and only the second emoji is cut. Control codes below
// 0x20 map to 0x2400 plus the code, so a newline (0x0A) shows as U+240A; 0x7F becomes U+2421,
// while 0x85, direction marks and lone surrogates become U+FFFD.
INSTANTIATE_TEST_SUITE_P(Names, DisplayName,
    ::testing::Values(NameCase { "Plain", QString::fromUtf8("Zoë's MacBook"), QString::fromUtf8("Zoë's MacBook") },
        NameCase { "ExactlyTheLimit", QString(64, QChar(u'a')), QString(64, QChar(u'a')) },
        NameCase { "OneOver", QString(65, QChar(u'a')), QString(64, QChar(u'a')) + kEllipsis },
        NameCase { "Huge", QString(1200, QChar(u'W')), QString(64, QChar(u'W')) + kEllipsis },
        // Cut between whole characters: a pair of surrogates or an accent stays whole.
        NameCase { "EmojiAtTheCut", QString(63, QChar(u'a')) + QString::fromUtf8("😀😀"),
            QString(63, QChar(u'a')) + QString::fromUtf8("😀") + kEllipsis },
        NameCase { "AccentAtTheCut", QString(63, QChar(u'a')) + QString::fromUtf8("e\u0301bc"),
            QString(63, QChar(u'a')) + QString::fromUtf8("e\u0301") + kEllipsis },
        NameCase { "Controls", QString::fromUtf8("a\nb\r\x1b[2J\x7f\u0085"),
            QString::fromUtf8("a\u240Ab\u240D\u241B[2J\u2421\uFFFD") },
        NameCase { "DirectionOverrides", QString::fromUtf8("Alice\u202Eexe.doc\u2066\u200F"),
            QString::fromUtf8("Alice\uFFFDexe.doc\uFFFD\uFFFD") },
        NameCase { "LoneSurrogate", QString(QChar(0xD800)) + "x", QString(QChar(0xFFFD)) + "x" },
        NameCase { "Empty", QString(), QString() }),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

class PromptRecorder {
public:
    explicit PromptRecorder(ConnectionPermission& permission)
    {
        // Both callbacks capture this, so the recorder must stay in place for as long as the
        // permission may call them; a copy would not receive the prompts.
        permission.setPresenter(
            [this](const ConnectionPermission::Prompt& prompt, std::function<void(int)> answer) {
                prompts.push_back(prompt);
                answers.push_back(std::move(answer));
            },
            [this] { ++withdrawn; });
    }
    std::vector<ConnectionPermission::Prompt> prompts;
    // Kept beyond the prompt's life and in the same order as prompts, so a test can answer late or
    // pick a prompt by index.
    std::vector<std::function<void(int)>> answers;
    int withdrawn = 0;
};

TEST(ConnectionPermission, ThePromptNamesTheComputerAndItsAnswerIsReadOnce)
{
    ConnectionPermission permission;
    PromptRecorder screen(permission);
    QSignalSpy starting(&permission, &ConnectionPermission::syncStarting);
    permission.authorizeConnection(QString(100, QChar(u'M')));
    ASSERT_EQ(screen.prompts.size(), 1u);
    EXPECT_EQ(screen.prompts[0].title, "Murmo Sync");
    EXPECT_EQ(screen.prompts[0].message,
        QString(64, QChar(u'M')) + kEllipsis + " is attempting to connect to sync recordings.");
    EXPECT_EQ(screen.prompts[0].buttons, QStringList({ "Cancel", "Allow" }));
    // Reading the status while the prompt is open does not use it up: the answer below still
    // registers.
    EXPECT_EQ(permission.getAuthStatus(), 3);
    // The answer is an index into the buttons, so 1 is Allow.
    screen.answers[0](1);
    EXPECT_EQ(starting.count(), 1);
    EXPECT_EQ(permission.computerName, QString(100, QChar(u'M'))) << "kept whole; only the screen shortens it";
    EXPECT_EQ(permission.getAuthStatus(), 1);
    // The read before this one consumed the verdict.
    EXPECT_EQ(permission.getAuthStatus(), 0);
}

TEST(ConnectionPermission, NobodyAnsweringCountsAsCancelAndALateAnswerChangesNothing)
{
    ConnectionPermission permission;
    PromptRecorder screen(permission);
    QSignalSpy starting(&permission, &ConnectionPermission::syncStarting);
    EXPECT_EQ(permission.promptTimeout(), std::chrono::seconds(60));
    permission.setPromptTimeout(std::chrono::milliseconds(50));
    permission.authorizeConnection("Away");
    // Polls the field because getAuthStatus() would clear the verdict on reading; the macro also
    // runs the event loop while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(permission.currentAuthStatus, 2, 5000);
    EXPECT_EQ(screen.withdrawn, 1) << "the prompt left the screen";
    EXPECT_EQ(permission.computerName, "");
    screen.answers[0](1);
    EXPECT_EQ(starting.count(), 0) << "the prompt it answers is gone";
    EXPECT_EQ(permission.getAuthStatus(), 2);

    // An answered prompt does not time out afterwards.
    permission.authorizeConnection("Here");
    screen.answers[1](1);
    // Three times the 50 ms timeout, so a timer still running would have fired by now.
    QTest::qWait(150);
    EXPECT_EQ(permission.currentAuthStatus, 1);
    // Still the one withdrawal from the first prompt.
    EXPECT_EQ(screen.withdrawn, 1);
}

TEST(ConnectionPermission, WithoutAPresenterThePromptStillEnds)
{
    ConnectionPermission permission;
    permission.setPromptTimeout(std::chrono::milliseconds(50));
    permission.authorizeConnection("Headless");
    // The request stays pending even with nobody to show it, and the timeout alone ends it.
    EXPECT_EQ(permission.currentAuthStatus, 3);
    QTRY_COMPARE_WITH_TIMEOUT(permission.currentAuthStatus, 2, 5000);
}

} // namespace
