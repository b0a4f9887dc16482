// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

// Where a row draws itself: the front end paints through QPainter, tests record the
// calls. Text is one line in its rectangle, cut at the tail when it does not fit.
class RowPainter {
public:
    enum class Font { Name, Date, Length };
    virtual ~RowPainter() = default;
    virtual void drawText(
        const QString& text, const QRectF& rect, Font font, const QColor& color, Qt::Alignment alignment)
        = 0;
    // An image by its resource name ("Play.png"), its top-left corner at `topLeft`.
    virtual void drawImage(const QString& imageName, const QPointF& topLeft) = 0;
};

// The drawing of one recording row: name, date and length, and the play or pause glyph
// on the chosen row, all drawn in one pass. Each setter asks for a redraw only when
// the value changes.
class RecordingListCellView {
public:
    RecordingListCellView();

    // Called whenever the row must be painted again (the front end schedules a paint).
    void setNeedsDisplayHandler(std::function<void()> handler);
    void setNeedsDisplay();

    void setEditing(bool editing);
    bool isEditing() const { return m_editing; }
    void setShowingDeleteConfirmation(bool showing);
    bool showingDeleteConfirmation() const { return m_showingDeleteConfirmation; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    void setShowTransportControls(bool show);
    bool showTransportControls() const { return m_showTransportControls; }
    void setPlaying(bool playing);
    bool playing() const { return m_playing; }
    void setRecordingFileInfo(const RecordingRef& recordingFileInfo);
    const RecordingRef& recordingFileInfo() const { return m_recordingFileInfo; }

    void drawRect(RowPainter& painter) const;

private:
    bool m_editing = false;
    bool m_showingDeleteConfirmation = false;
    bool m_highlighted = false;
    bool m_showTransportControls = true;
    bool m_playing = false;
    RecordingRef m_recordingFileInfo;
    std::function<void()> m_needsDisplay;
};
