// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/XmlPropertyList.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

// Checks the conversion of XML property lists into QVariant values. The first test puts one
// element of each kind under a dictionary and reads each back through the map; the second feeds
// input that must yield a failed result.
TEST(XmlPropertyList, ReadsEveryValueType)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>s</key><string>Caf&#233; &amp; co</string>
  <key>i</key><integer>-42</integer>
  <key>r</key><real>2.5</real>
  <key>t</key><true/>
  <key>f</key><false/>
  <key>d</key><date>2026-12-21T07:19:21Z</date>
  <key>b</key><data>aGk=</data>
  <key>a</key><array><integer>1</integer><dict/></array>
</dict></plist>)";
    auto parsed = XmlPropertyList::parse(xml);
    ASSERT_TRUE(parsed.ok()) << parsed.error().toStdString();
    const QVariantMap map = parsed.value().toMap();
    EXPECT_EQ(map["s"].toString(), QString::fromUtf8("Café & co"));
    EXPECT_EQ(map["i"].toLongLong(), -42);
    EXPECT_EQ(map["r"].toDouble(), 2.5);
    EXPECT_EQ(map["t"].toBool(), true);
    EXPECT_EQ(map["f"].toBool(), false);
    EXPECT_EQ(map["d"].toDateTime(), QDateTime(QDate(2026, 12, 21), QTime(7, 19, 21), Qt::UTC));
    // aGk= is the base64 form of the two bytes "hi".
    EXPECT_EQ(map["b"].toByteArray(), "hi");
    // The empty dict counts as an element, hence 2.
    EXPECT_EQ(map["a"].toList().size(), 2);
}

TEST(XmlPropertyList, RefusesDeepNestingAndBrokenInput)
{
    QByteArray deep = "<plist>";
    // No level is ever closed. A recursive parser without a depth limit could exhaust the stack
    // before it noticed the missing end tags.
    for (int i = 0; i < 10000; ++i)
        deep += "<array>";
    EXPECT_FALSE(XmlPropertyList::parse(deep).ok());
    // A value in a dict with no key before it.
    EXPECT_FALSE(XmlPropertyList::parse("<plist><dict><integer>1</integer></dict></plist>").ok());
    EXPECT_FALSE(XmlPropertyList::parse("<plist><integer>x</integer></plist>").ok());
    EXPECT_FALSE(XmlPropertyList::parse("").ok());
}
