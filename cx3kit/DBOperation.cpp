#include "DBOperation.h"

#include <sqlite3.h>

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "CXProperty.h"
#include "CXPropertySource.h"
#include "MainThread.h"
#include "QVLog.h"
#include "StoredReading.h"

namespace {

constexpr const char* kComponent = "DBOperation";

void logMessage(int level, const QString& message) {
  QVLog::log(level, message, kComponent);
}

// A row of a number table that holds no reading: NULL, or a text with no number in front (what
// another program stored). Drawn as no point and shown as an empty cell, never as a zero.
constexpr float kNoReading = std::numeric_limits<float>::quiet_NaN();

// A stored value text read as a single-precision number the way the station software reads it:
// the number at its front; no reading when there is none.
float leadingFloat(std::string_view text) { return leadingNumberOf<float>(text).value_or(kNoReading); }

QDateTime dateForSeconds(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Elements

// A table's property, copied with offset 0 (stored values carry it already) when the operation
// was made; value elements are copies of it.
struct DBTableSource {
  QString table;
  bool textValues = false;
  std::shared_ptr<const CXProperty> prototype;  // number tables: copied into each value element
};

// A table's rows in the window as read, ascending by time: a time and a value each, nothing more
// until an element of a row is asked for its property.
struct DBElement::Rows {
  std::shared_ptr<const DBTableSource> source;
  QList<double> times;
  std::vector<float> values;  // number tables
  QList<QString> texts;       // text tables

  qsizetype size() const { return times.size(); }

  // The property of a row (or of kEmptyPropertyRow), made on first use; threads that ask at the
  // same time get the same object.
  const std::shared_ptr<CXProperty>& madeProperty(qint32 row) const {
    std::lock_guard lock(madeMutex);
    std::shared_ptr<CXProperty>& property = made[row];
    if (property) return property;
    if (row == kEmptyPropertyRow) {
      property = std::make_shared<CXProperty>();
    } else if (source->textValues) {
      property = CXProperty::initWithString(texts.at(row));
      property->setTime(dateForSeconds(times.at(row)));
    } else if (std::isnan(values[size_t(row)])) {
      // No reading: an empty property at the row's time, as before a table's first row.
      property = std::make_shared<CXProperty>();
      property->setTime(dateForSeconds(times.at(row)));
    } else {
      property = source->prototype->copy();
      property->setValue(double(values[size_t(row)]), dateForSeconds(times.at(row)));
    }
    return property;
  }

 private:
  mutable std::mutex madeMutex;
  mutable std::unordered_map<qint32, std::shared_ptr<CXProperty>> made;
};

// An element made by an edit: a text, or a property given whole.
struct DBElement::Node {
  QString text;
  std::shared_ptr<CXProperty> property;  // null for a text
};

DBElement DBElement::fromProperty(std::shared_ptr<CXProperty> property) {
  if (!property) return {};
  auto node = std::make_shared<Node>();
  node->property = std::move(property);
  return DBElement(std::shared_ptr<const Node>(std::move(node)));
}

DBElement DBElement::fromText(const QString& text) {
  if (text.isEmpty()) return {};
  auto node = std::make_shared<Node>();
  node->text = text;
  return DBElement(std::shared_ptr<const Node>(std::move(node)));
}

bool DBElement::isText() const {
  if (rows_) return false;
  return !node_ || !node_->property;
}

bool DBElement::isEmptyText() const {
  return !rows_ && (!node_ || (!node_->property && node_->text.isEmpty()));
}

QString DBElement::text() const {
  return isText() && node_ ? node_->text : QString();
}

bool DBElement::isValue() const {
  return rows_ && row_ != kEmptyPropertyRow;
}

std::shared_ptr<CXProperty> DBElement::property() const {
  if (rows_) return rows_->madeProperty(row_);
  return node_ ? node_->property : nullptr;
}

double DBElement::value() const {
  if (rows_) {
    if (row_ == kEmptyPropertyRow || rows_->source->textValues) return 0.0;
    return double(rows_->values[size_t(row_)]);
  }
  return node_ && node_->property ? node_->property->value() : 0.0;
}

QString DBElement::stringValue() const {
  if (rows_) return row_ != kEmptyPropertyRow && rows_->source->textValues ? rows_->texts.at(row_) : QString();
  return node_ && node_->property ? node_->property->stringValue() : QString();
}

double DBElement::time() const {
  if (rows_) return row_ == kEmptyPropertyRow ? 0.0 : rows_->times.at(row_);
  if (node_ && node_->property) {
    const auto time = node_->property->time();
    return time ? double(time->toMSecsSinceEpoch()) / 1000.0 : 0.0;
  }
  return 0.0;
}

// ---------------------------------------------------------------------------------------------
// Columns

DBElement DBColumn::at(qsizetype position) const {
  Q_ASSERT(position >= 0 && position < size_);
  const qint32 place = placeAt(position);
  if (place >= 0) return DBElement(rows_, place);
  if (place == kBlank) return {};
  if (place == kEmptyProperty) return DBElement(rows_, DBElement::kEmptyPropertyRow);
  return edits_.at(kFirstEdit - place);
}

double DBColumn::rowValue(qint32 row) const {
  return rows_->source->textValues ? 0.0 : double(rows_->values[size_t(row)]);
}

bool DBColumn::holdsTexts() const { return rows_ && rows_->source->textValues; }

qint32 DBColumn::placeAmongRowMoments(qsizetype position) const {
  // The rows standing at or before the moment.
  const auto after = std::upper_bound(rowMoments_.cbegin(), rowMoments_.cend(), position);
  if (after == rowMoments_.cbegin()) {
    if (blankFillers_) return kBlank;
    return position >= emptyPropertyFrom_ ? kEmptyProperty : kBlank;
  }
  const qint32 row = qint32(after - rowMoments_.cbegin() - 1);
  if (blankFillers_ && rowMoments_[size_t(row)] != position) return kBlank;
  return row;
}

std::vector<qint32> DBColumn::everyPlace() const {
  std::vector<qint32> places(static_cast<size_t>(size_));
  if (!places_.empty()) {
    places = places_;
  } else if (rowMoments_.empty()) {
    for (qsizetype p = 0; p < size_; ++p) places[size_t(p)] = qint32(p);
  } else {
    // One walk along the rows' moments, as placeAmongRowMoments answers each.
    size_t next = 0;
    for (qsizetype p = 0; p < size_; ++p) {
      while (next < rowMoments_.size() && rowMoments_[next] <= p) ++next;
      if (next == 0) {
        places[size_t(p)] = !blankFillers_ && p >= emptyPropertyFrom_ ? kEmptyProperty : kBlank;
      } else {
        const qint32 row = qint32(next - 1);
        places[size_t(p)] = blankFillers_ && rowMoments_[size_t(row)] != p ? kBlank : row;
      }
    }
  }
  return places;
}

void DBColumn::set(qsizetype position, const DBElement& element) {
  if (position < 0 || position >= size_) return;
  summary_.reset();
  if (places_.empty()) {
    places_ = everyPlace();
    std::vector<qint32>().swap(rowMoments_);
  }
  qint32 place;
  if (element.rows_ && element.rows_ == rows_ && !element.node_) {
    place = element.row_ == DBElement::kEmptyPropertyRow ? kEmptyProperty : element.row_;
  } else if (!element.rows_ && !element.node_) {
    place = kBlank;
  } else if (!edits_.isEmpty() && edits_.constLast().isSameElement(element)) {
    // One edit filling the gap after it stands as one element.
    place = kFirstEdit - qint32(edits_.size() - 1);
  } else {
    place = kFirstEdit - qint32(edits_.size());
    edits_.append(element);
  }
  places_[size_t(position)] = place;
}

DBColumn DBColumn::picked(const QList<qsizetype>& positions) const {
  DBColumn column;
  column.rows_ = rows_;
  column.edits_ = edits_;
  column.summary_ = summary_;
  column.size_ = positions.size();
  column.places_.reserve(size_t(positions.size()));
  for (qsizetype p : positions) column.places_.push_back(placeAt(p));
  return column;
}

// ---------------------------------------------------------------------------------------------
// Result

const DBResult& DBOperationResult::error() const {
  static const DBResult none;
  return error_ ? *error_ : none;
}

const QList<double>& DBOperationResult::time() const {
  static const QList<double> none;
  return time_ ? *time_ : none;
}

const DBColumn& DBOperationResult::elements(const QString& table) const {
  static const DBColumn none;
  const qsizetype index = tableNames_.indexOf(table);
  return index < 0 ? none : tables_.at(index);
}

DBColumn* DBOperationResult::mutableElements(const QString& table) {
  const qsizetype index = tableNames_.indexOf(table);
  return index < 0 ? nullptr : &tables_[index];
}

void DBOperationResult::setTable(const QString& table, DBColumn elements) {
  const qsizetype index = tableNames_.indexOf(table);
  if (index >= 0) {
    tables_[index] = std::move(elements);
  } else {
    tableNames_.append(table);
    tables_.append(std::move(elements));
  }
}

// ---------------------------------------------------------------------------------------------
// The operation

DBOperation::DBOperation(CXPropertySource* agent, double startTime, double endTime, DBOperationTarget* target,
                         bool fillSparseData, const QStringList& tables)
    : agent_(agent),
      startTime_(startTime),
      endTime_(endTime),
      target_(target),
      targetObject_(dynamic_cast<QObject*>(target)),
      fillSparseData_(fillSparseData),
      tableNames_(tables) {
  sources_.reserve(size_t(tables.size()));
  for (const QString& table : tables) {
    auto source = std::make_shared<DBTableSource>();
    source->table = table;
    CXProperty* live = agent_ ? agent_->propertyForKey(table) : nullptr;
    std::shared_ptr<CXProperty> prototype;
    if (live) {
      prototype = live->copy();
      source->textValues = live->type() == kCXStringPropertyType;
    } else {
      // A table without a property (one the agent no longer has) still reads as numbers.
      prototype = std::make_shared<CXProperty>();
      prototype->setPropertyName(table);
    }
    // Stored values carry the calibration offset already.
    prototype->setOffset(0.0);
    source->prototype = std::move(prototype);
    sources_.push_back(std::move(source));
  }
}

qint64 DBOperation::wholeSeconds(double seconds) {
  constexpr double kLimit = 9.0e18;
  if (seconds <= -kLimit) return -qint64(kLimit);
  if (seconds >= kLimit) return qint64(kLimit);
  return qint64(std::nearbyint(seconds));
}

DBOperation::~DBOperation() = default;

void DBOperation::main() {
  DBOperationResult result;
  if (tableNames_.isEmpty()) {
    deliver(std::move(result));
    return;
  }
  DBManager* database = agent_ ? agent_->database() : nullptr;
  if (!database) {
    logMessage(QVLog::kError, QStringLiteral("No site database to read"));
    result.error_ = DBResult::failure(SQLITE_CANTOPEN, QStringLiteral("no site database"));
    deliver(std::move(result));
    return;
  }
  if (std::isnan(startTime_) || std::isnan(endTime_)) {
    logMessage(QVLog::kError, QStringLiteral("Refused a read window without a start or an end"));
    result.error_ = DBResult::failure(SQLITE_RANGE, QStringLiteral("invalid time window"));
    deliver(std::move(result));
    return;
  }
  for (const QString& table : tableNames_) {
    if (!DBManager::isValidTableName(table)) {
      const QString message = QStringLiteral("refused table name \"%1\": not a property key").arg(table);
      logMessage(QVLog::kError, message);
      result.error_ = DBResult::failure(SQLITE_ERROR, message);
      deliver(std::move(result));
      return;
    }
  }

  // Every table is read once; the axis and the aligned columns then come from one merge over all
  // of them, so a table that adds moments costs the tables before it nothing. A table asked for
  // twice is read once; its column is the one of its last place in the request, standing where
  // it was first asked for.
  const size_t count = sources_.size();
  std::vector<size_t> firstPlace(count);
  std::vector<size_t> lastPlace(count);
  for (size_t i = 0; i < count; ++i) {
    firstPlace[i] = size_t(tableNames_.indexOf(tableNames_.at(qsizetype(i))));
    lastPlace[firstPlace[i]] = i;
  }
  std::vector<std::shared_ptr<Rows>> rows(count);
  for (size_t i = 0; i < count; ++i) {
    if (firstPlace[i] != i) continue;
    rows[i] = std::make_shared<Rows>();
    rows[i]->source = sources_[i];
  }
  const DBResult answer = readTables(*database, rows);
  if (isCancelled()) return;
  if (!answer.isOK()) {
    result.error_ = answer;
    deliver(std::move(result));
    return;
  }
  align(rows, firstPlace, lastPlace, result);
  deliver(std::move(result));
}

namespace {

// A table's rows in the window as its index has them: the times of its first and last row there,
// and about how many rows lie between (rows are stored in the order of their times, so the
// distance of their row ids counts them). None when the window holds none of its rows.
struct TableSpan {
  qint64 first = 0;
  qint64 last = 0;
  qint64 rows = 0;
};

DBResult spanOf(DBManager& database, const QString& table, qint64 start, qint64 end, std::optional<TableSpan>& span) {
  qint64 firstId = 0;
  for (const bool firstRow : {true, false}) {
    const QString sql = QStringLiteral("SELECT time,rowid FROM %1 WHERE time BETWEEN ?1 AND ?2 ORDER BY time %2 LIMIT 1;")
                            .arg(DBManager::quotedIdentifier(table), firstRow ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    const DBResult answer = database.executeSQL(sql, QVariantList{start, end}, [&](const DBRowReader& row) {
      const qint64 time = qint64(std::floor(row.doubleValue(0)));
      if (firstRow) {
        span = TableSpan{time, time, 1};
        firstId = row.integerValue(1);
      } else if (span) {
        span->last = std::max(span->first, time);
        span->rows = std::abs(row.integerValue(1) - firstId) + 1;
      }
      return true;
    });
    if (!answer.isOK() || !span) return answer;
  }
  return {};
}

}  // namespace

DBResult DBOperation::readTables(DBManager& database, const std::vector<std::shared_ptr<Rows>>& rows) {
  const qint64 start = wholeSeconds(startTime_);
  const qint64 end = wholeSeconds(endTime_);
  std::vector<std::optional<TableSpan>> spans(rows.size());
  qint64 total = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]) continue;
    const DBResult answer = spanOf(database, rows[i]->source->table, start, end, spans[i]);
    if (!answer.isOK()) return answer;
    if (spans[i]) total += spans[i]->rows;
  }
  constexpr qint64 kMostThreads = 4;
  const qint64 threads = std::min({kMostThreads, qint64(std::max(1u, std::thread::hardware_concurrency())),
                                   total / rowsWorthAThread_});
  if (threads <= 1) {
    qsizetype mostRows = 0;
    for (const std::shared_ptr<Rows>& table : rows) {
      if (!table) continue;
      // The tables of one site mostly hold as many rows as each other.
      table->times.reserve(mostRows);
      if (!table->source->textValues) table->values.reserve(size_t(mostRows));
      const DBResult answer = readRows(database, *table);
      mostRows = std::max(mostRows, table->size());
      if (!answer.isOK() || isCancelled()) return answer;
    }
    return {};
  }

  // Each table in spans of its window's time, the larger tables in more of them, every span a
  // read of its own; the spans of a table follow each other from the window's start to its end
  // (the first from the start and the last to the end, for rows stored meanwhile).
  // One pair of bounds each, which the index's range takes: with more, SQLite ranges over one
  // pair and filters by the other, and every span would step the whole window.
  const QString spanText = QStringLiteral("SELECT time,value FROM %1 WHERE time >= ?1 AND time < ?2 ORDER BY time ASC;");
  const QString lastSpanText = QStringLiteral("SELECT time,value FROM %1 WHERE time >= ?1 AND time <= ?2 ORDER BY time ASC;");
  std::vector<DBManager::RowsRead> reads;
  std::vector<std::pair<Rows*, std::unique_ptr<Rows>>> parts;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]) continue;
    const std::optional<TableSpan>& span = spans[i];
    const qint64 pieces =
        span ? std::clamp<qint64>(std::llround(double(threads) * double(span->rows) / double(std::max<qint64>(total, 1))), 1, threads)
             : 1;
    const QString table = DBManager::quotedIdentifier(rows[i]->source->table);
    qint64 from = start;
    for (qint64 piece = 0; piece < pieces; ++piece) {
      const bool last = piece + 1 == pieces;
      // Up to the window's end (inclusive) for the last; the others end before a whole second
      // inside it.
      const qint64 until = last ? end : span->first + qint64((__int128(span->last - span->first) + 1) * (piece + 1) / pieces);
      auto part = std::make_unique<Rows>();
      part->source = rows[i]->source;
      reads.push_back({(last ? lastSpanText : spanText).arg(table), QVariantList{from, until}, stepperInto(*part)});
      parts.emplace_back(rows[i].get(), std::move(part));
      from = until;
    }
  }
  const DBResult answer = database.stepReadsSideBySide(reads, int(threads));
  if (!answer.isOK() || isCancelled()) return answer;
  // A table's spans one after the other, in buffers of their whole size at once.
  for (size_t p = 0; p < parts.size();) {
    Rows* table = parts[p].first;
    size_t after = p;
    qsizetype size = 0;
    for (; after < parts.size() && parts[after].first == table; ++after) size += parts[after].second->size();
    if (after - p == 1) {
      Rows& only = *parts[p].second;
      table->times = std::move(only.times);
      table->values = std::move(only.values);
      table->texts = std::move(only.texts);
    } else {
      table->times.reserve(size);
      if (table->source->textValues)
        table->texts.reserve(size);
      else
        table->values.reserve(size_t(size));
      for (; p < after; ++p) {
        Rows& part = *parts[p].second;
        table->times.append(part.times);
        table->values.insert(table->values.end(), part.values.begin(), part.values.end());
        table->texts.append(part.texts);
        parts[p].second.reset();
      }
    }
    p = after;
  }
  return {};
}

DBResult DBOperation::readRows(DBManager& database, Rows& rows) {
  const QString sql = QStringLiteral("SELECT time,value FROM %1 WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC;")
                          .arg(DBManager::quotedIdentifier(rows.source->table));
  return database.stepEveryRow(sql, QVariantList{wholeSeconds(startTime_), wholeSeconds(endTime_)}, stepperInto(rows));
}

DBManager::DBStatementStepper DBOperation::stepperInto(Rows& rows) {
  // Every row the window selects has a time (NULL is never BETWEEN), so none is all NULL. A
  // million rows are stepped here rather than handed over one call each.
  return [this, &rows](sqlite3_stmt* statement) {
    const bool textValues = rows.source->textValues;
    int rc = SQLITE_OK;
    quint32 sinceCheck = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      rows.times.append(sqlite3_column_double(statement, 0));
      sqlite3_value* value = sqlite3_column_value(statement, 1);
      const int storageClass = sqlite3_value_type(value);
      // The text of a TEXT value as SQLite holds it; none of another.
      const auto text = [value, storageClass] {
        if (storageClass != SQLITE_TEXT) return std::string_view();
        const auto* utf8 = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return std::string_view(utf8 ? utf8 : "", size_t(sqlite3_value_bytes(value)));
      };
      if (textValues) {
        const std::string_view utf8 = text();
        rows.texts.append(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
      } else if (storageClass == SQLITE_INTEGER || storageClass == SQLITE_FLOAT) {
        rows.values.push_back(float(sqlite3_value_double(value)));
      } else {
        rows.values.push_back(storageClass == SQLITE_TEXT ? leadingFloat(text()) : kNoReading);
      }
      if ((++sinceCheck & 1023) == 0 && isCancelled()) return SQLITE_ABORT;
    }
    return rc;
  };
}

namespace {

// One table's walk along the axis.
struct TableCursor {
  explicit TableCursor(const QList<double>& rowTimes)
      : times(&rowTimes), first(rowTimes.constData()), end(first + rowTimes.size()), next(first) {}
  const QList<double>* times;
  const double* first;        // its rows' times
  const double* end;
  const double* next;         // its first row not yet reached
  qsizetype atMoment = 0;     // its rows at the current moment
  qint32 latest = -1;         // its latest row placed, or none
  double reached = 0.0;       // from this moment on a filler before its first row is the empty property
};

// Walks the merged axis of the tables' ascending times: a moment stands as often as the table
// that has it most often, a table's rows at the first occurrences of their moment. Calls
// place(position, moment) for every entry, after each cursor's `latest` and the table's entry
// (in `entry`) are set for it.
template <typename Place>
qsizetype walkAxis(std::vector<TableCursor>& cursors, std::vector<qint32>& entry, bool fillSparseData, Place&& place) {
  qsizetype position = 0;
  const size_t count = cursors.size();
  for (;;) {
    bool any = false;
    double moment = 0.0;
    for (const TableCursor& cursor : cursors) {
      if (cursor.next != cursor.end && (!any || *cursor.next < moment)) {
        moment = *cursor.next;
        any = true;
      }
    }
    if (!any) break;
    qsizetype occurrences = 0;
    for (TableCursor& cursor : cursors) {
      const double* after = cursor.next;
      while (after != cursor.end && *after == moment) ++after;
      cursor.atMoment = after - cursor.next;
      occurrences = std::max(occurrences, cursor.atMoment);
    }
    for (qsizetype n = 0; n < occurrences; ++n) {
      for (size_t i = 0; i < count; ++i) {
        TableCursor& cursor = cursors[i];
        if (n < cursor.atMoment) {
          cursor.latest = qint32(cursor.next - cursor.first + n);
          entry[i] = cursor.latest;
        } else if (fillSparseData) {
          entry[i] = DBColumn::kBlank;
        } else if (cursor.latest >= 0) {
          entry[i] = cursor.latest;
        } else {
          entry[i] = moment >= cursor.reached ? DBColumn::kEmptyProperty : DBColumn::kBlank;
        }
      }
      place(position++, moment);
    }
    for (TableCursor& cursor : cursors) cursor.next += cursor.atMoment;
  }
  return position;
}

// The whole merged axis of the tables' ascending times, as walkAxis walks it, and the axis
// position of every row of each table (a table's rows at the first occurrences of their moment).
// Every row has one position, so each table's list has its rows' length; the axis is at most
// `total` long: reserved so, it never moves while it grows (pages of the reserve that it does not
// reach are never touched).
void mergeAxis(const std::vector<TableCursor>& cursors, qsizetype total, QList<double>& axis,
               std::vector<std::vector<qint32>>& rowMoments) {
  constexpr double kPast = std::numeric_limits<double>::infinity();
  const size_t count = cursors.size();
  // Each table's next time (kPast once it has none left: a stored time of infinity is told from
  // that by the table's rows not being over).
  std::vector<double> head(count);
  std::vector<const double*> next(count);
  std::vector<const double*> end(count);
  std::vector<qint32*> placed(count);
  size_t going = 0;
  for (size_t i = 0; i < count; ++i) {
    next[i] = cursors[i].next;
    end[i] = cursors[i].end;
    head[i] = next[i] != end[i] ? *next[i] : kPast;
    if (next[i] != end[i]) ++going;
    rowMoments[i].resize(size_t(end[i] - next[i]));
    placed[i] = rowMoments[i].data();
  }
  axis.reserve(total);
  qint32 position = 0;
  while (going > 0) {
    double moment = head[0];
    for (size_t i = 1; i < count; ++i) moment = std::min(moment, head[i]);
    qint32 occurrences = 0;
    for (size_t i = 0; i < count; ++i) {
      if (head[i] != moment || next[i] == end[i]) continue;
      qint32 atMoment = 0;
      do {
        *placed[i]++ = position + atMoment;
        ++atMoment;
        ++next[i];
      } while (next[i] != end[i] && *next[i] == moment);
      occurrences = std::max(occurrences, atMoment);
      if (next[i] != end[i]) {
        head[i] = *next[i];
      } else {
        head[i] = kPast;
        --going;
      }
    }
    for (qint32 n = 0; n < occurrences; ++n) axis.append(moment);
    position += occurrences;
  }
}

// The times every table of the read has its rows at, when they all have the same (tables without
// rows aside, which are blank throughout); null otherwise.
const QList<double>* sharedTimes(const std::vector<TableCursor>& tables) {
  const QList<double>* shared = nullptr;
  for (const TableCursor& table : tables) {
    const QList<double>& times = *table.times;
    if (times.isEmpty()) continue;
    if (!shared) {
      shared = &times;
    } else if (times != *shared) {
      return nullptr;
    }
  }
  return shared;
}

}  // namespace

// Every row of a table as read, before a thinning leaves some out.
DBColumn::RowSummary DBOperation::summaryOf(const Rows& table) {
  DBColumn::RowSummary summary;
  summary.rows = table.size();
  for (const float value : table.values) {
    if (std::isnan(value)) continue;  // no reading
    summary.minimum = summary.numbers == 0 ? double(value) : std::min(summary.minimum, double(value));
    summary.maximum = summary.numbers == 0 ? double(value) : std::max(summary.maximum, double(value));
    summary.sum += double(value);
    ++summary.numbers;
  }
  return summary;
}

// Every entry of a table's column that is not its own row is a filler: with blank filling the
// empty text; otherwise the table's latest row before it, and before its first row the table's
// empty property, or the empty text where no table read up to this one had reached that moment
// yet (the moment joined the axis later, in front of it). A table without rows is all empty texts.
// These are exactly the lists that reading the tables one after the other into a growing axis
// gives, without widening the finished tables at every new moment.
void DBOperation::align(std::vector<std::shared_ptr<Rows>>& rows, const std::vector<size_t>& firstPlace,
                        const std::vector<size_t>& lastPlace, DBOperationResult& result) const {
  const size_t count = rows.size();

  // The earliest moment of the tables read up to each position of the request.
  std::vector<double> reachedBy(count);
  {
    bool any = false;
    double earliest = 0.0;
    for (size_t place = 0; place < count; ++place) {
      const Rows& table = *rows[firstPlace[place]];
      if (!table.times.isEmpty() && (!any || table.times.front() < earliest)) {
        earliest = table.times.front();
        any = true;
      }
      reachedBy[place] = any ? earliest : std::numeric_limits<double>::infinity();
    }
  }

  // The tables read, in the order of the request.
  std::vector<size_t> tables;
  qsizetype total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (firstPlace[i] != i) continue;
    tables.push_back(i);
    total += rows[i]->size();
  }
  std::vector<TableCursor> cursors;
  cursors.reserve(tables.size());
  std::vector<std::vector<qint32>> places(tables.size());
  std::vector<std::vector<qint32>> rowMoments(tables.size());
  for (size_t i : tables) {
    cursors.emplace_back(rows[i]->times);
    cursors.back().reached = reachedBy[lastPlace[i]];
  }
  std::vector<qint32> entry(tables.size());

  // When every table has its rows at the same moments (one station's records), those are the
  // axis. The length of the whole axis decides what thinning keeps.
  const QList<double>* shared = sharedTimes(cursors);
  QList<qsizetype> kept;
  bool thinned = false;
  if (thinning_) {
    qsizetype length = 0;
    if (shared) {
      length = shared->size();
    } else {
      std::vector<TableCursor> counting = cursors;
      length = walkAxis(counting, entry, fillSparseData_, [](qsizetype, double) {});
    }
    kept = thinning_(length);
    thinned = kept.size() != length;
  }

  QList<double> timeArray;
  if (thinned && shared) {
    // A table's row at a kept moment is the row of that number.
    timeArray.reserve(kept.size());
    for (qsizetype position : kept) timeArray.append(shared->at(position));
    for (size_t k = 0; k < tables.size(); ++k) {
      if (cursors[k].times->isEmpty()) continue;
      places[k].reserve(size_t(kept.size()));
      for (qsizetype position : kept) places[k].push_back(qint32(position));
    }
  } else if (thinned) {
    timeArray.reserve(kept.size());
    for (auto& list : places) list.reserve(size_t(kept.size()));
    qsizetype nextKept = 0;
    walkAxis(cursors, entry, fillSparseData_, [&](qsizetype position, double moment) {
      if (nextKept == kept.size() || kept.at(nextKept) != position) return;
      ++nextKept;
      timeArray.append(moment);
      for (size_t k = 0; k < tables.size(); ++k) places[k].push_back(entry[k]);
    });
  } else if (shared) {
    timeArray = *shared;
  } else {
    // The whole axis: each table keeps the moment of each of its rows, its fillers following
    // from them.
    mergeAxis(cursors, total, timeArray, rowMoments);
  }

  const qsizetype length = timeArray.size();
  for (size_t k = 0; k < tables.size(); ++k) {
    std::shared_ptr<Rows>& table = rows[tables[k]];
    DBColumn column;
    column.size_ = length;
    column.summary_ = summaryOf(*table);
    if (table->times.isEmpty()) {
      column.places_.assign(size_t(length), DBColumn::kBlank);
    } else if (!thinned && table->size() == length) {
      // The table has a row at every moment: its rows are its column, and its times the axis.
      table->times = timeArray;
    } else if (!thinned && !shared) {
      column.rowMoments_ = std::move(rowMoments[k]);
      column.blankFillers_ = fillSparseData_;
      // Before its first row: the empty property from the first moment any table read up to its
      // place in the request had reached.
      column.emptyPropertyFrom_ =
          std::lower_bound(timeArray.cbegin(), timeArray.cend(), cursors[k].reached) - timeArray.cbegin();
    } else if (thinned) {
      // Only the rows that stand at a kept moment are kept, numbered anew in their order.
      auto compact = std::make_shared<Rows>();
      compact->source = table->source;
      qint32 previous = -1;
      for (qint32& place : places[k]) {
        if (place < 0) continue;
        if (place != previous) {
          previous = place;
          compact->times.append(table->times.at(place));
          if (table->source->textValues)
            compact->texts.append(table->texts.at(place));
          else
            compact->values.push_back(table->values[size_t(place)]);
        }
        place = qint32(compact->size() - 1);
      }
      table = std::move(compact);
      column.places_ = std::move(places[k]);
    } else {
      column.places_ = std::move(places[k]);
    }
    std::vector<qint32>().swap(places[k]);
    std::vector<qint32>().swap(rowMoments[k]);
    column.rows_ = table;
    result.setTable(sources_[tables[k]]->table, std::move(column));
  }
  result.time_ = std::move(timeArray);
}

void DBOperation::deliver(DBOperationResult result) {
  if (isCancelled() || !target_) return;
  // The posted call holds the operation so that a cancel made on the main thread after the
  // result was queued still stops it.
  std::shared_ptr<DBOperation> self = weak_from_this().lock();
  const bool guarded = !targetObject_.isNull();
  MainThread::post([self, guarded, object = targetObject_, target = target_, result = std::move(result)]() {
    if (self && self->isCancelled()) return;
    if (guarded && object.isNull()) return;
    target->doValidDataSource(result);
  });
}
