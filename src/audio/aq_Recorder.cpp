// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/aq_Recorder.h"

#include "audio/Logging.h"
#include "library/RecordingController.h"
#include "platform/EventNames.h"
#include "platform/Inhibitor.h"
#include "platform/NotificationCenter.h"

#include <QFile>
#include <QMetaObject>

#include <cmath>
#include <utility>

#include <sys/stat.h>

namespace {

constexpr double kBufferSeconds = 0.5;

// The fields the call-backs share with the main thread.
std::atomic_ref<qint64> currentPacket(AQRecorderState& state)
{
    return std::atomic_ref<qint64>(state.mCurrentPacket);
}
std::atomic_ref<bool> isRunning(AQRecorderState& state)
{
    return std::atomic_ref<bool>(state.mIsRunning);
}
std::atomic_ref<AudioFile*> audioFile(AQRecorderState& state)
{
    return std::atomic_ref<AudioFile*>(state.mAudioFile);
}

aq_Recorder::CaptureError::Kind captureErrorFor(AudioQueueError::Code code)
{
    using Kind = aq_Recorder::CaptureError::Kind;
    switch (code) {
    case AudioQueueError::Code::NoServer:
    case AudioQueueError::Code::ServerTimeout:
        return Kind::NoAudioServer;
    case AudioQueueError::Code::NoSource:
        return Kind::NoMicrophone;
    case AudioQueueError::Code::ServerStopped:
        return Kind::ServerStopped;
    case AudioQueueError::Code::SourceLost:
        return Kind::MicrophoneLost;
    case AudioQueueError::Code::StreamFailed:
    case AudioQueueError::Code::UnsupportedFormat:
    case AudioQueueError::Code::InvalidBuffer:
    case AudioQueueError::Code::TooManyListeners:
    case AudioQueueError::Code::MeteringDisabled:
    case AudioQueueError::Code::Disposed:
    case AudioQueueError::Code::WrongThread:
        return Kind::QueueFailed;
    }
    return Kind::QueueFailed;
}

} // namespace

aq_Recorder::aq_Recorder(QObject* parent)
    : QObject(parent)
{
    m_state.mRecorder = this;
}

aq_Recorder::~aq_Recorder()
{
    // The record screen stops a recorder before dropping it; one that is dropped while
    // capturing still lets go of its queue and file rather than leaving a call-back
    // pointing here.
    isRunning(m_state).store(false);
    disposeQueue(AudioQueue::Stopping::Immediately);
    closeAudioFile();
}

double aq_Recorder::sampleRateForQuality(qint32 quality)
{
    switch (quality) {
    case 0:
        return 11025.0;
    case 2:
        return 44100.0;
    default:
        return 22050.0;
    }
}

AQRecorderState aq_Recorder::recorderData() const
{
    auto& state = const_cast<AQRecorderState&>(m_state);
    AQRecorderState copy;
    copy.mDataFormat = state.mDataFormat;
    copy.mQueue = state.mQueue;
    copy.mBuffers = state.mBuffers;
    copy.mAudioFile = audioFile(state).load();
    copy.bufferByteSize = state.bufferByteSize;
    copy.mCurrentPacket = currentPacket(state).load();
    copy.mIsRunning = isRunning(state).load();
    copy.audioLevels = state.audioLevels;
    copy.mRecorder = state.mRecorder;
    return copy;
}

aq_Recorder::CaptureError aq_Recorder::captureError() const
{
    QMutexLocker lock(&m_errorMutex);
    return m_captureError;
}

bool aq_Recorder::isInhibitingSleep() const
{
    return m_sleepInhibitor != nullptr;
}

RecordingController& aq_Recorder::store() const
{
    return m_store ? *m_store : RecordingController::sharedFileManager();
}

void aq_Recorder::reportCaptureError(CaptureError::Kind kind, const QString& message)
{
    {
        QMutexLocker lock(&m_errorMutex);
        // The first failure is the cause; what follows from it adds nothing.
        if (m_captureError.kind != CaptureError::Kind::None)
            return;
        m_captureError = { kind, message };
    }
    qCWarning(lcAudio).noquote() << "recording:" << message;
    QMetaObject::invokeMethod(
        this, [this] { emit captureErrorChanged(); }, Qt::QueuedConnection);
}

void aq_Recorder::reportQueueError(const AudioQueueError& error)
{
    reportCaptureError(captureErrorFor(error.code), error.message);
}

void aq_Recorder::setupAudioFormat()
{
    m_state.mDataFormat = AudioStreamBasicDescription::recordingFormat(sampleRateForQuality(m_quality));
}

void aq_Recorder::createAudioFile(const QUrl& url)
{
    setupAudioFormat();
    closeAudioFile();
    auto file = AudioFile::create(url.toLocalFile(), m_state.mDataFormat);
    if (!file) {
        reportCaptureError(CaptureError::Kind::CannotCreateFile, file.error().message);
        return;
    }
    struct stat info { };
    if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &info) == 0) {
        m_createdFile = true;
        m_createdDevice = info.st_dev;
        m_createdInode = info.st_ino;
    }
    audioFile(m_state).store(file.value().release());
}

void aq_Recorder::openAudioFile(const QUrl& url)
{
    setupAudioFormat();
    closeAudioFile();
    // A recording cut short holds audio past what its header says, which the check for
    // appending refuses; one the start-up did not mend is mended here. A file that is
    // not one to mend is left for the check to judge.
    if (const auto repaired = AudioFile::repairInterruptedRecording(url.toLocalFile()); !repaired)
        qCDebug(lcAudio).noquote() << "no repair before continuing:" << repaired.error();
    auto file = AudioFile::open(url.toLocalFile(), AudioFile::Permissions::ReadWrite);
    if (!file) {
        reportCaptureError(file.error().code == AudioFileError::Code::NotAppendable
                ? CaptureError::Kind::CannotAppendToFile
                : CaptureError::Kind::CannotOpenFile,
            file.error().message);
        return;
    }
    // Appending audio of another rate or channel count would garble the recording.
    const AudioStreamBasicDescription& existing = file.value()->dataFormat();
    if (existing.mChannelsPerFrame != m_state.mDataFormat.mChannelsPerFrame
        || existing.mSampleRate != m_state.mDataFormat.mSampleRate) {
        reportCaptureError(CaptureError::Kind::CannotOpenFile,
            QStringLiteral("%1 holds %2 channel(s) at %3 Hz, not mono at %4 Hz")
                .arg(url.toLocalFile())
                .arg(existing.mChannelsPerFrame)
                .arg(existing.mSampleRate)
                .arg(m_state.mDataFormat.mSampleRate));
        return;
    }
    audioFile(m_state).store(file.value().release());
}

void aq_Recorder::setupAudioQueue()
{
    auto queue = AudioQueue::newInput(m_state.mDataFormat, HandleInputBuffer, &m_state, m_queueTimeouts);
    if (!queue) {
        reportQueueError(queue.error());
        return;
    }
    m_queue = std::move(queue.value());
    m_state.mQueue = m_queue.get();
    m_state.mDataFormat = m_state.mQueue->streamDescription();
    deriveBufferSize(m_state.mQueue, m_state.mDataFormat, kBufferSeconds, &m_state.bufferByteSize);
    // Without its listener the queue could not say that the server ended capture, and
    // short of buffers it would drop audio: either way it is no queue to record with.
    if (const AudioQueue::Status prepared = prepareQueue(); !prepared) {
        reportQueueError(prepared.error());
        disposeQueue(AudioQueue::Stopping::Immediately);
        return;
    }
    const quint32 channels = m_state.mDataFormat.mChannelsPerFrame;
    m_levels = std::make_unique<AudioQueueLevelMeterState[]>(channels);
    m_state.audioLevels = m_levels.get();
    // The meter is for show only: the recording goes on without it.
    if (const AudioQueue::Status metering = m_state.mQueue->setLevelMeteringEnabled(true); !metering)
        qCWarning(lcAudio).noquote() << "no input level:" << metering.error().message;
}

AudioQueue::Status aq_Recorder::prepareQueue()
{
    AudioQueue* queue = m_state.mQueue;
    if (AudioQueue::Status listening
        = queue->addPropertyListener(AudioQueueProperty::IsRunning, propertyListenerCallback, this);
        !listening)
        return listening;
    for (AudioQueueBuffer*& buffer : m_state.mBuffers) {
        auto allocated = queue->allocateBuffer(m_state.bufferByteSize);
        if (!allocated)
            return AudioQueue::Status::failure(allocated.error());
        buffer = allocated.value();
        if (AudioQueue::Status enqueued = queue->enqueueBuffer(buffer); !enqueued)
            return enqueued;
    }
    return std::monostate {};
}

void aq_Recorder::deriveBufferSize(
    AudioQueue* audioQueue, const AudioStreamBasicDescription& description, double seconds, quint32* bufferSize)
{
    static constexpr quint32 maxBufferSize = 0x10000;
    quint32 maxPacketSize = description.mBytesPerPacket;
    if (maxPacketSize == 0 && audioQueue)
        maxPacketSize = audioQueue->maximumOutputPacketSize();
    const double numBytesForTime = description.mSampleRate * maxPacketSize * seconds;
    *bufferSize = numBytesForTime < maxBufferSize ? quint32(numBytesForTime) : maxBufferSize;
}

void aq_Recorder::setMagicCookieForFile(AudioQueue* queue, AudioFile* file)
{
    if (!queue || !file)
        return;
    const quint32 cookieSize = queue->magicCookieSize();
    if (cookieSize == 0)
        return;
    // Linear PCM never has a cookie; a queue of another format would hand one over here.
    auto cookie = std::make_unique<char[]>(cookieSize);
    if (const AudioFile::Status written = file->setMagicCookieData(cookie.get(), cookieSize); !written)
        reportCaptureError(CaptureError::Kind::WriteFailed, written.error().message);
}

void aq_Recorder::startQueue()
{
    if (!m_state.mQueue)
        return;
    if (const AudioQueue::Status started = m_state.mQueue->start(); !started)
        reportQueueError(started.error());
}

void aq_Recorder::beginRecordingIn(const QUrl& url, bool marked)
{
    if (!m_sleepInhibitor)
        m_sleepInhibitor = Inhibitor::hold(Inhibitor::Kind::Sleep, QStringLiteral("Recording"));
    if (!marked && audioFile(m_state).load())
        store().beginRecording(url.toLocalFile());
}

bool aq_Recorder::enter(Phase from, Phase to, const char* operation)
{
    if (m_phase != from) {
        qCWarning(lcAudio) << operation << "does not fit the recorder's state; ignored";
        return false;
    }
    m_phase = to;
    return true;
}

void aq_Recorder::startRecording(const QUrl& url)
{
    if (!enter(Phase::Idle, Phase::Recording, "startRecording"))
        return;
    m_fileURL = url;
    // The marker goes first: a kill between it and the file leaves a marker naming a
    // missing or empty file, which the next start drops, never a file nobody lists.
    store().beginRecording(url.toLocalFile());
    createAudioFile(url);
    setupAudioQueue();
    currentPacket(m_state).store(0);
    isRunning(m_state).store(true);
    setMagicCookieForFile(m_state.mQueue, audioFile(m_state).load());
    beginRecordingIn(url, true);
    startQueue();
}

void aq_Recorder::continueRecording(const QUrl& url, const RecordingRef& recordingFileInfo)
{
    if (!enter(Phase::Idle, Phase::Recording, "continueRecording"))
        return;
    openAudioFile(url);
    setupAudioQueue();
    // New audio goes right after the recorded length. Without a usable length the
    // file's own end is the place; and never past that end, which would leave a gap no
    // write can fill.
    AudioFile* file = audioFile(m_state).load();
    const qint64 fileEnd = file ? file->packetCount() : 0;
    qint64 start = fileEnd;
    if (recordingFileInfo && recordingFileInfo->trackLength && std::isfinite(*recordingFileInfo->trackLength)) {
        const double packets = std::trunc(*recordingFileInfo->trackLength * m_state.mDataFormat.mSampleRate);
        start = qBound(qint64(0), qint64(std::min(packets, double(fileEnd))), fileEnd);
    }
    currentPacket(m_state).store(start);
    isRunning(m_state).store(true);
    setMagicCookieForFile(m_state.mQueue, audioFile(m_state).load());
    beginRecordingIn(url, false);
    startQueue();
}

void aq_Recorder::pause()
{
    if (!enter(Phase::Recording, Phase::Paused, "pause"))
        return;
    if (m_state.mQueue) {
        // A pause or a flush that the server does not confirm may leave the last of the
        // audio out of the file; the record screen says so.
        if (const AudioQueue::Status paused = m_state.mQueue->pause(); !paused)
            reportQueueError(paused.error());
        if (const AudioQueue::Status flushed = m_state.mQueue->flush(); !flushed)
            reportQueueError(flushed.error());
    }
    isRunning(m_state).store(false);
    if (m_state.mQueue)
        discard(m_state.mQueue->reset()); // refused only once disposed, when there is nothing left to drop
}

void aq_Recorder::resume()
{
    if (!enter(Phase::Paused, Phase::Recording, "resume"))
        return;
    // A resume is a fresh attempt: a cause that failed before and fails again is
    // reported again, and so is a new one.
    CaptureError previous;
    {
        QMutexLocker lock(&m_errorMutex);
        previous = std::exchange(m_captureError, {});
    }
    disposeQueue(AudioQueue::Stopping::Immediately);
    setupAudioQueue();
    isRunning(m_state).store(true);
    startQueue();
    if (!audioFile(m_state).load()
        && (previous.kind == CaptureError::Kind::CannotCreateFile
            || previous.kind == CaptureError::Kind::CannotOpenFile))
        reportCaptureError(previous.kind, previous.message);
}

void aq_Recorder::stopRecording()
{
    if (m_recordingFinished.exchange(true)) {
        qCWarning(lcAudio) << "stopRecording on a recorder that has already stopped";
        return;
    }
    m_phase = Phase::Finished;
    isRunning(m_state).store(false);
    if (m_state.mQueue) {
        if (const AudioQueue::Status flushed = m_state.mQueue->flush(); !flushed)
            reportQueueError(flushed.error());
        // Everything delivered is in the file by now, so a stop the server does not
        // confirm costs no audio.
        if (const AudioQueue::Status stopped = m_state.mQueue->stop(AudioQueue::Stopping::Immediately); !stopped)
            qCWarning(lcAudio).noquote() << "stopping capture:" << stopped.error().message;
        discard(m_state.mQueue->reset()); // refused only once disposed, when there is nothing left to drop
    }
    disposeQueue(AudioQueue::Stopping::AfterQueuedAudio);
    closeAudioFile();
    // A new recording that never captured anything (no sound server, no microphone) is
    // no recording: its empty file goes, and the library has nothing to add.
    if (m_createdFile && currentPacket(m_state).load() == 0)
        removeEmptyFile();
    m_sleepInhibitor.reset();
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
}

void aq_Recorder::getAudioLevels(float* audioLevels, float* peakLevels)
{
    AudioQueueLevelMeterState* levels = m_state.audioLevels;
    if (!levels) {
        *audioLevels = *peakLevels = kAudioQueueSilenceDecibels;
        return;
    }
    if (!m_state.mQueue || !m_state.mQueue->currentLevelMeterDB(levels, m_state.mDataFormat.mChannelsPerFrame))
        levels[0] = { kAudioQueueSilenceDecibels, kAudioQueueSilenceDecibels };
    *audioLevels = levels[0].mAveragePower;
    *peakLevels = levels[0].mPeakPower;
}

void aq_Recorder::disposeQueue(AudioQueue::Stopping when)
{
    if (!m_queue)
        return;
    // The queue goes in any case, and its audio is no longer wanted: a pause or a stop
    // has flushed it, or the recorder is being dropped.
    if (const AudioQueue::Status disposed = m_queue->dispose(when); !disposed)
        qCWarning(lcAudio).noquote() << "closing the capture queue:" << disposed.error().message;
    m_queue.reset();
    m_state.mQueue = nullptr;
    m_state.mBuffers = {};
}

void aq_Recorder::removeEmptyFile()
{
    // Naming the recording during the session moves its file; the store's current record
    // then names it. Only the very file this recorder made is removed.
    QStringList candidates { m_fileURL.toLocalFile() };
    if (const RecordingRef current = store().currentRecording(); current && current->fileName)
        candidates << RecordingController::NSURLWithFileName(*current->fileName).toLocalFile();
    for (const QString& path : std::as_const(candidates)) {
        struct stat info { };
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || info.st_dev != m_createdDevice
            || info.st_ino != m_createdInode)
            continue;
        if (!QFile::remove(path))
            qCWarning(lcAudio) << "could not remove the empty recording" << path;
        return;
    }
}

void aq_Recorder::closeAudioFile()
{
    // Both the stop and the queue's listener close the file; the exchange lets exactly
    // one of them do it.
    if (AudioFile* file = audioFile(m_state).exchange(nullptr)) {
        file->close();
        delete file;
    }
}

void HandleInputBuffer(void* aqData, AudioQueue* inAQ, AudioQueueBuffer* inBuffer, const AudioTimeStamp* inStartTime,
    quint32 inNumPackets, const AudioStreamPacketDescription* inPacketDesc)
{
    auto* pAqData = static_cast<AQRecorderState*>(aqData);
    if (inNumPackets > 0) {
        AudioFile* file = audioFile(*pAqData).load();
        if (file) {
            auto packet = currentPacket(*pAqData);
            const auto written
                = file->writePackets(packet.load(), inNumPackets, inBuffer->mAudioData, inBuffer->mAudioDataByteSize);
            if (written)
                packet.fetch_add(written.value());
            if (!written || written.value() < inNumPackets)
                pAqData->mRecorder->reportCaptureError(aq_Recorder::CaptureError::Kind::WriteFailed,
                    written ? QStringLiteral("the disk took only part of the audio") : written.error().message);
        }
    }
    if (isRunning(*pAqData).load()) {
        // A buffer that does not go back leaves the queue one short; with none left, the
        // audio has nowhere to go.
        if (const AudioQueue::Status enqueued = pAqData->mQueue->enqueueBuffer(inBuffer); !enqueued)
            pAqData->mRecorder->reportQueueError(enqueued.error());
    }
}

void propertyListenerCallback(void* inUserData, AudioQueue* inAQ, AudioQueueProperty inID)
{
    auto* recorder = static_cast<aq_Recorder*>(inUserData);
    const AQRecorderState data = recorder->recorderData();
    if (data.mIsRunning) {
        // The recorder did not stop this queue: the server did, stopped answering, went
        // away, or lost the microphone.
        if (!inAQ->isRunning()) {
            const std::optional<AudioQueueError> cause = inAQ->failure();
            if (cause
                && (cause->code == AudioQueueError::Code::ServerStopped
                    || cause->code == AudioQueueError::Code::SourceLost))
                recorder->reportQueueError(*cause);
            else
                recorder->reportCaptureError(aq_Recorder::CaptureError::Kind::CaptureLost,
                    cause ? QStringLiteral("capture stopped: %1").arg(cause->message)
                          : QStringLiteral("capture stopped: the audio server ended the stream"));
        }
        return;
    }
    if (!recorder->recordingFinished())
        return;
    recorder->setMagicCookieForFile(inAQ, data.mAudioFile);
    recorder->closeAudioFile();
}
