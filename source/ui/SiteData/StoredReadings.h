#pragma once
// How the site-data windows (data custodian, graphs, reports) read stored readings: one request
// object per window runs one background read at a time on the site database's queue. A new read
// cancels the one before it, and a result of an older read that reaches the main thread after a
// newer read started is dropped, so the window always shows the data of the range it asked for
// last. Only the agent's own property keys are read.
//
// StoredStatisticsRequest sums up the tables of a window as the store holds them (whole days from
// the store's day summaries, the ends of the range from the rows), on the same queue: a window
// asks for it before its points, so the figures of a long range come long before its points do
// (where the range's summaries are still to be written from more rows than a step of them reads,
// they are written a step at a time at the end of the queue, and the points of this and the other
// windows come meanwhile), and they are the plain aggregates over the rows (values as CAST(value AS REAL), NULLs
// counting for nothing), not the single-precision numbers the points carry.
//
// ReadingStatistics gives the figures of an info row, in the column's display unit, from such a
// summary or from one column of a result: the stored readings only (a repeat that fills a gap for
// display is none); the average is the mean. A column as read counts every reading of its table
// in the range, also those a thinned read left out.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "DBOperation.h"

class CXProperty;
class WeatherAgent;

class StoredReadingsRequest : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const DBOperationResult& result)>;

  explicit StoredReadingsRequest(QObject* parent = nullptr);
  ~StoredReadingsRequest() override;

  // Starts a read of `tables` (the agent's keys among them; others are dropped with a log line)
  // between the two times (seconds since 1970, both included). The handler gets the result on
  // the main thread, unless cancel() or a newer fetch() came first. With a thinning rule only the
  // moments it keeps are read into the result.
  void fetch(WeatherAgent* agent, double from, double to, const QStringList& tables, bool fillSparseData,
             Handler handler, DBOperation::Thinning thinning = {});
  void cancel();
  bool isWorking() const { return operation_ != nullptr; }
  // Each fetch gets the next number; the result handed over belongs to the newest.
  quint64 generation() const { return generation_; }

  // Runs on the database's queue before each point read that starts after this call (empty: none),
  // so a test can hold a read back and see what the window shows meanwhile.
  static void setHoldBeforeReadsForTesting(std::function<void()> hold);

 private:
  class Receiver;
  void delivered(quint64 generation, const DBOperationResult& result);

  std::shared_ptr<DBOperation> operation_;
  std::unique_ptr<Receiver> receiver_;
  Handler handler_;
  quint64 generation_ = 0;
};

class StoredStatisticsRequest : public QObject {
  Q_OBJECT
 public:
  // By table; a table the store could not sum up (a database error) is missing.
  using Summaries = QHash<QString, DBRangeSummary>;
  using Handler = std::function<void(const Summaries& summaries)>;

  explicit StoredStatisticsRequest(QObject* parent = nullptr);
  ~StoredStatisticsRequest() override;

  // Sums up the agent's `tables` between the two times (seconds since 1970, both included, rounded
  // to whole seconds as the point read rounds them). The handler gets the sums on the main
  // thread, unless cancel() or a newer fetch() came first. Without a database it is never called.
  //
  // `afterFigures` runs on the main thread once the figures are handed over (at once without a
  // database): the window's read of its points or rows goes there, and not beside this one. A
  // first pass over a long range sums it up a step at a time, each going back to the end of the
  // store's queue so that other windows are answered meanwhile; a read queued beside it would go
  // before all but its first step. A newer fetch() without one of its own takes over the one still
  // waiting; cancel() drops it.
  void fetch(WeatherAgent* agent, double from, double to, const QStringList& tables, Handler handler,
             std::function<void()> afterFigures = {});
  void cancel();
  bool isWorking() const { return operation_ != nullptr; }

  // The half-open range of whole seconds [first, end) that a window from `from` to `to` (both
  // included) reads.
  static std::pair<qint64, qint64> wholeSecondsOf(double from, double to);

 private:
  void stop();
  void figuresHandedOver();

  std::shared_ptr<Operation> operation_;
  Handler handler_;
  std::function<void()> afterFigures_;
  quint64 generation_ = 0;
};

struct ReadingStatistics {
  QString unitSymbol;  // empty when the column holds no number
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<double> average;
  qint64 points = 0;

  // Over one table's elements of a result, shown in `unitProperty`'s display unit (a property of
  // the table's kind; nullptr for a text table). Cells that repeat the cell above are gap fillers
  // and count for nothing.
  static ReadingStatistics of(const DBColumn& elements, const CXProperty* unitProperty);
  // Over a table's summary: every value that is not NULL is a point; the numbers (none for a text table) give the
  // extremes and the mean.
  static ReadingStatistics of(const DBRangeSummary& summary, const CXProperty* unitProperty, bool textTable);

  // The texts of an info row: "%.2f", or "-" without a value.
  static QString numberText(const std::optional<double>& value);
  QString unitText() const { return unitSymbol.isEmpty() ? QStringLiteral("-") : unitSymbol; }
};
