// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/search/RecordingsSearchDisplayModel.h"

#include "library/RecordingController.h"
#include "ui/search/RecordingsSearchTableViewCell.h"

RecordingsSearchDisplayModel::RecordingsSearchDisplayModel(Dependencies dependencies)
    : m_store(dependencies.store)
{
}

RecordingsSearchDisplayModel::~RecordingsSearchDisplayModel() = default;

void RecordingsSearchDisplayModel::searchDisplayControllerWillBeginSearch()
{
    m_searchArray.emplace();
    m_index.forgetLastSearch();
    // Folding the texts of new or edited records is the slow part of a search; done as
    // the search begins, the keystrokes after it only search.
    m_index.update(m_store->recordings());
}

void RecordingsSearchDisplayModel::searchDisplayControllerDidEndSearch()
{
    m_searchArray.reset();
    m_index.forgetLastSearch();
}

bool RecordingsSearchDisplayModel::searchDisplayControllerShouldReloadTableForSearchString(const QString& searchString)
{
    if (!m_searchArray)
        return false;
    *m_searchArray = m_index.search(m_store->recordings(), searchString);
    return true;
}

int RecordingsSearchDisplayModel::tableViewNumberOfRowsInSection(int section) const
{
    Q_UNUSED(section);
    return m_searchArray ? int(m_searchArray->size()) : 0;
}

void RecordingsSearchDisplayModel::tableViewCellForRowAtIndexPath(int row, RecordingsSearchTableViewCell& cell) const
{
    if (!m_searchArray || row < 0 || row >= m_searchArray->size())
        return;
    cell.setRecordingFileInfo(m_searchArray->at(row));
}

void RecordingsSearchDisplayModel::tableViewDidSelectRowAtIndexPath(int row)
{
    if (!m_searchArray || row < 0 || row >= m_searchArray->size())
        return;
    // A copy: the delegate ends the search, which drops the results.
    const RecordingRef chosen = m_searchArray->at(row);
    if (m_delegate.didSelectSearchRecording)
        m_delegate.didSelectSearchRecording(chosen);
}
