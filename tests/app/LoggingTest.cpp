// SPDX-License-Identifier: GPL-3.0-or-later
// Every subsystem's logging category is quiet by default: info and above reach the log,
// debug lines only when the logging rules (QT_LOGGING_RULES, a rules file) ask for them.
#include "app/Logging.h"
#include "audio/Logging.h"
#include "gui/Logging.h"
#include "library/Logging.h"
#include "platform/Logging.h"
#include "share/Logging.h"
#include "sync/Logging.h"
#include "ui/Logging.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

struct Logged {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// Qt takes a plain function as message handler, which can't capture anything, so the lines it
// gathers live in this function-local static, shared by every test in the program.
std::vector<Logged>& logged()
{
    static std::vector<Logged> lines;
    return lines;
}

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The context holds only a raw pointer to the category name; storing it as a QByteArray copies
    // the characters, so they stay readable after the handler returns.
    logged().push_back({ type, context.category, text });
}

struct Category {
    const char* name;
    QMessageLogger::CategoryFunction category;
};

// GoogleTest finds this by argument-dependent lookup and prints the category's name for a
// parameter instead of its raw bytes.
void PrintTo(const Category& category, std::ostream* os)
{
    *os << category.name;
}

class LoggingCategory : public ::testing::TestWithParam<Category> {
protected:
    void SetUp() override
    {
        // Emptied before the handler goes in, because the test counts lines from zero and the list
        // outlives each parameter's run.
        logged().clear();
        m_previous = qInstallMessageHandler(collect);
    }
    void TearDown() override
    {
        // Filter rules belong to the whole process. Left in place, they would let the next
        // parameter's first debug line through and break its count of two.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
    }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_P(LoggingCategory, DebugIsOffUntilTheRulesTurnItOn)
{
    const QLoggingCategory& category = GetParam().category();
    ASSERT_STREQ(category.categoryName(), GetParam().name);

    qCDebug(GetParam().category) << "debug by default";
    qCInfo(GetParam().category) << "info by default";
    qCWarning(GetParam().category) << "warning by default";
    // Fatal, because the indexing below needs both entries. With the debug line dropped, info
    // lands at 0 and warning at 1.
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[0].type, QtInfoMsg);
    EXPECT_EQ(logged()[1].type, QtWarningMsg);

    // New rules also apply to categories that already exist, so the same category object now lets
    // debug through and the third line arrives.
    QLoggingCategory::setFilterRules(QStringLiteral("murmo.*.debug=true"));
    qCDebug(GetParam().category) << "debug when asked";
    ASSERT_EQ(logged().size(), 3u);
    EXPECT_EQ(logged()[2].type, QtDebugMsg);
    EXPECT_EQ(logged()[2].text, QStringLiteral("debug when asked"));
    for (const Logged& line : logged())
        EXPECT_EQ(line.category, GetParam().name) << line.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Murmo, LoggingCategory,
    ::testing::Values(Category { "murmo.platform", lcPlatform }, Category { "murmo.library", lcLibrary },
        Category { "murmo.audio", lcAudio }, Category { "murmo.sync", lcSync }, Category { "murmo.share", lcShare },
        Category { "murmo.ui", lcUi }, Category { "murmo.gui", lcGui }, Category { "murmo.qml", lcQml },
        Category { "murmo.app", lcApp }),
    [](const ::testing::TestParamInfo<Category>& info) {
        // Test names can't contain a dot, so only the part after it is used: in "murmo.audio" the
        // dot is at 5 and substr(6) gives "audio".
        std::string name = info.param.name;
        return name.substr(name.find('.') + 1);
    });

} // namespace
