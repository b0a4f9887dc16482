// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingController.h"
#include "library/RecordingFileInfo.h"

#include <QObject>
#include <QString>

class DeletedRecordingsView;
class RecordingListTableViewCell;

// The deleted recordings screen: the library's Deleted area as a table. The user picks a
// recording and restores it (Undelete), deletes single ones for good with a swipe or the
// toolbar's Delete Forever after a confirmation, or clears the whole area after a
// confirmation. The screen leaves the navigation stack by
// itself as soon as the area is empty, also when the library drops deleted records whose
// files vanished.
//
// Everything the screen shows goes through DeletedRecordingsView. Main thread only.
class DeletedRecordingsViewController : public QObject {
    Q_OBJECT
public:
    enum class EditingStyle { None, Delete, Insert };

    static const QString kCellIdentifier;
    static const QString kDeleteConfirmationButtonTitle;
    // The toolbar's button and its sheet's, for deleting the selected one without a swipe.
    static const QString kDeleteForeverButtonTitle;
    // The observation of the store's deleted recordings.
    static const QString kObservationContext;
    static const QString kDeletedRecordingsKeyPath;
    static const QString kTitleImage;
    static constexpr double kTitleImageWidth = 48;
    static constexpr double kTitleImageHeight = 40;

    // The Clear All sheet's buttons, and the Delete Forever sheet's.
    static constexpr int kClearAllButtonIndex = 0;
    static constexpr int kDeleteForeverButtonIndex = 0;
    static constexpr int kCancelButtonIndex = 1;

    // "Delete 12 recordings forever?", "Delete 1 recording forever?"
    static QString deleteForeverTitle(int count);

    // The library whose Deleted area the screen shows: borrowed, it must outlive the
    // controller.
    struct Dependencies {
        RecordingController* store = nullptr;
    };

    // `view` is borrowed and must outlive the controller.
    DeletedRecordingsViewController(DeletedRecordingsView* view, Dependencies dependencies, QObject* parent = nullptr);
    ~DeletedRecordingsViewController() override;

    // Appearance.
    void viewDidLoad();
    void viewWillAppear();
    void viewDidAppear();

    // The table.
    static int numberOfSectionsInTableView() { return 1; }
    int tableViewNumberOfRowsInSection(int section) const;
    void tableViewCellForRowAtIndexPath(int row, RecordingListTableViewCell& cell) const;
    bool tableViewCanEditRowAtIndexPath(int row) const;
    QString tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(int row) const;
    void tableViewDidSelectRowAtIndexPath(int row);
    void tableViewCommitEditingStyleForRowAtIndexPath(EditingStyle style, int row);

    // Toolbar actions and the sheet's answer.
    void undeleteClick();
    void clearAllClick();
    void actionSheetClickedButtonAtIndex(int buttonIndex);
    // Deletes the selected recording for good, after a confirmation; the same as the
    // swipe's button, for who does not swipe.
    void deleteForeverClick();

    // The store's deleted recordings changed (records whose files vanished were dropped).
    void observeValueForKeyPath(const QString& keyPath, const QString& context);

    // State.
    int currentlySelectedIndex() const { return m_currentlySelectedIndex; }
    bool undeleteButtonEnabled() const { return m_undeleteButtonEnabled; }
    // The records the table shows, row by row. They follow the store at every reload
    // and as rows are removed; between those the store may change unannounced.
    const RecordingController::RecordingList& shownRecordings() const { return m_shownRecordings; }

private:
    int shownCount() const;
    // Where the record shown in `row` now sits in the store's deleted recordings, or -1
    // when it is no longer there.
    int storeIndexOfRow(int row) const;
    void setUndeleteButtonEnabled(bool enabled);
    void clearSelection();
    void followSelectedRecording();
    // Shows the store's deleted recordings as they are now.
    void reloadTable();
    // After a row left the table: when the store had changed behind the screen as well,
    // the rows are brought up to date.
    void reloadIfBehind();
    void popIfEmpty();

    DeletedRecordingsView* m_view = nullptr;
    RecordingController* m_store = nullptr;
    RecordingController::RecordingList m_shownRecordings;
    int m_currentlySelectedIndex = -1;
    // The selected record itself, so that the selection stays with it when the list
    // changes under the screen.
    RecordingRef m_selectedRecording;
    bool m_undeleteButtonEnabled = false;
};
