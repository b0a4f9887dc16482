// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/RecordingListTableViewCell.h"

// Holds one row's state and passes the parts that affect its look to the drawing view, which
// requests a redraw when a value really changes. The cell and the view each keep a copy, so
// changes should go through the cell's setters to keep the two equal.
RecordingListTableViewCell::RecordingListTableViewCell(const QString& reuseIdentifier)
    : m_reuseIdentifier(reuseIdentifier)
{
}

void RecordingListTableViewCell::setRecordingFileInfo(const RecordingRef& recordingFileInfo)
{
    if (m_recordingFileInfo == recordingFileInfo)
        return;
    m_recordingFileInfo = recordingFileInfo;
    m_recordingListCellView.setRecordingFileInfo(recordingFileInfo);
}

void RecordingListTableViewCell::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    m_recordingListCellView.setPlaying(playing);
}

void RecordingListTableViewCell::setShowTransportControls(bool show)
{
    // An unchanged value never reaches the view, so the defaults in both classes must agree; here
    // both start as true.
    if (m_showTransportControls == show)
        return;
    m_showTransportControls = show;
    m_recordingListCellView.setShowTransportControls(show);
}

void RecordingListTableViewCell::setCustomSelected(bool customSelected)
{
    m_customSelected = customSelected;
    // The view compares the value itself, so repeating the same selection causes no redraw.
    m_recordingListCellView.setHighlighted(customSelected);
}

void RecordingListTableViewCell::setEditing(bool editing, bool animated)
{
    m_editing = editing;
    m_recordingListCellView.setEditing(editing);
}

void RecordingListTableViewCell::setShowingDeleteConfirmation(bool showing)
{
    m_showingDeleteConfirmation = showing;
    m_recordingListCellView.setShowingDeleteConfirmation(showing);
}

void RecordingListTableViewCell::setNeedsDisplay()
{
    m_recordingListCellView.setNeedsDisplay();
}
