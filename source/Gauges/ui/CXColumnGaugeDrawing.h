#pragma once
// What the two column gauges (thermometer and rain tube) draw alike: the case, the glass of the
// tube, the glass sheen, the LCD panel and the arrow of their marks.

#include "CXGaugeDrawing.h"

namespace column_gauge {

extern const QColor kTickColor;
extern const QColor kLabelColor;

// The rounded case on `bodyCenterRect` with its shadow, then the face's left-to-right gradient.
void drawCase(QPainter& painter, const gauge_drawing::NativeFrame& frame, const QRectF& bodyCenterRect);
// The glass tube on the face: `tube` filled with a left-to-right gradient through `glass`, with
// its shadow downward, and outlined in grey.
void drawTube(QPainter& painter, const gauge_drawing::NativeFrame& frame, const QPainterPath& tube,
              const QGradientStops& glass);
// The glass layer's picture: the sheen over the upper right, clipped to the case.
QPixmap drawGlass(const gauge_drawing::NativeFrame& frame, qreal devicePixelRatio, const QRectF& bodyCenterRect);
// The LCD panel with its shadow upward.
void drawLCDArea(QPainter& painter, const gauge_drawing::NativeFrame& frame, const QRectF& lcdRect);
// A mark's picture: an arrow pointing left whose tip is the middle of the left edge, `nativeSize`
// native units large, in `color1` above `color2`.
QPixmap drawMark(const QSizeF& nativeSize, double scale, qreal devicePixelRatio, const QColor& color1,
                 const QColor& color2);
// A left-to-right gradient across `box`.
QLinearGradient leftToRight(const QRectF& box);

}  // namespace column_gauge
