// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/RecordingListCellView.h"

#include "library/DisplayDateFormatter.h"
#include "library/StringFormatter.h"

namespace {

// Drawing resources shared by every row, made the first time a row draws.
struct RowResources {
    QColor nameColor = Qt::black;
    // The platform's grey is the neutral half-way grey; Qt::gray is lighter and bluish.
    QColor dateColor = QColor(128, 128, 128);
    QColor lengthColor = QColor(67, 131, 209);
    QColor highlightColor = Qt::white;
    QString playGlyph = QStringLiteral("Play.png");
    QString pauseGlyph = QStringLiteral("Pause.png");
};

const RowResources& resources()
{
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid for every row.
    static const RowResources shared;
    return shared;
}

} // namespace

RecordingListCellView::RecordingListCellView() = default;

void RecordingListCellView::setNeedsDisplayHandler(std::function<void()> handler)
{
    // Installing a handler does not ask for a paint by itself; the next change or an explicit
    // setNeedsDisplay does.
    m_needsDisplay = std::move(handler);
}

void RecordingListCellView::setNeedsDisplay()
{
    // Calling an empty std::function would throw, so a row without a handler just keeps its new
    // state for the next drawRect.
    if (m_needsDisplay)
        m_needsDisplay();
}

// Stores the value and tells the setter whether it differed, which decides if a redraw is
// requested. It relies on the type's own ==, so a change that == does not see needs a direct call
// to setNeedsDisplay.
template <typename T> static bool changeValue(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

void RecordingListCellView::setEditing(bool editing)
{
    if (changeValue(m_editing, editing))
        setNeedsDisplay();
}

void RecordingListCellView::setShowingDeleteConfirmation(bool showing)
{
    if (changeValue(m_showingDeleteConfirmation, showing))
        setNeedsDisplay();
}

void RecordingListCellView::setHighlighted(bool highlighted)
{
    if (changeValue(m_highlighted, highlighted))
        setNeedsDisplay();
}

void RecordingListCellView::setShowTransportControls(bool show)
{
    if (changeValue(m_showTransportControls, show))
        setNeedsDisplay();
}

void RecordingListCellView::setPlaying(bool playing)
{
    if (changeValue(m_playing, playing))
        setNeedsDisplay();
}

void RecordingListCellView::setRecordingFileInfo(const RecordingRef& recordingFileInfo)
{
    if (changeValue(m_recordingFileInfo, recordingFileInfo))
        setNeedsDisplay();
}

// Paints from the stored state alone and changes none of it, so it can run at any time and in any
// number. Highlighting turns all three texts white.
void RecordingListCellView::drawRect(RowPainter& painter) const
{
    const RowResources& r = resources();
    const QColor nameColor = m_highlighted ? r.highlightColor : r.nameColor;
    const QColor dateColor = m_highlighted ? r.highlightColor : r.dateColor;
    const QColor lengthColor = m_highlighted ? r.highlightColor : r.lengthColor;

    QString name;
    QString date;
    QString length;
    if (m_recordingFileInfo) {
        // A missing recording or an unset field leaves its string empty, and the draw lambda below
        // skips empty strings. The test is for presence, so a length of 0 is still formatted and
        // drawn.
        name = m_recordingFileInfo->recordingName.value_or(QString());
        if (m_recordingFileInfo->recordingDate)
            date = DisplayDateFormatter::listDateString(*m_recordingFileInfo->recordingDate);
        if (m_recordingFileInfo->trackLength)
            length = StringFormatter::formattedTimeString(*m_recordingFileInfo->trackLength);
    }
    const auto left = Qt::AlignLeft | Qt::AlignVCenter;
    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    auto draw = [&](const QString& text, const QRectF& rect, RowPainter::Font font, const QColor& color,
                    Qt::Alignment alignment) {
        if (!text.isEmpty())
            painter.drawText(text, rect, font, color, alignment);
    };

    // In edit mode the table's controls push the content right; the texts move to the
    // left edge and leave the glyph's room to them.
    if (m_editing) {
        // These rectangles are the normal ones moved 32 points left: the name starts at 4 instead
        // of 36, and the length ends at 248 instead of 280.
        draw(name, QRectF(4, 3, 244, 21), RowPainter::Font::Name, nameColor, left);
        draw(date, QRectF(4, 22, 180, 21), RowPainter::Font::Date, dateColor, left);
        // While the delete confirmation shows, the length at the right edge is left out; name and
        // date stay.
        if (m_showingDeleteConfirmation)
            return;
        draw(length, QRectF(184, 22, 64, 21), RowPainter::Font::Length, lengthColor, right);
        return;
    }
    draw(name, QRectF(36, 3, 244, 21), RowPainter::Font::Name, nameColor, left);
    draw(date, QRectF(36, 22, 180, 21), RowPainter::Font::Date, dateColor, left);
    draw(length, QRectF(216, 22, 64, 21), RowPainter::Font::Length, lengthColor, right);
    // The glyph needs both flags and is reached only outside edit mode. It starts at x 4, in the
    // strip left free by the texts starting at 36.
    if (m_highlighted && m_showTransportControls)
        painter.drawImage(m_playing ? r.pauseGlyph : r.playGlyph, QPointF(4, 7));
}
