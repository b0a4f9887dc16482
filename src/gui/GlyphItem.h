// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QPainter;

// A small control glyph drawn as shapes (play, pause, rewind, fast-forward, skip back,
// share, record, menu), so that it stays sharp at every scale: the item paints at the
// window's device pixel ratio. An unknown name draws nothing.
class GlyphItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY glyphChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit GlyphItem(QQuickItem* parent = nullptr);

    QString glyph() const { return m_glyph; }
    void setGlyph(const QString& glyph);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    // The names drawn.
    static QStringList glyphs();
    // Draws `glyph` into `bounds`; false for an unknown name.
    static bool paintGlyph(QPainter& painter, const QString& glyph, const QRectF& bounds, const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void glyphChanged();
    void colorChanged();

private:
    QString m_glyph;
    QColor m_color = Qt::black;
};
