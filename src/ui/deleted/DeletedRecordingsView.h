// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct ActionSheet;
class RecordingListTableViewCell;

// What the deleted recordings screen's controller asks of its screen: the table of
// deleted recordings, the toolbar's Undelete button, the Clear All sheet and leaving the
// navigation stack. The front end implements it (the Qt Quick screen); tests record the
// calls. Every decision is the controller's.
class DeletedRecordingsView {
public:
    // Which way a removed row slides out of the table.
    enum class RowAnimation { Left, Right };

    virtual ~DeletedRecordingsView() = default;

    // Reloading asks the controller again for the row count and every row on screen.
    virtual void reloadData() = 0;
    // The row on screen for `row`, or null when it is not on screen.
    virtual RecordingListTableViewCell* cellForRow(int row) = 0;
    // Removes the row with the given slide; the controller has already changed the
    // store, so the row count is one less.
    virtual void deleteRow(int row, RowAnimation animation) = 0;
    virtual void setUndeleteButtonEnabled(bool enabled) = 0;
    virtual void showActionSheet(const ActionSheet& sheet) = 0;
    // Takes this screen off the navigation stack, back to the recordings list.
    virtual void popViewController(bool animated) = 0;
};
