// SPDX-License-Identifier: GPL-3.0-or-later
// Changes a library over and over until it is killed, so that a kill lands anywhere in
// a change; then checks what the next start finds.
//
//     murmo_store_churn HOME setup OPERATION   a library of kept recordings
//     murmo_store_churn HOME churn OPERATION   prints "ready" once loaded, then changes
//                                              the library until killed
//     murmo_store_churn HOME check OPERATION   exit 0 when every kept recording is listed
//                                              exactly once with its name and notes and
//                                              its file, and no file lies unlisted
//
// OPERATION: delete (delete and undelete a kept recording), rename (rename one back and
// forth), forever (make a recording, delete it, delete it for good), clear (make two,
// delete them, clear the Deleted area), migrate (move an old layout into the current one).
#include "library/KeyedArchive.h"
#include "library/RecordingController.h"
#include "library/RecordingLibraryUpdater.h"
#include "platform/EventNames.h"
#include "platform/Folders.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

namespace {

constexpr int kKept = 6;

QString keptName(int i)
{
    return QStringLiteral("Keep %1").arg(i);
}

QString keptNotes(int i)
{
    return QStringLiteral("notes of %1, with \"quotes\" & more").arg(i);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

RecordingRef makeRecording(RecordingController& store, const QString& name)
{
    // Marked before the file is made, so no kill leaves a file the marker does not name.
    const QUrl url = store.nextRecordingPath();
    store.beginRecording(url.toLocalFile());
    if (!writeFile(url.toLocalFile(), QByteArray(64, 'a')))
        return nullptr;
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    RecordingRef r = store.recordings().isEmpty() ? nullptr : store.recordings().first();
    if (r && !name.isEmpty() && !store.updateRecordingWithName(r, name))
        return nullptr;
    return r;
}

int setup(const QString& operation)
{
    if (operation == QLatin1String("migrate")) {
        // The old layout: every file in Documents/Recordings, the manifests in Documents.
        const QString docs = Folders::documentsPath();
        KeyedArchive::RecordingList live, dead;
        for (int i = 0; i < kKept; ++i) {
            RecordingRef r = RecordingFileInfo::createEmpty();
            r->fileName = QStringLiteral("rec%1.aiff").arg(i);
            // Two share a name, so the migration numbers one of them.
            r->recordingName = i == 1 ? keptName(0) : keptName(i);
            r->notes = keptNotes(i);
            r->recordingDate = QDateTime::currentDateTimeUtc();
            if (!writeFile(docs + QStringLiteral("/Recordings/") + *r->fileName, QByteArray(64, 'a')))
                return 2;
            (i < 4 ? live : dead) << r;
        }
        if (!writeFile(docs + QStringLiteral("/RecordingFileInfo"),
                KeyedArchive::archiveRecordings(live, QStringLiteral("recordings")))
            || !writeFile(docs + QStringLiteral("/DeletedRecordingInfo"),
                KeyedArchive::archiveRecordings(dead, QStringLiteral("deletedRecordings"))))
            return 2;
        UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), false);
        return UserDefaults::standardUserDefaults().synchronize() ? 0 : 2;
    }
    UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), true);
    if (!UserDefaults::standardUserDefaults().synchronize())
        return 2;
    RecordingController store;
    store.loadRecordings();
    for (int i = 0; i < kKept; ++i) {
        RecordingRef r = makeRecording(store, keptName(i));
        if (!r)
            return 2;
        r->notes = keptNotes(i);
    }
    // A few already deleted, except where Clear All would take them for good.
    if (operation != QLatin1String("clear")) {
        for (int i = 0; i < 2; ++i)
            if (!store.deleteRecordingAtIndex(store.recordings().size() - 1, false))
                return 2;
    }
    return store.saveRecordings() ? 0 : 2;
}

int churn(const QString& operation)
{
    if (operation == QLatin1String("migrate")) {
        std::puts("ready");
        std::fflush(stdout);
        RecordingController store;
        store.loadRecordings();
        // Done: a kill after this finds a migrated library; the loop keeps the process
        // alive so every kill lands somewhere.
        for (;;)
            ::pause();
    }
    RecordingController store;
    store.loadRecordings();
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned n = 0;; ++n) {
        if (operation == QLatin1String("delete")) {
            discard(store.deleteRecordingAtIndex(0, false)); // checked at the next start
            discard(store.undeleteFileAtIndex(int(n % 2))); // checked at the next start
        } else if (operation == QLatin1String("rename")) {
            const RecordingRef r = store.recordings().first();
            const QString base = r->recordingName->section(QStringLiteral(" renamed"), 0, 0);
            discard(store.updateRecordingWithName(
                r, r->recordingName->endsWith(QLatin1String(" renamed")) ? base : base + QStringLiteral(" renamed")));
        } else if (operation == QLatin1String("forever")) {
            if (makeRecording(store, QString()))
                discard(store.deleteRecordingAtIndex(0, false)); // checked at the next start
            if (!store.deletedRecordings().isEmpty()
                && store.deletedRecordings().first()->recordingName->startsWith(QLatin1String("Untitled")))
                discard(store.deleteRecordingAtIndex(0, true)); // checked at the next start
        } else if (operation == QLatin1String("clear")) {
            for (int i = 0; i < 2; ++i)
                if (makeRecording(store, QString()))
                    discard(store.deleteRecordingAtIndex(0, false)); // checked at the next start
            discard(store.clearDeletedFiles()); // checked at the next start
        } else {
            return 2;
        }
    }
}

int check(const QString& operation)
{
    RecordingController store;
    store.loadRecordings();
    const QString live = RecordingController::recordingsPath();
    const QString dead = live + QStringLiteral("/Deleted");
    QStringList problems;
    QSet<QString> listedLive, listedDead;
    QMap<QString, int> seen;
    auto look = [&](const RecordingController::RecordingList& list, const QString& folder, QSet<QString>& files) {
        for (const auto& r : list) {
            const QString name = r->recordingName.value_or(QString());
            const QString file = r->fileName.value_or(QString());
            files.insert(file);
            if (!QFileInfo(folder + u'/' + file).isFile())
                problems << QStringLiteral("%1 is listed but its file %2 is not in %3").arg(name, file, folder);
            if (name + QStringLiteral(".aiff") != file)
                problems << QStringLiteral("%1 is listed with the file %2").arg(name, file);
            if (r->notes)
                seen[*r->notes] += 1;
        }
    };
    look(store.recordings(), live, listedLive);
    look(store.deletedRecordings(), dead, listedDead);
    for (int i = 0; i < kKept; ++i) {
        if (seen.value(keptNotes(i)) != 1)
            problems << QStringLiteral("the recording with \"%1\" is listed %2 times")
                            .arg(keptNotes(i))
                            .arg(seen.value(keptNotes(i)));
    }
    for (const auto* list : { &store.recordings(), &store.deletedRecordings() })
        for (const auto& r : *list)
            if (r->notes && !r->recordingName->startsWith(keptName(0).left(5)))
                problems << QStringLiteral("%1 lost its name").arg(*r->notes);
    // A file nobody lists is a recording the user cannot see any more.
    for (const auto& [folder, listed] : { std::pair { live, &listedLive }, std::pair { dead, &listedDead } }) {
        const QStringList files = QDir(folder).entryList({ QStringLiteral("*.aiff") }, QDir::Files);
        for (const QString& file : files)
            if (!listed->contains(file))
                problems << QStringLiteral("%1 lies in %2 unlisted").arg(file, folder);
    }
    if (operation == QLatin1String("migrate") && QFileInfo::exists(live + QStringLiteral("/Recordings")))
        problems << QStringLiteral("the old folder is still there");
    for (const QString& p : std::as_const(problems))
        std::fprintf(stderr, "%s\n", qPrintable(p));
    return problems.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: murmo_store_churn HOME setup|churn|check OPERATION\n");
        return 2;
    }
    Folders::setHome(QString::fromLocal8Bit(argv[1]));
    const QString mode = QString::fromLatin1(argv[2]);
    const QString operation = QString::fromLatin1(argv[3]);
    if (mode == QLatin1String("setup"))
        return setup(operation);
    if (mode == QLatin1String("churn"))
        return churn(operation);
    if (mode == QLatin1String("check"))
        return check(operation);
    return 2;
}
