// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/common/UploadQueueStatus.h"

#include "share/UploadQueueTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace UploadQueueTesting;

class UploadQueueStatusTest : public QueueFixture { };

TEST_F(UploadQueueStatusTest, ListSeesTheProcessQueue)
{
    const UploadQueueStatus shared(queue);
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
    EXPECT_FALSE(shared.recordingIsQueued(nullptr));

    finish();
    EXPECT_FALSE(shared.recordingIsQueued(sending));
    finish();
    EXPECT_FALSE(shared.uploading());
    EXPECT_FALSE(shared.recordingIsQueued(waiting));
}

TEST_F(UploadQueueStatusTest, PassesOnEachAssignmentOfUploading)
{
    const UploadQueueStatus status(queue);
    QSignalSpy changes(&status, &UploadStatus::uploadingChanged);
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    finish();
    ASSERT_EQ(changes.size(), 1) << "sending throughout, from one upload to the next";
    EXPECT_TRUE(changes[0][0].toBool());
    finish();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_FALSE(changes[1][0].toBool());
}

} // namespace
