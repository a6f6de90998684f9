#pragma once
// Drawing helpers of the gauge pictures. The pictures are drawn in native units with the origin
// at the lower left and y growing upward; angles are degrees counter-clockwise from the positive
// x axis. A picture is a pixmap of the view's size at the screen's pixel ratio.

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <functional>

namespace gauge_drawing {

// The station software's single-precision π and the conversions that use it.
inline constexpr double kPi = static_cast<double>(3.14159265358979f);
inline constexpr double kHalfPi = static_cast<double>(1.57079632679489f);
inline double radians(double degrees) { return degrees * kPi / 180.0; }
inline double degrees(double radians) { return radians * 180.0 / kPi; }
inline constexpr double f32(float value) { return static_cast<double>(value); }

// Where native units land in a view: the drawing is scaled by `scale` and centred in the view.
struct NativeFrame {
  QSizeF viewSize;
  QSizeF nativeSize;
  double scale = 1.0;
  // Native point to view point (Qt's y-down view coordinates).
  QPointF toView(const QPointF& native) const;
  QPointF toView(double x, double y) const { return toView(QPointF(x, y)); }
  // The transform that maps native units to the view.
  QTransform transform() const;
  QPointF origin() const;  // the view point of the native origin's lower-left placement offset
};

// A transparent pixmap of the view's size at the pixel ratio.
QPixmap newPicture(const QSizeF& viewSize, qreal devicePixelRatio);

// Sets the painter to draw in native units.
void beginNative(QPainter& painter, const NativeFrame& frame);

// A font of `size` native units (points of the station software) for drawing under the native
// transform on `device`. "Arial" becomes its metric twin Liberation Sans.
QFont nativeFont(const QString& family, double size, bool bold, const QPaintDevice* device);

// Draws `text` with the lower-left corner of its one-line box (height with leading) at `native`.
void drawTextAt(QPainter& painter, const NativeFrame& frame, const QString& text, const QFont& font,
                const QColor& color, const QPointF& native);
// The one-line box of `text`: width and height (ascent + descent + leading), in native units.
QSizeF textSize(const QString& text, const QFont& font, const QPaintDevice* device);

// Adds the arc about `centre` of `radius` from `startDegrees`, turning by `sweepDegrees`
// (positive counter-clockwise), joined to the path's current point by a line.
void arcNative(QPainterPath& path, const QPointF& centre, double radius, double startDegrees, double sweepDegrees);
// PostScript's arct: a line from the current point towards `corner`, then the arc of `radius`
// tangent to both the line and the line from `corner` to `towards`.
void arcTangent(QPainterPath& path, const QPointF& corner, const QPointF& towards, double radius);

// Draws what `draw` paints (in the painter's current native transform) with a shadow under it:
// the shape's alpha, blurred by `blurRadius` and offset by `offset` (native units, y up), tinted
// with `color`.
void drawWithShadow(QPainter& painter, const NativeFrame& frame, const QPointF& offset, double blurRadius,
                    const QColor& color, const std::function<void(QPainter&)>& draw);

// Blurs the alpha of `image` (ARGB32 premultiplied) in place with three box passes that
// approximate a Gaussian of the given radius in pixels, and tints it with `color`.
void blurAlphaAndTint(QImage& image, double radiusPixels, const QColor& color);

}  // namespace gauge_drawing

namespace gauge_drawing {
// Draws `text` upright in the native rectangle `nativeBox` (x, y of its lower-left corner).
void drawTextInRect(QPainter& painter, const NativeFrame& frame, const QString& text, const QFont& font,
                    const QColor& color, const QRectF& nativeBox, int flags);
// A native rectangle's visual top edge (y up): its largest y.
inline double topOf(const QRectF& nativeRect) { return nativeRect.y() + nativeRect.height(); }
// The sheen of every gauge's glass over the native rectangle `bounds`: white, faint at its top
// and stronger down to its bottom edge.
QLinearGradient glassSheen(const QRectF& bounds);
}  // namespace gauge_drawing
