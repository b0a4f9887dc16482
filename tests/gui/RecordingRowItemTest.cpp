// SPDX-License-Identifier: GPL-3.0-or-later
// The painted recording row on screen: an offscreen window shows it, and the grabbed
// pixels prove that the row's drawing decisions reach the screen.
#include "gui/RecordingRowItem.h"
#include "gui/QmlWarnings.h"
#include "library/RecordingFileInfo.h"
#include "ui/recordings/RecordingListTableViewCell.h"

#include "TestSupport.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using Pixel = std::function<bool(QRgb)>;

bool nearWhite(QRgb p)
{
    return qRed(p) >= 235 && qGreen(p) >= 235 && qBlue(p) >= 235;
}
bool dark(QRgb p)
{
    return qRed(p) <= 90 && qGreen(p) <= 90 && qBlue(p) <= 90;
}
// The length's blue, or its antialiased edge on white: blue well above red.
bool textBlue(QRgb p)
{
    return qBlue(p) >= 150 && qBlue(p) - qRed(p) >= 60 && qRed(p) <= 170;
}
// The selection background: a saturated blue, never near white.
bool selectionBlue(QRgb p)
{
    return qBlue(p) >= 140 && qBlue(p) - qRed(p) >= 70 && !nearWhite(p);
}
// A neutral grey, darker than the separator line is light.
bool midGrey(QRgb p)
{
    return std::abs(qRed(p) - qGreen(p)) <= 10 && std::abs(qGreen(p) - qBlue(p)) <= 10 && qRed(p) >= 80
        && qRed(p) <= 200;
}

int countPixels(const QImage& image, const QRect& area, const Pixel& matches)
{
    int n = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            n += matches(image.pixel(x, y)) ? 1 : 0;
    return n;
}

std::string describe(QRgb p)
{
    return QColor(p).name().toStdString();
}

RecordingRef sampleRecording()
{
    RecordingRef record = RecordingFileInfo::createEmpty();
    record->fileName = QStringLiteral("Kitchen interview.aif");
    record->recordingName = QStringLiteral("Kitchen interview");
    record->recordingDate = QDateTime(QDate(2011, 3, 14), QTime(9, 26, 53), QTimeZone::utc());
    record->fileSize = 987654;
    record->trackLength = 3725.0;
    return record;
}

void saveArtifact(const QImage& image, const char* name)
{
    EXPECT_TRUE(image.save(TestSupport::artifactPath(QLatin1String(name)))) << name;
}

// How far two images differ on average, in grey levels, inside `area`.
double meanDifference(const QImage& a, const QImage& b, const QRect& area)
{
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / (double(area.width()) * area.height());
}

class RecordingRowItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(320, 44);
        row = new RecordingRowItem(window.contentItem());
        row->setWidth(320);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QImage grab() { return window.grabWindow().convertToFormat(QImage::Format_RGB32); }

    QQuickWindow window;
    RecordingRowItem* row = nullptr;
};

TEST_F(RecordingRowItemTest, PlainRowShowsItsTextsInTheirColoursRightOfTheMargin)
{
    EXPECT_EQ(row->height(), 44);
    row->cell().setRecordingFileInfo(sampleRecording());
    const QImage image = grab();
    saveArtifact(image, "row-plain.png");
    ASSERT_EQ(image.size(), QSize(320, 44));

    EXPECT_TRUE(nearWhite(image.pixel(300, 10))) << describe(image.pixel(300, 10));
    EXPECT_GT(countPixels(image, QRect(36, 3, 244, 21), dark), 40) << "the name in black";
    EXPECT_GT(countPixels(image, QRect(36, 22, 180, 21), midGrey), 20) << "the date in grey";
    EXPECT_GT(countPixels(image, QRect(216, 22, 64, 21), textBlue), 20) << "the length in blue";
    EXPECT_EQ(countPixels(image, QRect(36, 22, 180, 21), textBlue), 0) << "the date is not blue";
    // Nothing left of the texts' margin: no glyph on a row that is not the chosen one.
    EXPECT_EQ(countPixels(image, QRect(0, 0, 36, 43), [](QRgb p) { return !nearWhite(p); }), 0);
    // The separator: one light grey line at the bottom, across the row.
    for (int x : { 2, 160, 317 }) {
        const QRgb p = image.pixel(x, 43);
        EXPECT_TRUE(qGray(p) >= 200 && qGray(p) < 235 && std::abs(qRed(p) - qBlue(p)) <= 10) << x << " " << describe(p);
        EXPECT_TRUE(nearWhite(image.pixel(x, 41))) << x;
    }
}

TEST_F(RecordingRowItemTest, ChosenRowRepaintsWithSelectionWhiteTextsAndGlyph)
{
    row->cell().setRecordingFileInfo(sampleRecording());
    const QImage before = grab();
    ASSERT_TRUE(nearWhite(before.pixel(300, 10)));

    // The owner's choice alone must schedule the repaint.
    row->cell().setCustomSelected(true);
    row->cell().setPlaying(true);
    const QImage playing = grab();
    saveArtifact(playing, "row-selected.png");

    for (QPoint spot : { QPoint(300, 10), QPoint(300, 35), QPoint(2, 2), QPoint(200, 8) })
        EXPECT_TRUE(selectionBlue(playing.pixel(spot)))
            << spot.x() << "," << spot.y() << " " << describe(playing.pixel(spot));
    EXPECT_GT(countPixels(playing, QRect(36, 3, 244, 21), nearWhite), 40) << "the name in white";
    EXPECT_EQ(countPixels(playing, QRect(36, 3, 244, 21), dark), 0) << "no black name any more";
    EXPECT_GT(countPixels(playing, QRect(216, 22, 64, 21), nearWhite), 15) << "the length in white";
    // The pause glyph at (4, 7): white bars with the background between them.
    EXPECT_GT(countPixels(playing, QRect(4, 7, 28, 28), nearWhite), 40);
    EXPECT_FALSE(nearWhite(playing.pixel(18, 21))) << describe(playing.pixel(18, 21));
    EXPECT_TRUE(nearWhite(playing.pixel(14, 21))) << describe(playing.pixel(14, 21));
    EXPECT_TRUE(nearWhite(playing.pixel(22, 21))) << describe(playing.pixel(22, 21));

    // Stopped, the play triangle fills the middle instead.
    row->cell().setPlaying(false);
    const QImage stopped = grab();
    EXPECT_TRUE(nearWhite(stopped.pixel(18, 21))) << describe(stopped.pixel(18, 21));
    EXPECT_GT(countPixels(stopped, QRect(4, 7, 28, 28), nearWhite), 40);

    // Taken away again, the row is plain white with black text.
    row->cell().setCustomSelected(false);
    const QImage plain = grab();
    EXPECT_TRUE(nearWhite(plain.pixel(300, 10)));
    EXPECT_EQ(countPixels(plain, QRect(0, 0, 36, 43), [](QRgb p) { return !nearWhite(p); }), 0);
    EXPECT_GT(countPixels(plain, QRect(36, 3, 244, 21), dark), 40);
}

TEST_F(RecordingRowItemTest, LongNameIsCutAtTheEndOfItsRectangle)
{
    RecordingRef record = sampleRecording();
    record->recordingName = QString(QStringLiteral("Interview with the neighbours about the garden wall ")).repeated(3);
    // The cut text alone: no detail button in that corner.
    row->cell().setAccessoryType(RecordingListTableViewCell::Accessory::None);
    row->cell().setRecordingFileInfo(record);
    const QImage image = grab();
    EXPECT_GT(countPixels(image, QRect(36, 3, 244, 21), dark), 100);
    // The name's rectangle ends at x 280; the cut text leaves the rest of the row white.
    EXPECT_EQ(countPixels(image, QRect(281, 0, 39, 22), [](QRgb p) { return !nearWhite(p); }), 0);
}

TEST_F(RecordingRowItemTest, DetailButtonSitsRightOfTheTextsAndAnswersTapsOnItOnly)
{
    RecordingRef record = sampleRecording();
    record->recordingName = QString(QStringLiteral("Interview with the neighbours about the garden wall ")).repeated(3);
    row->cell().setRecordingFileInfo(record);
    ASSERT_EQ(row->cell().accessoryType(), RecordingListTableViewCell::Accessory::DetailDisclosureButton);
    const QImage image = grab();
    saveArtifact(image, "row-detail-button.png");

    const QRect button = RecordingRowItem::detailButtonRect(QSizeF(320, 44)).toAlignedRect();
    EXPECT_GE(button.left(), 320 - RecordingRowItem::kAccessoryWidth) << "inside the accessory's column";
    EXPECT_GT(countPixels(image, button, selectionBlue), 150) << "a blue disc";
    EXPECT_GT(countPixels(image, button.adjusted(6, 6, -6, -6), nearWhite), 10) << "with a white chevron";
    EXPECT_TRUE(selectionBlue(image.pixel(button.center() + QPoint(-5, -4))))
        << describe(image.pixel(button.center() + QPoint(-5, -4)));
    // The texts end at x 280 (their edge may shade the next pixel) and the button starts
    // beyond: the long name does not reach it.
    EXPECT_EQ(countPixels(image, QRect(282, 0, button.left() - 283, 43), [](QRgb p) { return !nearWhite(p); }), 0);

    QSignalSpy taps(row, &RecordingRowItem::accessoryTapped);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 22));
    EXPECT_EQ(taps.count(), 0) << "a tap on the texts is not for the button";
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, button.center());
    EXPECT_EQ(taps.count(), 1);
    // Pressed on the button and released off it: no tap.
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, button.center());
    QTest::mouseMove(&window, QPoint(150, 22));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(150, 22));
    EXPECT_EQ(taps.count(), 1);

    // In edit mode the row's end belongs to the edit controls: no button, no taps.
    row->cell().setEditing(true, false);
    const QImage editing = grab();
    EXPECT_EQ(countPixels(editing, button, selectionBlue), 0);
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, button.center());
    EXPECT_EQ(taps.count(), 1);
}

TEST(RecordingRowItemQmlTest, QmlRowOfTheDeletedScreenShowsNoGlyph)
{
    QQmlEngine engine;
    routeQmlWarnings(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\n"
                      "import Murmo\n"
                      "RecordingRowItem { reuseIdentifier: \"DeletedRecordingsTableViewCell\"; row: 3; width: 320 }\n",
        QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/RowUnderTest.qml")));
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto* row = qobject_cast<RecordingRowItem*>(made.get());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cell().reuseIdentifier(), QStringLiteral("DeletedRecordingsTableViewCell"));
    EXPECT_EQ(row->cell().index(), 3);
    row->setRow(5);
    EXPECT_EQ(row->cell().index(), 5);
    EXPECT_EQ(row->height(), 44);

    row->cell().setShowTransportControls(false);
    row->cell().setAccessoryType(RecordingListTableViewCell::Accessory::None);
    row->cell().setRecordingFileInfo(sampleRecording());
    row->cell().setCustomSelected(true);
    row->cell().setPlaying(true);

    QQuickWindow window;
    window.resize(320, 44);
    row->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    saveArtifact(image, "row-deleted-selected.png");

    EXPECT_EQ(countPixels(image, QRect(0, 1, 36, 41), nearWhite), 0) << "no glyph";
    EXPECT_GT(countPixels(image, QRect(0, 1, 36, 41), selectionBlue), 36 * 30);
    EXPECT_GT(countPixels(image, QRect(36, 3, 244, 21), nearWhite), 40) << "the name still at x 36";
    row->setParentItem(nullptr);
}

// The window scales the 320-point layout; the row must paint at that resolution.
TEST(RecordingRowItemScaleTest, TextIsSharpWhenTheLayoutIsScaled)
{
    QQuickWindow window;
    window.resize(640, 88);
    QQuickItem layout(window.contentItem());
    layout.setSize(QSizeF(320, 44));
    layout.setTransformOrigin(QQuickItem::TopLeft);
    layout.setScale(2);
    auto* row = new RecordingRowItem(&layout);
    row->setWidth(320);
    row->cell().setRecordingFileInfo(sampleRecording());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QImage soft = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    row->setRenderScale(2);
    EXPECT_EQ(row->renderScale(), 2);
    const QImage sharp = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    saveArtifact(sharp, "row-scale2.png");
    saveArtifact(soft, "row-scale2-unscaled-texture.png");
    ASSERT_EQ(sharp.size(), QSize(640, 88));

    // The same row painted straight at twice the size is what a sharp row looks like.
    QImage reference(640, 88, QImage::Format_RGB32);
    reference.fill(Qt::white);
    {
        QPainter painter(&reference);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.scale(2, 2);
        RecordingRowItem::paintRow(painter, row->cell().recordingListCellView(), QSizeF(320, 44));
    }
    saveArtifact(reference, "row-scale2-reference.png");

    // A texture of the row's point size, stretched by the scale, shows every pixel doubled:
    // far from the reference. At the window's scale it is the reference itself.
    const QRect texts(72, 6, 488, 80);
    const double sharpDifference = meanDifference(sharp, reference, texts);
    const double softDifference = meanDifference(soft, reference, texts);
    RecordProperty("meanDifferenceSharp", QString::number(sharpDifference, 'f', 3).toStdString());
    RecordProperty("meanDifferenceSoft", QString::number(softDifference, 'f', 3).toStdString());
    EXPECT_LT(sharpDifference, 1.0);
    EXPECT_GT(softDifference, 3.0);
}

} // namespace
