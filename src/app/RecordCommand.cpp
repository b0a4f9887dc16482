// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RecordCommand.h"

#include "app/CommandOptions.h"

#include "audio/AudioSession.h"
#include "audio/aq_Recorder.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "ui/record/RecordViewController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// Carries out a recording session from the command line. parse turns the arguments into Options,
// and run picks or creates the record in the shared RecordingController, starts an aq_Recorder on
// its file and then sits in the Qt event loop, where one timer draws the status and another
// enforces the duration. Capture errors and quitting both end that loop, after which the recorder
// is stopped before the store is saved. The order matters: the library is loaded before a record
// is looked up, and the record's name and quality are settled before capture starts.
constexpr float kMeterFloor = -40.0f;

// Values other than 0 and 2 read as "better", so an unexpected stored quality still gives a word.
QString qualityWord(qint32 quality)
{
    return quality == 0 ? QStringLiteral("good") : quality == 2 ? QStringLiteral("best") : QStringLiteral("better");
}

// Fractions of a second are dropped, not rounded: 3725.9 becomes 3725 and shows as 01:02:05. Two
// digits is a minimum width, so 100 hours or more simply widens the field.
QString clock(double seconds)
{
    const qint64 whole = qint64(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600, 2, 10, QLatin1Char('0'))
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Names are tried over the whole list before references, so a recording whose name looks like a
// reference is still found by its name. Among equal names the first in the list wins; -1 means
// nothing matched.
int recordingIndex(const RecordingController& store, const QString& nameOrReference)
{
    const auto& list = store.recordings();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i)->recordingName.value_or(QString()) == nameOrReference)
            return i;
    }
    bool ok = false;
    const quint32 reference = nameOrReference.toUInt(&ok, 16);
    // Exactly eight characters are required, so that a short word which happens to be hexadecimal,
    // such as "bed", is not taken for a reference.
    if (ok && nameOrReference.size() == 8) {
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i)->reference() == reference)
                return i;
        }
    }
    return -1;
}

} // namespace

// Returns nullopt at the first bad argument, so `error` must not be null. A repeated option keeps
// its last value, and --help does not end the parsing: a bad argument after it still fails.
std::optional<RecordCommand::Options> RecordCommand::parse(const QStringList& list, QString* error)
{
    Options options;
    CommandOptions arguments(list);
    while (arguments.next()) {
        const QString& option = arguments.option();
        // Called only in the branches that take a value, so --help does not swallow the argument
        // after it.
        const auto value = [&] { return arguments.value(error); };
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            options.help = true;
        } else if (option == QLatin1String("--quality")) {
            const auto text = value();
            if (!text)
                return std::nullopt;
            // The position in this list is the stored quality number, so the order must stay:
            // "best" gives 2, an unknown word -1. The match is case-sensitive.
            const int quality = QStringList { "good", "better", "best" }.indexOf(*text);
            if (quality < 0) {
                *error = QStringLiteral("--quality is good, better or best, not \"%1\"").arg(*text);
                return std::nullopt;
            }
            options.quality = quality;
        } else if (option == QLatin1String("--name")) {
            const auto text = value();
            if (!text)
                return std::nullopt;
            // The folder "/x" is a mere placeholder: only whether pathInFolder gives an empty
            // result counts. Trimming serves the test alone; the name is kept with its spaces.
            if (text->trimmed().isEmpty() || RecordingController::pathInFolder(QStringLiteral("/x"), *text).isEmpty()
                || text->contains(u'/')) {
                *error
                    = QStringLiteral("--name cannot be \"%1\": a name has no \"/\" and is not empty, \".\" or \"..\"")
                          .arg(*text);
                return std::nullopt;
            }
            options.name = *text;
        } else if (option == QLatin1String("--duration")) {
            const auto text = value();
            if (!text)
                return std::nullopt;
            bool ok = false;
            const double seconds = text->toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds <= 0) {
                *error = QStringLiteral("--duration needs a number of seconds above 0, not \"%1\"").arg(*text);
                return std::nullopt;
            }
            options.duration = seconds;
        } else if (option == QLatin1String("--continue")) {
            const auto text = value();
            if (!text)
                return std::nullopt;
            if (text->isEmpty()) {
                *error = QStringLiteral("--continue needs a recording's name or reference");
                return std::nullopt;
            }
            options.continueWith = *text;
        } else {
            *error = QStringLiteral("record: unknown argument \"%1\"").arg(arguments.argument());
            return std::nullopt;
        }
    }
    // Tested after the loop so that the order of the two options makes no difference.
    if (!options.continueWith.isEmpty() && !options.name.isEmpty()) {
        *error = QStringLiteral("record: --name and --continue do not go together");
        return std::nullopt;
    }
    return options;
}

QString RecordCommand::helpText()
{
    return QStringLiteral("Usage: murmo [--home DIR] record [--quality good|better|best] [--name NAME]\n"
                          "                               [--duration SECONDS] [--continue NAME|REF]\n"
                          "\n"
                          "Records from the default microphone into the library until Ctrl+C, SIGTERM or the\n"
                          "duration, then saves the recording. A recording cut short (the process killed) is\n"
                          "listed the next time Murmo starts.\n"
                          "\n"
                          "Options:\n"
                          "  --quality Q      good (11,025 Hz), better (22,050 Hz) or best (44,100 Hz);\n"
                          "                   the RecordingQuality setting when not given\n"
                          "  --name NAME      the new recording's name (else \"Untitled\", \"Untitled 2\", ...)\n"
                          "  --duration S     stop after S seconds\n"
                          "  --continue R     add to the end of the recording named R (or with reference R),\n"
                          "                   at its own quality\n"
                          "  --help           print this help\n");
}

// Maps the level linearly onto the cells: -20 dB at width 30 gives (-20 + 40) / 40 * 30 = 15
// filled cells. Levels outside the range are clamped, and a level that is not finite counts as the
// floor, an empty meter. `width` must not be negative.
QString RecordCommand::meter(float decibels, int width)
{
    const float clamped = std::clamp(std::isfinite(decibels) ? decibels : kMeterFloor, kMeterFloor, 0.0f);
    const int filled = int(std::lround((clamped - kMeterFloor) / -kMeterFloor * float(width)));
    return QString(filled, u'#') + QString(width - filled, u'-');
}

// Blocks until the session ends, and needs an existing QCoreApplication. Returns 2 when the
// requested quality conflicts with the recording to continue, and 1 for the other failures.
int RecordCommand::run(const Options& options)
{
    RecordingController& store = RecordingController::sharedFileManager();
    store.loadRecordings();
    UserDefaults::standardUserDefaults().registerDefaultsFromResource();

    QUrl url;
    if (!options.continueWith.isEmpty()) {
        const int index = recordingIndex(store, options.continueWith);
        if (index < 0) {
            std::fprintf(stderr, "murmo: no recording is named “%s”\n", qPrintable(options.continueWith));
            return 1;
        }
        store.setCurrentRecordingWithIndex(index);
        // Naming the recording's own quality is accepted; only a different one is refused, before
        // anything is captured.
        if (options.quality && *options.quality != store.currentRecording()->quality) {
            std::fprintf(stderr, "murmo: “%s” is recorded at %s quality and can only be continued at it\n",
                qPrintable(options.continueWith), qPrintable(qualityWord(store.currentRecording()->quality)));
            return 2;
        }
        url = store.NSURLForRecordingAtIndex(index);
    } else {
        if (!options.name.isEmpty() && store.checkNameExists(options.name)) {
            std::fprintf(stderr, "murmo: the name “%s” is already taken\n", qPrintable(options.name));
            return 1;
        }
        url = store.nextRecordingPath();
        // Without --quality the record keeps the quality it already has.
        if (options.quality)
            store.currentRecording()->quality = *options.quality;
        if (!options.name.isEmpty()) {
            if (!store.updateRecordingWithName(store.currentRecording(), options.name)) {
                std::fprintf(stderr, "murmo: the recording cannot be named “%s”\n", qPrintable(options.name));
                return 1;
            }
            // The URL from nextRecordingPath was taken before the renaming, so it is built again
            // from the record's present file name.
            url = RecordingController::NSURLWithFileName(store.currentRecording()->fileName.value_or(QString()));
        }
    }
    const RecordingRef record = store.currentRecording();
    const QString path = url.toLocalFile();
    // Starts the displayed clock at the existing length: continuing a 90-second recording begins
    // at 00:01:30.
    const double offset = options.continueWith.isEmpty() ? 0.0 : record->trackLength.value_or(0.0);

    // A failure in either audio session call is only reported; the session goes on, and a recorder
    // that cannot capture ends it through `fail`.
    if (const AudioSession::Status set = AudioSession::setCategory(AudioSession::kCategoryRecordAudio); !set)
        std::fprintf(stderr, "murmo: %s\n", qPrintable(AudioSession::errorString(set.error())));
    if (const AudioSession::Status activated = AudioSession::setActive(true); !activated)
        std::fprintf(stderr, "murmo: %s\n", qPrintable(AudioSession::errorString(activated.error())));

    TerminationSignals::install();
    aq_Recorder recorder;
    recorder.setLibraryStore(&store);
    recorder.setQuality(record->quality);
    int code = 0;
    // Only the first error is reported, since the same one can arrive both through the signal and
    // through the check after the start. The leading line break keeps the message off the status
    // line.
    const auto fail = [&](const aq_Recorder::CaptureError& error) {
        if (code != 0)
            return;
        code = 1;
        std::fprintf(stderr, "%smurmo: %s (%s)\n", ::isatty(STDOUT_FILENO) ? "\n" : "",
            qPrintable(RecordViewController::captureErrorMessage(error.kind)), qPrintable(error.message));
        QCoreApplication::exit(1);
    };
    QObject::connect(&recorder, &aq_Recorder::captureErrorChanged, &recorder, [&] {
        const aq_Recorder::CaptureError error = recorder.captureError();
        if (error.kind != aq_Recorder::CaptureError::Kind::None)
            fail(error);
    });

    const bool terminal = ::isatty(STDOUT_FILENO);
    std::printf("Recording “%s” at %s quality; Ctrl+C stops.\n", qPrintable(record->recordingName.value_or(QString())),
        qPrintable(qualityWord(record->quality)));
    std::fflush(stdout);
    if (options.continueWith.isEmpty())
        recorder.startRecording(url);
    else
        recorder.continueRecording(url, record);

    QElapsedTimer elapsed;
    elapsed.start();
    QTimer status;
    // Starts at -1 so that second 0 is printed too.
    qint64 shownSecond = -1;
    QObject::connect(&status, &QTimer::timeout, &status, [&] {
        const double seconds = offset + double(elapsed.elapsed()) / 1000.0;
        float average = kMeterFloor;
        float peak = kMeterFloor;
        recorder.getAudioLevels(&average, &peak);
        // A fresh QFileInfo each time reads the file's current size. When continuing, that
        // includes the part recorded earlier.
        const QString size
            = StringFormatter::formattedFileSizeString(quint64(std::max<qint64>(0, QFileInfo(path).size())));
        if (terminal) {
            // The carriage return and the erase sequence redraw the line in place, leaving no
            // remains of a longer one.
            const QString line = QStringLiteral("\r\033[K%1  %2  [%3]").arg(clock(seconds), size, meter(average, 30));
            std::fputs(line.toUtf8().constData(), stdout);
            std::fflush(stdout);
        } else if (qint64(seconds) != shownSecond) {
            shownSecond = qint64(seconds);
            std::printf("%s  %s  %.0f dB\n", qPrintable(clock(seconds)), qPrintable(size), double(average));
            std::fflush(stdout);
        }
    });
    status.start(100);
    // Counts from here, so with --continue it limits the added part, not the total length. 1.5
    // seconds become 1500 ms.
    if (options.duration)
        QTimer::singleShot(std::chrono::milliseconds(qint64(std::llround(*options.duration * 1000))),
            QCoreApplication::instance(), [] { QCoreApplication::quit(); });

    // A start that failed says so at once; later failures come through the signal.
    const aq_Recorder::CaptureError early = recorder.captureError();
    // exit() has no effect before the event loop runs, so after an early failure exec() must be
    // skipped or the command would keep waiting.
    if (early.kind != aq_Recorder::CaptureError::Kind::None)
        fail(early);
    else
        code = QCoreApplication::exec();
    status.stop();

    // Stopping posts "RecordingStopped": the store measures the file, lists the record
    // and writes the manifest.
    recorder.stopRecording();
    if (terminal)
        std::fputs("\n", stdout);
    discard(AudioSession::setActive(false)); // nothing else is playing or recording in this process
    // Reached after a capture error as well, so that what was recorded up to then is still saved.
    const RecordingController::Change saved = store.saveRecordings();
    if (!saved) {
        std::fprintf(stderr, "murmo: the recording could not be saved in the library: %s\n", qPrintable(saved.error()));
        return 1;
    }
    // A successful save does not show that this recording is in the list, so that is checked
    // before success is printed.
    if (!store.recordings().contains(record)) {
        std::fputs("murmo: the recording could not be saved in the library\n", stderr);
        return 1;
    }
    std::printf("Saved “%s”: %s, %s.\n", qPrintable(record->recordingName.value_or(QString())),
        qPrintable(StringFormatter::formattedTimeString(record->trackLength.value_or(0.0))),
        qPrintable(StringFormatter::formattedFileSizeString(quint64(record->fileSize.value_or(0)))));
    // Still 1 when capture failed midway, even though the recording was saved.
    return code;
}
