#include "PlotViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "PlotSupport.h"
#include "PropertyDragData.h"
#include "QVLog.h"
#include "QVMessageViewController.h"
#include "SiteWindowHelp.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace {

constexpr const char* kComponent = "PlotView";
constexpr qsizetype kThinningThreshold = 2048;
constexpr qsizetype kThinnedSize = 1024;
constexpr double kCurveLineWidth = 3.0;
constexpr double kLoneReadingSize = 9.0;

const QString kTableName = QStringLiteral("tableName");
const QString kTable = QStringLiteral("table");  // the key the row belongs to

PlotViewController::PrintRunner& printRunner() {
  static PlotViewController::PrintRunner runner;
  return runner;
}

const QStringList kInfoKeys{QStringLiteral("color"),   QStringLiteral("tableName"), QStringLiteral("unit"),
                            QStringLiteral("minimum"), QStringLiteral("maximum"),   QStringLiteral("average"),
                            QStringLiteral("points")};
const QStringList kInfoTitles{QStringLiteral("Color"), QStringLiteral("Property"), QStringLiteral("Unit"),
                              QStringLiteral("Min"),   QStringLiteral("Max"),      QStringLiteral("Average"),
                              QStringLiteral("Points")};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The drawn result

QList<qsizetype> PlotData::keptPositions(qsizetype n) {
  QList<qsizetype> kept;
  if (n < kThinningThreshold) {
    kept.reserve(n);
    for (qsizetype i = 0; i < n; ++i) kept.append(i);
    return kept;
  }
  const qsizetype step = n / kThinnedSize;
  // Counted back from the last entry, so the newest reading always stays.
  qsizetype first = (n - 1) % step;
  kept.reserve((n - 1 - first) / step + 1);
  for (qsizetype i = first; i < n; i += step) kept.append(i);
  return kept;
}

PlotData PlotData::thinned(const DBOperationResult& result) {
  PlotData data;
  data.hasTime = result.hasTime();
  const QList<double>& time = result.time();
  const QList<qsizetype> kept = keptPositions(time.size());
  const bool whole = kept.size() == time.size();
  if (whole) {
    data.time = time;
  } else {
    data.time.reserve(kept.size());
    for (qsizetype i : kept) data.time.append(time.at(i));
  }
  for (const QString& table : result.tableNames()) {
    const DBColumn& cells = result.elements(table);
    data.tables.append(table);
    data.cells.append(whole || cells.size() != time.size() ? cells : cells.picked(kept));
  }
  return data;
}

// ---------------------------------------------------------------------------------------------
// Info model

PlotInfoModel::PlotInfoModel(PlotViewController& owner) : owner_(owner) {}

int PlotInfoModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(owner_.infoTableArray_.size());
}

int PlotInfoModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(kInfoKeys.size()); }

QVariant PlotInfoModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= owner_.infoTableArray_.size()) return {};
  const QVariantMap& row = owner_.infoTableArray_.at(index.row());
  const QString key = kInfoKeys.value(index.column());
  if (key == QLatin1String("color") && role == Qt::DecorationRole) {
    if (const auto colour = plotColorNamed(row.value(key).toString())) return *colour;
    return {};
  }
  if (key == QLatin1String("color") && role == Qt::EditRole) return row.value(key).toString();
  if (role != Qt::DisplayRole) return {};
  const QVariant value = row.value(key);
  if (key == QLatin1String("minimum") || key == QLatin1String("maximum") || key == QLatin1String("average"))
    return ReadingStatistics::numberText(value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt);
  return value.toString();
}

QVariant PlotInfoModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return kInfoTitles.value(section);
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PlotInfoModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
  if (index.isValid() && kInfoKeys.value(index.column()) == QLatin1String("color") && owner_.colorProperty(index.row()))
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool PlotInfoModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || kInfoKeys.value(index.column()) != QLatin1String("color")) return false;
  CXProperty* property = owner_.colorProperty(index.row());
  if (!property || !plotColorNamed(value.toString())) return false;
  // The property's own colour: every graph and the property list follow it, and the site keeps it.
  property->setGraphColorName(value.toString());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Controller

PlotViewController::PlotViewController() : dataClusterViewController_(std::make_unique<DataClusterViewController>()) {
  dataClusterViewController_->setDelegate(this);
}

PlotViewController::~PlotViewController() {
  request_.cancel();
  for (const QString& table : observations_.keys()) stopObserving(table);
  if (dataClusterViewController_) dataClusterViewController_->setDelegate(nullptr);
  delete view_.data();
}

void PlotViewController::initWithAgent(WeatherAgent* agent, const QStringList& tables,
                                       const std::optional<QDateTime>& fromDate, const std::optional<QDateTime>& toDate) {
  agent_ = agent;
  tables_ = tables;
  dataClusterViewController_ = std::make_unique<DataClusterViewController>();
  dataClusterViewController_->setDelegate(this);
  propertyDetailsShowing_ = true;
  fromDate_ = fromDate;
  toDate_ = toDate;
}

QString PlotViewController::dragType() const {
  return PropertyDragData::mimeType(agent_ ? agent_->uniqueIdentifier() : QString());
}

void PlotViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  coder.encodeValue(QStringLiteral("tables"), tables_);
  coder.encodeObject(QStringLiteral("dataClusterViewController"), dataClusterViewController_.get());
  coder.encodeBool(QStringLiteral("propertyDetailsShowing"), propertyDetailsShowing_);
  QVariantMap range;
  if (plotRangeForY_) {
    range.insert(QStringLiteral("location"), plotRangeForY_->lower);
    range.insert(QStringLiteral("length"), plotRangeForY_->size());
  }
  coder.encodeValue(QStringLiteral("plotRangeForY"), range);
}

void PlotViewController::initWithCoder(KeyedUnarchiver& coder) {
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  QStringList names;
  for (const QVariant& name : coder.decodeValue(QStringLiteral("tables")).toList())
    if (name.typeId() == QMetaType::QString) names.append(name.toString());
  // A document is outside input: only the agent's own keys become tables to read.
  tables_ = PropertyDragData::agentKeys(agent_, names, QStringLiteral("the graph's saved tables"));
  if (auto strip = coder.decodeOwnedObject<DataClusterViewController>(QStringLiteral("dataClusterViewController")))
    dataClusterViewController_ = std::move(strip);
  dataClusterViewController_->setDelegate(this);
  propertyDetailsShowing_ = coder.decodeBool(QStringLiteral("propertyDetailsShowing"), true);
  const QVariantMap range = coder.decodeValue(QStringLiteral("plotRangeForY")).toMap();
  plotRangeForY_.reset();
  if (range.contains(QStringLiteral("location")) && range.contains(QStringLiteral("length"))) {
    const double location = range.value(QStringLiteral("location")).toDouble();
    const double length = range.value(QStringLiteral("length")).toDouble();
    if (std::isfinite(location) && std::isfinite(length)) plotRangeForY_ = QCPRange(location, location + length);
  }
}

QCPRange PlotViewController::plotRangeForY() const { return plotRangeForY_.value_or(QCPRange(0.0, 0.0)); }

QWidget* PlotViewController::view() {
  if (view_) return view_;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("PlotView"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(6, 6, 6, 6);
  dataClusterHostView_ = new QWidget(view);
  auto* stripLayout = new QVBoxLayout(dataClusterHostView_);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dataClusterHostView_);

  hostView_ = new QWidget(view);
  hostView_->setObjectName(QStringLiteral("hostView"));
  // Small enough for the window to fit a screen of 384 points (1366 × 768 at scale 2) with its
  // info table: the plot and the table give way as the window gets smaller.
  hostView_->setMinimumHeight(120);
  auto* hostLayout = new QVBoxLayout(hostView_);
  hostLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(hostView_, 1);

  auto* toggle = new QHBoxLayout;
  disclosureButton_ = new QToolButton(view);
  disclosureButton_->setObjectName(QStringLiteral("propertyDetailsDisclosureButton"));
  disclosureButton_->setCheckable(true);
  disclosureButton_->setAutoRaise(true);
  propertyDetailsTextField_ = new QLabel(QStringLiteral("Property Details"), view);
  progressIndicator_ = new QProgressBar(view);
  progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
  progressIndicator_->setRange(0, 0);
  progressIndicator_->setMaximumWidth(80);
  progressIndicator_->setTextVisible(false);
  auto* help = new QPushButton(QStringLiteral("?"), view);
  help->setObjectName(QStringLiteral("helpButton"));
  help->setFixedWidth(28);
  toggle->addWidget(disclosureButton_);
  toggle->addWidget(propertyDetailsTextField_);
  toggle->addStretch(1);
  toggle->addWidget(progressIndicator_);
  toggle->addWidget(help);
  layout->addLayout(toggle);

  propertyDetailsView_ = new QWidget(view);
  auto* details = new QHBoxLayout(propertyDetailsView_);
  details->setContentsMargins(0, 0, 0, 0);
  dragDropView_ = new PropertyDragDropView(propertyDetailsView_);
  dragDropView_->setFixedWidth(160);
  infoTableView_ = new PropertyDetailsTableView(propertyDetailsView_);
  infoModel_ = new PlotInfoModel(*this);
  infoModel_->setParent(infoTableView_);
  infoTableView_->setModel(infoModel_);
  infoTableView_->setDetailsDelegate(this);
  // The colour cell chooses the property's graph colour.
  infoTableView_->setItemDelegateForColumn(int(kInfoKeys.indexOf(QStringLiteral("color"))),
                                           new GraphColorDelegate(infoTableView_));
  infoTableView_->setEditTriggers(QAbstractItemView::DoubleClicked);
  infoTableView_->horizontalHeader()->setStretchLastSection(true);
  infoTableView_->setColumnWidth(0, 96);
  infoTableView_->setColumnWidth(1, 170);
  for (int column = 2; column < int(kInfoKeys.size()); ++column) infoTableView_->setColumnWidth(column, 70);
  infoTableView_->setMinimumHeight(64);
  infoTableView_->setMaximumHeight(120);
  details->addWidget(dragDropView_);
  details->addWidget(infoTableView_, 1);
  layout->addWidget(propertyDetailsView_);
  connect(disclosureButton_, &QToolButton::toggled, this, &PlotViewController::setPropertyDetailsShowing);
  connect(help, &QPushButton::clicked, this, &PlotViewController::helpButtonAction);
  view_ = view;

  // What the interface did when it was loaded.
  progressIndicator_->hide();
  messageViewController_ = new QVMessageViewController(this);
  dragDropView_->setDelegate(this);
  for (const QString& table : std::as_const(tables_)) observe(table);
  disclosureButton_->setChecked(propertyDetailsShowing_);
  disclosureButton_->setArrowType(propertyDetailsShowing_ ? Qt::DownArrow : Qt::RightArrow);
  if (!propertyDetailsShowing_) propertyDetailsView_->hide();
  stripLayout->addWidget(dataClusterViewController_->view());
  if (fromDate_) dataClusterViewController_->setFromDateValue(*fromDate_);
  if (toDate_) dataClusterViewController_->setToDateValue(*toDate_);
  dataClusterViewController_->returnKeyPressed(this);
  return view_;
}

QWidget* PlotViewController::window() const { return view_ ? view_->window() : nullptr; }

// ---------------------------------------------------------------------------------------------
// Observation of units and colours

void PlotViewController::observe(const QString& table) {
  if (!agent_ || observations_.contains(table)) return;
  CXProperty* property = agent_->propertyForKey(table);
  if (!property) return;
  observations_.insert(
      table, {connect(property, &CXProperty::unitChanged, this, [this, table] { unitChanged(table); }),
              connect(property, &CXProperty::graphColorNameChanged, this, [this, table] { colorChanged(table); })});
}

void PlotViewController::stopObserving(const QString& table) {
  for (const QMetaObject::Connection& connection : observations_.take(table)) disconnect(connection);
}

CXProperty* PlotViewController::probeFor(const QString& table) {
  auto found = probes_.find(table);
  if (found != probes_.end()) return found->get();
  CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
  if (!live) return nullptr;
  std::shared_ptr<CXProperty> probe = live->copy();
  probe->setOffset(0.0);
  probes_.insert(table, probe);
  return probe.get();
}

void PlotViewController::unitChanged(const QString& table) {
  CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
  if (live) setUnit(live->unit(), table);
}

void PlotViewController::setUnit(const QString& unit, const QString& table) {
  CXProperty* probe = probeFor(table);
  if (!probe || probe->unit() == unit) return;
  probe->setUnit(unit);
  // The kept result is drawn again in the new unit; nothing is read.
  if (plotData_) draw();
}

void PlotViewController::colorChanged(const QString& table) {
  CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
  if (!live) return;
  const QString colorName = live->graphColorName();
  if (graph_) {
    for (int i = 0; i < graph_->graphCount(); ++i) {
      QCPGraph* curve = graph_->graph(i);
      if (curve->name() != table) continue;
      if (const auto colour = plotColorNamed(colorName)) {
        QPen pen = curve->pen();
        pen.setColor(*colour);
        curve->setPen(pen);
      }
    }
    graph_->replot();
  }
  // Rows are matched by their table, not by their display name.
  for (QVariantMap& row : infoTableArray_)
    if (row.value(kTable).toString() == table) row.insert(QStringLiteral("color"), colorName);
  const QModelIndex selected = infoTableView_ ? infoTableView_->currentIndex() : QModelIndex();
  if (infoModel_) infoModel_->reset();
  if (selected.isValid()) infoTableView_->selectRow(selected.row());
  updateToolTip();
}

// ---------------------------------------------------------------------------------------------
// Properties

void PlotViewController::addProperties(const QStringList& names) {
  view();
  const QStringList keys = PropertyDragData::agentKeys(agent_, names, QStringLiteral("properties added to a graph"));
  for (const QString& key : keys) {
    if (tables_.contains(key)) continue;
    tables_.append(key);
    observe(key);
  }
  acquirePlot();
}

void PlotViewController::markDeletedRows(const QList<int>& rows) {
  deletionArray_.clear();
  for (int row : rows)
    if (row >= 0 && row < infoTableArray_.size()) deletionArray_.append(infoTableArray_.at(row).value(kTable).toString());
}

bool PlotViewController::removeDeletedRows() {
  const QStringList names = deletionArray_;
  deletionArray_.clear();
  return removeTablesAndRefresh(names);
}

bool PlotViewController::removeTablesAndRefresh(const QStringList& names) {
  for (const QString& name : names) {
    if (!tables_.contains(name)) continue;
    tables_.removeAll(name);
    stopObserving(name);
    probes_.remove(name);
  }
  acquirePlot();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Fetching

void PlotViewController::refresh(DataClusterViewController&) { acquirePlot(); }
void PlotViewController::cancel(DataClusterViewController&) { didFinishDrawing(); }

void PlotViewController::acquirePlot() {
  view();
  const double from = double(dataClusterViewController_->fromDateValue().toMSecsSinceEpoch()) / 1000.0;
  const double to = double(dataClusterViewController_->toDateValue().toMSecsSinceEpoch()) / 1000.0;
  if (!(from < to)) {
    dataClusterViewController_->refreshComplete();
    CXAlert::run({QStringLiteral("Illegal Date Range"), QStringLiteral("The \"from\" date must be less than the \"to\" date."),
                  {QStringLiteral("OK")}, true},
                 window());
    return;
  }
  dataClusterViewController_->refreshStarted();
  setBusy(true);
  ++fetchCount_;
  // The figures first, the points once they are in: a long range's figures come long before.
  rangeSummaries_.reset();
  statisticsRequest_.fetch(
      agent_, from, to, tables_,
      [this](const StoredStatisticsRequest::Summaries& summaries) { statisticsArrived(summaries); },
      [this, from, to] {
        // The read keeps only the moments the graph draws, so a long range never holds all its rows.
        request_.fetch(
            agent_, from, to, tables_, false, [this](const DBOperationResult& result) { doValidDataSource(result); },
            &PlotData::keptPositions);
      });
}

void PlotViewController::setBusy(bool busy) {
  working_ = busy;
  if (progressIndicator_) progressIndicator_->setVisible(busy);
}

void PlotViewController::didFinishDrawing() {
  dataClusterViewController_->refreshComplete();
  setBusy(false);
}

void PlotViewController::doValidDataSource(const DBOperationResult& result) {
  if (result.isError()) {
    CXAlert::run({QStringLiteral("Database Access Error"),
                  QStringLiteral("There was an error %1 while retreiving data from the database. The description was: \"%2\"")
                      .arg(result.error().returnCode)
                      .arg(result.error().returnMessage),
                  {QStringLiteral("OK")}, false},
                 window());
    QVLog::log(QVLog::kError, QStringLiteral("A graph's read failed: %1").arg(result.error().returnMessage), kComponent);
    dataClusterViewController_->restorePreviousDate();
    didFinishDrawing();
    return;
  }
  setPlotData(result);
}

void PlotViewController::setPlotData(const DBOperationResult& result) {
  plotData_ = PlotData::thinned(result);
  setBusy(true);
  draw();
}

// ---------------------------------------------------------------------------------------------
// Drawing

void PlotViewController::createGraph() {
  graph_ = new QCustomPlot(hostView_);
  graph_->setObjectName(QStringLiteral("graph"));
  hostView_->layout()->addWidget(graph_);
  // Made while the window may already be on screen.
  graph_->setVisible(true);
  if (auto theme = PlotTheme::themeNamed(PlotDarkGradientTheme::themeName())) theme->applyThemeToGraph(*graph_);
  graph_->axisRect()->setAutoMargins(QCP::msNone);
  graph_->axisRect()->setMargins(QMargins(60, 20, 20, 50));
  // Curves 3 wide drawn segment by segment cost most of a frame; one polyline per curve, and no
  // antialiasing while the user drags, keep panning smooth.
  graph_->setPlottingHint(QCP::phFastPolylines, true);
  graph_->setNoAntialiasingOnDrag(true);
  const QPen major(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.25f), 1.5);
  const QPen minor(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.125f), 1.0);
  for (QCPAxis* axis : {graph_->xAxis, graph_->yAxis}) {
    axis->grid()->setPen(major);
    axis->grid()->setSubGridPen(minor);
    axis->grid()->setSubGridVisible(true);
    axis->grid()->setZeroLinePen(Qt::NoPen);
  }
  timeTicker_ = QSharedPointer<PlotDateTimeTicker>::create();
  timeTicker_->setPattern(PlotDateTimeTicker::labelPattern(QLocale()));
  graph_->xAxis->setTicker(timeTicker_);
  timeTicker_->setAxis(graph_->xAxis);
  valueTicker_ = QSharedPointer<PlotValueTicker>::create();
  valueTicker_->setFixedInterval({20.0, 1});
  graph_->yAxis->setTicker(valueTicker_);
  valueTicker_->setAxis(graph_->yAxis);
  connect(graph_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &PlotViewController::xRangeChanged);
  connect(graph_->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &PlotViewController::yRangeChanged);
}

void PlotViewController::draw() {
  if (!plotData_ || !view_) return;
  const PlotData& data = *plotData_;
  // A single reading is drawn too: the overlay says there is no data only where the info rows
  // count no points.
  const bool drawable = !data.time.isEmpty();
  if (drawable) dataClusterViewController_->acceptDates();
  if (!graph_) createGraph();
  settingRanges_ = true;
  graph_->clearGraphs();
  infoTableArray_.clear();

  int curves = 0;
  for (qsizetype t = 0; t < data.tables.size(); ++t) {
    const QString& table = data.tables.at(t);
    const DBColumn& cells = data.cells.at(t);
    if (addCurve(table, cells, drawable)) ++curves;
    infoTableArray_.append(infoRow(table, &cells));
  }
  if (infoModel_) infoModel_->reset();
  updateToolTip();

  fitAxes(curves > 0);
  settingRanges_ = false;

  if (!drawable) {
    showMessage(data.hasTime ? QStringLiteral("No Data Available for Date Range")
                             : QStringLiteral("No Properties Available to Graph"));
    graph_->replot();
    didFinishDrawing();
    return;
  }
  hideMessage();
  graph_->replot();
  // The curves are drawn once replot returns (or there were none to draw).
  didFinishDrawing();
}

bool PlotViewController::addCurve(const QString& table, const DBColumn& cells, bool drawable) {
  CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
  CXProperty* probe = probeFor(table);
  const bool text = !probe || probe->isStringProperty();
  const QString colorName = text || !live ? QString() : live->graphColorName();
  const std::optional<QColor> colour = plotColorNamed(colorName);

  // One point per stored reading (a repeat filling a gap is the reading before it).
  QVector<double> xs;
  QVector<double> ys;
  qsizetype readings = 0;
  if (drawable && !text) {
    xs.reserve(cells.size());
    ys.reserve(cells.size());
    DBElement lastDrawn;
    for (const DBElement& cell : cells) {
      if (!cell.isValue() || cell.isText() || !cell.stringValue().isEmpty()) continue;
      if (cell.isSameElement(lastDrawn)) continue;
      lastDrawn = cell;
      xs.append(cell.time());
      // A row that holds no reading is no point: the line breaks there, as where no row is.
      if (std::isnan(cell.value())) {
        ys.append(std::numeric_limits<double>::quiet_NaN());
        continue;
      }
      probe->setValue(cell.value(), QDateTime::fromSecsSinceEpoch(0));
      ys.append(probe->unitValue());
      ++readings;
    }
  }
  if (readings == 0 || !colour) return false;
  QCPGraph* curve = graph_->addGraph();
  curve->setName(table);
  curve->setPen(QPen(*colour, kCurveLineWidth));
  curve->setAdaptiveSampling(true);
  curve->setData(xs, ys, true);
  // A line needs two points; a lone reading shows as a dot.
  if (readings == 1) curve->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, kLoneReadingSize));
  return true;
}

void PlotViewController::fitAxes(bool hasCurves) {
  double from = double(dataClusterViewController_->fromDateValue().toMSecsSinceEpoch()) / 1000.0;
  double to = double(dataClusterViewController_->toDateValue().toMSecsSinceEpoch()) / 1000.0;
  // A preset without bounds (All Time) would draw the readings as a sliver of the centuries it
  // spans: its axis shows the extent of the readings instead.
  const bool unbounded = dataClusterViewController_->fromDateValue() <= DataClusterViewController::distantPast() ||
                         dataClusterViewController_->toDateValue() >= DataClusterViewController::distantFuture();
  // The time axis shows the strip's range, curves or none; only a graph with curves can be
  // panned or zoomed, so an empty one never moves the strip's dates.
  graph_->xAxis->setRange(from, to);
  graph_->setInteractions(hasCurves ? QCP::iRangeDrag | QCP::iRangeZoom : QCP::Interactions());
  if (hasCurves) {
    graph_->rescaleAxes();
    if (unbounded) {
      const QCPRange extent = graph_->xAxis->range();
      // A lone reading gets an hour on either side.
      from = extent.size() > 0.0 ? extent.lower : extent.lower - 3600.0;
      to = extent.size() > 0.0 ? extent.upper : extent.upper + 3600.0;
      dataClusterViewController_->showExtent(QDateTime::fromMSecsSinceEpoch(qint64(std::floor(from * 1000.0))),
                                             QDateTime::fromMSecsSinceEpoch(qint64(std::ceil(to * 1000.0))));
    }
    graph_->xAxis->setRange(from, to);
    QCPRange y = graph_->yAxis->range();
    if (!(y.size() > 0.0)) y = QCPRange(y.lower - 1.0, y.upper + 1.0);  // a flat curve gets room
    // Headroom, so the highest and lowest points are not drawn on the frame.
    const double margin = y.size() * 0.05;
    y = QCPRange(y.lower - margin, y.upper + margin);
    graph_->yAxis->setRange(y);
    plotRangeForY_ = graph_->yAxis->range();
    const double v = plotRangeForY_->size();
    valueTicker_->setFixedInterval(PlotValueTicker::historicalRule(v));
    valueTicker_->setFractionDigits(PlotValueTicker::fractionDigits(v));
  }
  timeTicker_->setFixedInterval(PlotDateTimeTicker::historicalRule(to - from));
}

QVariantMap PlotViewController::infoRow(const QString& table, const DBColumn* cells) {
  CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
  CXProperty* probe = probeFor(table);
  const bool text = !probe || probe->isStringProperty();
  ReadingStatistics statistics;
  const DBRangeSummary* summary = nullptr;
  if (rangeSummaries_) {
    const auto found = rangeSummaries_->constFind(table);
    if (found != rangeSummaries_->constEnd()) summary = &found.value();
  }
  if (summary)
    statistics = ReadingStatistics::of(*summary, text ? nullptr : probe, text);
  else if (cells)
    statistics = ReadingStatistics::of(*cells, text ? nullptr : probe);
  QVariantMap row;
  row.insert(kTableName, agent_ ? DBManager::nameForTable(table, agent_->properties()) : table);
  row.insert(kTable, table);
  row.insert(QStringLiteral("unit"), statistics.unitText());
  row.insert(QStringLiteral("color"), text || !live ? QString() : live->graphColorName());
  // No points have no minimum, maximum or average: the row says so rather than 0.00.
  const auto figure = [](const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); };
  row.insert(QStringLiteral("minimum"), figure(statistics.minimum));
  row.insert(QStringLiteral("maximum"), figure(statistics.maximum));
  row.insert(QStringLiteral("average"), figure(statistics.average));
  row.insert(QStringLiteral("points"), statistics.points);
  return row;
}

void PlotViewController::statisticsArrived(const StoredStatisticsRequest::Summaries& summaries) {
  rangeSummaries_ = summaries;
  // Shown at once, while the points may still be read: the cells drawn now may be of the range
  // before, so they have no say.
  infoTableArray_.clear();
  const QStringList keys = PropertyDragData::agentKeys(agent_, tables_, QStringLiteral("a graph's info rows"));
  for (const QString& table : keys) infoTableArray_.append(infoRow(table, nullptr));
  if (infoModel_) infoModel_->reset();
  updateToolTip();
}

void PlotViewController::xRangeChanged(const QCPRange& range) {
  if (settingRanges_ || !graph_ || graph_->graphCount() == 0) return;
  // The user panned or zoomed: the strip follows, nothing is read.
  const QCPRange before(double(dataClusterViewController_->fromDateValue().toMSecsSinceEpoch()) / 1000.0,
                        double(dataClusterViewController_->toDateValue().toMSecsSinceEpoch()) / 1000.0);
  dataClusterViewController_->setFromDateValue(QDateTime::fromMSecsSinceEpoch(qint64(std::llround(range.lower * 1000.0))));
  dataClusterViewController_->setToDateValue(QDateTime::fromMSecsSinceEpoch(qint64(std::llround(range.upper * 1000.0))));
  if (timeTicker_ && std::fabs(range.size() - before.size()) > 0.5)
    timeTicker_->setFixedInterval(PlotDateTimeTicker::historicalRule(range.size()));
}

void PlotViewController::yRangeChanged(const QCPRange& range) {
  if (settingRanges_) return;
  plotRangeForY_ = range;
}

void PlotViewController::updateToolTip() {
  QString text = QStringLiteral("Color index:");
  for (const QVariantMap& row : std::as_const(infoTableArray_))
    text += QStringLiteral("\r%1 is %2").arg(row.value(kTableName).toString(), row.value(QStringLiteral("color")).toString());
  toolTipText_ = text;
  // Qt's tool tips break lines at line feeds.
  if (graph_) graph_->setToolTip(QString(text).replace(u'\r', u'\n'));
}

void PlotViewController::showMessage(const QString& message) {
  overlayMessage_ = message;
  if (messageViewController_ && hostView_) messageViewController_->centerOnView(*hostView_, message);
}

void PlotViewController::hideMessage() {
  overlayMessage_.clear();
  if (messageViewController_) messageViewController_->view()->hide();
}

CXProperty* PlotViewController::colorProperty(int row) const {
  if (!agent_ || row < 0 || row >= infoTableArray_.size()) return nullptr;
  CXProperty* property = agent_->propertyForKey(infoTableArray_.at(row).value(kTable).toString());
  return property && !property->isStringProperty() ? property : nullptr;
}

std::optional<int> PlotViewController::curvePointCount(const QString& table) const {
  if (!graph_) return std::nullopt;
  for (int i = 0; i < graph_->graphCount(); ++i)
    if (graph_->graph(i)->name() == table) return graph_->graph(i)->data()->size();
  return std::nullopt;
}

std::optional<QColor> PlotViewController::curveColor(const QString& table) const {
  if (!graph_) return std::nullopt;
  for (int i = 0; i < graph_->graphCount(); ++i)
    if (graph_->graph(i)->name() == table) return graph_->graph(i)->pen().color();
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Details, help, resizing, printing

void PlotViewController::setPropertyDetailsShowing(bool showing) {
  propertyDetailsShowing_ = showing;
  if (disclosureButton_ && disclosureButton_->isChecked() != showing) disclosureButton_->setChecked(showing);
  if (showing)
    showPropertyDetailsView();
  else
    hidePropertyDetailsView();
}

void PlotViewController::showPropertyDetailsView() {
  if (!propertyDetailsView_) return;
  disclosureButton_->setArrowType(Qt::DownArrow);
  propertyDetailsView_->show();
}

void PlotViewController::hidePropertyDetailsView() {
  if (!propertyDetailsView_) return;
  disclosureButton_->setArrowType(Qt::RightArrow);
  propertyDetailsView_->hide();
}

void PlotViewController::helpButtonAction() {
  CXDesktopServices::openURL(siteWindowHelpPage(QStringLiteral("id=using_graphs")));
}

void PlotViewController::windowDidEndLiveResize() {
  if (!graph_ || !timeTicker_) return;
  timeTicker_->setFixedInterval(PlotDateTimeTicker::historicalRule(graph_->xAxis->range().size()));
  graph_->replot();
}

void PlotViewController::setPrintRunner(PrintRunner runner) { printRunner() = std::move(runner); }

void PlotViewController::printDocument() {
  view();
  if (printRunner()) {
    printRunner()(*this, window());
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Landscape);
  QPrintDialog panel(&printer, window());
  if (panel.exec() != QDialog::Accepted) return;
  printToPrinter(printer);
}

void PlotViewController::printToPrinter(QPrinter& printer) {
  view();
  if (!graph_) createGraph();
  // Drawn at the screen's resolution and scaled onto the page, so the labels keep their size
  // relative to the curves.
  printer.setResolution(96);
  QCPPainter painter;
  if (!painter.begin(&printer)) {
    QVLog::log(QVLog::kError, QStringLiteral("The graph could not be printed"), kComponent);
    return;
  }
  painter.setMode(QCPPainter::pmVectorized);
  painter.setMode(QCPPainter::pmNoCaching);
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  const int width = std::max(1, graph_->width());
  const int height = std::max(1, graph_->height());
  const double scale = std::min(double(page.width()) / width, double(page.height()) / height);
  painter.scale(scale, scale);
  graph_->toPainter(&painter, width, height);
  painter.end();
}
