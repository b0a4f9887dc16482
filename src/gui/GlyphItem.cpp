// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/GlyphItem.h"

#include <QPainter>
#include <QPainterPath>

// Paints a named vector glyph, scaled to the item's size. The setters store a changed name or
// colour and schedule a repaint with update(); paint() then hands both to paintGlyph(), which
// works from its arguments alone and can draw on another painter too. A name it does not know
// draws nothing and returns false.
GlyphItem::GlyphItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void GlyphItem::setGlyph(const QString& glyph)
{
    if (m_glyph == glyph)
        return;
    m_glyph = glyph;
    emit glyphChanged();
    update();
}

void GlyphItem::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

// This list repeats the names compared in paintGlyph(), so a new glyph has to be added in both
// places.
QStringList GlyphItem::glyphs()
{
    return { QStringLiteral("play"), QStringLiteral("pause"), QStringLiteral("rewind"), QStringLiteral("fastForward"),
        QStringLiteral("skipBack"), QStringLiteral("share"), QStringLiteral("record"), QStringLiteral("menu") };
}

namespace {

// A triangle pointing right (or left) filling `r`'s height.
QPainterPath triangle(const QRectF& r, bool right)
{
    QPainterPath path;
    if (right) {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right(), r.center().y());
        path.lineTo(r.left(), r.bottom());
    } else {
        path.moveTo(r.right(), r.top());
        path.lineTo(r.left(), r.center().y());
        path.lineTo(r.right(), r.bottom());
    }
    path.closeSubpath();
    return path;
}

} // namespace

bool GlyphItem::paintGlyph(QPainter& painter, const QString& glyph, const QRectF& bounds, const QColor& color)
{
    // Every glyph is drawn in a square in the middle of the bounds.
    const qreal side = std::min(bounds.width(), bounds.height());
    // Bounds of 48 by 24 give a side of 24 and a box from x 12 to 36, with u equal to 1.
    const QRectF box(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
    const qreal u = side / 24; // the glyphs are laid out on a 24-unit grid
    auto at
        = [&](qreal x, qreal y, qreal w, qreal h) { return QRectF(box.x() + x * u, box.y() + y * u, w * u, h * u); };

    // Pen, brush and render hint are put back by restore() at the end, so no branch may return
    // early.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Filled shapes have no outline, which would widen them; branches that stroke set their own
    // pen.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    bool known = true;
    if (glyph == QLatin1String("play")) {
        painter.drawPath(triangle(at(7, 4, 13, 16), true));
    } else if (glyph == QLatin1String("pause")) {
        // The bars cover 6 to 10 and 14 to 18, evenly about the middle at 12.
        painter.drawRect(at(6, 4, 4, 16));
        painter.drawRect(at(14, 4, 4, 16));
    } else if (glyph == QLatin1String("rewind")) {
        // The triangles cover 2 to 12 and 12 to 22, so they touch at the middle.
        painter.drawPath(triangle(at(2, 6, 10, 12), false));
        painter.drawPath(triangle(at(12, 6, 10, 12), false));
    } else if (glyph == QLatin1String("fastForward")) {
        painter.drawPath(triangle(at(2, 6, 10, 12), true));
        painter.drawPath(triangle(at(12, 6, 10, 12), true));
    } else if (glyph == QLatin1String("skipBack")) {
        // A curved arrow turning back: three quarters of a ring with a head at its start.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 2.2 * u, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, from three o'clock and counterclockwise.
        // This one starts at the top, at (12, 4), and runs clockwise to nine o'clock.
        painter.drawArc(at(4, 4, 16, 16), 90 * 16, -270 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath head;
        // The head's base is centred on the arc's start, since 0.5 and 7.5 average 4, and its tip
        // points left to (7, 4).
        head.moveTo(box.x() + 12 * u, box.y() + 0.5 * u);
        head.lineTo(box.x() + 12 * u, box.y() + 7.5 * u);
        head.lineTo(box.x() + 7 * u, box.y() + 4 * u);
        head.closeSubpath();
        painter.drawPath(head);
    } else if (glyph == QLatin1String("share")) {
        // A tray with an arrow leaving it upwards.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tray;
        tray.moveTo(box.x() + 5 * u, box.y() + 12 * u);
        tray.lineTo(box.x() + 5 * u, box.y() + 20 * u);
        tray.lineTo(box.x() + 19 * u, box.y() + 20 * u);
        tray.lineTo(box.x() + 19 * u, box.y() + 12 * u);
        painter.drawPath(tray);
        painter.drawLine(QPointF(box.x() + 12 * u, box.y() + 15 * u), QPointF(box.x() + 12 * u, box.y() + 4 * u));
        QPainterPath arrow;
        arrow.moveTo(box.x() + 8 * u, box.y() + 8 * u);
        arrow.lineTo(box.x() + 12 * u, box.y() + 4 * u);
        arrow.lineTo(box.x() + 16 * u, box.y() + 8 * u);
        painter.drawPath(arrow);
    } else if (glyph == QLatin1String("record")) {
        // The red is fixed; the `color` argument has no effect on this glyph.
        painter.setBrush(QColor(0xd0, 0x20, 0x20));
        painter.drawEllipse(at(5, 5, 14, 14));
    } else if (glyph == QLatin1String("menu")) {
        // The bars start at 6, 11.5 and 17 grid units, and the last ends at 19.2.
        for (int line = 0; line < 3; ++line)
            painter.drawRoundedRect(at(4, 6 + line * 5.5, 16, 2.2), u, u);
    } else {
        known = false;
    }
    painter.restore();
    return known;
}

// The result is dropped, so an unknown name simply leaves the item blank.
void GlyphItem::paint(QPainter* painter)
{
    (void)paintGlyph(*painter, m_glyph, boundingRect(), m_color);
}
