// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop form's glyphs, drawn as shapes: each known one covers part of its square
// and leaves the corners clear, an unknown name draws nothing, and a glyph drawn for a
// 2x screen has edges as sharp as at 1x (its partly covered pixels are a thin rim, not
// the blur of a scaled-up image).
#include "gui/GlyphItem.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage draw(const QString& glyph, int side, qreal scale, bool* known = nullptr)
{
    QImage image(QSize(side, side) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const bool drawn = GlyphItem::paintGlyph(painter, glyph, QRectF(0, 0, side, side), Qt::black);
    if (known)
        *known = drawn;
    return image;
}

struct Coverage {
    int opaque = 0;
    int partial = 0;
};

Coverage coverage(const QImage& image)
{
    Coverage c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (alpha >= 250)
                ++c.opaque;
            else if (alpha > 5)
                ++c.partial;
        }
    return c;
}

} // namespace

TEST(GlyphItem, EveryGlyphDrawsInsideItsSquare)
{
    for (const QString& glyph : GlyphItem::glyphs()) {
        SCOPED_TRACE(glyph.toStdString());
        bool known = false;
        const QImage image = draw(glyph, 24, 1, &known);
        EXPECT_TRUE(known);
        const Coverage c = coverage(image);
        EXPECT_GT(c.opaque + c.partial, 24 * 24 / 20) << "something is drawn";
        EXPECT_LT(c.opaque + c.partial, 24 * 24 * 3 / 4) << "not a filled square";
        for (const QPoint corner : { QPoint(0, 0), QPoint(23, 0), QPoint(0, 23), QPoint(23, 23) })
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
}

TEST(GlyphItem, AnUnknownNameDrawsNothing)
{
    bool known = true;
    const QImage image = draw(QStringLiteral("no-such-glyph"), 24, 1, &known);
    EXPECT_FALSE(known);
    const Coverage c = coverage(image);
    EXPECT_EQ(c.opaque + c.partial, 0);
}

TEST(GlyphItem, TwiceTheScaleIsAsSharp)
{
    for (const char* glyph : { "play", "pause", "fastForward" }) {
        SCOPED_TRACE(glyph);
        const Coverage one = coverage(draw(QLatin1String(glyph), 24, 1));
        const Coverage two = coverage(draw(QLatin1String(glyph), 24, 2));
        // Four times the pixels inside, and an antialiased rim that only doubles with the
        // length of the edges: a scaled image's rim would grow fourfold.
        EXPECT_NEAR(double(two.opaque) / std::max(1, one.opaque), 4.0, 1.0);
        EXPECT_LE(two.partial, one.partial * 3);
    }
}
