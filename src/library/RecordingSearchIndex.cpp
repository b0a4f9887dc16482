// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingSearchIndex.h"

#include "library/SearchText.h"

#include <algorithm>
#include <limits>

namespace {

// Whether a kept copy still holds the record's text. A copy shares the record's string
// data until one of them changes, so the same data is the quick answer; equal text in
// new data is the same text, and the copy takes the new data so the next check is quick.
bool refreshSame(std::optional<QString>& kept, const std::optional<QString>& now)
{
    if (kept.has_value() != now.has_value())
        return false;
    if (!kept)
        return true;
    if (kept->constData() == now->constData() && kept->size() == now->size())
        return true;
    if (*kept != *now)
        return false;
    kept = now;
    return true;
}

// Queries are short: a plain loop beats a call to memcmp.
inline bool sameUnits(const char16_t* a, const char16_t* b, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The first occurrence of `needle` (not empty) in `text` that starts at `from` or later,
// or -1. The search looks for the needle's unit at `anchor` (its rarest one) with Qt's
// vectorised character search and compares the whole needle only around it.
qsizetype find(QStringView text, QStringView needle, qsizetype anchor, qsizetype from)
{
    const QChar wanted = needle.at(anchor);
    const qsizetype last = text.size() - needle.size();
    const char16_t* units = text.utf16();
    while (from <= last) {
        const qsizetype hit = text.indexOf(wanted, from + anchor);
        if (hit < 0 || hit - anchor > last)
            return -1;
        const qsizetype start = hit - anchor;
        if (sameUnits(units + start, needle.utf16(), needle.size()))
            return start;
        from = start + 1;
    }
    return -1;
}

} // namespace

void RecordingSearchIndex::update(const QList<RecordingRef>& library)
{
    if (!corpusIsCurrent(library))
        rebuildCorpus(library);
}

void RecordingSearchIndex::forgetLastSearch()
{
    m_lastSearchValid = false;
    m_lastSearchNarrowed = false;
    m_lastFoldedQuery.clear();
    m_lastMatches.clear();
}

bool RecordingSearchIndex::isCurrent(Slot& slot, const RecordingFileInfo& record)
{
    return refreshSame(slot.name, record.recordingName) && refreshSame(slot.notes, record.notes);
}

bool RecordingSearchIndex::corpusIsCurrent(const QList<RecordingRef>& library)
{
    if (library.size() != m_searchedLibrary.size() || library.constData() != m_searchedLibrary.constData())
        return false;
    // The records lie all over the heap; asking for the next ones early hides most of
    // the wait for memory in this pass, which runs on every keystroke.
    constexpr qsizetype kAhead = 8;
    const qsizetype n = library.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            const RecordingFileInfo* ahead = library.at(i + kAhead).get();
            __builtin_prefetch(&ahead->recordingName);
            __builtin_prefetch(&ahead->notes);
        }
        if (!isCurrent(m_slots[size_t(i)], *library.at(i)))
            return false;
    }
    return true;
}

void RecordingSearchIndex::countUnits(QStringView text, int step)
{
    for (const QChar unit : text)
        if (unit.unicode() < m_unitCounts.size())
            m_unitCounts[unit.unicode()] += quint32(step);
}

void RecordingSearchIndex::appendFoldedRecord(QString& corpus, Slot& slot, const RecordingFileInfo& record)
{
    const qsizetype begin = corpus.size();
    slot.name = record.recordingName;
    slot.notes = record.notes;
    // The record's name, a blank and its notes; absent texts count as empty.
    if (slot.name)
        SearchText::appendFolded(corpus, *slot.name);
    corpus.append(QLatin1Char(' '));
    if (slot.notes)
        SearchText::appendFolded(corpus, *slot.notes);
    countUnits(QStringView(corpus).sliced(begin), +1);
}

void RecordingSearchIndex::refoldEditedRecords()
{
    // The same list of records, some with new texts (a rename or new notes, by the user
    // or the companion): each record keeps its slot, and the runs of unchanged slots
    // between the edited ones move over to the new corpus in one piece each.
    QString corpus;
    corpus.reserve(m_corpus.size() + 64);
    qsizetype runStart = 0; // where the current run of unchanged slots begins in the old corpus
    qsizetype shift = 0; // how far the slots after the edited ones moved
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        const RecordingFileInfo& record = *m_searchedLibrary.at(qsizetype(i));
        if (isCurrent(slot, record)) {
            slot.begin += shift;
            slot.end += shift;
            continue;
        }
        corpus.append(QStringView(m_corpus).sliced(runStart, slot.begin - runStart));
        countUnits(QStringView(m_corpus).sliced(slot.begin, slot.end - slot.begin), -1);
        runStart = slot.end;
        const qsizetype begin = corpus.size();
        appendFoldedRecord(corpus, slot, record);
        shift += (corpus.size() - begin) - (slot.end - slot.begin);
        slot.begin = begin;
        slot.end = corpus.size();
    }
    corpus.append(QStringView(m_corpus).sliced(runStart));
    m_corpus = std::move(corpus);
    m_lastSearchValid = false;
}

void RecordingSearchIndex::rebuildCorpus(const QList<RecordingRef>& library)
{
    if (library.size() == m_searchedLibrary.size() && library.constData() == m_searchedLibrary.constData()) {
        refoldEditedRecords();
        return;
    }
    // The pointer is the record's identity. A record whose text is unchanged keeps its
    // folded text from the old corpus; only new and edited records are folded again. The
    // unit counts follow the same way: only the texts that went or came are counted.
    std::vector<Slot> rebuilt(size_t(library.size()));
    std::unordered_map<const RecordingFileInfo*, size_t> slotOfRecord;
    slotOfRecord.reserve(size_t(library.size()));
    std::vector<bool> oldKept(m_slots.size(), false);
    QString corpus;
    corpus.reserve(std::max<qsizetype>(m_corpus.size(), library.size() * 24));
    for (qsizetype i = 0; i < library.size(); ++i) {
        const RecordingFileInfo& record = *library.at(i);
        Slot& slot = rebuilt[size_t(i)];
        slot.begin = corpus.size();
        const auto old = m_slotOfRecord.find(&record);
        if (old != m_slotOfRecord.end() && !oldKept[old->second] && isCurrent(m_slots[old->second], record)) {
            const Slot& kept = m_slots[old->second];
            oldKept[old->second] = true;
            slot.name = kept.name;
            slot.notes = kept.notes;
            corpus.append(QStringView(m_corpus).sliced(kept.begin, kept.end - kept.begin));
        } else {
            appendFoldedRecord(corpus, slot, record);
        }
        slot.end = corpus.size();
        corpus.append(QChar(0));
        slotOfRecord.emplace(&record, size_t(i));
    }
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (!oldKept[i])
            countUnits(QStringView(m_corpus).sliced(m_slots[i].begin, m_slots[i].end - m_slots[i].begin), -1);
    m_corpus = std::move(corpus);
    m_slots = std::move(rebuilt);
    m_slotOfRecord = std::move(slotOfRecord);
    m_searchedLibrary = library;
    m_lastSearchValid = false;
}

qsizetype RecordingSearchIndex::rarestUnit(const QString& foldedQuery) const
{
    // Units beyond the counted range are rare in any text that holds them.
    qsizetype rarest = 0;
    quint32 fewest = std::numeric_limits<quint32>::max();
    for (qsizetype i = 0; i < foldedQuery.size(); ++i) {
        const char16_t unit = foldedQuery.at(i).unicode();
        const quint32 count = unit < m_unitCounts.size() ? m_unitCounts[unit] : 0;
        if (count < fewest) {
            fewest = count;
            rarest = i;
        }
    }
    return rarest;
}

QList<RecordingRef> RecordingSearchIndex::search(const QList<RecordingRef>& library, const QString& query)
{
    const QString foldedQuery = SearchText::folded(query);
    // An empty query (or one of accents only) has no occurrence of non-zero length.
    if (foldedQuery.isEmpty()) {
        forgetLastSearch();
        return {};
    }

    update(library);

    // Every text that holds the new query holds the old one too, so the old results are
    // all there is to search while the corpus is unchanged.
    const QStringView corpus(m_corpus);
    const qsizetype length = foldedQuery.size();
    const qsizetype anchor = rarestUnit(foldedQuery);
    std::vector<int> matches;
    m_lastSearchNarrowed = m_lastSearchValid && !m_lastFoldedQuery.isEmpty() && foldedQuery.contains(m_lastFoldedQuery);
    if (m_lastSearchNarrowed) {
        for (const int position : m_lastMatches) {
            const Slot& slot = m_slots[size_t(position)];
            if (find(corpus.sliced(slot.begin, slot.end - slot.begin), foldedQuery, anchor, 0) >= 0)
                matches.push_back(position);
        }
    } else {
        // One scan of the whole corpus; an occurrence counts for the record it lies in,
        // and the search goes on after that record.
        size_t record = 0;
        qsizetype at = 0;
        while (record < m_slots.size() && (at = find(corpus, foldedQuery, anchor, at)) >= 0) {
            while (record < m_slots.size() && m_slots[record].end <= at)
                ++record;
            if (record == m_slots.size())
                break;
            const Slot& slot = m_slots[record];
            if (at < slot.begin) {
                at = slot.begin; // across the 0 between two records
            } else if (at + length <= slot.end) {
                matches.push_back(int(record));
                at = slot.end;
            } else {
                ++at;
            }
        }
    }

    // Filled in place: appending one by one costs more than the search on a large result.
    QList<RecordingRef> results(qsizetype(matches.size()));
    RecordingRef* out = results.data();
    for (const int position : matches)
        *out++ = library.at(position);
    m_lastMatches = std::move(matches);
    m_lastFoldedQuery = foldedQuery;
    m_lastSearchValid = true;
    return results;
}
