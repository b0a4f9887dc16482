// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/recordings/RecordingListTableViewCell.h"

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QPainter;
class RecordingListCellView;

// One recording row in a Qt Quick list: owns the row's cell and paints it in one pass
// with QPainter (background or selection, separator, then the cell view's own drawing).
// The owner configures the row through cell(); every change the cell view reports
// schedules a repaint.
//
// A row whose cell has the detail-disclosure accessory shows the round blue button with
// a white chevron at its right end (not in edit mode, where the table's edit controls
// take that place) and reports a tap on it with accessoryTapped(); every other touch
// passes through to the items below (the list's row tap).
class RecordingRowItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // Names the cell when it is made (on first use); fixed from then on.
    Q_PROPERTY(QString reuseIdentifier READ reuseIdentifier WRITE setReuseIdentifier NOTIFY reuseIdentifierChanged)
    // The row's position, as the list's delegate knows it; handed to the cell's index.
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY rowChanged)
    // How many device pixels a point covers once the window has scaled the layout; the
    // row paints at that resolution so its text stays sharp.
    Q_PROPERTY(qreal renderScale READ renderScale WRITE setRenderScale NOTIFY renderScaleChanged)
public:
    static constexpr qreal kRowHeight = 44;
    // The accessory's column at the right end of the row; the row's content (the texts,
    // at most up to x 280) ends where it begins.
    static constexpr qreal kAccessoryWidth = 34;

    explicit RecordingRowItem(QQuickItem* parent = nullptr);
    ~RecordingRowItem() override;

    RecordingListTableViewCell& cell();

    QString reuseIdentifier() const;
    void setReuseIdentifier(const QString& reuseIdentifier);
    int row() const { return m_row; }
    void setRow(int row);
    qreal renderScale() const { return m_renderScale; }
    void setRenderScale(qreal renderScale);

    void paint(QPainter* painter) override;

    // Paints a row of `size` points showing `view`, in the painter's coordinates (points).
    static void paintRow(QPainter& painter, const RecordingListCellView& view, const QSizeF& size);
    // The same with the cell's accessory.
    static void paintRow(
        QPainter& painter, const RecordingListTableViewCell& cell, const QSizeF& size, bool accessoryPressed = false);
    // Where the detail-disclosure button is drawn in a row of `size` points.
    static QRectF detailButtonRect(const QSizeF& size);
    // Whether `cell` shows its detail-disclosure button now.
    static bool showsDetailButton(const RecordingListTableViewCell& cell);

signals:
    void reuseIdentifierChanged();
    void rowChanged();
    void renderScaleChanged();
    // The detail-disclosure button was tapped (pressed and released on it).
    void accessoryTapped();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void updateTextureSize();
    bool onAccessory(const QPointF& point) const;
    void setAccessoryPressed(bool pressed);

    QString m_reuseIdentifier;
    int m_row = -1;
    qreal m_renderScale = 1;
    bool m_accessoryPressed = false;
    std::unique_ptr<RecordingListTableViewCell> m_cell;
};
