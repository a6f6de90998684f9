#pragma once
// How the site-data windows (data custodian, graphs, reports) read stored readings: one request
// object per window runs one background read at a time on the site database's queue. A new read
// cancels the one before it, and a result of an older read that reaches the main thread after a
// newer read started is dropped, so the window always shows the data of the range it asked for
// last. Only the agent's own property keys are read.
//
// ReadingStatistics sums up one column of a result: the stored readings only (a repeat that fills
// a gap for display is none), in the column's display unit; the average is the mean. A column as
// read counts every reading of its table in the range, also those a thinned read left out.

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

 private:
  class Receiver;
  void delivered(quint64 generation, const DBOperationResult& result);

  std::shared_ptr<DBOperation> operation_;
  std::unique_ptr<Receiver> receiver_;
  Handler handler_;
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

  // The texts of an info row: "%.2f", or "-" without a value.
  static QString numberText(const std::optional<double>& value);
  QString unitText() const { return unitSymbol.isEmpty() ? QStringLiteral("-") : unitSymbol; }
};
