// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading the manifest as the store does: the keyed archive of every record,
// written whole through AtomicFile (synced), and read back with QFile and the unarchiver.
// ListDocument is the XML listing of `murmo list` and the sync server's lists, to set
// beside LoadManifest (the load alone).
#include "library/KeyedArchive.h"
#include "platform/AtomicFile.h"

#include <QFile>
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
        const QByteArray bytes = KeyedArchive::archiveRecordings(records, QStringLiteral("recordings"));
        if (!AtomicFile::write(path, bytes)) {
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

// The listing as `murmo list` builds it: one XML element per record, dates in the
// locale's medium form.
void listDocument(benchmark::State& state)
{
    const auto records = realisticRecords(state.range(0));
    for (auto _ : state) {
        QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Recordings>\r\n");
        for (const auto& record : records)
            record->writeXMLElement(out);
        out += QLatin1String("</Recordings>\r\n");
        benchmark::DoNotOptimize(out.toUtf8());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(saveManifest)->Name("SaveManifest")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(archiveOnly)->Name("ArchiveOnly")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(listDocument)->Name("ListDocument")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(loadManifest)->Name("LoadManifest")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
