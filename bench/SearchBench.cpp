// SPDX-License-Identifier: GPL-3.0-or-later
// A keystroke in the recordings search over a library of 10,000 recordings: names of
// about twenty characters, notes of 0 to 600 characters on two records in three, some of
// them accented. Each figure is the time of one keystroke ("per_keystroke").
#include "library/RecordingController.h"
#include "ui/search/RecordingsSearchDisplayModel.h"

#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kLibrarySize = 10000;

QList<RecordingRef> realisticLibrary()
{
    const QStringList words { "meeting", "notes", "interview", "lecture", "budget", "review", "garden", "kitchen",
        "call", "with", "the", "team", "about", "schedule", "figures", "draft", "idea", "song", "chorus", "verse",
        "Zoë", "café", "Café", "résumé", "Müller", "São", "Paulo", "naïve", "fiancée", "Straße", "crème", "brûlée",
        "Ångström", "and", "for", "next", "week", "follow", "up", "client", "project", "plan" };
    QRandomGenerator random(42);
    auto text = [&](int length) {
        QString out;
        while (out.size() < length) {
            if (!out.isEmpty())
                out += QLatin1Char(' ');
            out += words.at(int(random.bounded(qsizetype(words.size()))));
        }
        out.truncate(length);
        return out;
    };
    QList<RecordingRef> library;
    library.reserve(kLibrarySize);
    for (int i = 0; i < kLibrarySize; ++i) {
        RecordingRef r = RecordingFileInfo::createEmpty();
        r->recordingName = text(14) + QStringLiteral(" %1").arg(i, 5, 10, QLatin1Char('0'));
        r->fileName = *r->recordingName + QStringLiteral(".aiff");
        r->trackLength = double(i % 3600);
        if (i % 3 != 0)
            r->notes = text(int(random.bounded(601)));
        library.append(std::move(r));
    }
    return library;
}

struct Library {
    Library() { store.setRecordings(realisticLibrary()); }
    RecordingController store;
};

Library& library()
{
    static Library shared;
    return shared;
}

void countKeystrokes(benchmark::State& state, int perIteration, qsizetype results)
{
    state.counters["per_keystroke"] = benchmark::Counter(
        double(perIteration), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["results"] = double(results);
}

// Typing "cafe" into a fresh search: the first letter scans the library, each further
// one narrows the results of the one before. Argument 0 times all four keystrokes (the
// figure is their mean); 1 to 4 time that keystroke alone.
void typingProgressively(benchmark::State& state)
{
    RecordingsSearchDisplayModel model({ &library().store });
    const QStringList keystrokes { "c", "ca", "caf", "cafe" };
    const int alone = int(state.range(0));
    model.searchDisplayControllerWillBeginSearch();
    model.searchDisplayControllerShouldReloadTableForSearchString(QStringLiteral("warm"));
    for (auto _ : state) {
        if (alone > 0) {
            state.PauseTiming();
            model.searchDisplayControllerWillBeginSearch();
            for (int k = 0; k + 1 < alone; ++k)
                model.searchDisplayControllerShouldReloadTableForSearchString(keystrokes.at(k));
            state.ResumeTiming();
            model.searchDisplayControllerShouldReloadTableForSearchString(keystrokes.at(alone - 1));
            continue;
        }
        model.searchDisplayControllerWillBeginSearch();
        for (const QString& query : keystrokes)
            model.searchDisplayControllerShouldReloadTableForSearchString(query);
    }
    countKeystrokes(state, alone > 0 ? 1 : int(keystrokes.size()), model.searchArray()->size());
}

// Each letter of "creme brulee" after the first, narrowing the last results.
void narrowingKeystroke(benchmark::State& state)
{
    RecordingsSearchDisplayModel model({ &library().store });
    model.searchDisplayControllerWillBeginSearch();
    const QString target = QStringLiteral("creme brulee");
    for (auto _ : state) {
        model.searchDisplayControllerShouldReloadTableForSearchString(target.left(1));
        state.PauseTiming();
        state.ResumeTiming();
        for (int length = 2; length <= target.size(); ++length)
            model.searchDisplayControllerShouldReloadTableForSearchString(target.left(length));
    }
    countKeystrokes(state, int(target.size()), model.searchArray()->size());
}

// Queries that match nothing and do not extend each other: every one scans every
// record's (cached) text.
void fullScanNoMatch(benchmark::State& state)
{
    RecordingsSearchDisplayModel model({ &library().store });
    model.searchDisplayControllerWillBeginSearch();
    const QString queries[] = { QStringLiteral("qzxj"), QStringLiteral("xjqz") };
    model.searchDisplayControllerShouldReloadTableForSearchString(queries[1]);
    int turn = 0;
    for (auto _ : state) {
        model.searchDisplayControllerShouldReloadTableForSearchString(queries[turn]);
        turn ^= 1;
    }
    countKeystrokes(state, 1, model.searchArray()->size());
}

// The first keystroke after one recording was renamed during the search (the companion
// may do that): the list is the same, one text is folded again, the corpus is rebuilt.
// A rename before the search is paid for when the search begins.
void afterARename(benchmark::State& state)
{
    RecordingsSearchDisplayModel model({ &library().store });
    model.searchDisplayControllerWillBeginSearch();
    model.searchDisplayControllerShouldReloadTableForSearchString(QStringLiteral("caf"));
    const RecordingRef renamed = library().store.recordings().at(kLibrarySize / 2);
    const QString original = *renamed->recordingName;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        renamed->recordingName = original + QString::number(turn++);
        state.ResumeTiming();
        model.searchDisplayControllerShouldReloadTableForSearchString(QStringLiteral("cafe"));
    }
    renamed->recordingName = original;
    countKeystrokes(state, 1, model.searchArray()->size());
}

// Beginning a search and its first keystroke after the library was loaded afresh (new
// records): every text is folded (as the search begins) and searched.
void coldCache(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<RecordingsSearchDisplayModel>(
            RecordingsSearchDisplayModel::Dependencies { &library().store });
        state.ResumeTiming();
        model->searchDisplayControllerWillBeginSearch();
        model->searchDisplayControllerShouldReloadTableForSearchString(QStringLiteral("cafe"));
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    countKeystrokes(state, 1, 0);
}

} // namespace

BENCHMARK(typingProgressively)->Name("TypingCafe")->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(narrowingKeystroke)->Name("TypingCremeBrulee")->Unit(benchmark::kMillisecond);
BENCHMARK(fullScanNoMatch)->Name("FullScanNoMatch")->Unit(benchmark::kMillisecond);
BENCHMARK(afterARename)->Name("KeystrokeAfterARenameDuringTheSearch")->Unit(benchmark::kMillisecond);
BENCHMARK(coldCache)->Name("BeginAndFirstKeystrokeCacheCold")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
