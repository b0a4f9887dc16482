// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "platform/NotificationCenter.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

class RecordingController;
class RecordingDetailView;
class RecordingNameTableViewCell;
class RecordingNotesTableViewCell;
class UploadStatus;

// The screen for one recording, pushed from the recordings list: its name and notes,
// which the user edits, and its facts (date, length, quality, file size, format), in a
// grouped list; the navigation bar carries the upload queue title and the share button.
// Edits are saved when the screen goes out of view, before sharing, and when the
// application terminates.
//
// The companion edits the library behind the screen without telling it: each time the
// screen comes back into view its name and notes rows show the record as it is now, and
// a recording that has left the live list (deleted by the companion) closes the screen.
//
// Everything the screen shows goes through RecordingDetailView; the upload queue sits
// behind UploadStatus. Main thread only.
class RecordingDetailViewController {
public:
    // What the screen works with besides its view; both are borrowed and must outlive
    // the controller.
    struct Dependencies {
        RecordingController* store = nullptr;
        UploadStatus* uploadStatus = nullptr;
    };

    // A fact row: the title at the left, the value at the right.
    struct FactRow {
        QString title;
        QString value;
    };

    static const QString kFactCellIdentifier;

    static constexpr int kInformationSection = 0;
    static constexpr int kNotesSection = 1;
    static constexpr int kNameRow = 0;
    static constexpr double kRowHeight = 42;
    static constexpr double kNotesRowHeight = 144;
    static constexpr double kViewWidth = 320;
    // The list's height with every row in place, and while the notes are edited: the
    // notes row is then scrolled up to where the keyboard leaves it in view.
    static constexpr double kContentHeight = 496;
    static constexpr double kNotesEditingContentHeight = 720;
    static constexpr QRectF kNotesEditingVisibleRect { 0, 620, 320, 100 };

    // `view` is borrowed and must outlive the controller.
    RecordingDetailViewController(RecordingDetailView* view, RecordingRef recording, Dependencies dependencies);
    ~RecordingDetailViewController();
    RecordingDetailViewController(const RecordingDetailViewController&) = delete;
    RecordingDetailViewController& operator=(const RecordingDetailViewController&) = delete;

    const RecordingRef& recording() const { return m_recording; }
    RecordingController* store() const { return m_store; }

    // Appearance.
    void viewDidLoad();
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();

    // The list.
    static int numberOfSectionsInTableView() { return 2; }
    static int tableViewNumberOfRowsInSection(int section);
    static double tableViewHeightForRowAtIndexPath(int section, int row);
    static QString tableViewTitleForHeaderInSection(int section);
    static QString reuseIdentifierForRowAtIndexPath(int section, int row);
    // No row of the screen takes a selection.
    static bool tableViewShouldSelectRowAtIndexPath(int section, int row);
    // Binds the recording to its editable rows.
    void tableViewCellForNameRow(RecordingNameTableViewCell& cell) const;
    void tableViewCellForNotesRow(RecordingNotesTableViewCell& cell) const;
    // Fact row `row` (1 to 5) of the information section.
    FactRow factRowAtIndex(int row) const;
    static QString qualityText(int quality);

    // Actions.
    void saveNameAndNotes();
    void showActionSheet();
    void saveAction();
    void showUploadController();
    void uploadQueueTitleViewWasTapped();

    // Notification handlers.
    void startNotesEditing(const Notification& notification);
    void applicationTerminating(const Notification& notification);

    bool notesEditing() const { return m_notesEditing; }

private:
    // Shows the record's current name and notes in their rows, over what they showed.
    void refreshEditableRows();
    bool recordingIsLive() const;

    RecordingDetailView* m_view = nullptr;
    RecordingRef m_recording;
    RecordingController* m_store = nullptr;
    UploadStatus* m_uploadStatus = nullptr;
    bool m_loaded = false;
    bool m_appeared = false;
    bool m_notesEditing = false;
    std::vector<NotificationCenter::ObserverToken> m_observers;
};
