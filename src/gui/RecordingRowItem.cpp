// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/RecordingRowItem.h"

#include "gui/Logging.h"
#include "ui/recordings/RecordingListCellView.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>

// Made by the QML module's generated type registrations. The GUI library is static, so
// the linker leaves those registrations out of a program that never names them; any
// program with a row item keeps them, and QML can then make rows by their type name.
void qml_register_types_Murmo();

namespace {

[[gnu::used]] void (*const keepTypeRegistrations)() = &qml_register_types_Murmo;

const QColor kSelectionBlue(67, 131, 209);
const QColor kSeparatorGrey(224, 224, 224);

// The row fonts, made once from the application's default family.
struct RowFonts {
    QFont name;
    QFont date;
    QFont length;
};

const RowFonts& rowFonts()
{
    static const RowFonts fonts = [] {
        RowFonts made;
        const QFont base = QGuiApplication::font();
        made.name = base;
        made.name.setPixelSize(18);
        made.name.setBold(true);
        made.date = base;
        made.date.setPixelSize(14);
        made.length = base;
        made.length.setPixelSize(14);
        return made;
    }();
    return fonts;
}

const QFont& rowFont(RowPainter::Font font)
{
    const RowFonts& fonts = rowFonts();
    switch (font) {
    case RowPainter::Font::Name:
        return fonts.name;
    case RowPainter::Font::Date:
        return fonts.date;
    case RowPainter::Font::Length:
        return fonts.length;
    }
    return fonts.name;
}

// The artwork by name, loaded the first time a row asks for it. A missing image stays in
// the cache as a null image, so it is reported once and never looked up again. Rows paint
// on the scene graph's render thread, hence the lock.
QImage rowImage(const QString& name)
{
    static QMutex lock;
    static QHash<QString, QImage> cache;
    const QMutexLocker locker(&lock);
    auto found = cache.constFind(name);
    if (found == cache.constEnd()) {
        QImage image(QStringLiteral(":/murmo/images/") + name);
        if (image.isNull())
            qCWarning(lcGui) << "row image" << name << "is missing";
        found = cache.insert(name, image);
    }
    return *found;
}

// The row's drawing calls onto a QPainter whose coordinates are the layout's points.
class QPainterRowPainter final : public RowPainter {
public:
    explicit QPainterRowPainter(QPainter& painter)
        : m_painter(painter)
    {
    }

    void drawText(
        const QString& text, const QRectF& rect, Font font, const QColor& color, Qt::Alignment alignment) override
    {
        const QFont& f = rowFont(font);
        m_painter.setFont(f);
        m_painter.setPen(color);
        // Names may hold line breaks; the row shows one line, so they read as spaces.
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        const QString elided = QFontMetricsF(f).elidedText(line, Qt::ElideRight, rect.width());
        m_painter.drawText(rect, int(alignment) | Qt::TextSingleLine, elided);
    }

    void drawImage(const QString& imageName, const QPointF& topLeft) override
    {
        const QImage image = rowImage(imageName);
        if (image.isNull())
            return;
        // The artwork is drawn at twice its point size.
        m_painter.drawImage(QRectF(topLeft, QSizeF(image.size()) / 2), image);
    }

private:
    QPainter& m_painter;
};

} // namespace

RecordingRowItem::RecordingRowItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_reuseIdentifier(QStringLiteral("RecordingListTableViewCell"))
{
    setOpaquePainting(true);
    setFillColor(Qt::white);
    setAntialiasing(true);
    setImplicitSize(320, kRowHeight);
    // Presses off the accessory are ignored and go on to the items below.
    setAcceptedMouseButtons(Qt::LeftButton);
}

RecordingRowItem::~RecordingRowItem() = default;

RecordingListTableViewCell& RecordingRowItem::cell()
{
    if (!m_cell) {
        m_cell = std::make_unique<RecordingListTableViewCell>(m_reuseIdentifier);
        m_cell->setIndex(m_row);
        m_cell->recordingListCellView().setNeedsDisplayHandler([this] { update(); });
    }
    return *m_cell;
}

QString RecordingRowItem::reuseIdentifier() const
{
    return m_cell ? m_cell->reuseIdentifier() : m_reuseIdentifier;
}

void RecordingRowItem::setReuseIdentifier(const QString& reuseIdentifier)
{
    if (m_reuseIdentifier == reuseIdentifier)
        return;
    if (m_cell) {
        // The owner has configured the cell already; a new one would lose that.
        qCWarning(lcGui) << "reuse identifier" << reuseIdentifier << "set after the row's cell was made as"
                         << m_cell->reuseIdentifier();
        return;
    }
    m_reuseIdentifier = reuseIdentifier;
    emit reuseIdentifierChanged();
}

void RecordingRowItem::setRow(int row)
{
    if (m_row == row)
        return;
    m_row = row;
    if (m_cell)
        m_cell->setIndex(row);
    emit rowChanged();
}

void RecordingRowItem::setRenderScale(qreal renderScale)
{
    if (!(renderScale > 0))
        renderScale = 1;
    if (qFuzzyCompare(m_renderScale, renderScale))
        return;
    m_renderScale = renderScale;
    updateTextureSize();
    update();
    emit renderScaleChanged();
}

void RecordingRowItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        updateTextureSize();
}

void RecordingRowItem::updateTextureSize()
{
    // The painter keeps item coordinates; Qt scales it to the texture (and further by the
    // window's device pixel ratio).
    setTextureSize((size() * m_renderScale).toSize());
}

void RecordingRowItem::paint(QPainter* painter)
{
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    paintRow(*painter, cell(), size(), m_accessoryPressed);
}

bool RecordingRowItem::showsDetailButton(const RecordingListTableViewCell& cell)
{
    // In edit mode the row's right end holds the Delete button and the reorder handle.
    return cell.accessoryType() == RecordingListTableViewCell::Accessory::DetailDisclosureButton && !cell.isEditing();
}

QRectF RecordingRowItem::detailButtonRect(const QSizeF& size)
{
    constexpr qreal kDiameter = 22;
    const QPointF centre(size.width() - kAccessoryWidth / 2 - 2, size.height() / 2);
    return QRectF(centre - QPointF(kDiameter / 2, kDiameter / 2), QSizeF(kDiameter, kDiameter));
}

void RecordingRowItem::paintRow(
    QPainter& painter, const RecordingListTableViewCell& cell, const QSizeF& size, bool accessoryPressed)
{
    paintRow(painter, cell.recordingListCellView(), size);
    if (!showsDetailButton(cell))
        return;

    // Drawn as shapes rather than an image, so it stays sharp at any scale: a white
    // ring with a faint shadow, a blue disc, and a white chevron.
    const QRectF ring = detailButtonRect(size);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 70));
    painter.drawEllipse(ring.translated(0, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(ring);
    const QRectF disc = ring.adjusted(2, 2, -2, -2);
    QLinearGradient blue(disc.topLeft(), disc.bottomLeft());
    blue.setColorAt(0, accessoryPressed ? QColor(40, 90, 170) : QColor(92, 152, 236));
    blue.setColorAt(1, accessoryPressed ? QColor(18, 58, 130) : QColor(30, 98, 208));
    painter.setBrush(blue);
    painter.drawEllipse(disc);
    const QPointF c = disc.center() + QPointF(0.6, 0);
    QPainterPath chevron;
    chevron.moveTo(c + QPointF(-2.4, -4.6));
    chevron.lineTo(c + QPointF(2.2, 0));
    chevron.lineTo(c + QPointF(-2.4, 4.6));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
    painter.restore();
}

bool RecordingRowItem::onAccessory(const QPointF& point) const
{
    // The whole column answers, not only the disc: a finger needs the room.
    return m_cell && showsDetailButton(*m_cell) && point.x() >= width() - kAccessoryWidth && point.x() <= width()
        && point.y() >= 0 && point.y() <= height();
}

void RecordingRowItem::setAccessoryPressed(bool pressed)
{
    if (m_accessoryPressed == pressed)
        return;
    m_accessoryPressed = pressed;
    update();
}

void RecordingRowItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !onAccessory(event->position())) {
        event->ignore();
        return;
    }
    setAccessoryPressed(true);
    event->accept();
}

void RecordingRowItem::mouseMoveEvent(QMouseEvent* event)
{
    setAccessoryPressed(onAccessory(event->position()));
}

void RecordingRowItem::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = m_accessoryPressed;
    setAccessoryPressed(false);
    if (wasPressed && onAccessory(event->position()))
        emit accessoryTapped();
}

void RecordingRowItem::mouseUngrabEvent()
{
    // The list took the touch over (a flick): no tap.
    setAccessoryPressed(false);
}

void RecordingRowItem::paintRow(QPainter& painter, const RecordingListCellView& view, const QSizeF& size)
{
    const QRectF bounds(QPointF(0, 0), size);
    if (view.isHighlighted()) {
        const QImage selection = rowImage(QStringLiteral("murmo_cell_selected_bg.png"));
        if (!selection.isNull()) {
            painter.drawImage(bounds, selection);
        } else {
            QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
            gradient.setColorAt(0, kSelectionBlue.lighter(122));
            gradient.setColorAt(1, kSelectionBlue.darker(125));
            painter.fillRect(bounds, gradient);
        }
    } else {
        painter.fillRect(bounds, Qt::white);
    }
    painter.fillRect(QRectF(0, size.height() - 1, size.width(), 1), kSeparatorGrey);

    QPainterRowPainter rowPainter(painter);
    view.drawRect(rowPainter);
}
