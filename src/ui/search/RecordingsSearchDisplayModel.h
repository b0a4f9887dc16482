// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "library/RecordingSearchIndex.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class RecordingController;
class RecordingsSearchTableViewCell;

// The search over the recordings list: while the user types, the recordings whose name
// or notes hold the typed text, in the library's order. It feeds the results table, and
// a chosen result goes back to the delegate (the list), which selects it and ends the
// search.
//
// The matching itself is the library's RecordingSearchIndex. Main thread only.
class RecordingsSearchDisplayModel {
public:
    // The delegate's call-backs; an empty one is a call the delegate does not answer.
    struct Delegate {
        std::function<void(const RecordingRef&)> didSelectSearchRecording;
    };

    // The library searched: borrowed, it must outlive the model.
    struct Dependencies {
        RecordingController* store = nullptr;
    };

    explicit RecordingsSearchDisplayModel(Dependencies dependencies);
    ~RecordingsSearchDisplayModel();

    // The current results; absent while no search is under way.
    const std::optional<QList<RecordingRef>>& searchArray() const { return m_searchArray; }
    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }

    // The search display's events.
    void searchDisplayControllerWillBeginSearch();
    void searchDisplayControllerDidEndSearch();
    // Fills the results for `searchString` and answers whether the results table should
    // reload. Outside a search there are no results to fill: false.
    bool searchDisplayControllerShouldReloadTableForSearchString(const QString& searchString);

    // The results table.
    static int numberOfSectionsInTableView() { return 1; }
    int tableViewNumberOfRowsInSection(int section) const;
    // Shows the result at `row` on `cell` (made with RecordingsSearchTableViewCell's
    // reuse identifier).
    void tableViewCellForRowAtIndexPath(int row, RecordingsSearchTableViewCell& cell) const;
    void tableViewDidSelectRowAtIndexPath(int row);

    // Whether the last search could narrow the one before instead of scanning the
    // library (for tests and the benchmark).
    bool lastSearchNarrowed() const { return m_index.lastSearchNarrowed(); }

private:
    RecordingController* m_store = nullptr;
    std::optional<QList<RecordingRef>> m_searchArray;
    Delegate m_delegate;
    RecordingSearchIndex m_index;
};
