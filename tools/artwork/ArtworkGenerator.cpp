// SPDX-License-Identifier: GPL-3.0-or-later
// murmo-artwork OUTDIR: draws every image Murmo's screens use and writes them as PNG files.
//
// All artwork is drawn here with QPainter, in point coordinates on an image of twice the
// point size, so the screens get crisp 2x bitmaps and the look stays in one place: a dark
// charcoal base, the warm record red and the cool list blue, glossy plates with a 1-point
// top highlight, white glyphs. Lettering uses a small monoline alphabet defined below rather
// than a system font, so the images come out the same wherever they are built.
#include "ArtworkNames.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QSet>
#include <QString>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

namespace {

constexpr qreal kPixelsPerPoint = 2.0;

const QColor kRecordRed(0xd6, 0x32, 0x2b);
const QColor kListBlue(67, 131, 209);
const QColor kCharcoal(0x1b, 0x1c, 0x20);

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
        lerp(a.alphaF(), b.alphaF()));
}

QLinearGradient vertical(const QRectF& rect, std::initializer_list<std::pair<qreal, QColor>> stops)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    for (const auto& [at, colour] : stops)
        gradient.setColorAt(at, colour);
    return gradient;
}

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// Round-capped strokes turned into a fillable outline, so glyphs can be filled, shadowed
// and united like any other shape.
QPainterPath outline(const QPainterPath& centreLine, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(centreLine).simplified();
}

// Scales `path` uniformly to fit `box`, centred in it.
QPainterPath fitted(const QPainterPath& path, const QRectF& box)
{
    const QRectF bounds = path.boundingRect();
    const qreal scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform transform;
    transform.translate(box.center().x(), box.center().y());
    transform.scale(scale, scale);
    transform.translate(-bounds.center().x(), -bounds.center().y());
    return transform.map(path);
}

// The thin crescent along the top inside edge of a shape: the 1-point highlight that
// every plate carries.
QPainterPath topHighlight(const QPainterPath& shape, qreal thickness = 1.0)
{
    return shape.subtracted(shape.translated(0, thickness));
}

// ---- Lettering ----------------------------------------------------------------------
//
// A geometric monoline alphabet with round ends, holding just the letters the artwork
// spells. Units: x-height 1, baseline at y 0, y grows downwards; `s` is the stroke width.
struct Glyph {
    QPainterPath centreLine;
    qreal advance = 0;
};

Glyph glyph(QChar letter, qreal s)
{
    const qreal top = -1 + s / 2; // centre line at the x-height
    const qreal bottom = -s / 2; // centre line on the baseline
    const qreal ascender = -1.42 + s / 2;
    const qreal x0 = s / 2;
    const qreal bowl = (1 - s) / 2;
    const QRectF bowlRect(x0, top, 2 * bowl, 2 * bowl);
    Glyph g;
    QPainterPath& p = g.centreLine;
    switch (letter.unicode()) {
    case 'o':
        p.addEllipse(bowlRect);
        g.advance = 2 * bowl + s;
        break;
    case 'a':
    case 'd':
        p.addEllipse(bowlRect);
        p.moveTo(x0 + 2 * bowl, letter == u'a' ? top : ascender);
        p.lineTo(x0 + 2 * bowl, bottom);
        g.advance = 2 * bowl + s;
        break;
    case 'c':
        p.arcMoveTo(bowlRect, 50);
        p.arcTo(bowlRect, 50, 260);
        g.advance = 2 * bowl + s - 0.08;
        break;
    case 'l':
        p.moveTo(x0, ascender);
        p.lineTo(x0, bottom);
        g.advance = s;
        break;
    case 'k':
        p.moveTo(x0, ascender);
        p.lineTo(x0, bottom);
        p.moveTo(0.70, top);
        p.lineTo(x0, -0.30);
        p.moveTo(0.30, -0.50);
        p.lineTo(0.72, bottom);
        g.advance = 0.72 + s / 2;
        break;
    case 'r':
        p.moveTo(x0, top);
        p.lineTo(x0, bottom);
        p.moveTo(x0, -0.40);
        p.cubicTo(QPointF(x0, top + 0.06), QPointF(0.26, top), QPointF(0.58, top));
        g.advance = 0.58 + s / 2;
        break;
    case 'v':
        p.moveTo(x0, top);
        p.lineTo(0.42, bottom);
        p.lineTo(0.84 - x0, top);
        g.advance = 0.84;
        break;
    case 't':
        p.moveTo(0.26, -1.30);
        p.lineTo(0.26, -0.30);
        p.cubicTo(QPointF(0.26, bottom + 0.02), QPointF(0.36, bottom), QPointF(0.58, bottom));
        p.moveTo(x0, top);
        p.lineTo(0.58, top);
        g.advance = 0.58 + s / 2;
        break;
    case 'h':
    case 'n': {
        const qreal r = 0.34;
        const QRectF arch(x0, top, 2 * r, 2 * r);
        p.moveTo(x0, letter == u'h' ? ascender : top);
        p.lineTo(x0, bottom);
        p.arcMoveTo(arch, 180);
        p.arcTo(arch, 180, -180);
        p.lineTo(x0 + 2 * r, bottom);
        g.advance = 2 * r + s;
        break;
    }
    case 'm': {
        const qreal r = 0.27;
        p.moveTo(x0, top);
        p.lineTo(x0, bottom);
        for (int i = 0; i < 2; ++i) {
            const QRectF arch(x0 + 2 * r * i, top, 2 * r, 2 * r);
            p.arcMoveTo(arch, 180);
            p.arcTo(arch, 180, -180);
            p.lineTo(x0 + 2 * r * (i + 1), bottom);
        }
        g.advance = 4 * r + s;
        break;
    }
    case 'u': {
        const qreal r = 0.34;
        const QRectF cup(x0, bottom - 2 * r, 2 * r, 2 * r);
        p.moveTo(x0, top);
        p.lineTo(x0, bottom - r);
        p.arcTo(cup, 180, 180);
        p.moveTo(x0 + 2 * r, top);
        p.lineTo(x0 + 2 * r, bottom);
        g.advance = 2 * r + s;
        break;
    }
    // Figures stand as tall as the ascenders.
    case '0':
        p.addEllipse(QRectF(x0, ascender, 0.80, bottom - ascender));
        g.advance = 0.80 + s;
        break;
    case '3': {
        const qreal upper = 0.27;
        const qreal middle = ascender + 2 * upper;
        const qreal lower = (bottom - middle) / 2;
        const qreal cx = x0 + lower + 0.02;
        const QRectF upperBowl(cx - upper, ascender, 2 * upper, 2 * upper);
        const QRectF lowerBowl(cx - lower, middle, 2 * lower, 2 * lower);
        p.arcMoveTo(upperBowl, 155);
        p.arcTo(upperBowl, 155, -245);
        p.arcMoveTo(lowerBowl, 90);
        p.arcTo(lowerBowl, 90, -255);
        g.advance = cx + lower + s / 2;
        break;
    }
    default:
        break;
    }
    return g;
}

// `text` as a filled outline: x-height `xHeight` points, baseline at y 0, starting at x 0.
QPainterPath lettering(const QString& text, qreal xHeight, qreal strokeRatio = 0.2, qreal tracking = 0.16)
{
    QPainterPath centreLine;
    qreal x = 0;
    for (QChar letter : text) {
        const Glyph g = glyph(letter, strokeRatio);
        centreLine.addPath(g.centreLine.translated(x, 0));
        x += g.advance + tracking;
    }
    return QTransform::fromScale(xHeight, xHeight).map(outline(centreLine, strokeRatio));
}

// ---- Shared pictograms ---------------------------------------------------------------

// The microphone of the application icon, in the icon's 128-point grid: a capsule, a
// U-shaped yoke, a stem and a foot. The record button and the small logo reuse it scaled,
// so the three read as one mark.
QPainterPath microphone()
{
    QPainterPath strokes;
    strokes.moveTo(38, 62);
    strokes.arcTo(QRectF(38, 36, 52, 52), 180, 180);
    strokes.moveTo(64, 88);
    strokes.lineTo(64, 102);
    strokes.moveTo(48, 102);
    strokes.lineTo(80, 102);
    return rounded(QRectF(50, 26, 28, 48), 14).united(outline(strokes, 6)).simplified();
}

QPainterPath cloudShape(const QRectF& box)
{
    // Three puffs on a flat, rounded base, drawn in a 20 x 12 grid.
    QPainterPath cloud = rounded(QRectF(1, 6, 18, 6), 3);
    cloud = cloud.united(circle(QPointF(6.5, 6.5), 3.5));
    cloud = cloud.united(circle(QPointF(11.5, 5.0), 5.0));
    cloud = cloud.united(circle(QPointF(15.5, 7.5), 3.0));
    cloud.setFillRule(Qt::WindingFill);
    return fitted(cloud.simplified(), box);
}

// A soft drop shadow under a glyph: a few widening, fading outlines.
void shadow(QPainter& p, const QPainterPath& shape, QPointF offset, qreal alpha, qreal spread)
{
    p.save();
    p.translate(offset);
    p.setBrush(Qt::NoBrush);
    for (int i = 3; i >= 1; --i) {
        p.setPen(QPen(withAlpha(Qt::black, alpha / 3), spread * i / 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(shape);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, alpha));
    p.drawPath(shape);
    p.restore();
}

// White glyph with a faint vertical sheen and a small shadow beneath, the style of every
// control glyph.
void whiteGlyph(QPainter& p, const QPainterPath& shape, qreal shadowAlpha = 0.55)
{
    shadow(p, shape, QPointF(0, 1), shadowAlpha, 1.0);
    const QRectF bounds = shape.boundingRect();
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(bounds, { { 0, QColor(255, 255, 255) }, { 1, QColor(0xe4, 0xe7, 0xec) } }));
    p.drawPath(shape);
}

// A button plate filling `rect`: black rim, soft vertical gradient, top highlight and a
// faint lip below so it sits on the dark screens.
void plate(QPainter& p, const QRectF& rect, qreal radius, const QColor& top, const QColor& bottom, qreal highlight)
{
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 0.07));
    p.drawPath(rounded(rect, radius));
    const QRectF body = rect.adjusted(0, 0, 0, -1);
    p.setBrush(withAlpha(Qt::black, 0.9));
    p.drawPath(rounded(body, radius));
    const QRectF face = body.adjusted(1, 1, -1, -1);
    const QPainterPath facePath = rounded(face, radius - 1);
    p.setBrush(vertical(face, { { 0, top }, { 1, bottom } }));
    p.drawPath(facePath);
    p.setBrush(withAlpha(Qt::white, highlight));
    p.drawPath(topHighlight(facePath));
}

void darkPlate(QPainter& p, const QRectF& rect, qreal radius)
{
    plate(p, rect, radius, QColor(0x4a, 0x4d, 0x54), QColor(0x1e, 0x1f, 0x23), 0.26);
}

void bluePlate(QPainter& p, const QRectF& rect, qreal radius)
{
    plate(p, rect, radius, kListBlue.lighter(128), kListBlue.darker(150), 0.35);
}

// A full-width bar (transport, progress): the gloss of the upper half is optional.
void bar(QPainter& p, const QSizeF& size, const QColor& top, const QColor& bottom, bool glossy)
{
    const QRectF rect(QPointF(0, 0), size);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(rect, { { 0, top }, { 1, bottom } }));
    p.drawRect(rect);
    if (glossy) {
        const QRectF upper(0, 0, size.width(), size.height() / 2);
        p.setBrush(vertical(upper, { { 0, withAlpha(Qt::white, 0.13) }, { 1, withAlpha(Qt::white, 0.05) } }));
        p.drawRect(upper);
    }
    p.setBrush(withAlpha(Qt::black, 0.85));
    p.drawRect(QRectF(0, 0, size.width(), 1));
    p.setBrush(withAlpha(Qt::white, 0.2));
    p.drawRect(QRectF(0, 1, size.width(), 1));
    p.setBrush(withAlpha(Qt::black, 0.6));
    p.drawRect(QRectF(0, size.height() - 1, size.width(), 1));
}

// ---- The record button ------------------------------------------------------------------

constexpr QPointF kButtonCentre(97, 97);
constexpr qreal kDiscRadius = 80;
constexpr qreal kBezelRadius = 90;

// The record button at rest (`glow` 0) or while recording: the glow is a red halo and a
// lit ring in the bezel that grow with `glow` up to 1; `peak` adds the bright core of the
// ring that marks the top of each breath.
void recordButton(QPainter& p, qreal glow, bool pressed, bool peak)
{
    p.setPen(Qt::NoPen);
    const QPointF c = kButtonCentre;

    if (glow > 0) {
        QRadialGradient halo(c, 97);
        halo.setColorAt(kBezelRadius / 97 - 0.08, withAlpha(QColor(0xff, 0x4a, 0x30), 0.85 * glow));
        halo.setColorAt(kBezelRadius / 97, withAlpha(QColor(0xf0, 0x3a, 0x2a), 0.55 * glow));
        halo.setColorAt(1, withAlpha(QColor(0xd6, 0x32, 0x2b), 0));
        p.setBrush(halo);
        p.drawEllipse(c, 97, 97);
    }

    // Bezel: a dark metal ring, lit from above.
    p.setBrush(vertical(QRectF(c.x() - kBezelRadius, c.y() - kBezelRadius, 2 * kBezelRadius, 2 * kBezelRadius),
        { { 0, QColor(0x5a, 0x5d, 0x64) }, { 0.5, QColor(0x2a, 0x2c, 0x31) }, { 1, QColor(0x0e, 0x0f, 0x11) } }));
    p.drawEllipse(c, kBezelRadius, kBezelRadius);
    p.setBrush(withAlpha(Qt::white, 0.18));
    p.drawPath(topHighlight(circle(c, kBezelRadius - 0.5)));
    // The groove between bezel and disc.
    p.setBrush(QColor(0x06, 0x06, 0x07));
    p.drawEllipse(c, kDiscRadius + 2.5, kDiscRadius + 2.5);

    if (glow > 0) {
        // The bezel fills with light that peaks on a ring midway between groove and rim.
        const qreal inner = kDiscRadius + 2.5;
        const qreal outer = kBezelRadius - 0.5;
        const qreal ringRadius = (inner + outer) / 2;
        QRadialGradient light(c, outer);
        light.setColorAt(inner / outer, withAlpha(QColor(0xc8, 0x22, 0x18), 0.55 * glow));
        light.setColorAt(ringRadius / outer, withAlpha(QColor(0xff, 0x5c, 0x3c), 0.95 * glow));
        light.setColorAt(1, withAlpha(QColor(0xd0, 0x2a, 0x1e), 0.6 * glow));
        p.setBrush(light);
        p.drawPath(circle(c, outer).subtracted(circle(c, inner)));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(QColor(0xff, 0x9a, 0x7e), glow), 1.0 + 1.5 * glow));
        p.drawEllipse(c, ringRadius, ringRadius);
        if (peak) {
            p.setPen(QPen(withAlpha(QColor(0xff, 0xf0, 0xe6), 0.95), 1.0));
            p.drawEllipse(c, ringRadius, ringRadius);
        }
        p.setPen(Qt::NoPen);
    }

    // The red disc, brighter as it glows, deeper when pressed.
    QColor centreRed = mix(QColor(0xf2, 0x55, 0x42), QColor(0xff, 0x6e, 0x52), glow);
    QColor rimRed = mix(QColor(0x96, 0x18, 0x14), QColor(0xb0, 0x20, 0x18), glow);
    QColor bodyRed = mix(kRecordRed, QColor(0xe4, 0x3b, 0x2e), glow);
    if (pressed) {
        centreRed = centreRed.darker(125);
        bodyRed = bodyRed.darker(125);
        rimRed = rimRed.darker(125);
    }
    QRadialGradient disc(QPointF(c.x(), c.y() + 18), kDiscRadius * 1.15, QPointF(c.x(), c.y() + 30));
    disc.setColorAt(0, centreRed);
    disc.setColorAt(0.55, bodyRed);
    disc.setColorAt(1, rimRed);
    const QPainterPath discPath = circle(c, kDiscRadius);
    p.setBrush(disc);
    p.drawPath(discPath);
    if (pressed) {
        QRadialGradient inset(c, kDiscRadius);
        inset.setColorAt(0.8, withAlpha(Qt::black, 0));
        inset.setColorAt(1, withAlpha(Qt::black, 0.35));
        p.setBrush(inset);
        p.drawPath(discPath);
    }

    // Gloss: a soft ellipse of light over the upper half.
    p.save();
    p.setClipPath(discPath);
    const QRectF gloss(c.x() - kDiscRadius * 0.82, c.y() - kDiscRadius + 2, kDiscRadius * 1.64, kDiscRadius * 0.98);
    p.setBrush(vertical(gloss,
        { { 0, withAlpha(Qt::white, pressed ? 0.22 : 0.42) }, { 0.6, withAlpha(Qt::white, pressed ? 0.06 : 0.12) },
            { 1, withAlpha(Qt::white, 0.0) } }));
    p.drawEllipse(gloss);
    p.restore();
    p.setBrush(withAlpha(QColor(0x4a, 0x06, 0x04), 0.6));
    p.drawPath(discPath.subtracted(circle(c, kDiscRadius - 1)));

    // The microphone sits above the labels the screen lays over the button (they start at 80).
    const QPainterPath mic = fitted(microphone(), QRectF(c.x() - 20, pressed ? 30 : 28, 40, 42));
    shadow(p, mic, QPointF(0, 1), 0.35, 1.0);
    p.setBrush(withAlpha(Qt::white, pressed ? 0.88 : 1.0));
    p.drawPath(mic);
}

// ---- Images -------------------------------------------------------------------------

void recordViewBackground(QPainter& p, const QSizeF& size)
{
    const QRectF rect(QPointF(0, 0), size);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(rect,
        { { 0, QColor(0x2c, 0x2e, 0x33) }, { 0.45, QColor(0x16, 0x17, 0x1a) }, { 1, QColor(0x07, 0x07, 0x08) } }));
    p.drawRect(rect);
    // A soft pool of light behind the record button.
    QRadialGradient pool(QPointF(160, 150), 220);
    pool.setColorAt(0, withAlpha(QColor(0x8a, 0x90, 0x9c), 0.16));
    pool.setColorAt(1, withAlpha(QColor(0x8a, 0x90, 0x9c), 0));
    p.setBrush(pool);
    p.drawRect(rect);
    // A faint red warmth low on the screen, the record colour echoed.
    QRadialGradient warmth(QPointF(160, 520), 260);
    warmth.setColorAt(0, withAlpha(kRecordRed, 0.10));
    warmth.setColorAt(1, withAlpha(kRecordRed, 0));
    p.setBrush(warmth);
    p.drawRect(rect);
    p.setBrush(withAlpha(Qt::white, 0.08));
    p.drawRect(QRectF(0, 0, size.width(), 1));
}

// Geometry shared by the meter's well and its lit bar so the segments line up.
constexpr int kMeterSegments = 39;
constexpr qreal kMeterPitch = 7;
constexpr qreal kMeterSegmentWidth = 5;
constexpr qreal kMeterLeft = (282 - (kMeterSegments * kMeterPitch - (kMeterPitch - kMeterSegmentWidth))) / 2;
constexpr QRectF kMeterSegmentBand(kMeterLeft, 6, kMeterSegments* kMeterPitch - 2, 29);

QPainterPath meterSegments()
{
    QPainterPath segments;
    for (int i = 0; i < kMeterSegments; ++i)
        segments.addRoundedRect(QRectF(kMeterLeft + i * kMeterPitch, kMeterSegmentBand.top(), kMeterSegmentWidth,
                                    kMeterSegmentBand.height()),
            1.5, 1.5);
    return segments;
}

void meterWell(QPainter& p, const QSizeF& size)
{
    const QRectF rect(QPointF(0, 0), size);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 0.10));
    p.drawPath(rounded(rect, 8));
    const QRectF body = rect.adjusted(0, 0, 0, -1);
    p.setBrush(QColor(0x03, 0x03, 0x04));
    p.drawPath(rounded(body, 8));
    const QRectF inner = body.adjusted(1, 1, -1, -1);
    const QPainterPath innerPath = rounded(inner, 7);
    p.setBrush(vertical(inner, { { 0, QColor(0x0a, 0x0b, 0x0c) }, { 1, QColor(0x1e, 0x20, 0x24) } }));
    p.drawPath(innerPath);
    // Inner shadow along the top edge: the well is sunk into the screen.
    p.save();
    p.setClipPath(innerPath);
    p.setBrush(vertical(QRectF(inner.left(), inner.top(), inner.width(), 6),
        { { 0, withAlpha(Qt::black, 0.6) }, { 1, withAlpha(Qt::black, 0) } }));
    p.drawRect(QRectF(inner.left(), inner.top(), inner.width(), 6));
    p.restore();
    // Unlit segments.
    p.setBrush(vertical(kMeterSegmentBand, { { 0, QColor(0x1c, 0x1f, 0x23) }, { 1, QColor(0x26, 0x29, 0x2e) } }));
    p.drawPath(meterSegments());
}

void meterLit(QPainter& p, const QSizeF&)
{
    const QRectF band = kMeterSegmentBand;
    const QPainterPath segments = meterSegments();
    // Green through the comfortable range, yellow towards -10 dB, red at full scale.
    QLinearGradient colours(band.topLeft(), band.topRight());
    colours.setColorAt(0, QColor(0x2c, 0xb8, 0x4a));
    colours.setColorAt(0.55, QColor(0x6c, 0xd4, 0x3a));
    colours.setColorAt(0.76, QColor(0xf4, 0xd0, 0x36));
    colours.setColorAt(0.88, QColor(0xf3, 0x8a, 0x2a));
    colours.setColorAt(1, QColor(0xe3, 0x30, 0x26));
    p.setPen(Qt::NoPen);
    p.setBrush(colours);
    p.drawPath(segments);
    p.save();
    p.setClipPath(segments);
    const QRectF upper(band.left(), band.top(), band.width(), band.height() / 2);
    p.setBrush(vertical(upper, { { 0, withAlpha(Qt::white, 0.55) }, { 1, withAlpha(Qt::white, 0.12) } }));
    p.drawRect(upper);
    const QRectF lower(band.left(), band.center().y(), band.width(), band.height() / 2);
    p.setBrush(vertical(lower, { { 0, withAlpha(Qt::black, 0.0) }, { 1, withAlpha(Qt::black, 0.25) } }));
    p.drawRect(lower);
    p.restore();
}

void korvathLogo(QPainter& p, const QSizeF& size)
{
    const QPainterPath word = lettering(QStringLiteral("korvath"), 15.5, 0.21, 0.15);
    const QRectF bounds = word.boundingRect();
    const QPointF at((size.width() - bounds.width()) / 2 - bounds.left(), 29);
    const QPainterPath placed = word.translated(at);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(placed.boundingRect(), { { 0, QColor(0xf2, 0xf3, 0xf5) }, { 1, QColor(0xb8, 0xbc, 0xc4) } }));
    p.drawPath(placed);
    // The dot of the mark: a small record-red disc tucked after the final letter's shoulder.
    const QRectF placedBounds = placed.boundingRect();
    const QPointF dot(placedBounds.right() + 4.5, 29 - 1.6);
    p.setBrush(kRecordRed);
    p.drawEllipse(dot, 2.6, 2.6);
    p.setBrush(withAlpha(Qt::white, 0.45));
    p.drawEllipse(QPointF(dot.x() - 0.6, dot.y() - 0.9), 1.0, 0.7);
}

void syncIcon(QPainter& p, const QSizeF&)
{
    p.setPen(Qt::NoPen);
    // Stand.
    QPainterPath neck;
    neck.moveTo(43, 70);
    neck.lineTo(57, 70);
    neck.lineTo(60, 84);
    neck.lineTo(40, 84);
    neck.closeSubpath();
    p.setBrush(vertical(QRectF(40, 70, 20, 14), { { 0, QColor(0x24, 0x26, 0x2a) }, { 1, QColor(0x6a, 0x6e, 0x76) } }));
    p.drawPath(neck);
    const QRectF foot(26, 83, 48, 7);
    p.setBrush(vertical(foot, { { 0, QColor(0x8a, 0x8e, 0x96) }, { 1, QColor(0x2a, 0x2c, 0x30) } }));
    p.drawPath(rounded(foot, 3.5));
    p.setBrush(withAlpha(Qt::white, 0.35));
    p.drawPath(topHighlight(rounded(foot, 3.5), 0.75));

    // Display: dark bezel with a lit blue screen.
    const QRectF body(8, 12, 84, 60);
    p.setBrush(withAlpha(Qt::black, 0.9));
    p.drawPath(rounded(body, 6));
    const QRectF bezel = body.adjusted(1, 1, -1, -1);
    const QPainterPath bezelPath = rounded(bezel, 5);
    p.setBrush(vertical(bezel, { { 0, QColor(0x5c, 0x5f, 0x67) }, { 1, QColor(0x1f, 0x20, 0x24) } }));
    p.drawPath(bezelPath);
    p.setBrush(withAlpha(Qt::white, 0.3));
    p.drawPath(topHighlight(bezelPath));
    const QRectF screen = bezel.adjusted(4, 4, -4, -7);
    const QPainterPath screenPath = rounded(screen, 2);
    p.setBrush(QColor(0x05, 0x06, 0x08));
    p.drawPath(rounded(screen.adjusted(-0.5, -0.5, 0.5, 0.5), 2.5));
    p.setBrush(vertical(screen, { { 0, kListBlue.lighter(125) }, { 1, kListBlue.darker(190) } }));
    p.drawPath(screenPath);
    // A diagonal sheen across the glass.
    p.save();
    p.setClipPath(screenPath);
    QPainterPath sheen;
    sheen.moveTo(screen.topLeft());
    sheen.lineTo(screen.right(), screen.top());
    sheen.lineTo(screen.right(), screen.top() + 8);
    sheen.lineTo(screen.left(), screen.top() + 26);
    sheen.closeSubpath();
    p.setBrush(withAlpha(Qt::white, 0.13));
    p.drawPath(sheen);
    p.restore();
    // A small red power light on the chin echoes the record button.
    p.setBrush(kRecordRed.lighter(115));
    p.drawEllipse(QPointF(50, bezel.bottom() - 3.5), 1.2, 1.2);

    // Two chasing arrows, the sync sign, on the screen.
    const QPointF c = screen.center();
    const qreal r = 13;
    const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath arrows;
    for (qreal start : { 20.0, 200.0 }) {
        const qreal sweep = 125;
        QPainterPath arc;
        arc.arcMoveTo(ring, start);
        arc.arcTo(ring, start, sweep);
        arrows = arrows.united(outline(arc, 4, Qt::FlatCap));
        // The head at the arc's end, pointing on round the circle.
        const qreal end = qDegreesToRadians(start + sweep);
        const QPointF tip(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
        const QPointF along(-std::sin(end), -std::cos(end)); // screen direction of travel
        const QPointF outward(std::cos(end), -std::sin(end));
        QPainterPath head;
        head.moveTo(tip + along * 6.5);
        head.lineTo(tip + outward * 6 - along * 0.5);
        head.lineTo(tip - outward * 6 - along * 0.5);
        head.closeSubpath();
        arrows = arrows.united(head);
    }
    arrows = arrows.simplified();
    shadow(p, arrows, QPointF(0, 1), 0.35, 0.8);
    p.setBrush(Qt::white);
    p.drawPath(arrows);
}

// The plate of the application icon in a `size`-point square, as the SVG icon draws it
// at 128 points.
QPainterPath iconPlatePath(qreal size)
{
    const qreal k = size / 128;
    return rounded(QRectF(8 * k, 8 * k, 112 * k, 112 * k), 24 * k);
}

// The glossy plate of the icon on `rect`, with a soft shadow `drop` points beneath it
// inside the margin around it.
void glossyPlate(QPainter& p, const QRectF& rect, qreal radius, qreal drop, const QColor& top, const QColor& bottom)
{
    const QPainterPath platePath = rounded(rect, radius);
    p.setPen(Qt::NoPen);
    for (int i = 4; i >= 1; --i) {
        p.setBrush(withAlpha(Qt::black, 0.07));
        p.drawPath(rounded(rect.adjusted(-i, -i + drop, i, i + drop), radius + i));
    }
    p.setBrush(vertical(platePath.boundingRect(), { { 0, top }, { 1, bottom } }));
    p.drawPath(platePath);
    // Gloss over the top half and the 1-point highlight.
    p.save();
    p.setClipPath(platePath);
    QPainterPath gloss;
    const QRectF b = platePath.boundingRect();
    gloss.moveTo(b.topLeft());
    gloss.lineTo(b.topRight());
    gloss.lineTo(b.right(), b.top() + b.height() * 0.38);
    gloss.quadTo(QPointF(b.center().x(), b.top() + b.height() * 0.54), QPointF(b.left(), b.top() + b.height() * 0.38));
    gloss.closeSubpath();
    p.setBrush(vertical(QRectF(b.left(), b.top(), b.width(), b.height() * 0.5),
        { { 0, withAlpha(Qt::white, 0.30) }, { 1, withAlpha(Qt::white, 0.06) } }));
    p.drawPath(gloss);
    p.restore();
    p.setBrush(withAlpha(Qt::white, 0.35));
    p.drawPath(topHighlight(platePath));
    p.setBrush(withAlpha(Qt::black, 0.25));
    p.drawPath(platePath.subtracted(platePath.translated(0, -1)));
}

void iconPlate(QPainter& p, qreal size, const QColor& top, const QColor& bottom)
{
    const qreal k = size / 128;
    glossyPlate(p, iconPlatePath(size).boundingRect(), 24 * k, 2 * k, top, bottom);
}

const QColor kIconTop(0xd8, 0x39, 0x3c);
const QColor kIconBottom(0x8e, 0x15, 0x18);

void applicationIcon(QPainter& p, const QSizeF& size)
{
    iconPlate(p, size.width(), kIconTop, kIconBottom);
    const QPainterPath mic = QTransform::fromScale(size.width() / 128, size.width() / 128).map(microphone());
    shadow(p, mic, QPointF(0, 1.5), 0.3, 1.2);
    p.setBrush(Qt::white);
    p.drawPath(mic);
}

// The settings screen's logo, both sides on the same plate so that it reads as one
// thing turning over: wide enough for a credit line across it.
QRectF logoPlateRect(const QSizeF& size)
{
    return QRectF(5, 4, size.width() - 10, size.height() - 10);
}
constexpr qreal kLogoPlateRadius = 28;

void blankIconFront(QPainter& p, const QSizeF& size)
{
    // The front: the application icon's mark and the name on its red plate.
    const QRectF plateRect = logoPlateRect(size);
    glossyPlate(p, plateRect, kLogoPlateRadius, 3, kIconTop, kIconBottom);
    const QPainterPath mic = fitted(microphone(), QRectF(plateRect.center().x() - 40, plateRect.top() + 22, 80, 92));
    shadow(p, mic, QPointF(0, 2), 0.3, 1.5);
    p.setBrush(Qt::white);
    p.drawPath(mic);

    const QPainterPath word = lettering(QStringLiteral("murmo"), 13, 0.22, 0.17);
    const QRectF bounds = word.boundingRect();
    const QPainterPath placed = word.translated(plateRect.center().x() - bounds.center().x(), plateRect.bottom() - 22);
    shadow(p, placed, QPointF(0, 1), 0.4, 0.8);
    p.setBrush(QColor(0xf6, 0xf1, 0xf0));
    p.drawPath(placed);
}

void blankIconBack(QPainter& p, const QSizeF& size)
{
    // The back: the same plate, deeper and bare, for the credits to sit on.
    glossyPlate(p, logoPlateRect(size), kLogoPlateRadius, 3, kIconTop.darker(150), kIconBottom.darker(170));
}

void smallLogo(QPainter& p, const QSizeF& size)
{
    // A little record button over the name.
    const QPointF c(size.width() / 2, 14);
    const qreal r = 12;
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(QRectF(c.x() - r - 1.5, c.y() - r - 1.5, 2 * r + 3, 2 * r + 3),
        { { 0, QColor(0x6a, 0x6d, 0x74) }, { 1, QColor(0x14, 0x15, 0x17) } }));
    p.drawEllipse(c, r + 1.5, r + 1.5);
    QRadialGradient disc(QPointF(c.x(), c.y() + 3), r * 1.15, QPointF(c.x(), c.y() + 5));
    disc.setColorAt(0, QColor(0xf2, 0x55, 0x42));
    disc.setColorAt(0.55, kRecordRed);
    disc.setColorAt(1, QColor(0x96, 0x18, 0x14));
    p.setBrush(disc);
    const QPainterPath discPath = circle(c, r);
    p.drawPath(discPath);
    p.save();
    p.setClipPath(discPath);
    const QRectF gloss(c.x() - r * 0.8, c.y() - r + 0.5, r * 1.6, r);
    p.setBrush(vertical(gloss, { { 0, withAlpha(Qt::white, 0.45) }, { 1, withAlpha(Qt::white, 0) } }));
    p.drawEllipse(gloss);
    p.restore();
    const QPainterPath mic = fitted(microphone(), QRectF(c.x() - 6, c.y() - 7.5, 12, 15));
    p.setBrush(Qt::white);
    p.drawPath(mic);

    const QPainterPath word = lettering(QStringLiteral("murmo"), 6.5, 0.22, 0.17);
    const QRectF bounds = word.boundingRect();
    const QPainterPath placed = word.translated((size.width() - bounds.width()) / 2 - bounds.left(), 38);
    shadow(p, placed, QPointF(0, 0.5), 0.5, 0.5);
    p.setBrush(QColor(0xf0, 0xf1, 0xf3));
    p.drawPath(placed);
}

void cloudImage(QPainter& p, const QSizeF& size)
{
    const QPainterPath cloud = cloudShape(QRectF(QPointF(0, 0), size));
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(cloud.boundingRect(), { { 0, Qt::white }, { 1, QColor(0xd6, 0xdd, 0xe6) } }));
    p.drawPath(cloud);
}

void cloudFolderLogo(QPainter& p, const QSizeF&)
{
    // A blue storage box, lid raised at the back, with a cloud on its face.
    p.setPen(Qt::NoPen);
    QPainterPath back;
    back.addRoundedRect(QRectF(3, 4, 30, 22), 3, 3);
    back.addRoundedRect(QRectF(3, 2, 13, 6), 2, 2);
    back.setFillRule(Qt::WindingFill);
    back = back.simplified();
    p.setBrush(kListBlue.darker(170));
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(1, 10);
    front.lineTo(35, 10);
    front.lineTo(33, 29);
    front.quadTo(33, 30, 32, 30);
    front.lineTo(4, 30);
    front.quadTo(3, 30, 3, 29);
    front.closeSubpath();
    p.setBrush(vertical(QRectF(1, 10, 34, 20), { { 0, kListBlue.lighter(130) }, { 1, kListBlue.darker(135) } }));
    p.drawPath(front);
    p.setBrush(withAlpha(Qt::white, 0.4));
    p.drawPath(topHighlight(front));
    const QPainterPath cloud = cloudShape(QRectF(9, 14, 18, 11));
    shadow(p, cloud, QPointF(0, 0.5), 0.3, 0.5);
    p.setBrush(Qt::white);
    p.drawPath(cloud);

    const QPainterPath word = lettering(QStringLiteral("cloud"), 11, 0.2, 0.16);
    const QRectF bounds = word.boundingRect();
    const QPainterPath placed = word.translated(42 - bounds.left(), 25);
    p.setBrush(vertical(placed.boundingRect(), { { 0, QColor(0xf4, 0xf5, 0xf7) }, { 1, QColor(0xbf, 0xc4, 0xcc) } }));
    p.drawPath(placed);
}

QPainterPath playTriangle(const QRectF& box)
{
    // An equilateral-ish triangle with softened corners, nudged right of centre so it looks centred.
    const qreal h = box.height();
    const qreal w = h * 0.88;
    const qreal left = box.center().x() - w * 0.42;
    QPainterPath tri;
    tri.moveTo(left, box.top());
    tri.lineTo(left + w, box.center().y());
    tri.lineTo(left, box.bottom());
    tri.closeSubpath();
    const qreal round = h * 0.09;
    QPainterPath softened = tri.united(outline(tri, 2 * round)).simplified();
    return fitted(softened, box.adjusted(0, -round, 0, round)).translated(w * 0.04, 0);
}

QPainterPath pauseBars(const QRectF& box)
{
    const qreal barWidth = box.width() * 0.32;
    QPainterPath bars;
    bars.addRoundedRect(QRectF(box.left(), box.top(), barWidth, box.height()), barWidth * 0.22, barWidth * 0.22);
    bars.addRoundedRect(
        QRectF(box.right() - barWidth, box.top(), barWidth, box.height()), barWidth * 0.22, barWidth * 0.22);
    return bars;
}

// Two triangles pointing `direction` (+1 right, -1 left), touching at a point.
QPainterPath doubleTriangle(const QRectF& box, int direction)
{
    const qreal half = box.width() / 2;
    QPainterPath shape;
    for (int i = 0; i < 2; ++i) {
        const qreal base = direction > 0 ? box.left() + i * half : box.right() - i * half;
        const qreal tip = base + direction * half;
        QPainterPath tri;
        tri.moveTo(base, box.top());
        tri.lineTo(tip, box.center().y());
        tri.lineTo(base, box.bottom());
        tri.closeSubpath();
        shape = shape.united(tri.united(outline(tri, 2)));
    }
    return shape.simplified();
}

void playGlyph(QPainter& p, const QSizeF&)
{
    whiteGlyph(p, playTriangle(QRectF(14, 12, 20, 20)));
}

void pauseGlyph(QPainter& p, const QSizeF&)
{
    whiteGlyph(p, pauseBars(QRectF(14, 12, 16, 20)));
}

void rewindGlyph(QPainter& p, const QSizeF&)
{
    whiteGlyph(p, doubleTriangle(QRectF(10, 14, 24, 16), -1));
}

void fastForwardGlyph(QPainter& p, const QSizeF&)
{
    whiteGlyph(p, doubleTriangle(QRectF(10, 14, 24, 16), +1));
}

void skipBackGlyph(QPainter& p, const QSizeF&)
{
    // A circle arrow turning back (anticlockwise) with the seconds it skips inside.
    const QPointF c(22, 23);
    const qreal r = 14;
    const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Anticlockwise from ten o'clock, down and round to twelve, where the head points on
    // into the gap: the usual sign for going back.
    const qreal start = 160;
    const qreal sweep = 360 + 95 - start;
    QPainterPath arc;
    arc.arcMoveTo(ring, start);
    arc.arcTo(ring, start, sweep);
    QPainterPath glyphShape = outline(arc, 2.5);
    const qreal end = qDegreesToRadians(start + sweep);
    const QPointF tip(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
    const QPointF along(-std::sin(end), -std::cos(end));
    const QPointF outward(std::cos(end), -std::sin(end));
    QPainterPath head;
    head.moveTo(tip + along * 6);
    head.lineTo(tip + outward * 5 - along * 1);
    head.lineTo(tip - outward * 5 - along * 1);
    head.closeSubpath();
    glyphShape = glyphShape.united(head.united(outline(head, 1)));
    const QPainterPath digits = lettering(QStringLiteral("30"), 6.6, 0.24, 0.18);
    const QRectF db = digits.boundingRect();
    glyphShape = glyphShape.united(digits.translated(c.x() - db.center().x(), c.y() - db.center().y()));
    whiteGlyph(p, glyphShape.simplified());
}

void shareGlyph(QPainter& p, const QSizeF&)
{
    // An open tray with an arrow rising out of it.
    QPainterPath strokes;
    strokes.moveTo(17, 19);
    strokes.lineTo(13, 19);
    strokes.lineTo(13, 33);
    strokes.lineTo(31, 33);
    strokes.lineTo(31, 19);
    strokes.lineTo(27, 19);
    strokes.moveTo(22, 26);
    strokes.lineTo(22, 9);
    strokes.moveTo(17, 14);
    strokes.lineTo(22, 9);
    strokes.lineTo(27, 14);
    whiteGlyph(p, outline(strokes, 2.5));
}

// Row glyphs: white with a soft dark outline so they hold up on the blue selection.
void outlinedRowGlyph(QPainter& p, const QPainterPath& shape)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(Qt::black, 0.18), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shape);
    p.setPen(QPen(withAlpha(Qt::black, 0.4), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(shape);
}

void rowPlayGlyph(QPainter& p, const QSizeF&)
{
    outlinedRowGlyph(p, playTriangle(QRectF(8, 7, 14, 14)));
}

void rowPauseGlyph(QPainter& p, const QSizeF&)
{
    outlinedRowGlyph(p, pauseBars(QRectF(8.5, 7, 11, 14)));
}

void transportBar(QPainter& p, const QSizeF& size)
{
    bar(p, size, QColor(0x3c, 0x3e, 0x44), QColor(0x08, 0x08, 0x09), true);
}

void progressBar(QPainter& p, const QSizeF& size)
{
    bar(p, size, QColor(0x2c, 0x2e, 0x32), QColor(0x14, 0x15, 0x17), false);
}

void infoGlyph(QPainter& p, const QSizeF& size)
{
    const QPointF c(size.width() / 2, size.height() / 2);
    const QColor light(0xe8, 0xec, 0xf2);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 0.12));
    p.drawEllipse(c, 10.5, 10.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(light, 2));
    p.drawEllipse(c, 10.5, 10.5);
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(c.x(), c.y() - 5.25), 1.6, 1.6);
    QPainterPath stem;
    stem.moveTo(c.x() - 1.5, c.y() - 1.75);
    stem.lineTo(c.x(), c.y() - 1.75);
    stem.lineTo(c.x(), c.y() + 5.5);
    p.drawPath(outline(stem, 2.5));
}

void sliderThumb(QPainter& p, const QSizeF& size)
{
    const QPointF c(size.width() / 2, size.height() / 2 - 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, 0.45));
    p.drawEllipse(c + QPointF(0, 1), 10, 10);
    p.setBrush(QColor(0x2a, 0x2c, 0x30));
    p.drawEllipse(c, 10, 10);
    const QRectF face(c.x() - 9, c.y() - 9, 18, 18);
    p.setBrush(vertical(
        face, { { 0, QColor(0xff, 0xff, 0xff) }, { 0.5, QColor(0xe2, 0xe4, 0xe8) }, { 1, QColor(0xa9, 0xad, 0xb5) } }));
    p.drawEllipse(face);
    p.setBrush(
        vertical(QRectF(c.x() - 3, c.y() - 3, 6, 6), { { 0, kListBlue.darker(130) }, { 1, kListBlue.lighter(125) } }));
    p.drawEllipse(c, 3, 3);
}

void selectedCell(QPainter& p, const QSizeF& size)
{
    const QRectF rect(QPointF(0, 0), size);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(rect, { { 0, kListBlue.lighter(122) }, { 0.5, kListBlue }, { 1, kListBlue.darker(125) } }));
    p.drawRect(rect);
    p.setBrush(withAlpha(Qt::white, 0.3));
    p.drawRect(QRectF(0, 0, size.width(), 1));
    p.setBrush(kListBlue.darker(170));
    p.drawRect(QRectF(0, size.height() - 1, size.width(), 1));
}

// ---- Cloud folder browser icons -----------------------------------------------------
//
// 36-point icons for the entries of a cloud folder, named after the service's icon names:
// a folder, and a sheet of paper with a turned-down corner, plain or with a note on it.

void folderIcon(QPainter& p, const QSizeF&)
{
    p.setPen(Qt::NoPen);
    // The back panel with its tab, then the front panel tilted open a little.
    QPainterPath back;
    back.addRoundedRect(QRectF(3, 8, 30, 23), 2.5, 2.5);
    back.addRoundedRect(QRectF(3, 5, 13, 7), 2, 2);
    back.setFillRule(Qt::WindingFill);
    back = back.simplified();
    shadow(p, back, QPointF(0, 0.75), 0.25, 0.6);
    p.setBrush(vertical(back.boundingRect(), { { 0, kListBlue.darker(115) }, { 1, kListBlue.darker(165) } }));
    p.drawPath(back);
    p.setBrush(withAlpha(Qt::white, 0.9));
    p.drawRect(QRectF(5, 10, 26, 3));
    QPainterPath front;
    front.moveTo(2, 14);
    front.lineTo(34, 14);
    front.lineTo(32.5, 30);
    front.quadTo(32.3, 31, 31.3, 31);
    front.lineTo(4.7, 31);
    front.quadTo(3.7, 31, 3.5, 30);
    front.closeSubpath();
    p.setBrush(vertical(QRectF(2, 14, 32, 17), { { 0, kListBlue.lighter(140) }, { 1, kListBlue.darker(110) } }));
    p.drawPath(front);
    p.setBrush(withAlpha(Qt::white, 0.45));
    p.drawPath(topHighlight(front));
}

QPainterPath pageShape(const QRectF& page, qreal fold)
{
    QPainterPath shape;
    shape.moveTo(page.left(), page.top());
    shape.lineTo(page.right() - fold, page.top());
    shape.lineTo(page.right(), page.top() + fold);
    shape.lineTo(page.right(), page.bottom());
    shape.lineTo(page.left(), page.bottom());
    shape.closeSubpath();
    return shape;
}

void pageIcon(QPainter& p, const QRectF& page, qreal fold)
{
    const QPainterPath shape = pageShape(page, fold);
    shadow(p, shape, QPointF(0, 0.75), 0.2, 0.6);
    p.setPen(QPen(QColor(0x9a, 0x9e, 0xa6), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(vertical(page, { { 0, Qt::white }, { 1, QColor(0xe6, 0xe8, 0xec) } }));
    p.drawPath(shape);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(vertical(corner.boundingRect(), { { 0, QColor(0xf4, 0xf5, 0xf7) }, { 1, QColor(0xc4, 0xc8, 0xcf) } }));
    p.drawPath(corner);
    p.setPen(Qt::NoPen);
}

const QRectF kPage(7.5, 2.5, 21, 31);
constexpr qreal kPageFold = 7;

void plainPageIcon(QPainter& p, const QSizeF&)
{
    pageIcon(p, kPage, kPageFold);
}

void soundPageIcon(QPainter& p, const QSizeF&)
{
    pageIcon(p, kPage, kPageFold);
    // Two beamed eighth notes.
    QPainterPath note;
    note.addEllipse(QPointF(13.2, 25.5), 2.6, 2.0);
    note.addEllipse(QPointF(21.7, 23.5), 2.6, 2.0);
    note.addRect(QRectF(14.6, 13.5, 1.3, 12));
    note.addRect(QRectF(23.1, 11.5, 1.3, 12));
    QPainterPath beam;
    beam.moveTo(14.6, 13.5);
    beam.lineTo(24.4, 11.5);
    beam.lineTo(24.4, 14.3);
    beam.lineTo(14.6, 16.3);
    beam.closeSubpath();
    note.addPath(beam);
    note.setFillRule(Qt::WindingFill);
    p.setBrush(vertical(note.boundingRect(), { { 0, kListBlue.lighter(115) }, { 1, kListBlue.darker(140) } }));
    p.drawPath(note.simplified());
}

// ---- The catalogue ------------------------------------------------------------------

enum class Dither { No, Yes };

struct Artwork {
    QString name;
    QSize points;
    std::function<void(QPainter&, const QSizeF&)> draw;
    // Large, slow gradients band visibly in 8 bits: these are drawn in 16 bits and dithered.
    Dither dither = Dither::No;
};

// Animation frame k of 19 grows the glow along an eased curve that never stalls, so
// every frame differs from its neighbours and the 1..19..2 loop breathes smoothly.
qreal frameGlow(int frame)
{
    const qreal t = frame / 20.0;
    return 0.2 * t + 0.8 * (0.5 - 0.5 * std::cos(std::numbers::pi * t));
}

std::vector<Artwork> catalogue()
{
    const QSize button(194, 194);
    const QSize control(44, 44);
    std::vector<Artwork> images = {
        { "murmo_recordview_bg.png", { 320, 480 }, recordViewBackground, Dither::Yes },
        { "murmo_record.png", button, [](QPainter& p, const QSizeF&) { recordButton(p, 0, false, false); } },
        { "murmo_record_hi.png", button, [](QPainter& p, const QSizeF&) { recordButton(p, 0, true, false); } },
        { "murmo_recording.png", button, [](QPainter& p, const QSizeF&) { recordButton(p, 1, false, true); } },
        { "murmo_meter_bg.png", { 282, 42 }, meterWell },
        { "murmo_meter_hi.png", { 282, 42 }, meterLit },
        { "murmo_btn_done.png", { 120, 40 }, [](QPainter& p, const QSizeF& s) { darkPlate(p, QRectF({}, s), 8); } },
        { "murmo_btn_done_hi.png", { 120, 40 }, [](QPainter& p, const QSizeF& s) { bluePlate(p, QRectF({}, s), 8); } },
        // Stretched from a 5-point cap: the corners stay inside it and the face is
        // uniform across, so any width looks the same.
        { "murmo_btn_black.png", { 282, 44 },
            [](QPainter& p, const QSizeF& s) {
                plate(p, QRectF({}, s), 4.5, QColor(0x34, 0x36, 0x3b), QColor(0x0c, 0x0c, 0x0e), 0.2);
            } },
        { "murmo_btn_black_hi.png", { 282, 44 },
            [](QPainter& p, const QSizeF& s) { bluePlate(p, QRectF({}, s), 4.5); } },
        { "logo_korvath.png", { 150, 36 }, korvathLogo },
        { "murmosync_icon.png", { 100, 100 }, syncIcon },
        { "murmo_premium_blank_icon_front.png.png", { 200, 180 }, blankIconFront },
        { "murmo_premium_blank_icon_back.png", { 200, 180 }, blankIconBack },
        { "Murmo_logo_sm.png", { 48, 40 }, smallLogo },
        { "cloud.png", { 20, 12 }, cloudImage },
        { "db_logo.png", { 100, 32 }, cloudFolderLogo },
        { "Play.png", { 28, 28 }, rowPlayGlyph },
        { "Pause.png", { 28, 28 }, rowPauseGlyph },
        { "murmo_control_play.png", control, playGlyph },
        { "murmo_control_pause.png", control, pauseGlyph },
        { "murmo_control_rewind.png", control, rewindGlyph },
        { "murmo_control_fastforward.png", control, fastForwardGlyph },
        { "murmo_control_skipback.png", control, skipBackGlyph },
        { "murmo_control_share.png", control, shareGlyph },
        { "murmo_transport_bg.png", { 320, 44 }, transportBar },
        { "murmo_progressbar_bg.png", { 320, 46 }, progressBar },
        { "murmo_info.png", { 25, 25 }, infoGlyph },
        { "murmo_slider_thumb.png", { 22, 22 }, sliderThumb },
        { "murmo_cell_selected_bg.png", { 320, 44 }, selectedCell },
        { "murmo_icon.png", { 128, 128 }, applicationIcon },
        { "folder48.png", { 36, 36 }, folderIcon },
        { "music48.png", { 36, 36 }, soundPageIcon },
        { "page_white48.png", { 36, 36 }, plainPageIcon },
    };
    for (int frame = 1; frame <= 19; ++frame) {
        const qreal glow = frameGlow(frame);
        images.push_back({ QStringLiteral("murmo_animation_%1.png").arg(frame), button,
            [glow](QPainter& p, const QSizeF&) { recordButton(p, glow, false, false); } });
    }
    return images;
}

// Reduces a 16-bit rendering to 8 bits with a fixed, position-hashed noise below one level,
// so slow gradients come out without bands and every build draws the same image.
QImage ditheredTo8Bit(const QImage& deep)
{
    QImage image(deep.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < deep.height(); ++y) {
        const QRgba64* in = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < deep.width(); ++x) {
            quint32 h = quint32(x) * 0x9e3779b1u ^ quint32(y) * 0x85ebca77u;
            h ^= h >> 15;
            h *= 0x2c1b3c6du;
            h ^= h >> 12;
            const double threshold = (h & 0xffff) / 65536.0;
            auto reduce
                = [threshold](quint16 value) { return std::min(255, int(std::floor(value / 257.0 + threshold))); };
            // Coverage is rounded, not dithered: an opaque background must stay opaque.
            const int alpha = qRound(in[x].alpha() / 257.0);
            out[x] = qRgba(std::min(alpha, reduce(in[x].red())), std::min(alpha, reduce(in[x].green())),
                std::min(alpha, reduce(in[x].blue())), alpha);
        }
    }
    return image;
}

QImage render(const Artwork& artwork)
{
    const bool deep = artwork.dither == Dither::Yes;
    QImage image(artwork.points * int(kPixelsPerPoint),
        deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(kPixelsPerPoint, kPixelsPerPoint);
    artwork.draw(p, QSizeF(artwork.points));
    p.end();
    return deep ? ditheredTo8Bit(image) : image;
}

// The application icon alone, `pixels` square, for the desktop's icon theme: the same
// drawing as murmo_icon.png, scaled to the size rather than drawn at twice its points.
int writeApplicationIcon(int pixels, const QString& path)
{
    if (pixels < 16 || pixels > 1024) {
        std::fprintf(stderr, "murmo-artwork: icon size %d is out of range\n", pixels);
        return 2;
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / 128.0, pixels / 128.0);
    applicationIcon(p, QSizeF(128, 128));
    p.end();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, "PNG")) {
        std::fprintf(stderr, "murmo-artwork: cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--icon") == 0)
        return writeApplicationIcon(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc != 2) {
        std::fprintf(stderr, "usage: murmo-artwork OUTDIR\n       murmo-artwork --icon PIXELS FILE\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);

    // The build expects exactly the names it was configured with; a drawing missing from
    // either side would otherwise surface only as a blank image at run time.
    const std::vector<Artwork> images = catalogue();
    QSet<QString> expected;
    for (const char* name : kArtworkNames)
        expected.insert(QString::fromUtf8(name));
    QSet<QString> drawn;
    for (const Artwork& artwork : images)
        drawn.insert(artwork.name);
    if (drawn != expected) {
        for (const QString& name : expected - drawn)
            std::fprintf(stderr, "murmo-artwork: the build lists %s but nothing draws it\n", qPrintable(name));
        for (const QString& name : drawn - expected)
            std::fprintf(stderr, "murmo-artwork: %s is drawn but not listed in the build\n", qPrintable(name));
        return 1;
    }

    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "murmo-artwork: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    const QDir dir(outDir);
    for (const Artwork& artwork : images) {
        const QString path = dir.filePath(artwork.name);
        if (!render(artwork).save(path, "PNG")) {
            std::fprintf(stderr, "murmo-artwork: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
