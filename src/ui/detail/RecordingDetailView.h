// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QRectF>
#include <QSizeF>

class RecordingNameTableViewCell;
class RecordingNotesTableViewCell;

// What the recording detail screen's controller asks of its screen: the navigation
// bar's buttons, the grouped list's scrolling, its two editable rows, the title's
// upload pulse and the screens it opens. The front end implements it (the Qt Quick
// screen); tests record the calls. Every decision is the controller's.
class RecordingDetailView {
public:
    // The right button of the navigation bar.
    enum class RightButton {
        Action, // share
        Done, // ends notes editing
    };

    virtual ~RecordingDetailView() = default;

    // The navigation bar.
    virtual void setRightButton(RightButton button) = 0;
    virtual void setHidesBackButton(bool hidden) = 0;

    // The list. Reloading asks the controller again for every row.
    virtual void reloadData() = 0;
    virtual void setContentSize(const QSizeF& size) = 0;
    virtual void scrollRectToVisible(const QRectF& rect, bool animated) = 0;
    // Scrolling by the user, and the scroll to the top on a tap of the status bar.
    virtual void setScrollEnabled(bool enabled) = 0;
    virtual void setScrollsToTop(bool scrollsToTop) = 0;
    // The name row and the notes row while they are on screen, else null.
    virtual RecordingNameTableViewCell* nameCell() = 0;
    virtual RecordingNotesTableViewCell* notesCell() = 0;

    // The upload queue title: its cloud starts pulsing if uploads are running.
    virtual void startUploadAnimationIfNeeded() = 0;

    // Screens. The share chooser for `recording` lives until it has finished; the queue
    // screen comes modally and animated.
    virtual void showShareChooser(const RecordingRef& recording) = 0;
    virtual void presentUploadQueueScreen() = 0;
    // Takes this screen off the navigation stack, back to the recordings list.
    virtual void popViewController(bool animated) = 0;
};
