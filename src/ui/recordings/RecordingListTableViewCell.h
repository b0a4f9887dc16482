// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "ui/recordings/RecordingListCellView.h"

#include <QString>

// One row of the recordings list and of the deleted recordings screen. It keeps the
// row's flags and hands them to its drawing view; the owner decides which row is the
// chosen one (custom-selected) and whether it plays. A tap alone never highlights it.
class RecordingListTableViewCell {
public:
    enum class Accessory { None, DetailDisclosureButton };

    explicit RecordingListTableViewCell(const QString& reuseIdentifier);

    const QString& reuseIdentifier() const { return m_reuseIdentifier; }

    void setRecordingFileInfo(const RecordingRef& recordingFileInfo);
    const RecordingRef& recordingFileInfo() const { return m_recordingFileInfo; }
    void setPlaying(bool playing);
    bool playing() const { return m_playing; }
    void setIndex(int index) { m_index = index; }
    int index() const { return m_index; }
    void setShowTransportControls(bool show);
    bool showTransportControls() const { return m_showTransportControls; }
    void setAccessoryType(Accessory accessory) { m_accessory = accessory; }
    Accessory accessoryType() const { return m_accessory; }

    // The table's own highlight and selection looks are not used.
    void setHighlighted(bool highlighted, bool animated) { }
    void setSelected(bool selected, bool animated) { }
    // The chosen row: the selection background, and the view draws highlighted.
    void setCustomSelected(bool customSelected);
    bool isCustomSelected() const { return m_customSelected; }

    void setEditing(bool editing, bool animated);
    bool isEditing() const { return m_editing; }
    // The table shows or hides the row's delete confirmation (layoutSubviews).
    void setShowingDeleteConfirmation(bool showing);
    bool showingDeleteConfirmation() const { return m_showingDeleteConfirmation; }

    void setNeedsDisplay();

    RecordingListCellView& recordingListCellView() { return m_recordingListCellView; }
    const RecordingListCellView& recordingListCellView() const { return m_recordingListCellView; }

private:
    QString m_reuseIdentifier;
    RecordingRef m_recordingFileInfo;
    bool m_playing = false;
    int m_index = -1;
    bool m_showTransportControls = true;
    bool m_customSelected = false;
    bool m_editing = false;
    bool m_showingDeleteConfirmation = false;
    Accessory m_accessory = Accessory::DetailDisclosureButton;
    RecordingListCellView m_recordingListCellView;
};
