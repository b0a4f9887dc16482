// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AQRecorderState.h"
#include "library/RecordingFileInfo.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class Inhibitor;
class RecordingController;

// Captures the microphone into an AIFF file through an input queue: a new file, or the
// end of an existing recording's file. It pauses and resumes into the same file, reports
// the input level, and posts "RecordingStopped" when it stops, on which the library
// store measures and records the file. One recorder makes one recording.
//
// Capture that cannot begin (no file, no audio server, no microphone) or that breaks
// off (the server went away, the disk is full) does not crash or stall the recording
// session: the recorder carries on as far as it can and captureError() says what went
// wrong. stopRecording always posts "RecordingStopped". A new recording that never
// received any audio leaves no file behind, so the library does not list an empty one.
//
// While it records, the recorder keeps the machine from going to sleep and tells the
// library store which file is being written, so that a recording cut short by a crash
// is listed at the next start.
class aq_Recorder : public QObject {
    Q_OBJECT
public:
    struct CaptureError {
        enum class Kind {
            None,
            CannotCreateFile, // the new recording's file could not be created
            CannotOpenFile, // the recording to continue could not be opened for appending
            NoAudioServer,
            NoMicrophone,
            QueueFailed, // the server refused the capture stream
            CannotAppendToFile, // the recording's file is not laid out as we write them
            CaptureLost, // capture stopped by itself while recording
            ServerStopped, // the sound server stopped answering while recording
            MicrophoneLost, // the microphone went away or capture was moved to another
            WriteFailed, // captured audio could not be written to the file
        };
        Kind kind = Kind::None;
        QString message;
    };

    explicit aq_Recorder(QObject* parent = nullptr);
    ~aq_Recorder() override;

    // A copy of the capture state.
    AQRecorderState recorderData() const;
    bool recordingFinished() const { return m_recordingFinished.load(); }
    qint32 quality() const { return m_quality; }
    void setQuality(qint32 quality) { m_quality = quality; }
    // How long the capture queue of the next recording waits for the server (shorter in
    // tests of a server that stops answering).
    void setQueueTimeouts(const AudioQueue::Timeouts& timeouts) { m_queueTimeouts = timeouts; }

    void startRecording(const QUrl& url);
    void continueRecording(const QUrl& url, const RecordingRef& recordingFileInfo);
    void pause();
    void resume();
    void stopRecording();
    // The first channel's average (RMS) and peak power in dBFS, at most 0.
    void getAudioLevels(float* audioLevels, float* peakLevels);

    CaptureError captureError() const;
    bool isInhibitingSleep() const;
    // The store told about recordings in progress; the shared store unless set.
    void setLibraryStore(RecordingController* store) { m_store = store; }

    void setupAudioFormat();
    void createAudioFile(const QUrl& url);
    void openAudioFile(const QUrl& url);
    void setupAudioQueue();
    static void deriveBufferSize(
        AudioQueue* audioQueue, const AudioStreamBasicDescription& description, double seconds, quint32* bufferSize);
    void setMagicCookieForFile(AudioQueue* queue, AudioFile* file);

    static double sampleRateForQuality(qint32 quality);

signals:
    // Emitted on the main thread when captureError() changes.
    void captureErrorChanged();

private:
    friend void HandleInputBuffer(void* aqData, AudioQueue* inAQ, AudioQueueBuffer* inBuffer,
        const AudioTimeStamp* inStartTime, quint32 inNumPackets, const AudioStreamPacketDescription* inPacketDesc);
    friend void propertyListenerCallback(void* inUserData, AudioQueue* inAQ, AudioQueueProperty inID);

    AudioQueue::Status prepareQueue();
    void startQueue();
    void disposeQueue(AudioQueue::Stopping when);
    void closeAudioFile();
    void removeEmptyFile();
    // `marked`: the store was told of the file before it was made.
    void beginRecordingIn(const QUrl& url, bool marked);
    void reportCaptureError(CaptureError::Kind kind, const QString& message);
    void reportQueueError(const AudioQueueError& error);
    RecordingController& store() const;

    QUrl m_fileURL;
    bool m_createdFile = false; // the file is this recorder's own, made by startRecording
    quint64 m_createdDevice = 0; // and which file that is, wherever it is moved
    quint64 m_createdInode = 0;
    AQRecorderState m_state;
    std::unique_ptr<AudioQueue> m_queue;
    std::unique_ptr<AudioQueueLevelMeterState[]> m_levels;
    std::atomic<bool> m_recordingFinished { false };
    // Where the recorder is in its one life: a call that does not fit (a second start,
    // a resume that was never paused) is refused rather than pulling the file or the
    // queue from under the capture thread.
    enum class Phase { Idle, Recording, Paused, Finished };
    Phase m_phase = Phase::Idle;
    bool enter(Phase from, Phase to, const char* operation);
    qint32 m_quality = 0;
    AudioQueue::Timeouts m_queueTimeouts;
    std::unique_ptr<Inhibitor> m_sleepInhibitor;
    RecordingController* m_store = nullptr;

    mutable QMutex m_errorMutex;
    CaptureError m_captureError;
};

// The queue's input call-back: writes a filled buffer to the file and enqueues it again.
void HandleInputBuffer(void* aqData, AudioQueue* inAQ, AudioQueueBuffer* inBuffer, const AudioTimeStamp* inStartTime,
    quint32 inNumPackets, const AudioStreamPacketDescription* inPacketDesc);
// The queue's running-state listener: closes the file when a finished recording's
// queue stops.
void propertyListenerCallback(void* inUserData, AudioQueue* inAQ, AudioQueueProperty inID);
