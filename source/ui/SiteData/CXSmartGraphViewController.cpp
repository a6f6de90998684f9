#include "CXSmartGraphViewController.h"

#include <QVBoxLayout>
#include <algorithm>

#include "CXProperty.h"
#include "Clock.h"

namespace {
constexpr double kLineWidth = 2.0;

double referenceSeconds(const QDateTime& date) {
  return double(date.toMSecsSinceEpoch()) / 1000.0 - CXSmartGraphViewController::kReferenceDate;
}
}  // namespace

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
  graph_->replot(QCustomPlot::rpQueuedReplot);
}

void CXSmartGraphViewController::adjustPlotSpaceRangeForProperty(const CXProperty& property) {
  if (!graph_ || !property.time()) return;
  const double latest = referenceSeconds(*property.time());
  const double span = realTimeDomainSpan_;
  graph_->xAxis->setRange(latest - 0.75 * span, latest + 0.25 * span);
  graph_->yAxis->setRange(0.0, 100.0);
  graph_->replot(QCustomPlot::rpQueuedReplot);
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
  if (graph_) graph_->replot(QCustomPlot::rpQueuedReplot);
}

double CXSmartGraphViewController::keptSpan() const {
  double span = realTimeDomainSpan_;
  if (startDate_.isValid() && endDate_.isValid()) span = std::max(span, double(startDate_.secsTo(endDate_)));
  return span;
}

void CXSmartGraphViewController::valueChanged(const QString& key) {
  const auto found = lines_.find(key);
  if (found == lines_.end() || !found->property) return;
  CXProperty& property = *found->property;
  // A property with no reading yet has nothing to plot.
  if (!property.isValid() || !property.time() || property.isStringProperty()) return;
  const double x = referenceSeconds(*property.time());
  QSharedPointer<QCPGraphDataContainer> data = found->plot->data();
  // Points arrive in time order; one that goes back in time is put in its place.
  data->add(QCPGraphData(x, property.unitValue()));
  const double newest = (data->constEnd() - 1)->key;
  if (keptSpan() > 0.0) data->removeBefore(newest - keptSpan());
  if (data->size() > kMostPointsPerLine) data->removeBefore((data->constEnd() - kMostPointsPerLine)->key);
  if (mode_ == kRealTimeMode)
    adjustPlotSpaceRangeForProperty(property);
  else if (graph_)
    graph_->replot(QCustomPlot::rpQueuedReplot);
}

void CXSmartGraphViewController::colorChanged(const QString& key) {
  const auto found = lines_.find(key);
  if (found == lines_.end() || !found->property) return;
  const auto colour = plotColorNamed(found->property->graphColorName());
  if (!colour) return;
  QPen pen = found->plot->pen();
  pen.setColor(*colour);
  found->plot->setPen(pen);
  if (graph_) graph_->replot(QCustomPlot::rpQueuedReplot);
}

int CXSmartGraphViewController::pointCount(const QString& key) const {
  const auto found = lines_.constFind(key);
  return found == lines_.constEnd() ? 0 : found->plot->data()->size();
}

std::optional<QColor> CXSmartGraphViewController::lineColor(const QString& key) const {
  const auto found = lines_.constFind(key);
  if (found == lines_.constEnd()) return std::nullopt;
  return found->plot->pen().color();
}
