#include "PlotSupport.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <cmath>
#include <map>

#include "CXProperty.h"
#include "QuorvaneStringAdditions.h"

// ---------------------------------------------------------------------------------------------
// Room for the labels

double PlotLabelRoom::roomyInterval(double interval, double span, double extent, double length) {
  if (!(interval > 0.0) || !(span > 0.0) || !(extent > 0.0) || !(length > 0.0)) return interval;
  // k intervals between labels leave floor(span / (k interval)) + 1 of them, at least one.
  double k = 1.0;
  while ((std::floor(span / (interval * k)) + 1.0) * extent > length && span >= interval * k) k += 1.0;
  return interval * k;
}

double PlotLabelRoom::axisLength() const {
  if (!axis_ || !axis_->axisRect()) return 0.0;
  const QRect rect = axis_->axisRect()->rect();
  return axis_->orientation() == Qt::Horizontal ? rect.width() : rect.height();
}

double PlotLabelRoom::labelExtent(const QStringList& texts) const {
  if (!axis_) return 0.0;
  const QFontMetrics metrics(axis_->tickLabelFont());
  double extent = 0.0;
  for (const QString& text : texts) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (axis_->orientation() == Qt::Horizontal) {
      for (const QString& line : lines) extent = std::max(extent, double(metrics.horizontalAdvance(line)));
    } else {
      extent = std::max(extent, double(metrics.lineSpacing() * lines.size()));
    }
  }
  // A gap of two average characters between neighbours (half a line between stacked labels).
  return extent +
         (axis_->orientation() == Qt::Horizontal ? 2.0 * metrics.averageCharWidth() : metrics.lineSpacing() / 2.0);
}

// ---------------------------------------------------------------------------------------------
// Time axis

PlotDateTimeTicker::PlotDateTimeTicker() {
  setTickStepStrategy(tssReadability);
  pattern_ = labelPattern(QLocale());
  fallback_ = &PlotDateTimeTicker::historicalRule;
}

PlotTickRule PlotDateTimeTicker::historicalRule(double r) {
  if (r <= 3600.0) return {900.0, 4};
  if (r <= 86400.0) return {10800.0, 2};
  if (r <= 604800.0) return {r / 7.0, 1};
  return {r / 4.0, 2};
}

PlotTickRule PlotDateTimeTicker::smartRule(double r) {
  if (r <= 3600.0) return {900.0, 2};
  return historicalRule(r);
}

QString PlotDateTimeTicker::labelPattern(const QLocale& locale, bool withDate) {
  return QStringLiteral("%1\n%2").arg(withDate ? locale.dateFormat(QLocale::ShortFormat) : QString(),
                                       locale.timeFormat(QLocale::ShortFormat));
}

QString PlotDateTimeTicker::labelFor(double key) const {
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(std::llround((key + reference_) * 1000.0)));
  return QLocale().toString(time.toLocalTime(), pattern_);
}

double PlotDateTimeTicker::getTickStep(const QCPRange& range) {
  used_ = rule_;
  if (!(used_.majorInterval > 0.0) || range.size() / used_.majorInterval > kMostTicks) {
    used_ = fallback_ ? fallback_(range.size()) : PlotTickRule{range.size() / 4.0, 1};
    if (!(used_.majorInterval > 0.0)) used_ = {1.0, 0};
  }
  const double extent = labelExtent({labelFor(range.lower), labelFor(range.center()), labelFor(range.upper)});
  used_.majorInterval = roomyInterval(used_.majorInterval, range.size(), extent, axisLength());
  return used_.majorInterval;
}

int PlotDateTimeTicker::getSubTickCount(double) { return used_.minorTicks; }

QString PlotDateTimeTicker::getTickLabel(double tick, const QLocale&, QChar, int) { return labelFor(tick); }

// ---------------------------------------------------------------------------------------------
// Value axis

PlotValueTicker::PlotValueTicker() { setTickStepStrategy(tssReadability); }

PlotTickRule PlotValueTicker::historicalRule(double v) {
  if (v <= 0.1) return {0.01, 1};
  if (v <= 1.0) return {0.1, 1};
  if (v <= 10.0) return {1.0, 1};
  if (v <= 100.0) return {10.0, 1};
  if (v <= 200.0) return {20.0, 1};
  return {30.0, 1};
}

double PlotValueTicker::getTickStep(const QCPRange& range) {
  // A far zoom-out falls back to QCustomPlot's own choice rather than thousands of labels.
  if (!(rule_.majorInterval > 0.0) || range.size() / rule_.majorInterval > PlotDateTimeTicker::kMostTicks)
    return QCPAxisTicker::getTickStep(range);
  const double extent = labelExtent({QStringLiteral("0")});
  return roomyInterval(rule_.majorInterval, range.size(), extent, axisLength());
}

int PlotValueTicker::getSubTickCount(double) { return rule_.minorTicks; }

QString PlotValueTicker::getTickLabel(double tick, const QLocale& locale, QChar, int) {
  // "-0.00" reads as a fault on an axis.
  if (std::fabs(tick) < 0.5 * std::pow(10.0, -digits_)) tick = 0.0;
  return locale.toString(tick, 'f', digits_);
}

// ---------------------------------------------------------------------------------------------
// Colours

QString plotColorSelector(const QString& colorName) { return QVString::bindString(colorName) + QStringLiteral("Color"); }

std::optional<QColor> plotColorNamed(const QString& colorName) {
  static const QHash<QString, QColor> colours{
      {QStringLiteral("blackColor"), QColor(0, 0, 0)},
      {QStringLiteral("blueColor"), QColor(0, 0, 255)},
      {QStringLiteral("brownColor"), QColor::fromRgbF(0.6f, 0.4f, 0.2f)},
      {QStringLiteral("clearColor"), QColor(0, 0, 0, 0)},
      {QStringLiteral("cyanColor"), QColor(0, 255, 255)},
      {QStringLiteral("darkGrayColor"), QColor::fromRgbF(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f)},
      {QStringLiteral("grayColor"), QColor::fromRgbF(0.5f, 0.5f, 0.5f)},
      {QStringLiteral("greenColor"), QColor(0, 255, 0)},
      {QStringLiteral("lightGrayColor"), QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f)},
      {QStringLiteral("magentaColor"), QColor(255, 0, 255)},
      {QStringLiteral("orangeColor"), QColor::fromRgbF(1.0f, 0.5f, 0.0f)},
      {QStringLiteral("purpleColor"), QColor::fromRgbF(0.5f, 0.0f, 0.5f)},
      {QStringLiteral("redColor"), QColor(255, 0, 0)},
      {QStringLiteral("whiteColor"), QColor(255, 255, 255)},
      {QStringLiteral("yellowColor"), QColor(255, 255, 0)},
  };
  if (colorName.isEmpty()) return std::nullopt;
  const auto found = colours.constFind(plotColorSelector(colorName));
  if (found == colours.constEnd()) return std::nullopt;
  return *found;
}

QIcon plotColorSwatch(const QString& colorName) {
  const std::optional<QColor> colour = plotColorNamed(colorName);
  if (!colour) return {};
  QPixmap swatch(12, 12);
  swatch.fill(*colour);
  QPainter outline(&swatch);
  outline.setPen(QColor(128, 128, 128));
  outline.drawRect(0, 0, 11, 11);
  return QIcon(swatch);
}

QWidget* GraphColorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* list = new QComboBox(parent);
  list->setObjectName(QStringLiteral("graphColorEditor"));
  for (const QString& name : CXProperty::graphColorNames()) list->addItem(plotColorSwatch(name), name);
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  list->view()->setTextElideMode(Qt::ElideNone);
  auto* self = const_cast<GraphColorDelegate*>(this);
  connect(list, &QComboBox::activated, self, [self, list] {
    emit self->commitData(list);
    emit self->closeEditor(list);
  });
  // One double-click opens the list, as a pop-up button would.
  QTimer::singleShot(0, list, [list] {
    if (list->isVisible()) list->showPopup();
  });
  return list;
}

void GraphColorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
  QRect frame = option.rect;
  frame.setWidth(std::max(frame.width(), editor->sizeHint().width()));
  editor->setGeometry(frame);
}

void GraphColorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* list = qobject_cast<QComboBox*>(editor);
  if (!list) return;
  list->setCurrentIndex(list->findText(index.data(Qt::EditRole).toString()));
}

void GraphColorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* list = qobject_cast<QComboBox*>(editor);
  if (list && list->currentIndex() >= 0) model->setData(index, list->currentText(), Qt::EditRole);
}

// ---------------------------------------------------------------------------------------------
// Themes

namespace {
std::map<QString, PlotTheme::Factory>& themeRegistry() {
  static std::map<QString, PlotTheme::Factory> registry;
  return registry;
}
}  // namespace

void PlotTheme::applyThemeToGraph(QCustomPlot& plot) {
  applyThemeToBackground(plot);
  applyThemeToPlotArea(plot);
  applyThemeToAxisSet(plot);
}

void PlotTheme::registerTheme(const QString& name, Factory factory) { themeRegistry()[name] = std::move(factory); }

std::unique_ptr<PlotTheme> PlotTheme::themeNamed(const QString& name) {
  const auto found = themeRegistry().find(name);
  return found == themeRegistry().end() ? nullptr : found->second();
}

QStringList PlotTheme::themeNames() {
  QStringList names;
  for (const auto& entry : themeRegistry()) names.append(entry.first);
  return names;
}

void PlotDarkGradientTheme::applyThemeToBackground(QCustomPlot& plot) {
  QLinearGradient gradient(0, 0, 0, 1);
  gradient.setCoordinateMode(QGradient::ObjectMode);
  gradient.setColorAt(0.0, QColor::fromRgbF(0.2f, 0.2f, 0.2f));
  gradient.setColorAt(1.0, QColor::fromRgbF(0.05f, 0.05f, 0.05f));
  plot.setBackground(QBrush(gradient));
}

void PlotDarkGradientTheme::applyThemeToPlotArea(QCustomPlot& plot) {
  QLinearGradient gradient(0, 0, 0, 1);
  gradient.setCoordinateMode(QGradient::ObjectMode);
  gradient.setColorAt(0.0, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
  gradient.setColorAt(1.0, QColor::fromRgbF(0.25f, 0.25f, 0.25f));
  plot.axisRect()->setBackground(QBrush(gradient));
}

void PlotDarkGradientTheme::applyThemeToAxisSet(QCustomPlot& plot) {
  const QPen line(Qt::white, 1.0);
  const QPen minor(Qt::white, 0.5);
  for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
    axis->setBasePen(line);
    axis->setTickPen(line);
    axis->setSubTickPen(minor);
    axis->setTickLabelColor(Qt::white);
    axis->setLabelColor(Qt::white);
    axis->setTickLengthIn(0);
    axis->setTickLengthOut(7);
    axis->setSubTickLengthIn(0);
    axis->setSubTickLengthOut(5);
  }
}
