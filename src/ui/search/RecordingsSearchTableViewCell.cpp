// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/search/RecordingsSearchTableViewCell.h"

#include "library/DisplayDateFormatter.h"
#include "library/StringFormatter.h"

// Lays out one search result row as three labels and fills them from a recording. The constructor
// fixes frames, fonts and colours once; setRecordingFileInfo() afterwards changes only the texts.
// Selection and highlighting arrive separately and meet in updateLabelHighlight(), which switches
// the three labels together.
const QString RecordingsSearchTableViewCell::kReuseIdentifier = QStringLiteral("RecordingsSearchTableViewCell");

namespace {

const QColor kBlack(0, 0, 0);
const QColor kGrey(128, 128, 128);
const QColor kLengthBlue(67, 131, 209);
const QColor kHighlight(255, 255, 255);

} // namespace

RecordingsSearchTableViewCell::RecordingsSearchTableViewCell(const QString& reuseIdentifier)
    : m_reuseIdentifier(reuseIdentifier)
{
    m_recordingNameLabel.frame = QRectF(36, 3, 244, 21);
    m_recordingNameLabel.fontSize = 18;
    m_recordingNameLabel.bold = true;
    m_recordingNameLabel.textColor = kBlack;
    m_recordingNameLabel.highlightedTextColor = kHighlight;
    // Left clear as well: an opaque label would cover the selection behind it.
    m_recordingNameLabel.opaque = false;
    m_recordingNameLabel.backgroundColor = Qt::transparent;

    m_dateTimeLabel.frame = QRectF(36, 20, 180, 21);
    m_dateTimeLabel.fontSize = 14;
    m_dateTimeLabel.textColor = kGrey;
    m_dateTimeLabel.highlightedTextColor = kHighlight;
    m_dateTimeLabel.opaque = false;
    m_dateTimeLabel.backgroundColor = Qt::transparent;
    m_dateTimeLabel.adjustsFontSizeToFitWidth = true;

    // Starts where the date label ends (36 + 180 = 216) and ends at the name label's right edge
    // (216 + 64 = 36 + 244 = 280). The lower labels begin at 20 while the name's frame reaches 24,
    // so the frames overlap by 4 points.
    m_trackLengthLabel.frame = QRectF(216, 20, 64, 21);
    m_trackLengthLabel.fontSize = 14;
    m_trackLengthLabel.textColor = kLengthBlue;
    m_trackLengthLabel.highlightedTextColor = kHighlight;
    m_trackLengthLabel.alignment = Qt::AlignRight;
    m_trackLengthLabel.opaque = false;
    m_trackLengthLabel.backgroundColor = Qt::transparent;
    m_trackLengthLabel.adjustsFontSizeToFitWidth = true;
}

// A null record empties the three labels, and a missing name, date or length empties just its own,
// so a reused cell keeps no text of the row it showed before.
void RecordingsSearchTableViewCell::setRecordingFileInfo(const RecordingRef& recordingFileInfo)
{
    if (m_recordingFileInfo != recordingFileInfo)
        m_recordingFileInfo = recordingFileInfo;
    // Filled in every case: the same record may have been renamed since.
    const RecordingFileInfo* record = m_recordingFileInfo.get();
    m_recordingNameLabel.text = record ? record->recordingName.value_or(QString()) : QString();
    m_dateTimeLabel.text
        = record && record->recordingDate ? DisplayDateFormatter::listDateString(*record->recordingDate) : QString();
    m_trackLengthLabel.text
        = record && record->trackLength ? StringFormatter::formattedTimeString(*record->trackLength) : QString();
}

void RecordingsSearchTableViewCell::setSelected(bool selected, bool animated)
{
    Q_UNUSED(animated);
    m_selected = selected;
    updateLabelHighlight();
}

void RecordingsSearchTableViewCell::setHighlighted(bool highlighted, bool animated)
{
    Q_UNUSED(animated);
    m_highlighted = highlighted;
    updateLabelHighlight();
}

void RecordingsSearchTableViewCell::updateLabelHighlight()
{
    // The two flags are kept apart so that one ending does not undo the other: a selected row that
    // is highlighted and then released stays white.
    const bool on = m_selected || m_highlighted;
    m_recordingNameLabel.highlighted = on;
    m_dateTimeLabel.highlighted = on;
    m_trackLengthLabel.highlighted = on;
}
