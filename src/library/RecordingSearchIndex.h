// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

// Finds the recordings whose name or notes hold a text, ignoring case and accents
// (SearchText), in the library's order. Each record's folded text is kept until its
// name or notes change, and a query that extends the previous one searches only the
// previous results, so a keystroke stays cheap on a large library. Not thread-safe.
class RecordingSearchIndex {
public:
    // Folds the texts of records that are new or edited since the last call (the slow
    // part of a search), so that searches after it only search.
    void update(const QList<RecordingRef>& library);
    // The records of `library` that match `query`; none for an empty query (or one of
    // accents only). Brings the index up to `library` first.
    QList<RecordingRef> search(const QList<RecordingRef>& library, const QString& query);
    // The next search scans the whole library instead of narrowing the last results.
    void forgetLastSearch();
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
    // The position in the query of its unit that occurs least often in the corpus.
    qsizetype rarestUnit(const QString& foldedQuery) const;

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
