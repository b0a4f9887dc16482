// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QString>
#include <QUrl>

struct ActionSheet;
struct Alert;
class RecordingListTableViewCell;

// What the recordings list's controller asks of its screen: the table, the navigation
// bar's and the transport bar's controls, the total label, the search bar, the screens
// it opens and the remote-control subscription. The front end implements it (the Qt
// Quick screen); tests record the calls. Every decision is the controller's.
class RecordingsView {
public:
    enum class Control {
        BackButton, // rewind while held
        PlayPauseButton,
        ForwardButton, // fast-forward while held
        SkipBackButton,
        UploadButton, // share
        RecordButton, // the navigation bar's "Record"
        EditButton, // the navigation bar's "Edit" / "Done"
    };

    virtual ~RecordingsView() = default;

    // The table. Reloading asks the controller again for the row count and every row
    // on screen.
    virtual void reloadData() = 0;
    // The row on screen for `row`, or null when it is not on screen.
    virtual RecordingListTableViewCell* cellForRow(int row) = 0;
    virtual void selectRowAndScrollToMiddle(int row, bool animated) = 0;
    virtual void scrollRowToMiddle(int row, bool animated) = 0;
    virtual void scrollToBottom(bool animated) = 0;
    virtual void setTableEditing(bool editing, bool animated) = 0;
    // Removes the row with a slide to the right; the controller has already changed
    // the store, so the row count is one less.
    virtual void deleteRow(int row) = 0;

    // Controls.
    virtual void setControlEnabled(Control control, bool enabled) = 0;
    // "murmo_control_play.png" or "murmo_control_pause.png".
    virtual void setPlayPauseImage(const QString& imageName) = 0;
    virtual void setTotalRecordingsText(const QString& text) = 0;
    // What an empty library says to a new user; an empty text shows nothing.
    virtual void setEmptyLibraryText(const QString& text) = 0;
    virtual void setSearchBarEnabled(bool enabled) = 0;
    virtual void endSearch() = 0;

    // Screens. A new record screen when `newRecording`, otherwise one that appends to
    // the recording at `url`; both modal and animated.
    virtual void presentRecordScreen(bool newRecording, const QUrl& url) = 0;
    virtual void pushDeletedRecordingsScreen() = 0;
    virtual void pushRecordingDetailScreen(const RecordingRef& recording) = 0;
    virtual void presentSettingsScreen() = 0;
    virtual void presentUploadQueueScreen() = 0;
    // The share chooser for `recording`; it lives until it has finished.
    virtual void showShareChooser(const RecordingRef& recording) = 0;
    virtual void presentSyncScreen() = 0;
    // Whether some other screen is shown modally over the list.
    virtual bool hasModalScreenOver() const = 0;
    virtual void showActionSheet(const ActionSheet& sheet) = 0;
    virtual void showAlert(const Alert& alert) = 0;

    // Headset, media keys and lock-screen controls reach the controller's
    // remoteControlReceivedWithEvent while the list is subscribed.
    virtual void beginReceivingRemoteControlEvents() = 0;
    virtual void endReceivingRemoteControlEvents() = 0;
};
