#include "CXSmartGraphViewController.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "CXProperty.h"
#include "Clock.h"

namespace {
constexpr double kLineWidth = 2.0;
// A head this long is moved into its line even within a pixel.
constexpr qsizetype kMostHeadPoints = 256;
const QString kHeadsLayer = QStringLiteral("heads");

double referenceSeconds(const QDateTime& date) {
  return double(date.toMSecsSinceEpoch()) / 1000.0 - CXSmartGraphViewController::kReferenceDate;
}
}  // namespace

// The lines' heads, drawn as QCustomPlot draws a line with fast polylines, clipped to the plot area.
class CXSmartGraphViewController::LineHeads : public QCPLayerable {
 public:
  LineHeads(QCustomPlot* plot, const CXSmartGraphViewController& owner) : QCPLayerable(plot, kHeadsLayer), owner_(owner) {}

 protected:
  QRect clipRect() const override { return parentPlot()->axisRect()->rect(); }
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
    applyAntialiasingHint(painter, mAntialiased, QCP::aePlottables);
  }
  void draw(QCPPainter* painter) override { owner_.drawHeads(*painter); }

 private:
  const CXSmartGraphViewController& owner_;
};

CXSmartGraphViewController::CXSmartGraphViewController() = default;

CXSmartGraphViewController::~CXSmartGraphViewController() {
  for (Line& line : lines_)
    for (const QMetaObject::Connection& connection : line.observations) disconnect(connection);
  lines_.clear();
  delete view_.data();
}

QWidget* CXSmartGraphViewController::view() {
  if (view_) return view_;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("SmartGraphView"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  graph_ = new QCustomPlot(view);
  graph_->setObjectName(QStringLiteral("hostView"));
  graph_->setPlottingHint(QCP::phFastPolylines, true);
  graph_->addLayer(kHeadsLayer, graph_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
  graph_->layer(kHeadsLayer)->setMode(QCPLayer::lmBuffered);
  heads_ = new LineHeads(graph_, *this);
  // The heads are drawn over the lines' buffered picture: an axis that moves redraws both.
  for (QCPAxis* axis : {graph_->xAxis, graph_->yAxis})
    connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { wholeRedrawDue_ = true; });
  graph_->installEventFilter(this);
  layout->addWidget(graph_);
  view_ = view;
  timeTicker_ = QSharedPointer<PlotDateTimeTicker>::create();
  timeTicker_->setReferenceSeconds(kReferenceDate);
  timeTicker_->setRule(&PlotDateTimeTicker::smartRule);
  valueTicker_ = QSharedPointer<PlotValueTicker>::create();
  adjustPlotSpaceRangeForStartEndTime();
  return view_;
}

void CXSmartGraphViewController::setRealTimeDomainSpan(double seconds) {
  realTimeDomainSpan_ = seconds;
  if (mode_ == kRealTimeMode) {
    endDate_ = Clock::now();
    startDate_ = endDate_.addMSecs(-qint64(seconds * 1000.0));
  } else {
    adjustPlotSpaceRangeForStartEndTime();
  }
}

void CXSmartGraphViewController::adjustPlotSpaceRangeForStartEndTime() {
  if (!graph_) return;
  const double start = startDate_.isValid() ? referenceSeconds(startDate_) : 0.0;
  const double end = endDate_.isValid() ? referenceSeconds(endDate_) : start;
  graph_->xAxis->setRange(start, end);
  graph_->yAxis->setRange(0.0, 100.0);
  scheduleRedraw(true);
}

void CXSmartGraphViewController::adjustPlotSpaceRangeForProperty(const CXProperty& property) {
  if (!graph_ || !property.time()) return;
  const double latest = referenceSeconds(*property.time());
  const double span = realTimeDomainSpan_;
  graph_->xAxis->setRange(latest - 0.75 * span, latest + 0.25 * span);
  graph_->yAxis->setRange(0.0, 100.0);
  scheduleRedraw(true);
}

double CXSmartGraphViewController::optimalMajorTimeIntervalForRange(double seconds) {
  return PlotDateTimeTicker::smartRule(seconds).majorInterval;
}

int CXSmartGraphViewController::optimalMinorTimeIntervalForRange(double seconds) {
  return PlotDateTimeTicker::smartRule(seconds).minorTicks;
}

void CXSmartGraphViewController::setupXAxis() {
  if (!graph_) return;
  QCPAxis* axis = graph_->xAxis;
  axis->grid()->setPen(QPen(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.25f), 1.5));
  axis->grid()->setSubGridPen(QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.125f), 1.0));
  axis->grid()->setSubGridVisible(true);
  const double range = startDate_.secsTo(endDate_);
  // A range within today shows times only.
  const bool today = startDate_.isValid() && startDate_.toLocalTime().date() == Clock::now().toLocalTime().date();
  timeTicker_->setPattern(PlotDateTimeTicker::labelPattern(QLocale(), !(today && range <= 86400.0)));
  timeTicker_->setFixedInterval(PlotDateTimeTicker::smartRule(range));
  axis->setTicker(timeTicker_);
  timeTicker_->setAxis(axis);
}

void CXSmartGraphViewController::setupYAxis() {
  if (!graph_) return;
  QCPAxis* axis = graph_->yAxis;
  axis->grid()->setPen(QPen(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.25f), 1.5));
  axis->grid()->setSubGridPen(QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.125f), 1.0));
  axis->grid()->setSubGridVisible(true);
  valueTicker_->setFixedInterval({10.0, 1});
  valueTicker_->setFractionDigits(0);
  axis->setTicker(valueTicker_);
  valueTicker_->setAxis(axis);
}

void CXSmartGraphViewController::addProperty(CXProperty* property) {
  view();
  if (!property) return;
  const QString key = property->propertyName();
  if (lines_.contains(key)) return;
  if (mode_ == kRealTimeMode) adjustPlotSpaceRangeForProperty(*property);
  Line line;
  line.property = property;
  // Every line follows the graph's one pair of axes.
  line.plot = graph_->addGraph();
  line.plot->setName(property->name());
  line.plot->setPen(QPen(Qt::yellow, kLineWidth));
  line.plot->setAdaptiveSampling(true);
  setupXAxis();
  setupYAxis();
  line.observations = {connect(property, &CXProperty::valueChanged, this, [this, key] { valueChanged(key); }),
                       connect(property, &CXProperty::graphColorNameChanged, this, [this, key] { colorChanged(key); })};
  lines_.insert(key, line);
  // The current value and colour at once.
  valueChanged(key);
  colorChanged(key);
}

void CXSmartGraphViewController::removeProperty(CXProperty* property) {
  if (!property) return;
  const auto found = lines_.find(property->propertyName());
  if (found == lines_.end()) return;
  for (const QMetaObject::Connection& connection : found->observations) disconnect(connection);
  if (graph_ && found->plot) graph_->removeGraph(found->plot);
  lines_.erase(found);
  scheduleRedraw(true);
}

double CXSmartGraphViewController::keptSpan() const {
  double span = realTimeDomainSpan_;
  if (startDate_.isValid() && endDate_.isValid()) span = std::max(span, double(startDate_.secsTo(endDate_)));
  return span;
}

double CXSmartGraphViewController::pixelSeconds() const {
  if (!graph_) return 0.0;
  const int width = graph_->axisRect()->width();
  return width > 0 ? graph_->xAxis->range().size() / width : 0.0;
}

bool CXSmartGraphViewController::followNewest(const CXProperty& property) {
  const double latest = referenceSeconds(*property.time());
  const double span = realTimeDomainSpan_;
  const QCPRange range = graph_->xAxis->range();
  const double lower = latest - 0.75 * span;
  const bool sameSpan = std::fabs(range.size() - span) <= 1e-9 * std::max(1.0, span);
  if (sameSpan && lower >= range.lower && lower - range.lower < pixelSeconds()) return false;
  adjustPlotSpaceRangeForProperty(property);
  return true;
}

void CXSmartGraphViewController::boundLine(Line& line) {
  QSharedPointer<QCPGraphDataContainer> data = line.plot->data();
  if (data->isEmpty() && line.head.isEmpty()) return;
  const double newest = line.head.isEmpty() ? (data->constEnd() - 1)->key : line.head.last().key;
  const double visibleFrom = graph_->xAxis->range().lower;
  // Points dropped from the drawn line: a replot only when one of them was in view.
  const auto dropBefore = [&](double key) {
    if (data->isEmpty() || !(data->constBegin()->key < key)) return;
    if (key > visibleFrom) wholeRedrawDue_ = true;
    data->removeBefore(key);
  };
  if (keptSpan() > 0.0) {
    const double oldest = newest - keptSpan();
    dropBefore(oldest);
    while (!line.head.isEmpty() && line.head.first().key < oldest) line.head.removeFirst();
  }
  const qsizetype excess = data->size() + line.head.size() - kMostPointsPerLine;
  if (excess > 0 && excess < data->size()) dropBefore((data->constBegin() + excess)->key);
}

void CXSmartGraphViewController::mergeHeads() {
  for (Line& line : lines_) {
    if (line.head.isEmpty()) continue;
    line.plot->data()->add(QVector<QCPGraphData>(line.head.cbegin(), line.head.cend()), true);
    line.head.clear();
  }
}

void CXSmartGraphViewController::valueChanged(const QString& key) {
  const auto found = lines_.find(key);
  if (found == lines_.end() || !found->property) return;
  CXProperty& property = *found->property;
  // A property with no reading yet has nothing to plot.
  if (!property.isValid() || !property.time() || property.isStringProperty()) return;
  Line& line = *found;
  const double x = referenceSeconds(*property.time());
  QSharedPointer<QCPGraphDataContainer> data = line.plot->data();
  const double previous = !line.head.isEmpty() ? line.head.last().key
                          : data->isEmpty()    ? -std::numeric_limits<double>::infinity()
                                               : (data->constEnd() - 1)->key;
  line.head.append(QCPGraphData(x, property.unitValue()));
  // Points arrive in time order; one that goes back in time is put in its place by the line.
  bool whole = x < previous || line.head.size() >= kMostHeadPoints || x - line.head.first().key >= pixelSeconds();
  if (mode_ == kRealTimeMode && followNewest(property)) whole = true;
  if (whole) {
    mergeHeads();
    wholeRedrawDue_ = true;
  }
  boundLine(line);
  scheduleRedraw(false);
}

void CXSmartGraphViewController::scheduleRedraw(bool whole) {
  if (!graph_) return;
  if (whole) wholeRedrawDue_ = true;
  if (redrawQueued_) return;
  redrawQueued_ = true;
  QTimer::singleShot(0, this, [this] { redraw(); });
}

void CXSmartGraphViewController::redraw() {
  redrawQueued_ = false;
  if (!graph_) return;
  // Drawn when shown (see eventFilter).
  if (!graph_->isVisible()) {
    wholeRedrawDue_ = true;
    return;
  }
  if (wholeRedrawDue_) {
    wholeRedrawDue_ = false;
    graph_->replot();
  } else {
    graph_->layer(kHeadsLayer)->replot();
  }
}

bool CXSmartGraphViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == graph_ && event->type() == QEvent::Show && wholeRedrawDue_) scheduleRedraw(true);
  return QObject::eventFilter(watched, event);
}

void CXSmartGraphViewController::drawHeads(QCPPainter& painter) const {
  QVector<QPointF> points;
  for (const Line& line : lines_) {
    if (line.head.isEmpty() || !line.plot->visible()) continue;
    const QCPAxis* keyAxis = line.plot->keyAxis();
    const QCPAxis* valueAxis = line.plot->valueAxis();
    points.clear();
    const QSharedPointer<QCPGraphDataContainer> data = line.plot->data();
    // From the line's last point on.
    if (!data->isEmpty()) {
      const QCPGraphData& last = *(data->constEnd() - 1);
      points.append(QPointF(keyAxis->coordToPixel(last.key), valueAxis->coordToPixel(last.value)));
    }
    for (const QCPGraphData& point : line.head)
      points.append(QPointF(keyAxis->coordToPixel(point.key), valueAxis->coordToPixel(point.value)));
    painter.setPen(line.plot->pen());
    painter.setBrush(Qt::NoBrush);
    for (qsizetype i = 1; i < points.size(); ++i) {
      const QPointF& a = points.at(i - 1);
      const QPointF& b = points.at(i);
      if (std::isnan(a.y()) || std::isnan(b.y())) continue;
      painter.drawLine(a, b);
    }
  }
}

void CXSmartGraphViewController::colorChanged(const QString& key) {
  const auto found = lines_.find(key);
  if (found == lines_.end() || !found->property) return;
  const auto colour = plotColorNamed(found->property->graphColorName());
  if (!colour) return;
  QPen pen = found->plot->pen();
  pen.setColor(*colour);
  found->plot->setPen(pen);
  scheduleRedraw(true);
}

int CXSmartGraphViewController::pointCount(const QString& key) const {
  const auto found = lines_.constFind(key);
  return found == lines_.constEnd() ? 0 : int(found->plot->data()->size() + found->head.size());
}

std::optional<QColor> CXSmartGraphViewController::lineColor(const QString& key) const {
  const auto found = lines_.constFind(key);
  if (found == lines_.constEnd()) return std::nullopt;
  return found->plot->pen().color();
}
