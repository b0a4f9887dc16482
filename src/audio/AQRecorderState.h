// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioFile.h"
#include "audio/AudioQueue.h"

#include <array>
#include <atomic>

class aq_Recorder;

inline constexpr int kNumberRecordBuffers = 3;

// The capture state that the recorder shares with its queue's call-backs. The main
// thread sets it up while the queue is idle; while capture runs, mCurrentPacket belongs
// to the input call-back, mIsRunning to the main thread, and the file handle is taken
// by whichever thread closes the file first. Those three are only touched through
// std::atomic_ref.
struct AQRecorderState {
    AudioStreamBasicDescription mDataFormat;
    AudioQueue* mQueue = nullptr;
    std::array<AudioQueueBuffer*, kNumberRecordBuffers> mBuffers {};
    AudioFile* mAudioFile = nullptr;
    quint32 bufferByteSize = 0;
    alignas(std::atomic_ref<qint64>::required_alignment) qint64 mCurrentPacket = 0;
    bool mIsRunning = false;
    AudioQueueLevelMeterState* audioLevels = nullptr; // one per channel, owned by the recorder
    // The recorder that owns this state, so the input call-back can report a failed write.
    aq_Recorder* mRecorder = nullptr;
};
