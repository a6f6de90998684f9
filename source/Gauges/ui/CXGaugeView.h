#pragma once
// The base of every instrument gauge: a view bound to one station property that shows the
// property's value in its display unit with a moving indicator, marks for today's highest and
// lowest value and a text line (the "LCD" line) with the value's text.
//
// The picture is a stack of layers. Each static layer is drawn once into a picture of the view's
// size (again only when the view's size, pixel ratio or the bound property's unit or name
// change) and the stack is composed in paintEvent; while values arrive only the indicator layer
// turns or is redrawn. Concrete gauges supply the pictures, the order of the stack and the
// placing of the indicator and the marks.

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QStringView>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "CXGaugeDrawing.h"
#include "CXGaugeMotion.h"

#include "CXProperty.h"

// Told when the indicator starts and stops moving; both are optional.
class CXGaugeViewDelegate {
 public:
  virtual ~CXGaugeViewDelegate() = default;
  virtual void indicatorHasStartedMoving() {}
  virtual void indicatorHasStoppedMoving() {}
};

// One layer of a gauge's stack.
struct CXGaugeLayer {
  QPixmap picture;
  bool hidden = false;
  // Turned about the view's centre by this angle, radians, counter-clockwise positive.
  double rotation = 0.0;
  // The native outline of what a turning layer draws: a move repaints only where it was and
  // where it goes. Empty: a move repaints the whole gauge.
  QPolygonF hullNative;
  // A small picture placed with its anchor (the left edge's middle) at a native point.
  bool anchored = false;
  QPointF anchorNative;
  QSizeF anchoredNativeSize;
  // A text layer: the text centred at the top of a native rectangle.
  bool isText = false;
  QString text;
  QRectF textFrameNative;  // x, y of the lower-left corner, y up
  double textPointSize = 12.0;
  bool textScales = false;  // the size is in native units rather than view points
  // Shown only inside this native rectangle (x, y of its lower-left corner) when `clipped`: a
  // column's picture is drawn once to the top of its tube and its level is where it is cut.
  bool clipped = false;
  QRectF clipNative;
};

// One tick of a column gauge's scale.
struct CXColumnMark {
  double value = 0.0;
  double height = 0.0;  // native units above the face's bottom
  bool major = false;
  QString label;  // empty when the tick has none
};

class CXGaugeView : public QWidget {
  Q_OBJECT

 public:
  // The gauge's observations, by the context texts its callbacks compare.
  static inline const QString kValue = QStringLiteral("value");
  static inline const QString kName = QStringLiteral("name");
  static inline const QString kUnit = QStringLiteral("unit");
  static inline const QString kMinValue = QStringLiteral("minValue");
  static inline const QString kMaxValue = QStringLiteral("maxValue");

  explicit CXGaugeView(QWidget* parent = nullptr);
  ~CXGaugeView() override;

  // Binding. Binding a property ends the observations of the one before and delivers the current
  // unit, value and today's extremes at once; binding none unbinds. The property is not owned
  // (its agent owns it); a destroyed property unbinds itself.
  CXProperty* property() const { return property_; }
  void setProperty(CXProperty* property);

  // A new value of `property` (the bound one): sets the indicator out towards it.
  virtual void setValue(CXProperty* property);
  // One step of the indicator timer.
  void moveIndicator() { motion_.step(); }

  // Keeps the gauge's aspect and its place in the superview when the superview is resized;
  // measured from the geometry of the first resize. Called for a superview without a layout.
  void resizeWithOldSuperviewSize(const QSize& oldSize);

  // The context menu, built anew for each request.
  std::unique_ptr<QMenu> menuForEvent();
  void showGraph();
  void addToGraph(const QString& windowTitle);
  void addToDataCustodian();
  // Whether a right click at `point` opens the gauge's menu (false where the gauge is
  // transparent, so the click goes to the superview).
  bool acceptsRightClickAt(const QPoint& point);

  // The composed layers as an image of the view's size (ARGB32 premultiplied).
  QImage bitmapRepresentation();

  // Operations the concrete gauges supply.
  virtual void setupLayers() {}
  virtual void moveIndicatorSpecific() {}
  virtual void setHiIndicatorTo(double) {}
  virtual void setLoIndicatorTo(double) {}
  virtual void resetHiIndicator() {}
  virtual void resetLoIndicator() {}
  virtual void resetHiLoIndicators() {}
  virtual bool indicatorIsMoving() const { return false; }
  virtual QRectF nativeRect() const { return QRectF(); }

  // Fields.
  CXGaugeMotion& motion() { return motion_; }
  const CXGaugeMotion& motion() const { return motion_; }
  QSizeF boundsSize() const { return QSizeF(size()); }
  QSizeF nativeSize() const { return nativeSize_; }
  // Native units to view points: the drawing fits the view.
  double scale() const;
  double minimum() const { return motion_.minimum; }
  void setMinimum(double v) { motion_.minimum = v; }
  double maximum() const { return motion_.maximum; }
  void setMaximum(double v) { motion_.maximum = v; }
  double increment() const { return motion_.increment; }
  void setIncrement(double v) { motion_.increment = v > 0 ? v : motion_.increment; }
  double targetValue() const { return motion_.targetValue; }
  double transitionValue() const { return motion_.transitionValue; }
  void setTransitionValue(double v) { motion_.transitionValue = v; }
  bool instantMovement() const { return motion_.instantMovement; }
  void setInstantMovement(bool v) { motion_.instantMovement = v; }
  double step() const { return step_; }
  double startPosition() const { return startPosition_; }
  double endPosition() const { return endPosition_; }
  double minimumPosition() const { return minimumPosition_; }
  double maximumPosition() const { return maximumPosition_; }
  double majorTickInterval() const { return majorTickInterval_; }
  void setMajorTickInterval(double v) { majorTickInterval_ = v; }
  double minorTickInterval() const { return minorTickInterval_; }
  void setMinorTickInterval(double v) { minorTickInterval_ = v; }
  double hi() const { return hi_; }
  double lo() const { return lo_; }
  bool firstMove() const { return firstMove_; }
  bool drawBody() const { return drawBody_; }
  void setDrawBody(bool v) { drawBody_ = v; setupLayersIfBound(); }
  bool drawLCD() const { return drawLCD_; }
  void setDrawLCD(bool v) { drawLCD_ = v; setupLayersIfBound(); }
  bool drawGlassEffect() const { return drawGlassEffect_; }
  void setDrawGlassEffect(bool v) { drawGlassEffect_ = v; setupLayersIfBound(); }
  bool drawHiLoIndicators() const { return drawHiLoIndicators_; }
  void setDrawHiLoIndicators(bool v) { drawHiLoIndicators_ = v; setupLayersIfBound(); }
  CXGaugeViewDelegate* delegate() const { return delegate_; }
  void setDelegate(CXGaugeViewDelegate* delegate) { delegate_ = delegate; }
  QRectF lcdRect() const { return lcdRect_; }
  QString lcdText() const { return lcdTextLayer_.text; }
  bool hasLayers() const { return hasLayers_; }
  const CXGaugeLayer& indicatorLayer() const { return indicatorLayer_; }
  const CXGaugeLayer& hiIndicatorLayer() const { return hiIndicatorLayer_; }
  const CXGaugeLayer& loIndicatorLayer() const { return loIndicatorLayer_; }
  const CXGaugeLayer& glassLayer() const { return glassLayer_; }
  const CXGaugeLayer& lcdTextLayer() const { return lcdTextLayer_; }

  // Off: every paint draws every picture anew (the measure the layer cache is judged by).
  void setCachesLayers(bool caches) { cachesLayers_ = caches; }
  // What the turned pictures kept for later paints hold now, bytes, and the most they may hold
  // for the gauge's current size.
  qsizetype turnedPictureBytes() const { return turnedPictureBytes_; }
  qsizetype turnedPictureBudget() const;

 protected:
  // The observation callback: `keyPath` "unit", "value" or "name", `context` one of the texts
  // above, `newValue` the observed value.
  virtual void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue);
  // Draws the pictures of the stack for the view's current size.
  virtual void drawPictures() {}
  // Draws the indicator's picture; the column gauges redraw it at each move.
  virtual void drawIndicatorPicture() {}

  // The stack changed: pictures are drawn again before the next paint.
  void invalidatePictures();
  void invalidateIndicatorPicture();
  void clearTurnedPictures();
  void ensurePictures();
  void setupLayersIfBound();
  gauge_drawing::NativeFrame nativeFrame() const;
  QPixmap newPicture() const;
  // Sets the LCD line's text.
  void setLcdText(const QString& text);
  // Puts the mark of today's lowest (highest) value at the bound property's minimum (maximum)
  // of today, or resets it when that is unknown.
  void placeLowMarkAtTodaysMinimum();
  void placeHighMarkAtTodaysMaximum();
  // Repaints `area` at the next frame: moves come every 5 ms, the screen shows about 60 frames a
  // second, so the steps of one frame are painted together (for every gauge at once).
  void repaintAtNextFrame(const QRect& area);
  // Turns a layer, repainting only the area it leaves and the area it enters.
  void setLayerRotation(CXGaugeLayer& layer, double rotation);
  // Where a turning layer draws in the view, with room for its shadow; none when unknown.
  std::optional<QRectF> layerBounds(const CXGaugeLayer& layer) const;
  void composeLayers(QPainter& painter, const QRect& dirty);
  // Shows a clipped layer up to a new native rectangle, repainting only the band between its
  // old and its new top edge (the column gauges' level).
  void setLayerClip(CXGaugeLayer& layer, const QRectF& clipNative);

  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  CXGaugeMotion motion_;
  QPointer<CXProperty> property_;
  QSizeF nativeSize_;
  QRectF bodyRect_;
  QRectF bodyCenterRect_;
  QRectF lcdRect_;
  double step_ = 0.0;
  double hi_ = 0.0;
  double lo_ = 0.0;
  bool firstMove_ = false;
  double minimumPosition_ = 0.0;
  double maximumPosition_ = 0.0;
  double majorTickInterval_ = 0.0;
  double minorTickInterval_ = 0.0;
  double inset_ = 0.0;
  double startPosition_ = 0.0;
  double endPosition_ = 0.0;
  QColor tickColor_;
  QColor majorTickColor_;
  QColor minorTickColor_;
  double majorLabelSize_ = 0.0;
  double minorLabelSize_ = 0.0;
  QColor labelColor_;
  bool drawBody_ = false;
  bool drawLCD_ = false;
  bool drawGlassEffect_ = false;
  bool drawHiLoIndicators_ = false;

  CXGaugeLayer bodyLayer_;
  CXGaugeLayer glassLayer_;
  CXGaugeLayer hiIndicatorLayer_;
  CXGaugeLayer loIndicatorLayer_;
  CXGaugeLayer indicatorLayer_;
  CXGaugeLayer lcdTextLayer_;
  // The sublayers of the body, bottom to top.
  std::vector<CXGaugeLayer*> sublayers_;
  bool hasLayers_ = false;

 private:
  void unbind();
  void watchSuperview();

  CXGaugeViewDelegate* delegate_ = nullptr;
  std::vector<QMetaObject::Connection> observations_;
  bool picturesValid_ = false;
  bool indicatorPictureValid_ = false;
  QSize pictureSize_;
  qreal pictureRatio_ = 0.0;
  bool cachesLayers_ = true;
  bool loggedNoPicture_ = false;
  QPointer<QWidget> watchedSuperview_;
  QRegion pendingRepaint_;
  // Turned layers as drawn at one angle, on pictures just large enough, so that a paint copies
  // them in place instead of turning a picture of the whole dial again (most of a frame's cost).
  // What pays is keeping each layer's current angle while other layers move; readings that keep
  // changing bring new angles all the time, so few are kept: the least recently used go first
  // once they hold more than turnedPictureBudget() (kTurnedPictureBytes for a gauge of ordinary
  // size, a window of eight gauges keeping 16 MiB at most).
  struct TurnedPicture {
    qint64 pictureKey = 0;
    double rotation = 0.0;
    QRectF source;
    qreal ratio = 1.0;
    QPoint devicePosition;
    QImage image;
    quint64 lastUse = 0;
  };
  static constexpr qsizetype kTurnedPictureBytes = 2 * 1024 * 1024;
  const TurnedPicture& turnedPicture(const CXGaugeLayer& layer, const QRectF& source, qreal ratio);
  std::vector<TurnedPicture> turnedPictures_;
  qsizetype turnedPictureBytes_ = 0;
  quint64 turnedPictureUses_ = 0;
  friend class CXGaugeFrameClock;
  QRect initialViewFrame_;
  QSize initialSuperViewSize_;
};
