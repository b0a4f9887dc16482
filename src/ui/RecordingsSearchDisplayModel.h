// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class RecordingController;
class RecordingsSearchTableViewCell;

// The search over the recordings list: while the user types, the recordings whose name
// or notes hold the typed text, in the library's order. It feeds the results table, and
// a chosen result goes back to the delegate (the list), which selects it and ends the
// search.
//
// Matching ignores case and accents (SearchText). Each record's folded text is kept
// until its name or notes change, and a query that extends the previous one searches
// only the previous results, so a keystroke stays cheap on a large library.
// Main thread only.
class RecordingsSearchDisplayModel {
public:
    // The delegate's call-backs; an empty one is a call the delegate does not answer.
    struct Delegate {
        std::function<void(const RecordingRef&)> didSelectSearchRecording;
    };

    // `store` is borrowed and must outlive the model; none means the shared store.
    explicit RecordingsSearchDisplayModel(RecordingController* store = nullptr);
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
    bool lastSearchNarrowed() const { return m_lastSearchNarrowed; }

private:
    // One record as the last search saw it: its name and notes (copies that share the
    // record's string data, so that an edit of the record's text detaches them and shows
    // as a different string) and where its folded text lies in the corpus.
    struct Slot {
        std::optional<QString> name;
        std::optional<QString> notes;
        qsizetype begin = 0;
        qsizetype end = 0;
    };

    RecordingController& store() const;
    static bool isCurrent(Slot& slot, const RecordingFileInfo& record);
    // Whether the library is the one the corpus was made from: the same list (a change of
    // the store's list detaches it from the copy kept here) with the same texts.
    bool corpusIsCurrent(const QList<RecordingRef>& library);
    void rebuildCorpus(const QList<RecordingRef>& library);
    void refoldEditedRecords();
    // Appends the record's folded text to `corpus` and notes it in `slot`, counted.
    void appendFoldedRecord(QString& corpus, Slot& slot, const RecordingFileInfo& record);
    // Adds `step` to the count of each unit of `text`.
    void countUnits(QStringView text, int step);
    void forgetSearch();
    // The position in the query of its unit that occurs least often in the corpus.
    qsizetype rarestUnit(const QString& foldedQuery) const;

    RecordingController* m_store = nullptr;
    std::optional<QList<RecordingRef>> m_searchArray;
    Delegate m_delegate;

    // Every record's folded text ("name notes"), one after another with a 0 between them,
    // in library order: one scan of contiguous memory searches them all.
    QString m_corpus;
    QList<RecordingRef> m_searchedLibrary;
    std::vector<Slot> m_slots;
    // Where each record's slot is, to reuse its folded text when the library changes.
    std::unordered_map<const RecordingFileInfo*, size_t> m_slotOfRecord;
    // How often each unit below U+0800 occurs in the corpus.
    std::array<quint32, 0x800> m_unitCounts {};

    QString m_lastFoldedQuery;
    std::vector<int> m_lastMatches;
    bool m_lastSearchValid = false;
    bool m_lastSearchNarrowed = false;
};
