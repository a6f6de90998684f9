#include "CXGaugeView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QTimer>
#include <utility>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "CXProperty.h"
#include "QVLog.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "Widgets/ui/ImageHelpers.h"

using gauge_drawing::NativeFrame;

// One frame clock for all gauges, so that the moves of every gauge in a window are painted in
// one pass.
class CXGaugeFrameClock : public QObject {
 public:
  static CXGaugeFrameClock& shared() {
    static CXGaugeFrameClock* clock = new CXGaugeFrameClock(QCoreApplication::instance());
    return *clock;
  }
  void schedule(CXGaugeView* gauge) {
    pending_.append(gauge);
    if (!timer_.isActive()) timer_.start();
  }

 private:
  explicit CXGaugeFrameClock(QObject* parent) : QObject(parent) {
    timer_.setInterval(kFrameMs);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const QList<QPointer<CXGaugeView>> due = std::exchange(pending_, {});
      for (const QPointer<CXGaugeView>& gauge : due) {
        if (!gauge || gauge->pendingRepaint_.isEmpty()) continue;
        gauge->update(std::exchange(gauge->pendingRepaint_, QRegion()));
      }
    });
  }
  static constexpr int kFrameMs = 16;
  QTimer timer_;
  QList<QPointer<CXGaugeView>> pending_;
};

CXGaugeView::CXGaugeView(QWidget* parent) : QWidget(parent) {
  // Each gauge repaints what its indicator changes.
  motion_.onMove = [this] { moveIndicatorSpecific(); };
  motion_.onStartedMoving = [this] {
    if (delegate_) delegate_->indicatorHasStartedMoving();
  };
  motion_.onStoppedMoving = [this] {
    if (delegate_) delegate_->indicatorHasStoppedMoving();
  };
  lcdTextLayer_.isText = true;
  watchSuperview();
}

CXGaugeView::~CXGaugeView() {
  motion_.stop();
  unbind();
}

// ---------------------------------------------------------------------------------------------
// Binding

void CXGaugeView::unbind() {
  for (const QMetaObject::Connection& connection : observations_) disconnect(connection);
  observations_.clear();
  property_ = nullptr;
}

void CXGaugeView::setProperty(CXProperty* property) {
  if (property == property_) return;
  unbind();
  if (!property) return;
  property_ = property;
  // Each registration delivers the current value at once, in the order unit, value, name
  // (no first delivery), today's minimum, today's maximum.
  observations_.push_back(connect(property, &CXProperty::unitChanged, this, [this](const QString& unit) {
    observeValueForKeyPath(u"unit", kUnit, unit);
  }));
  observeValueForKeyPath(u"unit", kUnit, property->unit());
  if (property_ != property) return;
  observations_.push_back(connect(property, &CXProperty::valueChanged, this, [this](double value) {
    observeValueForKeyPath(u"value", kValue, value);
  }));
  observeValueForKeyPath(u"value", kValue, property->value());
  if (property_ != property) return;
  observations_.push_back(connect(property, &CXProperty::nameChanged, this, [this](const QString& name) {
    observeValueForKeyPath(u"name", kName, name);
  }));
  if (CXProperty* minimum = property->minValueToday()) {
    observations_.push_back(connect(minimum, &CXProperty::valueChanged, this, [this](double value) {
      observeValueForKeyPath(u"value", kMinValue, value);
    }));
    observeValueForKeyPath(u"value", kMinValue, minimum->value());
    if (property_ != property) return;
  }
  if (CXProperty* maximum = property->maxValueToday()) {
    observations_.push_back(connect(maximum, &CXProperty::valueChanged, this, [this](double value) {
      observeValueForKeyPath(u"value", kMaxValue, value);
    }));
    observeValueForKeyPath(u"value", kMaxValue, maximum->value());
    if (property_ != property) return;
  }
  observations_.push_back(connect(property, &QObject::destroyed, this, [this] { unbind(); }));
}

void CXGaugeView::observeValueForKeyPath(QStringView, QStringView, const QVariant&) {}

void CXGaugeView::setValue(CXProperty* property) {
  if (!property) return;
  motion_.setValue(property->isValid(), property->unitValue());
  setLcdText(property->unitStringValue());
}

void CXGaugeView::placeLowMarkAtTodaysMinimum() {
  CXProperty* minimum = property_ ? property_->minValueToday() : nullptr;
  if (minimum && minimum->isValid())
    setLoIndicatorTo(minimum->unitValue());
  else
    resetLoIndicator();
}

void CXGaugeView::placeHighMarkAtTodaysMaximum() {
  CXProperty* maximum = property_ ? property_->maxValueToday() : nullptr;
  if (maximum && maximum->isValid())
    setHiIndicatorTo(maximum->unitValue());
  else
    resetHiIndicator();
}

void CXGaugeView::setLcdText(const QString& text) {
  if (lcdTextLayer_.text == text) return;
  lcdTextLayer_.text = text;
  if (!hasLayers_) return;
  // The line's band across the whole width: a long text may run past its panel.
  const NativeFrame frame = nativeFrame();
  const QRectF& box = lcdTextLayer_.textFrameNative;
  const QPointF top = frame.toView(box.left(), box.bottom());
  const QPointF bottom = frame.toView(box.left(), box.top());
  repaintAtNextFrame(QRect(0, static_cast<int>(std::floor(top.y())) - 2, width(),
                          static_cast<int>(std::ceil(bottom.y() - top.y())) + 4));
}

void CXGaugeView::repaintAtNextFrame(const QRect& area) {
  if (area.isEmpty()) return;
  const bool scheduled = !pendingRepaint_.isEmpty();
  pendingRepaint_ += area;
  if (!scheduled) CXGaugeFrameClock::shared().schedule(this);
}

std::optional<QRectF> CXGaugeView::layerBounds(const CXGaugeLayer& layer) const {
  if (layer.hullNative.isEmpty()) return std::nullopt;
  if (layer.hidden) return QRectF();
  const NativeFrame frame = nativeFrame();
  QTransform turn;
  turn.translate(width() / 2.0, height() / 2.0);
  turn.rotate(-gauge_drawing::degrees(layer.rotation));
  turn.translate(-width() / 2.0, -height() / 2.0);
  QPolygonF view;
  for (const QPointF& point : layer.hullNative) view << turn.map(frame.toView(point));
  // The shadow lies 2 points below and spreads 2 more; antialiasing adds one.
  return view.boundingRect().adjusted(-6, -6, 6, 6);
}

void CXGaugeView::setLayerRotation(CXGaugeLayer& layer, double rotation) {
  if (layer.rotation == rotation) return;
  const std::optional<QRectF> before = layerBounds(layer);
  layer.rotation = rotation;
  const std::optional<QRectF> after = layerBounds(layer);
  if (!before || !after)
    update();
  else
    repaintAtNextFrame((*before | *after).toAlignedRect());
}

void CXGaugeView::setLayerClip(CXGaugeLayer& layer, const QRectF& clipNative) {
  const QRectF before = layer.clipNative.isEmpty() ? QRectF() : layer.clipNative;
  const QRectF after = clipNative.isEmpty() ? QRectF() : clipNative;
  layer.clipped = true;
  if (before == after) return;
  layer.clipNative = after;
  if (!hasLayers_) return;
  const NativeFrame frame = nativeFrame();
  auto inView = [&](const QRectF& native) {
    return QRectF(frame.toView(native.left(), native.bottom()), frame.toView(native.right(), native.top())).normalized();
  };
  QRectF changed;
  if (before.isEmpty())
    changed = inView(after);
  else if (after.isEmpty())
    changed = inView(before);
  else if (before.left() == after.left() && before.right() == after.right() && before.top() == after.top())
    // Only the top edge (largest y) moved: the band between the two edges changes.
    changed = inView(QRectF(before.left(), std::min(before.bottom(), after.bottom()), before.width(),
                            std::abs(before.bottom() - after.bottom())));
  else
    changed = inView(before) | inView(after);
  // Antialiased edges of the cut picture and rounding of the cut reach a pixel or two beyond.
  repaintAtNextFrame(changed.toAlignedRect().adjusted(-2, -2, 2, 2));
}

// ---------------------------------------------------------------------------------------------
// Pictures and composition

double CXGaugeView::scale() const {
  if (nativeSize_.isEmpty() || width() <= 0 || height() <= 0) return 1.0;
  return std::min(width() / nativeSize_.width(), height() / nativeSize_.height());
}

NativeFrame CXGaugeView::nativeFrame() const { return NativeFrame{QSizeF(size()), nativeSize_, scale()}; }

QPixmap CXGaugeView::newPicture() const { return gauge_drawing::newPicture(QSizeF(size()), devicePixelRatioF()); }

void CXGaugeView::invalidatePictures() {
  picturesValid_ = false;
  indicatorPictureValid_ = false;
  update();
}

void CXGaugeView::invalidateIndicatorPicture() {
  indicatorPictureValid_ = false;
  update();
}

void CXGaugeView::clearTurnedPictures() {
  turnedPictures_.clear();
  turnedPictureBytes_ = 0;
}

void CXGaugeView::setupLayersIfBound() {
  if (hasLayers_) setupLayers();
}

void CXGaugeView::ensurePictures() {
  if (!hasLayers_ || width() <= 0 || height() <= 0) return;
  const bool sizeChanged = pictureSize_ != size() || pictureRatio_ != devicePixelRatioF();
  if (!cachesLayers_ || sizeChanged || !picturesValid_) {
    pictureSize_ = size();
    pictureRatio_ = devicePixelRatioF();
    drawPictures();
    picturesValid_ = true;
    indicatorPictureValid_ = false;
    clearTurnedPictures();
  }
  if (!indicatorPictureValid_ || !cachesLayers_) {
    drawIndicatorPicture();
    indicatorPictureValid_ = true;
    clearTurnedPictures();
  }
}

const CXGaugeView::TurnedPicture& CXGaugeView::turnedPicture(const CXGaugeLayer& layer, const QRectF& source,
                                                            qreal ratio) {
  const qint64 key = layer.picture.cacheKey();
  for (TurnedPicture& turned : turnedPictures_) {
    if (turned.pictureKey == key && turned.rotation == layer.rotation && turned.ratio == ratio &&
        turned.source == source) {
      turned.lastUse = ++turnedPictureUses_;
      return turned;
    }
  }
  // The same turn a paint would make, in device pixels, onto a picture placed on whole pixels:
  // copied in place it gives what turning the layer there gives.
  const QPointF centre(width() / 2.0, height() / 2.0);
  QTransform turn;
  turn.translate(centre.x(), centre.y());
  turn.rotate(-gauge_drawing::degrees(layer.rotation));
  turn.translate(-centre.x(), -centre.y());
  const QTransform toDevice = turn * QTransform::fromScale(ratio, ratio);
  const QRect pixels = toDevice.mapRect(source).toAlignedRect().adjusted(-1, -1, 1, 1);
  TurnedPicture turned;
  turned.pictureKey = key;
  turned.rotation = layer.rotation;
  turned.source = source;
  turned.ratio = ratio;
  turned.devicePosition = pixels.topLeft();
  turned.image = QImage(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  turned.image.fill(Qt::transparent);
  {
    // Drawn in bands of a few rows: the raster engine hands an antialiased turn of more spans
    // than a few dozen rows give to its thread pool, and waking its threads costs more than the
    // drawing (every turned layer is drawn so once for each angle it shows).
    QPainter painter(&turned.image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform toPicture = toDevice * QTransform::fromTranslate(-pixels.x(), -pixels.y());
    const qreal pictureRatio = layer.picture.devicePixelRatio();
    const QRectF pictureSource(source.topLeft() * pictureRatio, source.size() * pictureRatio);
    constexpr int kBandRows = 8;
    for (int top = 0; top < pixels.height(); top += kBandRows) {
      painter.resetTransform();
      painter.setClipRect(QRect(0, top, pixels.width(), std::min(kBandRows, pixels.height() - top)));
      painter.setTransform(toPicture);
      painter.drawPixmap(source, layer.picture, pictureSource);
    }
  }
  turned.image.setDevicePixelRatio(ratio);
  turned.lastUse = ++turnedPictureUses_;
  turnedPictureBytes_ += turned.image.sizeInBytes();
  const qsizetype budget = turnedPictureBudget();
  while (turnedPictureBytes_ > budget && !turnedPictures_.empty()) {
    auto oldest = std::min_element(turnedPictures_.begin(), turnedPictures_.end(),
                                   [](const TurnedPicture& a, const TurnedPicture& b) { return a.lastUse < b.lastUse; });
    turnedPictureBytes_ -= oldest->image.sizeInBytes();
    *oldest = std::move(turnedPictures_.back());
    turnedPictures_.pop_back();
  }
  turnedPictures_.push_back(std::move(turned));
  return turnedPictures_.back();
}

qsizetype CXGaugeView::turnedPictureBudget() const {
  // A very large gauge still keeps the pictures one paint turns (the needle and the two marks,
  // each at most a picture of the whole view).
  const double ratio = devicePixelRatioF();
  const auto wholeView = static_cast<qsizetype>(std::ceil(width() * ratio) * std::ceil(height() * ratio) * 4.0);
  return std::max(kTurnedPictureBytes, 4 * wholeView);
}

void CXGaugeView::composeLayers(QPainter& painter, const QRect& dirty) {
  ensurePictures();
  const NativeFrame frame = nativeFrame();
  const QRectF dirtyF(dirty);
  // Pictures placed on whole pixels are copied without smoothing: the result is the same, and
  // the hint alone sends every copy down the raster engine's slow, threaded path.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (!bodyLayer_.hidden) painter.drawPixmap(QPointF(0, 0), bodyLayer_.picture);
  const QPointF centre(width() / 2.0, height() / 2.0);
  for (const CXGaugeLayer* layer : sublayers_) {
    if (layer->hidden) continue;
    if (layer->isText) {
      const QPointF topLeft = frame.toView(layer->textFrameNative.left(), layer->textFrameNative.bottom());
      const QRectF box(topLeft, QSizeF(layer->textFrameNative.width() * frame.scale,
                                       layer->textFrameNative.height() * frame.scale));
      if (!QRectF(0, box.top(), width(), box.height()).intersects(dirtyF)) continue;
      QFont font = gauge_drawing::nativeFont(QStringLiteral("Helvetica"),
                                              layer->textPointSize * (layer->textScales ? frame.scale : 1.0), false, painter.device());
      painter.setFont(font);
      painter.setPen(Qt::black);
      painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, layer->text);
    } else if (layer->anchored) {
      const QPointF anchor = frame.toView(layer->anchorNative);
      painter.save();
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.drawPixmap(anchor - QPointF(0, layer->anchoredNativeSize.height() * frame.scale / 2.0), layer->picture);
      painter.restore();
    } else if (layer->rotation != 0.0) {
      // Only the part of the picture the layer's outline covers is turned and drawn, and only
      // when it reaches the area being painted: turning whole pictures is the costly part.
      QRectF source(QPointF(0, 0), QSizeF(size()));
      if (const std::optional<QRectF> bounds = layerBounds(*layer)) {
        if (!bounds->intersects(dirtyF)) continue;
        QPolygonF outline;
        for (const QPointF& point : layer->hullNative) outline << frame.toView(point);
        source = outline.boundingRect().adjusted(-6, -6, 6, 6) & source;
      }
      const qreal ratio = layer->picture.devicePixelRatio();
      if (cachesLayers_) {
        const TurnedPicture& turned = turnedPicture(*layer, source, painter.device()->devicePixelRatioF());
        painter.drawImage(QPointF(turned.devicePosition) / turned.ratio, turned.image);
        continue;
      }
      painter.save();
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.setRenderHint(QPainter::Antialiasing);
      // The layers turn counter-clockwise for a positive angle; Qt turns clockwise.
      painter.translate(centre);
      painter.rotate(-gauge_drawing::degrees(layer->rotation));
      painter.translate(-centre);
      painter.drawPixmap(source, layer->picture,
                         QRectF(source.topLeft() * ratio, source.size() * ratio));
      painter.restore();
    } else if (layer->clipped) {
      if (layer->clipNative.isEmpty()) continue;
      painter.save();
      painter.setTransform(frame.transform());
      painter.setClipRect(layer->clipNative, Qt::IntersectClip);
      painter.resetTransform();
      painter.drawPixmap(QPointF(0, 0), layer->picture);
      painter.restore();
    } else {
      painter.drawPixmap(QPointF(0, 0), layer->picture);
    }
  }
}

QImage CXGaugeView::bitmapRepresentation() {
  if (!hasLayers_ || width() <= 0 || height() <= 0) return QImage();
  QPixmap composed = newPicture();
  {
    QPainter painter(&composed);
    composeLayers(painter, rect());
  }
  return copyCGImage(composed);
}

void CXGaugeView::paintEvent(QPaintEvent* event) {
  if (!hasLayers_) {
    // Nothing to show before the gauge is bound; said once, not at every paint.
    if (!loggedNoPicture_) QVLog::log(QVLog::kError, QStringLiteral("Failed to create context."), "CXGaugeView");
    loggedNoPicture_ = true;
    return;
  }
  QPainter painter(this);
  const QRegion& region = event->region();
  if (region.rectCount() <= 1) {
    composeLayers(painter, event->rect());
    return;
  }
  // Each part of a ragged area on its own: pictures copied inside one rectangle are plain copies,
  // while a ragged clip sends every copy down the raster engine's slow, threaded path.
  for (const QRect& part : region) {
    painter.save();
    painter.setClipRect(part, Qt::IntersectClip);
    composeLayers(painter, part);
    painter.restore();
  }
}

// ---------------------------------------------------------------------------------------------
// Context menu

std::unique_ptr<QMenu> CXGaugeView::menuForEvent() {
  auto menu = std::make_unique<QMenu>(this);
  menu->setTitle(QStringLiteral("Contextual Menu"));
  CXPropertyWindowActions::addTo(*menu, *this, [this] { return property_.data(); });
  return menu;
}

void CXGaugeView::showGraph() { CXPropertyWindowActions::showGraph(property_.data()); }

void CXGaugeView::addToGraph(const QString& windowTitle) {
  CXPropertyWindowActions::addToGraph(property_.data(), windowTitle);
}

void CXGaugeView::addToDataCustodian() { CXPropertyWindowActions::addToDataCustodian(property_.data(), this); }

bool CXGaugeView::acceptsRightClickAt(const QPoint& point) {
  const QImage image = bitmapRepresentation();
  if (image.isNull() || !image.valid(point)) return false;
  return qAlpha(image.pixel(point)) != 0;
}

void CXGaugeView::contextMenuEvent(QContextMenuEvent* event) {
  if (!acceptsRightClickAt(event->pos())) {
    event->ignore();  // Qt hands it to the superview
    return;
  }
  std::unique_ptr<QMenu> menu = menuForEvent();
  QMenu* shown = menu.release();
  shown->setAttribute(Qt::WA_DeleteOnClose);
  shown->popup(event->globalPos());
  event->accept();
}

// ---------------------------------------------------------------------------------------------
// Resizing with the superview

bool CXGaugeView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) watchSuperview();
  return QWidget::event(event);
}

void CXGaugeView::watchSuperview() {
  if (watchedSuperview_ == parentWidget()) return;
  if (watchedSuperview_) watchedSuperview_->removeEventFilter(this);
  watchedSuperview_ = parentWidget();
  initialSuperViewSize_ = QSize();
  initialViewFrame_ = QRect();
  if (watchedSuperview_) watchedSuperview_->installEventFilter(this);
}

bool CXGaugeView::eventFilter(QObject* watched, QEvent* event) {
  // A layout places its widgets itself; the gauge's own rule is for free-standing gauges.
  if (watched == watchedSuperview_ && event->type() == QEvent::Resize && !watchedSuperview_->layout())
    resizeWithOldSuperviewSize(static_cast<QResizeEvent*>(event)->oldSize());
  return QWidget::eventFilter(watched, event);
}

void CXGaugeView::resizeWithOldSuperviewSize(const QSize& oldSize) {
  QWidget* superview = parentWidget();
  if (!superview) return;
  if (initialSuperViewSize_.isEmpty()) {
    // A superview that had no size yet gives nothing to measure from; the first real size does.
    if (oldSize.width() <= 0 || oldSize.height() <= 0) return;
    initialSuperViewSize_ = oldSize;
    initialViewFrame_ = geometry();
  }
  if (initialViewFrame_.isEmpty()) return;
  const double sx = superview->width() / double(initialSuperViewSize_.width());
  const double sy = superview->height() / double(initialSuperViewSize_.height());
  const double s = std::min(sx, sy);
  // The gauge's centre keeps its place relative to the superview; its size keeps its aspect.
  const QRectF frame(initialViewFrame_);
  const QPointF centre(frame.center().x() * sx, frame.center().y() * sy);
  const QSizeF newSize(frame.width() * s, frame.height() * s);
  const QRectF newFrame(centre - QPointF(newSize.width() / 2, newSize.height() / 2), newSize);
  setGeometry(QRect(static_cast<int>(std::lround(newFrame.x())), static_cast<int>(std::lround(newFrame.y())),
                    static_cast<int>(std::lround(newFrame.width())), static_cast<int>(std::lround(newFrame.height()))));
}
