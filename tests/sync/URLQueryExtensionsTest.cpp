// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/URLQueryExtensions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct QueryCase {
    const char* name;
    QString url;
    QMap<QString, QString> expected;
};

class QueryDictionaryTest : public ::testing::TestWithParam<QueryCase> { };

TEST_P(QueryDictionaryTest, Reads)
{
    EXPECT_EQ(URLQueryExtensions::queryDictionary(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Urls, QueryDictionaryTest,
    ::testing::Values(
        QueryCase { "RefAndStart", "/download?ref=0a1b2c3d&start=100", { { "ref", "0a1b2c3d" }, { "start", "100" } } },
        QueryCase { "NoQuery", "/recordinglist", {} }, QueryCase { "EmptyQuery", "/recordinglist?", {} },
        QueryCase { "LaterDuplicateWins", "/d?ref=1&ref=2", { { "ref", "2" } } },
        QueryCase { "NoPercentDecoding", "/d?name=a%20b", { { "name", "a%20b" } } },
        QueryCase { "PieceWithoutEqualsSkipped", "/d?flag&ref=1", { { "ref", "1" } } },
        QueryCase { "EmptyValue", "/d?ref=", { { "ref", "" } } },
        QueryCase { "SecondPartOnly", "/d?a=b=c", { { "a", "b" } } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
