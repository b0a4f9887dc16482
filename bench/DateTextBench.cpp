// SPDX-License-Identifier: GPL-3.0-or-later
// The date texts a row, the detail screen and the mail body show, in the user's locale,
// beside the listing's fixed form (StringFormatter), one text per iteration. The dates
// walk over the last two weeks so that every branch of the list form is taken.
#include "library/DisplayDateFormatter.h"
#include "library/StringFormatter.h"

#include <QDateTime>
#include <QTimeZone>

#include <benchmark/benchmark.h>

namespace {

const QDateTime kNow(QDate(2026, 12, 21), QTime(21, 0), QTimeZone::utc());

QDateTime dateFor(int64_t i)
{
    return kNow.addSecs(-(i % 336) * 3600);
}

void setUp(const char* locale)
{
    DisplayDateFormatter::setEnvironment({ [] { return kNow; }, QString::fromLatin1(locale), QTimeZone::utc() });
    StringFormatter::setEnvironment({ [] { return kNow; }, QString(), QTimeZone::utc() });
}

void ListDate(benchmark::State& state, const char* locale)
{
    setUp(locale);
    int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(DisplayDateFormatter::listDateString(dateFor(i++)));
}

void FullDate(benchmark::State& state, const char* locale)
{
    setUp(locale);
    int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(DisplayDateFormatter::fullDateTimeString(dateFor(i++)));
}

void ListingDate(benchmark::State& state)
{
    setUp("en_US");
    int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(StringFormatter::mediumDateTimeString(dateFor(i++)));
}

void FixedListFormDate(benchmark::State& state)
{
    setUp("en_US");
    int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(StringFormatter::stringWithDate(dateFor(i++)));
}

} // namespace

BENCHMARK_CAPTURE(ListDate, en_US, "en_US");
BENCHMARK_CAPTURE(ListDate, de_DE, "de_DE");
BENCHMARK_CAPTURE(ListDate, ja_JP, "ja_JP");
BENCHMARK_CAPTURE(FullDate, de_DE, "de_DE");
BENCHMARK(ListingDate);
BENCHMARK(FixedListFormDate);
BENCHMARK_MAIN();
