// SPDX-License-Identifier: GPL-3.0-or-later
// The drawn artwork as the screens reach it: compiled into the GUI library under
// qrc:/murmo/images/, each image at twice its point size.
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Checks the images compiled into the resources, pixel by pixel, against one table of names, point
// sizes and transparency rules. The table feeds the parameterised size test, the comparison with
// the resource folder and the contact sheet, so adding or removing an image means changing it in
// step. The remaining tests look at relations the table cannot express: the order of the
// animation, the colours of the meter and the even face of the button plates. Images go through
// one loader that gives them the same pixel format, which makes them directly comparable.
enum class Fill {
    // Full-bleed backgrounds: every pixel opaque, or whatever lies beneath shows through.
    Opaque,
    // Glyphs, discs and rounded plates: the corners stay clear.
    ClearCorners,
};

struct Expected {
    QString name;
    // Size in points; the file has twice as many pixels each way, so { 320, 480 } stands for 640
    // by 960.
    QSize points;
    Fill fill;
};

// Builds a fresh list on each call. It also runs while the tests are being registered, before any
// test body, so it must not depend on anything a fixture sets up.
std::vector<Expected> expectedArtwork()
{
    std::vector<Expected> list = {
        { "murmo_recordview_bg.png", { 320, 480 }, Fill::Opaque },
        { "murmo_record.png", { 194, 194 }, Fill::ClearCorners },
        { "murmo_record_hi.png", { 194, 194 }, Fill::ClearCorners },
        { "murmo_recording.png", { 194, 194 }, Fill::ClearCorners },
        { "murmo_meter_bg.png", { 282, 42 }, Fill::ClearCorners },
        { "murmo_meter_hi.png", { 282, 42 }, Fill::ClearCorners },
        { "murmo_btn_done.png", { 120, 40 }, Fill::ClearCorners },
        { "murmo_btn_done_hi.png", { 120, 40 }, Fill::ClearCorners },
        { "murmo_btn_black.png", { 282, 44 }, Fill::ClearCorners },
        { "murmo_btn_black_hi.png", { 282, 44 }, Fill::ClearCorners },
        { "logo_korvath.png", { 150, 36 }, Fill::ClearCorners },
        { "murmosync_icon.png", { 100, 100 }, Fill::ClearCorners },
        { "murmo_premium_blank_icon_front.png.png", { 200, 180 }, Fill::ClearCorners },
        { "murmo_premium_blank_icon_back.png", { 200, 180 }, Fill::ClearCorners },
        { "Murmo_logo_sm.png", { 48, 40 }, Fill::ClearCorners },
        { "cloud.png", { 20, 12 }, Fill::ClearCorners },
        { "db_logo.png", { 100, 32 }, Fill::ClearCorners },
        { "folder48.png", { 36, 36 }, Fill::ClearCorners },
        { "music48.png", { 36, 36 }, Fill::ClearCorners },
        { "page_white48.png", { 36, 36 }, Fill::ClearCorners },
        { "Play.png", { 28, 28 }, Fill::ClearCorners },
        { "Pause.png", { 28, 28 }, Fill::ClearCorners },
        { "murmo_control_play.png", { 44, 44 }, Fill::ClearCorners },
        { "murmo_control_pause.png", { 44, 44 }, Fill::ClearCorners },
        { "murmo_control_rewind.png", { 44, 44 }, Fill::ClearCorners },
        { "murmo_control_fastforward.png", { 44, 44 }, Fill::ClearCorners },
        { "murmo_control_skipback.png", { 44, 44 }, Fill::ClearCorners },
        { "murmo_control_share.png", { 44, 44 }, Fill::ClearCorners },
        { "murmo_transport_bg.png", { 320, 44 }, Fill::Opaque },
        { "murmo_progressbar_bg.png", { 320, 46 }, Fill::Opaque },
        { "murmo_info.png", { 25, 25 }, Fill::ClearCorners },
        { "murmo_slider_thumb.png", { 22, 22 }, Fill::ClearCorners },
        { "murmo_cell_selected_bg.png", { 320, 44 }, Fill::Opaque },
        { "murmo_icon.png", { 128, 128 }, Fill::ClearCorners },
    };
    // The numbered frames have the same size as the record button images, which distance() needs
    // in order to compare them.
    for (int frame = 1; frame <= 19; ++frame)
        list.push_back({ QStringLiteral("murmo_animation_%1.png").arg(frame), { 194, 194 }, Fill::ClearCorners });
    return list;
}

QImage load(const QString& name)
{
    // QImage reads the resource path behind the qrc URL the screens use.
    const QUrl url(QStringLiteral("qrc:/murmo/images/") + name);
    // Turns qrc:/murmo/images/x.png into :/murmo/images/x.png, the form QImage opens. A missing
    // image comes back null, and converting that keeps it null, so callers can test for it. The
    // fixed format lets distance() read scan lines as QRgb and keeps a difference in storage
    // format from counting as a difference in the picture.
    return QImage(QLatin1Char(':') + url.path()).convertToFormat(QImage::Format_ARGB32);
}

// The 38 frames of the record button's breathing loop, in playing order.
QStringList animationSequence()
{
    QStringList frames;
    for (int k = 1; k <= 19; ++k)
        frames << QStringLiteral("murmo_animation_%1.png").arg(k);
    // The peak of the loop, at index 19, appears once between the way up and the way down.
    frames << QStringLiteral("murmo_recording.png");
    // Stops at 2, because frame 1 follows when the loop restarts and would otherwise show twice in
    // a row. That makes 19 + 1 + 18 = 38 frames.
    for (int k = 19; k >= 2; --k)
        frames << QStringLiteral("murmo_animation_%1.png").arg(k);
    return frames;
}

// Sum of absolute channel differences: how far one frame has moved from another.
qint64 distance(const QImage& a, const QImage& b)
{
    // Both images must be 32-bit and b at least as large as a, since a's size alone bounds the
    // loops. Colours are not premultiplied, so a difference in colour counts even where the pixel
    // is transparent.
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x]))
                + std::abs(qBlue(pa[x]) - qBlue(pb[x])) + std::abs(qAlpha(pa[x]) - qAlpha(pb[x]));
    }
    return sum;
}

// The parameter is an index into expectedArtwork().
class ArtworkImage : public ::testing::TestWithParam<int> { };

} // namespace

TEST_P(ArtworkImage, LoadsAtTwicePointSizeWithItsBackground)
{
    // A copy, because the vector is a temporary that is gone at the end of this statement; a
    // reference into it would dangle.
    const Expected expected = expectedArtwork()[GetParam()];
    const QString& name = expected.name;
    SCOPED_TRACE(name.toStdString());
    const QImage image = load(name);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), expected.points * 2);

    int visible = 0;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            // Each comparison adds 0 or 1, so these count pixels.
            visible += alpha > 0;
            opaque += alpha == 255;
        }
    // At least a twentieth must show: a 388 by 388 button has 150544 pixels, so more than 7527 of
    // them need some alpha.
    EXPECT_GT(visible, image.width() * image.height() / 20) << "the image is (almost) empty";

    const QList<QPoint> corners
        = { { 0, 0 }, { image.width() - 1, 0 }, { 0, image.height() - 1 }, { image.width() - 1, image.height() - 1 } };
    switch (expected.fill) {
    case Fill::Opaque:
        // A single translucent pixel is enough to fail.
        EXPECT_EQ(opaque, image.width() * image.height());
        break;
    case Fill::ClearCorners:
        // Looks at the four outermost pixels only, so a rounding of any radius that clears them
        // passes.
        for (const QPoint& corner : corners)
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << "corner " << corner.x() << "," << corner.y();
        break;
    }
}

// The end of Range is exclusive, so the indexes run from 0 to the last entry.
INSTANTIATE_TEST_SUITE_P(Artwork, ArtworkImage, ::testing::Range(0, int(expectedArtwork().size())),
    [](const ::testing::TestParamInfo<int>& info) {
        QString name = expectedArtwork()[info.param].name;
        // Drops ".png", then replaces what a test name may not contain.
        // "murmo_premium_blank_icon_front.png.png" becomes "murmo_premium_blank_icon_front_png".
        // The results must stay distinct, since GoogleTest rejects duplicate names.
        name.chop(4);
        for (QChar& c : name)
            if (!c.isLetterOrNumber())
                c = QLatin1Char('_');
        return name.toStdString();
    });

TEST(Artwork, ResourceFolderHoldsExactlyTheListedImages)
{
    QStringList expected;
    for (const Expected& image : expectedArtwork())
        expected << image.name;
    // Both lists are sorted the same way, so the comparison fails only for a missing or an extra
    // file, not for the order of the listing.
    expected.sort();
    QStringList present = QDir(QStringLiteral(":/murmo/images")).entryList(QDir::Files);
    present.sort();
    EXPECT_EQ(present, expected);
}

TEST(Artwork, AnimationFramesChangeAtEveryStepAndGrowTowardsTheRecordingLook)
{
    const QStringList sequence = animationSequence();
    ASSERT_EQ(sequence.size(), 38);
    std::vector<QImage> frames;
    for (const QString& name : sequence) {
        frames.push_back(load(name));
        ASSERT_FALSE(frames.back().isNull()) << name.toStdString();
    }
    // Around the loop, the last frame hands over to the first.
    for (int i = 0; i < 38; ++i)
        EXPECT_NE(frames[i], frames[(i + 1) % 38])
            << sequence[i].toStdString() << " then " << sequence[(i + 1) % 38].toStdString();

    // Frames 1..19 and then the recording look move steadily away from the idle button.
    const QImage idle = load(QStringLiteral("murmo_record.png"));
    // Below any possible distance, so frame 1 passes whatever its value; each later frame must
    // then be strictly further away than the one before.
    qint64 previous = -1;
    for (int i = 0; i < 20; ++i) {
        const qint64 d = distance(frames[i], idle);
        EXPECT_GT(d, previous) << sequence[i].toStdString() << " is no further from the idle button";
        previous = d;
    }
    // Index 0 is frame 1 and index 19 the recording look.
    EXPECT_LT(distance(frames[0], idle), distance(frames[0], frames[19]))
        << "frame 1 should be closer to the idle button than to the recording look";
}

TEST(Artwork, PlayAndPauseGlyphsDiffer)
{
    EXPECT_NE(load(QStringLiteral("Play.png")), load(QStringLiteral("Pause.png")));
    EXPECT_NE(load(QStringLiteral("murmo_control_play.png")), load(QStringLiteral("murmo_control_pause.png")));
}

TEST(Artwork, LitMeterRunsFromGreenToRed)
{
    const QImage lit = load(QStringLiteral("murmo_meter_hi.png"));
    ASSERT_FALSE(lit.isNull());
    // The first and last lit columns along the middle row.
    const int y = lit.height() / 2;
    // -1 means that no lit column has been found yet.
    int first = -1;
    int last = -1;
    // Only fully opaque pixels count, which leaves out softened edges.
    for (int x = 0; x < lit.width(); ++x)
        if (qAlpha(lit.pixel(x, y)) == 255) {
            if (first < 0)
                first = x;
            last = x;
        }
    // Must stop the test here, because the pixel reads below would use positions derived from -1.
    ASSERT_GE(first, 0);
    // Two pixels inwards on either side, away from any blending at the rim.
    const QColor left = QColor::fromRgba(lit.pixel(first + 2, y));
    const QColor right = QColor::fromRgba(lit.pixel(last - 2, y));
    EXPECT_GT(left.green(), left.red() + 40);
    EXPECT_GT(right.red(), right.green() + 60);
    // The full-scale bar spans the well: the screen reveals it from the left by fraction.
    EXPECT_LT(first, lit.width() / 20);
    // At 564 pixels wide, the first lit column must lie below 28 and the last beyond 535.
    EXPECT_GT(last, lit.width() * 19 / 20);
}

TEST(Artwork, StretchableButtonPlatesAreUniformBetweenTheirCaps)
{
    // The sync screen stretches these from a 5-point cap; a face that changes across its
    // width would smear when stretched.
    for (const char* name : { "murmo_btn_black.png", "murmo_btn_black_hi.png" }) {
        SCOPED_TRACE(name);
        const QImage image = load(QString::fromUtf8(name));
        ASSERT_FALSE(image.isNull());
        // In pixels: the 5-point cap at twice its size.
        const int cap = 10;
        for (int x = cap; x < image.width() - cap; ++x)
            for (int y = 0; y < image.height(); ++y)
                ASSERT_EQ(image.pixel(x, y), image.pixel(cap, y)) << "column " << x << " row " << y;
    }
}

TEST(Artwork, WritesAContactSheet)
{
    // A sheet of every image on the screens' charcoal, for a person to judge the style.
    const std::vector<Expected> list = expectedArtwork();
    const int columns = 6;
    const int cell = 420;
    const int label = 28;
    // Rounds up, so a partly filled last row still gets its space: 53 images in 6 columns need 9
    // rows.
    const int rows = (int(list.size()) + columns - 1) / columns;
    QImage sheet(columns * cell, rows * (cell + label), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x20, 0x21, 0x25));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font;
    font.setPixelSize(16);
    p.setFont(font);
    for (int i = 0; i < int(list.size()); ++i) {
        const QString& name = list[i].name;
        const QImage image = load(name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // Entry 8 falls in column 2 of row 1, so its box starts at x 840 and y 448, below the
        // first row and its label strip.
        const QRect box((i % columns) * cell, (i / columns) * (cell + label), cell, cell);
        // A checker behind each image shows where it is transparent.
        for (int y = box.top(); y < box.bottom(); y += 20)
            for (int x = box.left(); x < box.right(); x += 20)
                p.fillRect(QRect(x, y, 20, 20),
                    ((x - box.left()) / 20 + (y - box.top()) / 20) % 2 ? QColor(0x2a, 0x2b, 0x30)
                                                                       : QColor(0x33, 0x35, 0x3a));
        // Fits the image into the box less 10 pixels on each side, but enlarges it at most three
        // times. The 40 by 24 cloud could fill 400 by 240 and is held to 120 by 72.
        const QSize shown
            = image.size().scaled(box.size() - QSize(20, 20), Qt::KeepAspectRatio).boundedTo(image.size() * 3);
        const QRect target(box.center() - QPoint(shown.width() / 2, shown.height() / 2), shown);
        p.drawImage(target, image);
        p.setPen(Qt::white);
        p.drawText(QRect(box.left(), box.bottom(), cell, label), Qt::AlignCenter, name);
    }
    // Painting has to be finished before the sheet is saved.
    p.end();
    EXPECT_TRUE(sheet.save(TestSupport::artifactPath(QStringLiteral("artwork-sheet.png"))));
}
