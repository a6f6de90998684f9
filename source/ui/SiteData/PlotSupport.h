#pragma once
// What the historical graph and the smart graph share on top of QCustomPlot: the time axis
// ticker (fixed major intervals and minor counts, labels "short date\nshort time" in the local
// time zone), the value axis ticker, the named graph colours, and a small registry of themes by
// name (QCustomPlot has none of its own).

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcustomplot.h>

// One interval rule: the major interval (axis units) and the minor ticks between two majors.
struct PlotTickRule {
  double majorInterval = 0.0;
  int minorTicks = 0;
};

// Labels never overlap, whatever the axis' length (a small window, a screen at scale 2): the
// interval a ticker would use is widened to the smallest whole multiple of itself at which every
// label of the range has room along its axis, measured with the axis' label font.
class PlotLabelRoom {
 public:
  // The axis whose length and label font the ticks must fit; none leaves intervals as they are.
  void setAxis(QCPAxis* axis) { axis_ = axis; }

  // `interval` widened so that labels `extent` long (with their gap) at each interval of `span`
  // fit `length`: the same interval when they fit, or when nothing is known.
  static double roomyInterval(double interval, double span, double extent, double length);

 protected:
  // The room one label of `texts` takes along the axis, with the gap to the next one; 0 without an axis.
  double labelExtent(const QStringList& texts) const;
  double axisLength() const;

  QPointer<QCPAxis> axis_;
};

// The time axis. Labels sit at a fixed major interval set by the owner. Keys are seconds since
// the reference (1970 for the historical graph, 2001 for the smart graph). A range that would
// need more than kMostTicks ticks at that interval (the user zoomed far out) is labelled by the
// interval rule of the visible range, so a zoom never buries the axis in labels.
class PlotDateTimeTicker : public QCPAxisTicker, public PlotLabelRoom {
 public:
  static constexpr int kMostTicks = 400;

  PlotDateTimeTicker();

  // The historical graph's rule for a range of r seconds: 900 s with 4 minor up to an hour,
  // 3 h with 2 up to a day, r/7 with 1 up to a week, r/4 with 2 beyond.
  static PlotTickRule historicalRule(double rangeSeconds);
  // The smart graph's rule: as above, but 2 minor ticks up to an hour.
  static PlotTickRule smartRule(double rangeSeconds);
  // "short date\nshort time" of the locale; without the date, an empty line above the time.
  static QString labelPattern(const QLocale& locale, bool withDate = true);

  void setFixedInterval(const PlotTickRule& rule) { rule_ = rule; }
  const PlotTickRule& fixedInterval() const { return rule_; }
  void setRule(std::function<PlotTickRule(double)> rule) { fallback_ = std::move(rule); }
  void setReferenceSeconds(double secondsSince1970) { reference_ = secondsSince1970; }
  double referenceSeconds() const { return reference_; }
  void setPattern(const QString& pattern) { pattern_ = pattern; }
  QString pattern() const { return pattern_; }
  // The label of one key.
  QString labelFor(double key) const;

  // The interval and minor count the last generated ticks used.
  const PlotTickRule& lastUsed() const { return used_; }

 protected:
  double getTickStep(const QCPRange& range) override;
  int getSubTickCount(double tickStep) override;
  QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;

 private:
  PlotTickRule rule_{3600.0, 1};
  PlotTickRule used_;
  std::function<PlotTickRule(double)> fallback_;
  double reference_ = 0.0;
  QString pattern_;
};

// The value axis: a fixed major interval and minor count; labels with a fixed number of
// fraction digits.
class PlotValueTicker : public QCPAxisTicker, public PlotLabelRoom {
 public:
  PlotValueTicker();
  // The historical graph's rule for a vertical span v: 0.01 up to 0.1, 0.1 up to 1, 1 up to 10,
  // 10 up to 100, 20 up to 200, else 30; one minor tick.
  static PlotTickRule historicalRule(double span);
  // Fraction digits of the labels: two below a span of 20, else one.
  static int fractionDigits(double span) { return span < 20.0 ? 2 : 1; }

  void setFixedInterval(const PlotTickRule& rule) { rule_ = rule; }
  const PlotTickRule& fixedInterval() const { return rule_; }
  void setFractionDigits(int digits) { digits_ = digits; }
  int fractionDigitsShown() const { return digits_; }

 protected:
  double getTickStep(const QCPRange& range) override;
  int getSubTickCount(double tickStep) override;
  QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;

 private:
  PlotTickRule rule_{20.0, 1};
  int digits_ = 1;
};

// The colour a graph colour name stands for ("Red", "Light Gray", "darkGray"): the name made into
// a selector stem (first letter lower-cased, blanks removed) followed by "Color" picks one of the
// named colours; any other name is none.
std::optional<QColor> plotColorNamed(const QString& colorName);
QString plotColorSelector(const QString& colorName);
// A small square of the named colour for a list or a cell; a null icon for a name of no colour.
QIcon plotColorSwatch(const QString& colorName);

// The editor of a graph colour cell (the graph's info table, the property list): a list of the
// colours the graphs draw in, each with its swatch, opening at once; choosing one writes its name
// into the cell (the edit role) and ends the edit.
class GraphColorDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  // As wide as its longest name ("Light Gray"), however narrow the column.
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A theme: settings applied to a whole plot, in the order graph, background, plot area, axes.
class PlotTheme {
 public:
  virtual ~PlotTheme() = default;
  virtual QString name() const = 0;
  virtual void applyThemeToGraph(QCustomPlot& plot);
  virtual void applyThemeToBackground(QCustomPlot& plot) = 0;
  virtual void applyThemeToPlotArea(QCustomPlot& plot) = 0;
  virtual void applyThemeToAxisSet(QCustomPlot& plot) = 0;

  using Factory = std::function<std::unique_ptr<PlotTheme>()>;
  static void registerTheme(const QString& name, Factory factory);
  static std::unique_ptr<PlotTheme> themeNamed(const QString& name);
  static QStringList themeNames();
};

// The dark theme of the historical graph ("Dark Gradients"): a dark grey gradient behind the
// plot, white axes and labels.
class PlotDarkGradientTheme : public PlotTheme {
 public:
  static QString themeName() { return QStringLiteral("Dark Gradients"); }
  QString name() const override { return themeName(); }
  void applyThemeToBackground(QCustomPlot& plot) override;
  void applyThemeToPlotArea(QCustomPlot& plot) override;
  void applyThemeToAxisSet(QCustomPlot& plot) override;
};

// The row of a theme class for registerTheme: its name and how to make one.
template <typename Theme>
void registerPlotTheme() {
  PlotTheme::registerTheme(Theme::themeName(), [] { return std::make_unique<Theme>(); });
}
