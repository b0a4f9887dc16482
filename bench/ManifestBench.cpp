// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading the manifest as the store does: the keyed archive of every record,
// written through QSaveFile, and read back with QFile and the unarchiver.
#include "library/KeyedArchive.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Records as a library holds them: a file name and a name of about twenty characters, a
// date, a size, a length, and notes of about a hundred characters on every third record.
// bench/manifest_vs_plistlib.py builds the same records for plistlib.
KeyedArchive::RecordingList realisticRecords(qsizetype count)
{
    const QDateTime start(QDate(2023, 1, 1), QTime(8, 0), Qt::UTC);
    KeyedArchive::RecordingList records;
    records.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        RecordingRef r = RecordingFileInfo::createEmpty();
        const QDateTime date = start.addSecs(i * 613);
        r->fileName = date.toString(QStringLiteral("yyyyMMdd HHmmss")) + QStringLiteral(".aiff");
        r->recordingName = QStringLiteral("Meeting notes %1").arg(i, 6, 10, QLatin1Char('0'));
        r->recordingDate = date;
        r->fileSize = 44 * 1024 + i * 997;
        r->trackLength = double(i % 3600) + 0.25;
        r->quality = int(i % 3);
        if (i % 3 == 0)
            r->notes = QStringLiteral("Follow up with the design team about the schedule; "
                                      "bring the figures from the last review, item %1.")
                           .arg(i);
        records.append(std::move(r));
    }
    return records;
}

void saveManifest(benchmark::State& state)
{
    const auto records = realisticRecords(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RecordingFileInfo"));
    qsizetype size = 0;
    for (auto _ : state) {
        QSaveFile file(path);
        const QByteArray bytes = KeyedArchive::archiveRecordings(records, QStringLiteral("recordings"));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            state.SkipWithError("could not write the manifest");
            break;
        }
        size = bytes.size();
    }
    state.counters["bytes"] = double(size);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void archiveOnly(benchmark::State& state)
{
    const auto records = realisticRecords(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::archiveRecordings(records, QStringLiteral("recordings")));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void loadManifest(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("RecordingFileInfo"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(
                   KeyedArchive::archiveRecordings(realisticRecords(state.range(0)), QStringLiteral("recordings")))
                <= 0) {
            state.SkipWithError("could not write the manifest");
            return;
        }
    }
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("could not read the manifest");
            break;
        }
        auto records = KeyedArchive::unarchiveRecordings(file.readAll(), QStringLiteral("recordings"));
        if (!records.ok() || records.value().size() != state.range(0)) {
            state.SkipWithError("the manifest did not read back");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(saveManifest)->Name("SaveManifest")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(archiveOnly)->Name("ArchiveOnly")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(loadManifest)->Name("LoadManifest")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
