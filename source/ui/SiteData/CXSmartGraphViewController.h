#pragma once
// A live graph of properties: each property added becomes a line that grows with every new value
// the property receives, with no database read. Fixed range (mode 0): the time axis spans the
// start and end dates. Real time (mode 1): a window of realTimeDomainSpan seconds follows the
// newest point, which sits at three quarters of its width. The value axis runs from 0 to 100.
// Times on the axis are seconds since 1 January 2001, 00:00:00 UTC.
//
// Lines are keyed by property key (two properties with one display name keep two lines). Each
// line keeps the points that the widest range shown can hold: those no older than the widest of
// the real-time span and the fixed range before its newest point, and never more than
// kMostPointsPerLine (the newest stay), so a graph left running for weeks stays bounded.
//
// Drawing: the values of one update burst cost one replot. A new point first joins its line's
// head, drawn on a buffered layer of its own, so while the newest points stay within a pixel of
// the last full replot only that layer is drawn again. The real-time window moves in steps of at
// least a pixel; a step, a head a pixel wide, a colour change or a line added or removed replots
// the whole graph and moves the heads into their lines. A hidden graph is replotted when shown.
//
// A creator sets the mode and the span or dates before adding properties and removes every
// property before letting the controller go (the controller drops what is left when it goes).

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <optional>

#include "PlotSupport.h"

class CXProperty;

class CXSmartGraphViewController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRealTimeMode = 1;
  static constexpr int kMostPointsPerLine = 86400;
  // 1 January 2001, 00:00:00 UTC, in seconds since 1970.
  static constexpr double kReferenceDate = 978307200.0;

  CXSmartGraphViewController();
  ~CXSmartGraphViewController() override;

  // The view holding the graph (made on first use, which creates the graph).
  QWidget* view();
  QCustomPlot* graph() const { return graph_; }

  void addProperty(CXProperty* property);
  void removeProperty(CXProperty* property);

  int mode() const { return mode_; }
  void setMode(int mode) { mode_ = mode; }
  QDateTime startDate() const { return startDate_; }
  void setStartDate(const QDateTime& date) { startDate_ = date; }
  QDateTime endDate() const { return endDate_; }
  void setEndDate(const QDateTime& date) { endDate_ = date; }
  double realTimeDomainSpan() const { return realTimeDomainSpan_; }
  void setRealTimeDomainSpan(double seconds);

  void adjustPlotSpaceRangeForStartEndTime();
  void adjustPlotSpaceRangeForProperty(const CXProperty& property);
  static double optimalMajorTimeIntervalForRange(double seconds);
  static int optimalMinorTimeIntervalForRange(double seconds);
  void setupXAxis();
  void setupYAxis();

  // For tests and the creator: the lines and their points (the head's included).
  int lineCount() const { return int(lines_.size()); }
  bool hasLine(const QString& key) const { return lines_.contains(key); }
  int pointCount(const QString& key) const;
  std::optional<QColor> lineColor(const QString& key) const;
  PlotDateTimeTicker* timeTicker() const { return timeTicker_.data(); }

 private:
  class LineHeads;
  struct Line {
    QPointer<CXProperty> property;
    QCPGraph* plot = nullptr;
    // The newest points, not yet in `plot`, in time order.
    QList<QCPGraphData> head;
    QList<QMetaObject::Connection> observations;
  };
  bool eventFilter(QObject* watched, QEvent* event) override;
  void valueChanged(const QString& key);
  void colorChanged(const QString& key);
  double keptSpan() const;
  // Seconds of the time axis per pixel; 0 before the graph's first layout.
  double pixelSeconds() const;
  // Moves the real-time window when the newest point is a pixel or more from its place; true
  // when it moved.
  bool followNewest(const CXProperty& property);
  void boundLine(Line& line);
  void mergeHeads();
  void scheduleRedraw(bool whole);
  void redraw();
  void drawHeads(QCPPainter& painter) const;

  QPointer<QWidget> view_;
  QCustomPlot* graph_ = nullptr;
  QSharedPointer<PlotDateTimeTicker> timeTicker_;
  QSharedPointer<PlotValueTicker> valueTicker_;
  LineHeads* heads_ = nullptr;
  bool redrawQueued_ = false;
  bool wholeRedrawDue_ = false;
  QHash<QString, Line> lines_;
  int mode_ = 0;
  QDateTime startDate_;
  QDateTime endDate_;
  double realTimeDomainSpan_ = 0.0;
};
