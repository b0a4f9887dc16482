// SPDX-License-Identifier: GPL-3.0-or-later
// A QML engine's warnings as the log sees them once the engine is routed: in the murmo.qml
// category with the QML location, filtered by the logging rules, and never printed by the
// engine itself as uncategorised lines.
#include "gui/QmlWarnings.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace {

struct Message {
    QtMsgType type;
    QByteArray category;
    QByteArray file;
    int line;
    QString text;
};

std::vector<Message>& messages()
{
    static std::vector<Message> captured;
    return captured;
}

void capture(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    messages().push_back({ type, context.category, context.file, context.line, text });
}

// Every message while it lives, the engine's own included: Qt prints those through the
// same handler, in the "default" category.
class MessageCapture {
public:
    MessageCapture()
    {
        messages().clear();
        m_previous = qInstallMessageHandler(capture);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }

    std::vector<Message> inCategory(const char* category) const
    {
        std::vector<Message> found;
        for (const Message& message : messages())
            if (message.category == category)
                found.push_back(message);
        return found;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

enum class Engine {
    // A component made by hand, as the screens' tests and the benchmarks do.
    Plain,
    // A file loaded by an application engine, as the application loads its window.
    Application,
};

struct BrokenQml {
    const char* label;
    Engine engine;
    QByteArray source;
    int line;
    // None (-1) for a script's run-time error.
    int column;
    QString description;
};

void PrintTo(const BrokenQml& broken, std::ostream* os)
{
    *os << broken.label;
}

const QUrl kUrl(QStringLiteral("qrc:/murmo-test/Broken.qml"));
const QString kApplicationEngineFailed = QStringLiteral("QQmlApplicationEngine failed to load component");

void load(QQmlEngine& engine, Engine kind, const QByteArray& source)
{
    switch (kind) {
    case Engine::Plain: {
        QQmlComponent component(&engine);
        component.setData(source, kUrl);
        std::unique_ptr<QObject> made(component.create());
        break;
    }
    case Engine::Application:
        static_cast<QQmlApplicationEngine&>(engine).loadData(source, kUrl);
        break;
    }
}

std::unique_ptr<QQmlEngine> makeEngine(Engine kind)
{
    switch (kind) {
    case Engine::Plain:
        return std::make_unique<QQmlEngine>();
    case Engine::Application:
        return std::make_unique<QQmlApplicationEngine>();
    }
    return nullptr;
}

const BrokenQml kBroken[] = {
    BrokenQml { "binding_names_nothing", Engine::Plain,
        "import QtQuick\n"
        "Item {\n"
        "    width: missingName\n"
        "}\n",
        3, 5, QStringLiteral("missingName is not defined") },
    BrokenQml { "handler_uses_null", Engine::Plain,
        "import QtQuick\n"
        "Item {\n"
        "    Component.onCompleted: {\n"
        "        let thing = null;\n"
        "        thing.size = 1;\n"
        "    }\n"
        "}\n",
        5, -1, QStringLiteral("TypeError") },
    BrokenQml { "file_does_not_parse", Engine::Application,
        "import QtQuick\n"
        "Item {\n"
        "    width: 10 +\n"
        "}\n",
        4, 1, QStringLiteral("Expected token") },
    BrokenQml { "module_missing", Engine::Application,
        "import QtQuick\n"
        "import NoSuchModule\n"
        "Item {}\n",
        2, 1, QStringLiteral("NoSuchModule") },
};

class QmlWarningsTest : public ::testing::TestWithParam<BrokenQml> { };

TEST_P(QmlWarningsTest, GoToTheQmlCategoryWithTheirLocation)
{
    const BrokenQml& broken = GetParam();
    std::unique_ptr<QQmlEngine> engine = makeEngine(broken.engine);
    routeQmlWarnings(*engine);
    // A second call, as a test helper may make on an engine already routed, must not
    // log everything twice.
    routeQmlWarnings(*engine);
    EXPECT_FALSE(engine->outputWarningsToStandardError());

    const MessageCapture log;
    load(*engine, broken.engine, broken.source);

    const std::vector<Message> qml = log.inCategory("murmo.qml");
    ASSERT_EQ(qml.size(), 1u);
    const Message& message = qml.front();
    EXPECT_EQ(message.type, QtWarningMsg);
    QString location = kUrl.toString() + u':' + QString::number(broken.line);
    if (broken.column >= 0)
        location += u':' + QString::number(broken.column);
    EXPECT_TRUE(message.text.startsWith(location + QStringLiteral(": "))) << message.text.toStdString();
    EXPECT_TRUE(message.text.contains(broken.description)) << message.text.toStdString();
    EXPECT_EQ(message.file, kUrl.toString().toUtf8());
    EXPECT_EQ(message.line, broken.line);
    // An application engine that fails to load says so itself, outside its warnings: that
    // one line of Qt's may stay uncategorised, the QML's errors may not.
    for (const Message& other : log.inCategory("default"))
        if (broken.engine != Engine::Application || other.text != kApplicationEngineFailed)
            ADD_FAILURE() << "uncategorised: " << other.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Broken, QmlWarningsTest, ::testing::ValuesIn(kBroken),
    [](const ::testing::TestParamInfo<BrokenQml>& info) { return std::string(info.param.label); });

// With the category turned off the warning is gone altogether: the engine does not print
// it by itself behind the rules' back.
TEST(QmlWarnings, FollowTheLoggingRules)
{
    QQmlEngine engine;
    routeQmlWarnings(engine);
    const MessageCapture log;
    QLoggingCategory::setFilterRules(QStringLiteral("murmo.qml.warning=false"));
    load(engine, Engine::Plain, "import QtQuick\nItem { width: missingName }\n");
    QLoggingCategory::setFilterRules(QString());
    for (const Message& message : messages())
        ADD_FAILURE() << message.category.constData() << ": " << message.text.toStdString();
}

// What the routing is for: an engine left alone prints its warnings uncategorised, past
// every murmo rule. This also shows the capture above sees what the engine prints itself.
TEST(QmlWarnings, AnEngineLeftAlonePrintsThemUncategorised)
{
    QQmlEngine engine;
    const MessageCapture log;
    load(engine, Engine::Plain, "import QtQuick\nItem { width: missingName }\n");
    EXPECT_TRUE(log.inCategory("murmo.qml").empty());
    const std::vector<Message> uncategorised = log.inCategory("default");
    ASSERT_EQ(uncategorised.size(), 1u);
    EXPECT_TRUE(uncategorised.front().text.contains(QLatin1String("missingName is not defined")));
}

} // namespace
