// SPDX-License-Identifier: GPL-3.0-or-later
// The small form end to end: the upload queue with the audio layer's converter, as the
// application wires it, sends an Opus copy to the Dropbox stand-in.
#include "audio/AudioExporter.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "share/UploadQueue.h"

#include "TestSupport.h"
#include "share/CloudFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class SmallUpload : public CloudFixture { };

// Polls done() and turns this thread's event loop in between, so the conversion and the upload can
// move on while the test waits.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition met during the very last pass counts even if
    // the time has run out.
    return done();
}

} // namespace

TEST_F(SmallUpload, TheQueueConvertsSendsTheOpusCopyAndRemovesIt)
{
    link();
    QList<Alert> alerts;
    AlertPresenter::setPresenter([&](const Alert& alert) { alerts << alert; });
    UploadQueue* queue = UploadQueue::sharedInstance();
    queue->setCloudService(service());
    queue->setConverter([](const QString& source, const QString& target, const RecordingRef& recording,
                            std::function<void(double)> progress, std::function<void(const QString&)> done) {
        // Name and notes are optional in a recording; an absent one goes to the export as an empty
        // string.
        return AudioExportJob::startOpusCopy(source, target, recording->recordingName.value_or(QString()),
            recording->notes.value_or(QString()), std::move(progress), std::move(done));
    });

    const QString path = home.documents() + QStringLiteral("/talk.aiff");
    ASSERT_TRUE(QDir().mkpath(home.documents()));
    // Twenty seconds of mono 16-bit sound at 22050 Hz are 22050 × 2 × 20 = 882,000 bytes of
    // samples, so the size check near the end asks for a copy under roughly 88 KB.
    const auto sox = TestSupport::run(
        QStringLiteral("sox"), { "-n", "-r", "22050", "-b", "16", "-c", "1", path, "synth", "20", "sine", "440" });
    ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
    RecordingRef talk = RecordingFileInfo::create();
    talk->fileName = QStringLiteral("talk.aiff");
    talk->recordingName = QStringLiteral("Monday talk");
    talk->notes = QStringLiteral("Room 4");
    RecordingController::sharedFileManager().setRecordings({ talk });

    QList<bool> converting;
    queue->queueRecordingWithDropboxPath(talk, QStringLiteral("/"), Upload::Form::Small);
    // value(0) yields a null reference on an empty queue, which the next line reports instead of
    // reading out of range.
    const UploadRef upload = queue->queue().value(0);
    ASSERT_TRUE(upload);
    // Connected only after queueing, when converting is already on. The one change left to see is
    // the switch to off, hence the single false expected below.
    QObject::connect(upload.get(), &Upload::convertingChanged, [&](bool on) { converting << on; });
    EXPECT_TRUE(upload->converting()) << "the first step is the conversion";
    ASSERT_TRUE(waitFor([&] { return !queue->uploading(); }));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.value(0).message.toStdString();
    EXPECT_EQ(converting, QList<bool> { false });

    // The stored name is built from recordingName and the new extension, not from the file name
    // talk.aiff.
    const QString stored = standin.storedFilePath(QStringLiteral("/Monday talk.opus"));
    ASSERT_TRUE(QFileInfo::exists(stored));
    // With keys and section wrappers turned off, ffprobe prints bare values, the stream's codec
    // first and the container's duration second: two lines, two fields.
    const auto probe = TestSupport::run(QStringLiteral("ffprobe"),
        { "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of", "default=nw=1:nk=1", stored });
    const QStringList fields = QString::fromUtf8(probe.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(fields.size(), 2) << probe.out.toStdString() << probe.err.toStdString();
    EXPECT_EQ(fields[0], QStringLiteral("opus"));
    EXPECT_NEAR(fields[1].toDouble(), 20.0, 0.02);
    EXPECT_LT(QFileInfo(stored).size(), QFileInfo(path).size() / 10);
    EXPECT_TRUE(QDir(UploadQueue::conversionFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "the copy is removed once sent";
    // The queue is shared by the whole process, and the presenter holds a reference to the local
    // alerts, so both hooks are cleared before the test's locals go.
    queue->setConverter({});
    AlertPresenter::setPresenter({});
}
