// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/SharedUploadQueue.h"

#include "share/UploadQueueTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace UploadQueueTesting;

// Checks that a SharedUploadQueue object built before anything is queued still reports the live
// state of the fixture's queue, both whether uploads run and which records wait. Two recordings
// are queued and finished one by one, with the answers checked between the steps.
class SharedUploadQueueTest : public QueueFixture { };

TEST_F(SharedUploadQueueTest, ListSeesTheProcessQueue)
{
    const SharedUploadQueue shared;
    const RecordingRef sending = recording(QStringLiteral("A"));
    const RecordingRef waiting = recording(QStringLiteral("B"));
    // Equal in every field to `waiting`, but another record.
    const RecordingRef lookalike = recording(QStringLiteral("B"));
    EXPECT_FALSE(shared.uploading());
    EXPECT_FALSE(shared.recordingIsQueued(sending));

    queue->queueRecordingWithDropboxPath(sending, QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(waiting, QStringLiteral("/"));
    EXPECT_TRUE(shared.uploading());
    EXPECT_TRUE(shared.recordingIsQueued(sending));
    EXPECT_TRUE(shared.recordingIsQueued(waiting));
    EXPECT_FALSE(shared.recordingIsQueued(lookalike));
    // A null recording is asked about while the queue is busy, and must simply count as not
    // queued.
    EXPECT_FALSE(shared.recordingIsQueued(nullptr));

    finish();
    EXPECT_FALSE(shared.recordingIsQueued(sending));
    finish();
    EXPECT_FALSE(shared.uploading());
    EXPECT_FALSE(shared.recordingIsQueued(waiting));
}

} // namespace
