#include "StoredReadings.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "MainThread.h"
#include "PropertyDragData.h"
#include "QVLog.h"

namespace {
constexpr const char* kComponent = "StoredReadings";

std::function<void()>& holdBeforeReads() {
  static std::function<void()> hold;
  return hold;
}

// Values are summed in the storage unit; every display unit is an increasing linear function of
// it, so the extremes and the mean convert as single values.
double displayed(const CXProperty* unitProperty, double storageValue) {
  if (!unitProperty) return storageValue;
  std::unique_ptr<CXProperty> probe = unitProperty->copy();
  probe->setOffset(0.0);
  probe->setValue(storageValue, QDateTime::fromSecsSinceEpoch(0));
  return probe->unitValue();
}
}  // namespace

// A read on the database's queue that runs `step` until it answers false, going back to the end of
// the queue after each step that answers true, then `lastStep` once.
class SteppedRead : public Operation, public std::enable_shared_from_this<SteppedRead> {
 public:
  using Step = std::function<bool(const Operation& run)>;
  SteppedRead(OperationQueue* queue, Step step) : queue_(queue), step_(std::move(step)) {}
  void setLastStep(std::function<void(const Operation& run)> lastStep) { lastStep_ = std::move(lastStep); }
  void main() override {
    if (isCancelled()) return;
    if (step_(*this)) {
      if (!isCancelled()) queue_->addOperation(shared_from_this());
      return;
    }
    if (!isCancelled()) lastStep_(*this);
  }

 private:
  OperationQueue* queue_;
  Step step_;
  std::function<void(const Operation& run)> lastStep_;
};

// The target of one read; gone with its request or when a newer read replaces it, so a result
// that was already on its way to the main thread finds nobody.
class StoredReadingsRequest::Receiver : public QObject, public DBOperationTarget {
 public:
  Receiver(StoredReadingsRequest& request, quint64 generation) : request_(request), generation_(generation) {}
  void doValidDataSource(const DBOperationResult& result) override { request_.delivered(generation_, result); }

 private:
  StoredReadingsRequest& request_;
  quint64 generation_;
};

StoredReadingsRequest::StoredReadingsRequest(QObject* parent) : QObject(parent) {}

StoredReadingsRequest::~StoredReadingsRequest() { cancel(); }

void StoredReadingsRequest::fetch(WeatherAgent* agent, double from, double to, const QStringList& tables,
                                  bool fillSparseData, Handler handler, DBOperation::Thinning thinning) {
  cancel();
  ++generation_;
  handler_ = std::move(handler);
  const QStringList keys = PropertyDragData::agentKeys(agent, tables, QStringLiteral("a read of stored readings"));
  receiver_ = std::make_unique<Receiver>(*this, generation_);
  operation_ = std::make_shared<DBOperation>(agent, from, to, receiver_.get(), fillSparseData, keys);
  if (thinning) operation_->setThinning(std::move(thinning));
  DBManager* database = agent ? agent->database() : nullptr;
  if (!database) {
    // DBOperation answers the missing database itself; it runs here, delivering on the main loop.
    operation_->main();
    return;
  }
  if (const std::function<void()> hold = holdBeforeReads())
    database->queue().addOperation([hold](const Operation&) { hold(); });
  database->queue().addOperation(operation_);
}

void StoredReadingsRequest::setHoldBeforeReadsForTesting(std::function<void()> hold) {
  holdBeforeReads() = std::move(hold);
}

void StoredReadingsRequest::cancel() {
  if (operation_) operation_->cancel();
  operation_.reset();
  receiver_.reset();
}

void StoredReadingsRequest::delivered(quint64 generation, const DBOperationResult& result) {
  if (generation != generation_ || !operation_) {
    QVLog::log(QVLog::kDebug, QStringLiteral("Dropped the result of an older read"), kComponent);
    return;
  }
  operation_.reset();
  // The receiver is running this call: it goes once the call is over.
  if (receiver_) receiver_.release()->deleteLater();
  Handler handler = handler_;
  if (handler) handler(result);
}

// ---------------------------------------------------------------------------------------------

StoredStatisticsRequest::StoredStatisticsRequest(QObject* parent) : QObject(parent) {}

StoredStatisticsRequest::~StoredStatisticsRequest() {
  cancel();
}

std::pair<qint64, qint64> StoredStatisticsRequest::wholeSecondsOf(double from, double to) {
  // As the point read takes its window: each end the nearest second, both included.
  return {DBOperation::wholeSeconds(from), DBOperation::wholeSeconds(to) + 1};
}

void StoredStatisticsRequest::fetch(WeatherAgent* agent, double from, double to, const QStringList& tables,
                                    Handler handler, std::function<void()> afterFigures) {
  stop();
  const quint64 generation = ++generation_;
  handler_ = std::move(handler);
  if (afterFigures) afterFigures_ = std::move(afterFigures);
  DBManager* database = agent ? agent->database() : nullptr;
  if (!database || std::isnan(from) || std::isnan(to)) {
    figuresHandedOver();
    return;
  }
  const QStringList keys = PropertyDragData::agentKeys(agent, tables, QStringLiteral("statistics of stored readings"));
  // Named variables, not a structured binding: clang before 16 cannot capture those.
  const std::pair<qint64, qint64> range = wholeSecondsOf(from, to);
  const qint64 first = range.first;
  const qint64 end = range.second;
  QPointer<StoredStatisticsRequest> self(this);
  // The queue belongs to the database and finishes its operations before the database goes. The
  // day summaries missing in the range are written first, a step at a time at the end of the
  // queue, so the windows' other reads run between the steps.
  const auto read =
      std::make_shared<SteppedRead>(&database->queue(), [database, keys, first, end](const Operation& run) {
        DBSummaryProgress progress;
        const DBResult prepared =
            database->prepareSummaries(keys, first, end, progress, [&run] { return run.isCancelled(); });
        return prepared.isOK() && !progress.complete;
      });
  operation_ = read;
  read->setLastStep([database, keys, first, end, self, generation](const Operation& run) {
    Summaries summaries;
    for (const QString& table : keys) {
      if (run.isCancelled()) return;
      DBRangeSummary summary;
      const DBResult result =
          database->summarizeRange(table, first, end, summary, [&run] { return run.isCancelled(); });
      if (result.isOK())
        summaries.insert(table, summary);
      else if (!run.isCancelled())
        QVLog::log(QVLog::kError, QStringLiteral("Could not sum up %1: %2").arg(table, result.returnMessage),
                   kComponent);
    }
    if (run.isCancelled()) return;
    MainThread::post([self, generation, summaries = std::move(summaries)] {
      if (!self || self->generation_ != generation || !self->operation_) return;
      self->operation_.reset();
      Handler handler = self->handler_;
      if (handler) handler(summaries);
      if (self) self->figuresHandedOver();
    });
  });
  database->queue().addOperation(read);
}

void StoredStatisticsRequest::figuresHandedOver() {
  if (std::function<void()> next = std::exchange(afterFigures_, {})) next();
}

void StoredStatisticsRequest::stop() {
  if (operation_) operation_->cancel();
  operation_.reset();
}

void StoredStatisticsRequest::cancel() {
  stop();
  afterFigures_ = {};
}

ReadingStatistics ReadingStatistics::of(const DBRangeSummary& summary, const CXProperty* unitProperty, bool textTable) {
  ReadingStatistics statistics;
  // A NULL value is no reading.
  statistics.points = summary.numbers;
  if (textTable || summary.numbers == 0 || !summary.minimum || !summary.maximum) return statistics;
  statistics.minimum = displayed(unitProperty, *summary.minimum);
  statistics.maximum = displayed(unitProperty, *summary.maximum);
  statistics.average = displayed(unitProperty, summary.sum / double(summary.numbers));
  if (unitProperty) statistics.unitSymbol = unitProperty->unitSymbol();
  return statistics;
}

ReadingStatistics ReadingStatistics::of(const DBColumn& elements, const CXProperty* unitProperty) {
  ReadingStatistics statistics;
  double sum = 0.0;
  qint64 numbers = 0;
  double low = 0.0;
  double high = 0.0;
  const bool textTable = elements.holdsTexts() || (unitProperty && unitProperty->isStringProperty());
  const auto addNumber = [&](double value) {
    if (std::isnan(value)) return;  // a row that holds no reading
    sum += value;
    low = numbers == 0 ? value : std::min(low, value);
    high = numbers == 0 ? value : std::max(high, value);
    ++numbers;
  };
  const std::optional<DBColumn::RowSummary>& rows = elements.rowSummary();
  if (rows) {
    // The rows as read, those a thinning left out included.
    statistics.points = rows->rows;
    if (!textTable && rows->rows > 0) {
      sum = rows->sum;
      low = rows->minimum;
      high = rows->maximum;
      numbers = rows->numbers;
    }
  }
  // A column's rows stand in ascending order, each at its own moment first: a row at or below
  // the highest one met is a gap filler, also where an edit stands between it and its row.
  qint32 highestRow = -1;
  // Without the rows' summary (an edited column), the cells are walked.
  for (qsizetype i = 0; !rows && i < elements.size(); ++i) {
    // The table's rows (most of a column) are read without making elements.
    if (const qint32 row = elements.rowAt(i); row >= 0) {
      if (row <= highestRow) continue;  // a gap filler
      highestRow = row;
      ++statistics.points;
      if (!textTable) addNumber(elements.rowValue(row));
      continue;
    }
    const DBElement element = elements.at(i);
    if (i > 0 && element.isSameElement(elements.at(i - 1)) && !element.isEmptyText()) continue;  // a gap filler
    if (element.isText()) {
      if (!element.isEmptyText()) ++statistics.points;
      continue;
    }
    if (element.isValue()) {
      if (!element.stringValue().isEmpty() || (unitProperty && unitProperty->isStringProperty())) {
        // A reading of a text table.
        ++statistics.points;
        continue;
      }
      addNumber(element.value());
      ++statistics.points;
      continue;
    }
    // An edited cell, or the empty property before a table's first reading.
    const std::shared_ptr<CXProperty> property = element.property();
    if (!property || !property->isValid()) continue;
    if (property->isStringProperty()) {
      ++statistics.points;
      continue;
    }
    addNumber(property->value());
    ++statistics.points;
  }
  if (numbers == 0) return statistics;
  statistics.minimum = displayed(unitProperty, low);
  statistics.maximum = displayed(unitProperty, high);
  statistics.average = displayed(unitProperty, sum / double(numbers));
  if (unitProperty) statistics.unitSymbol = unitProperty->unitSymbol();
  return statistics;
}

QString ReadingStatistics::numberText(const std::optional<double>& value) {
  if (!value) return QStringLiteral("-");
  return QString::asprintf("%.2f", *value);
}
