// SPDX-License-Identifier: GPL-3.0-or-later
// Records into the library of a Murmo home folder until it is killed, as the record
// screen would: a new recording, or continuing the first one in the list.
//
//   recording_process HOME new|continue QUALITY
//
// Prints "started PATH" once capture runs, then "packets N" (the packets written so
// far) every 50 ms.
#include "audio/AudioFile.h"
#include "audio/aq_Recorder.h"
#include "library/RecordingController.h"
#include "platform/Folders.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: recording_process HOME new|continue QUALITY\n");
        return 2;
    }
    Folders::setHome(args.at(1));
    UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), true);
    RecordingController& store = RecordingController::sharedFileManager();
    AudioFile::installAsDurationReader(store);
    store.loadRecordings();

    aq_Recorder recorder;
    QUrl url;
    if (args.at(2) == QLatin1String("continue")) {
        if (store.recordings().isEmpty()) {
            std::fprintf(stderr, "nothing to continue\n");
            return 2;
        }
        store.setCurrentRecordingWithIndex(0);
        url = store.NSURLForRecordingAtIndex(0);
        recorder.setQuality(store.currentRecording()->quality);
        recorder.continueRecording(url, store.currentRecording());
    } else {
        url = store.nextRecordingPath();
        store.currentRecording()->quality = args.at(3).toInt();
        recorder.setQuality(store.currentRecording()->quality);
        recorder.startRecording(url);
    }
    if (recorder.captureError().kind != aq_Recorder::CaptureError::Kind::None) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(recorder.captureError().message));
        return 1;
    }
    std::printf("started %s\n", qPrintable(url.toLocalFile()));
    std::fflush(stdout);

    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("packets %lld\n", static_cast<long long>(recorder.recorderData().mCurrentPacket));
        std::fflush(stdout);
    });
    report.start(50);
    return app.exec();
}
