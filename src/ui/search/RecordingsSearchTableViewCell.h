// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QColor>
#include <QRectF>
#include <QString>

// One row of the search results: the recording's name, date and length in three labels.
// The row is laid out when it is made; setRecordingFileInfo fills the labels, and a
// selected or highlighted row shows every label in its highlight colour (white), as
// table rows do. The front end draws the labels as they stand here.
class RecordingsSearchTableViewCell {
public:
    static const QString kReuseIdentifier;

    // A text label of the row, in the row's content coordinates (points).
    struct Label {
        QString text;
        QRectF frame;
        double fontSize = 17;
        bool bold = false;
        QColor textColor;
        QColor highlightedTextColor;
        Qt::Alignment alignment = Qt::AlignLeft;
        // A clear label shows the row's background (and its selection) through it.
        bool opaque = true;
        QColor backgroundColor = Qt::white;
        // Shrinks the font until the text fits its width, instead of cutting the text.
        bool adjustsFontSizeToFitWidth = false;
        bool highlighted = false;

        const QColor& currentTextColor() const { return highlighted ? highlightedTextColor : textColor; }
    };

    explicit RecordingsSearchTableViewCell(const QString& reuseIdentifier = kReuseIdentifier);

    const QString& reuseIdentifier() const { return m_reuseIdentifier; }

    // Stores the record when it differs, then fills every label from it.
    void setRecordingFileInfo(const RecordingRef& recordingFileInfo);
    const RecordingRef& recordingFileInfo() const { return m_recordingFileInfo; }

    const Label& recordingNameLabel() const { return m_recordingNameLabel; }
    const Label& dateTimeLabel() const { return m_dateTimeLabel; }
    const Label& trackLengthLabel() const { return m_trackLengthLabel; }

    // The table row's own behaviour: selected or highlighted, the labels highlight.
    void setSelected(bool selected, bool animated);
    bool isSelected() const { return m_selected; }
    void setHighlighted(bool highlighted, bool animated);
    bool isHighlighted() const { return m_highlighted; }

private:
    void updateLabelHighlight();

    QString m_reuseIdentifier;
    RecordingRef m_recordingFileInfo;
    Label m_recordingNameLabel;
    Label m_dateTimeLabel;
    Label m_trackLengthLabel;
    bool m_selected = false;
    bool m_highlighted = false;
};
