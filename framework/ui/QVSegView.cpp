#include "QVSegView.h"

#include <QPainter>
#include <QPolygonF>
#include <array>

#include "QuorvaneViewAdditions.h"

namespace {

ArchivableRegistration<QVSegView> registration(QStringLiteral("QVSegView"));

// Outlines in grid units relative to the pen, y upward: the seven segments (top, upper left,
// upper right, middle, lower left, lower right, bottom), then the colon and the point.
QPainterPath outline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  path.addPolygon(QPolygonF(QList<QPointF>(points)));
  path.closeSubpath();
  return path;
}

const std::array<QPainterPath, 7>& segmentOutlines() {
  static const std::array<QPainterPath, 7> segments = {
      outline({{6, 53}, {6, 52}, {8, 48}, {27, 48}, {29, 52}, {29, 53}}),
      outline({{3, 53}, {2, 47}, {1, 29}, {3, 27}, {4, 27}, {6, 29}, {7, 47}, {4, 53}}),
      outline({{31, 53}, {28, 47}, {27, 29}, {29, 27}, {30, 27}, {32, 29}, {33, 47}, {32, 53}}),
      outline({{8, 29}, {6, 27}, {6, 26}, {8, 24}, {25, 24}, {27, 26}, {27, 27}, {25, 29}}),
      outline({{3, 26}, {1, 24}, {0, 6}, {1, 0}, {2, 0}, {5, 6}, {6, 24}, {4, 26}}),
      outline({{29, 26}, {27, 24}, {26, 6}, {29, 0}, {30, 0}, {31, 6}, {32, 24}, {30, 26}}),
      outline({{6, 5}, {4, 1}, {4, 0}, {27, 0}, {27, 1}, {25, 5}}),
  };
  return segments;
}

const QPainterPath& colonOutline() {
  static const QPainterPath colon = [] {
    QPainterPath path = outline({{1, 18}, {0.75, 13}, {5.75, 13}, {6, 18}});
    path.addPath(outline({{1.4, 34}, {1.15, 29}, {6.15, 29}, {6.4, 34}}));
    return path;
  }();
  return colon;
}

const QPainterPath& pointOutline() {
  static const QPainterPath point = outline({{1, 5}, {0.75, 0}, {5.75, 0}, {6, 5}});
  return point;
}

// Lit segments of each seven-segment glyph, bit n-1 for segment n.
constexpr quint8 bits(std::initializer_list<int> segments) {
  quint8 mask = 0;
  for (int s : segments) mask |= quint8(1u << (s - 1));
  return mask;
}

int litSegments(QChar c) {
  switch (c.toUpper().unicode()) {
    case '0': return bits({1, 2, 3, 5, 6, 7});
    case '1': return bits({3, 6});
    case '2': return bits({1, 3, 4, 5, 7});
    case '3': return bits({1, 3, 4, 6, 7});
    case '4': return bits({2, 3, 4, 6});
    case '5': return bits({1, 2, 4, 6, 7});
    case '6': return bits({1, 2, 4, 5, 6, 7});
    case '7': return bits({1, 3, 6});
    case '8': return bits({1, 2, 3, 4, 5, 6, 7});
    case '9': return bits({1, 2, 3, 4, 6, 7});
    case 'A': return bits({1, 3, 4, 5, 6, 7});
    case 'B': return bits({2, 4, 5, 6, 7});
    case 'C': return bits({1, 2, 5, 7});
    case 'D': return bits({3, 4, 5, 6, 7});
    case 'E': return bits({1, 2, 4, 5, 7});
    case 'F': return bits({1, 2, 4, 5});
    case '-': return bits({4});
    default: return -1;  // not a seven-segment glyph
  }
}

bool isNarrow(QChar c) { return c == u',' || c == u'.' || c == u':' || c == u';'; }

struct Theme {
  QColor on, dim, back;
};

const std::array<Theme, 8>& themes() {
  // Unlit segments sit just above the background, so they read as unlit rather than as ghost
  // digits; the gray theme lights its segments in a light gray that reads on its dark face, and
  // the blue and purple ones in lighter tints of their hue, since pure blue and half purple on
  // black are hard to read.
  static const std::array<Theme, 8> table = {{
      {QColor::fromRgbF(1, 0, 0), QColor::fromRgbF(0.16f, 0, 0), QColor::fromRgbF(0.1f, 0, 0)},
      {QColor::fromRgbF(0, 1, 0), QColor::fromRgbF(0, 0.11f, 0), QColor::fromRgbF(0, 0.05f, 0)},
      {QColor(89, 140, 255), QColor::fromRgbF(0, 0, 0.11f), QColor::fromRgbF(0, 0, 0.05f)},
      {QColor::fromRgbF(1, 1, 0), QColor::fromRgbF(0.1f, 0.1f, 0), QColor::fromRgbF(0.05f, 0.05f, 0)},
      {QColor::fromRgbF(1, 0.5f, 0), QColor::fromRgbF(0.11f, 0.055f, 0.005f), QColor::fromRgbF(0.05f, 0.025f, 0.005f)},
      {QColor::fromRgbF(1, 0, 1), QColor::fromRgbF(0.11f, 0, 0.11f), QColor::fromRgbF(0.05f, 0, 0.05f)},
      {QColor(204, 102, 255), QColor::fromRgbF(0.06f, 0, 0.1f), QColor::fromRgbF(0, 0, 0.05f)},
      {QColor::fromRgbF(0.85f, 0.85f, 0.85f), QColor::fromRgbF(0.1f, 0.1f, 0.1f), QColor::fromRgbF(0.05f, 0.05f, 0.05f)},
  }};
  return table;
}

}  // namespace

QVSegView::QVSegView(QWidget* parent) : QVView(parent) {
  commonInit();
  setColorTheme(0);
  setValue(QStringLiteral("----"));
}

QVSegView::~QVSegView() = default;

void QVSegView::commonInit() {
  widthPadding_ = 4;
  characterWidth_ = 4;
  blurRadius_ = 16.0f;
  setIgnoreRightClick(true);
}

QStringList QVSegView::themeNames() {
  return {QStringLiteral("Red"),    QStringLiteral("Green"),   QStringLiteral("Blue"),
          QStringLiteral("Yellow"), QStringLiteral("Orange"),  QStringLiteral("Magenta"),
          QStringLiteral("Purple"), QStringLiteral("Gray")};
}

void QVSegView::setValue(const QString& value) {
  if (value.isNull()) return;
  const qsizetype shortBy = characterWidth_ - value.size();
  contents_ = shortBy > 0 ? QString(shortBy, u' ') + value : value;
  contentsWidth_ = computeWidth();
  update();
}

void QVSegView::setPower(bool on) { powerState_ = on; update(); }
void QVSegView::setGlow(bool glow) { glow_ = glow; update(); }
void QVSegView::setStroke(bool stroke) { stroke_ = stroke; update(); }
void QVSegView::setFreeScale(bool freeScale) { freeScale_ = freeScale; update(); }
void QVSegView::setScaleX(float scale) { scaleX_ = scale; update(); }
void QVSegView::setScaleY(float scale) { scaleY_ = scale; update(); }
void QVSegView::setShearX(float shear) { shearX_ = shear; update(); }
void QVSegView::setShearY(float shear) { shearY_ = shear; update(); }
void QVSegView::setStrokeWidth(float width) { strokeWidth_ = width; update(); }
void QVSegView::setBackgroundOnColor(const QColor& color) { backOn_ = color; update(); }
void QVSegView::setBackgroundOffColor(const QColor& color) { backOff_ = color; update(); }
void QVSegView::setSegmentOnColor(const QColor& color) { segmentOn_ = color; update(); }
void QVSegView::setSegmentDimColor(const QColor& color) { segmentDim_ = color; update(); }

void QVSegView::setColorTheme(int theme) {
  colorTheme_ = theme;
  if (theme >= 0 && theme < static_cast<int>(themes().size())) {
    const Theme& t = themes()[static_cast<size_t>(theme)];
    setSegmentOnColor(t.on);
    setSegmentDimColor(t.dim);
    setBackgroundOnColor(t.back);
    setBackgroundOffColor(QColor::fromRgbF(0, 0, 0));
  }
  update();
}

int QVSegView::advanceFor(QChar c) const {
  if (isNarrow(c)) return 11 + widthPadding_;
  if (c == u' ' || litSegments(c) >= 0) return 33 + widthPadding_;
  return 0;
}

int QVSegView::computeWidth() const {
  if (contents_.isEmpty()) return 0;
  int width = 0;
  // Every character counts, also one the display cannot draw.
  for (QChar c : contents_) width += isNarrow(c) ? 11 + widthPadding_ : 33 + widthPadding_;
  return width - widthPadding_;
}

QTransform QVSegView::gridTransform() const {
  // Scale, then shear: (x, y) lands at (sx·x + shx·sy·y, shy·sx·x + sy·y).
  return QTransform(scaleX_, shearY_ * scaleX_, shearX_ * scaleY_, scaleY_, 0.0, 0.0);
}

void QVSegView::clearDisplay(const QRect& rect) {
  QPainter painter(this);
  painter.fillRect(rect, powerState_ ? backOn_ : backOff_);
  update();
}

void QVSegView::drawOutline(QPainter& painter, const QPainterPath& shape, const QPointF& pen, const QColor& color,
                            const QTransform& toWidget) {
  const QPainterPath path = (gridTransform() * toWidget).map(shape.translated(pen));
  if (stroke_) {
    QPen line(color, static_cast<qreal>(strokeWidth_));
    line.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(path, line);
  } else {
    painter.fillPath(path, color);
  }
}

int QVSegView::drawChar(QPainter& painter, QChar c, const QPointF& pen, const QColor& on, const QColor& dim,
                        const QTransform& toWidget) {
  if (c == u':') {
    drawOutline(painter, colonOutline(), pen, on, toWidget);
  } else if (c == u'.') {
    drawOutline(painter, pointOutline(), pen, on, toWidget);
  } else if (const int lit = litSegments(c); lit >= 0) {
    const auto& segments = segmentOutlines();
    for (size_t s = 0; s < segments.size(); ++s)
      drawOutline(painter, segments[s], pen, (lit & (1 << s)) ? on : dim, toWidget);
  }
  return advanceFor(c);
}

void QVSegView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawBackground(painter);

  const QRectF bounds(0, 0, width(), height());
  const double margin = glow_ ? blurRadius_ : 0.0;
  const QRectF d = bounds.adjusted(margin, margin, -margin, -margin);
  if (!freeScale_ && contentsWidth_ > 0) {
    scaleX_ = static_cast<float>(d.width() / contentsWidth_);
    scaleY_ = static_cast<float>(d.height() / kGlyphHeight);
  }
  painter.fillRect(d, powerState_ ? backOn_ : backOff_);
  if (!powerState_ || contents_.isEmpty() || scaleX_ == 0.0f || scaleY_ == 0.0f) return;

  // The grid's y grows upward; the widget's downward.
  const QTransform toWidget(1, 0, 0, -1, 0, bounds.height());
  // With the inset symmetric, the bottom margin in upward coordinates equals d's top.
  const QPointF start(d.x() / scaleX_, (bounds.height() - d.bottom()) / scaleY_);

  auto drawAll = [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    QPointF pen = start;
    for (QChar c : contents_) pen.rx() += drawChar(p, c, pen, segmentOn_, segmentDim_, toWidget);
  };

  if (!glow_) {
    drawAll(painter);
    return;
  }
  // Each segment glows in its own colour: the segments' layer, blurred, goes underneath them.
  const qreal dpr = devicePixelRatioF();
  QImage layer((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    QPainter layerPainter(&layer);
    drawAll(layerPainter);
  }
  QImage halo = qvBlurred(layer, blurRadius_ * dpr);
  halo.setDevicePixelRatio(dpr);
  painter.drawImage(QPointF(0, 0), halo);
  painter.drawImage(QPointF(0, 0), layer);
}

void QVSegView::encodeWithCoder(KeyedArchiver& coder) const {
  QVView::encodeWithCoder(coder);
  coder.encodeBool(QStringLiteral("SVPower"), powerState_);
  coder.encodeString(QStringLiteral("SVContents"), contents_);
  qvEncodeColor(coder, QStringLiteral("SVBackgroundOnColor"), backOn_);
  qvEncodeColor(coder, QStringLiteral("SVBackgroundOffColor"), backOff_);
  qvEncodeColor(coder, QStringLiteral("SVSegmentOnColor"), segmentOn_);
  qvEncodeColor(coder, QStringLiteral("SVSegmentDimColor"), segmentDim_);
  coder.encodeDouble(QStringLiteral("SVScaleX"), scaleX_);
  coder.encodeDouble(QStringLiteral("SVScaleY"), scaleY_);
  coder.encodeDouble(QStringLiteral("SVShearX"), shearX_);
  coder.encodeDouble(QStringLiteral("SVShearY"), shearY_);
  coder.encodeBool(QStringLiteral("SVStroke"), stroke_);
  coder.encodeBool(QStringLiteral("SVFreeScale"), freeScale_);
  coder.encodeBool(QStringLiteral("SVGlow"), glow_);
  coder.encodeDouble(QStringLiteral("SVStrokeWidth"), strokeWidth_);
}

void QVSegView::initWithCoder(KeyedUnarchiver& coder) {
  QVView::initWithCoder(coder);
  commonInit();
  setPower(coder.decodeBool(QStringLiteral("SVPower")));
  setValue(coder.decodeString(QStringLiteral("SVContents"), QStringLiteral("")));
  setBackgroundOnColor(qvDecodeColor(coder, QStringLiteral("SVBackgroundOnColor")));
  setBackgroundOffColor(qvDecodeColor(coder, QStringLiteral("SVBackgroundOffColor")));
  setSegmentOnColor(qvDecodeColor(coder, QStringLiteral("SVSegmentOnColor")));
  setSegmentDimColor(qvDecodeColor(coder, QStringLiteral("SVSegmentDimColor")));
  setScaleX(static_cast<float>(coder.decodeDouble(QStringLiteral("SVScaleX"))));
  setScaleY(static_cast<float>(coder.decodeDouble(QStringLiteral("SVScaleY"))));
  setShearX(static_cast<float>(coder.decodeDouble(QStringLiteral("SVShearX"))));
  setShearY(static_cast<float>(coder.decodeDouble(QStringLiteral("SVShearY"))));
  setStroke(coder.decodeBool(QStringLiteral("SVStroke")));
  setFreeScale(coder.decodeBool(QStringLiteral("SVFreeScale")));
  setGlow(coder.decodeBool(QStringLiteral("SVGlow")));
  setStrokeWidth(static_cast<float>(coder.decodeDouble(QStringLiteral("SVStrokeWidth"))));
  contentsWidth_ = computeWidth();
}
