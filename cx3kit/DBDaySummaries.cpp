#include "DBDaySummaries.h"

// Debian's SQLite is built with the pre-update hook; its header declares it only when asked.
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#endif
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <tuple>

#include "QVLog.h"
#include "StoredReading.h"

namespace {

constexpr const char* kComponent = "DBManager";
constexpr qint64 kDay = DBManager::kSecondsPerDay;
// The day of a table's row of the highest row id its summaries knew of ("rows" holds the id).
constexpr qint64 kMarkDay = std::numeric_limits<qint64>::min();
// Days of rows read in one statement (and written in one transaction) when no summary has them.
constexpr qint64 kDaysPerRead = 366;

// The statement that makes the table; a file's table of that name must be its very text.
QString createStatement() {
  return QStringLiteral(
      "CREATE TABLE \"DaySummaries\" (property TEXT NOT NULL, day INTEGER NOT NULL, rows INTEGER NOT NULL, "
      "numbers INTEGER NOT NULL, minimum REAL, minimumTime INTEGER, maximum REAL, maximumTime INTEGER, "
      "sum REAL NOT NULL, PRIMARY KEY (property, day)) WITHOUT ROWID");
}

// The key of the row that holds the file's stamp: no table has an empty name.
const QString kStampKey = QString(QLatin1String(""));
// No day has more readings than this (some 50,000 a second); the counts of all days that can be
// added stay far inside 64 bits.
constexpr qint64 kMostRowsPerDay = qint64(1) << 32;

// The first day that begins at or after `seconds`.
qint64 ceilDay(qint64 seconds) {
  const qint64 day = DBDaySummaries::floorDay(seconds);
  return day * kDay == seconds ? day : day + 1;
}

// The summaries are kept by the lower-case key, as SQLite finds a table whatever its case.
QString summaryKey(const QString& table) {
  return table.toLower();
}

void log(int level, const QString& message) {
  QVLog::log(level, message, kComponent);
}

// The summaries are the rows' sums, made again wherever they are missing: a commit of theirs need
// not wait for the disk (the next commit of readings takes it along). One lost with the power
// leaves the summaries as they were before it, and its mark of the rows known below theirs.
class CommitsWithoutSync {
 public:
  explicit CommitsWithoutSync(DBSummaryConnection& connection) : connection_(connection) {
    connection_.run(QStringLiteral("PRAGMA synchronous"), {}, [this](sqlite3_stmt* statement) {
      kept_ = sqlite3_column_int(statement, 0);
      return true;
    });
    if (kept_ > kNormal && !connection_.run(QStringLiteral("PRAGMA synchronous=NORMAL")).isOK()) kept_ = kNormal;
  }
  ~CommitsWithoutSync() {
    if (kept_ > kNormal) connection_.run(QStringLiteral("PRAGMA synchronous=%1").arg(kept_));
  }
  CommitsWithoutSync(const CommitsWithoutSync&) = delete;
  CommitsWithoutSync& operator=(const CommitsWithoutSync&) = delete;

 private:
  static constexpr int kNormal = 1;
  DBSummaryConnection& connection_;
  int kept_ = kNormal;
};

}  // namespace

const QString DBDaySummaries::kTable = QStringLiteral("DaySummaries");

// ---------------------------------------------------------------------------------------------
// Days and the table's shape

std::optional<qint64> DBDaySummaries::dayOfTime(sqlite3_value* time) {
  switch (sqlite3_value_type(time)) {
    case SQLITE_INTEGER:
      return floorDay(sqlite3_value_int64(time));
    case SQLITE_FLOAT: {
      const double seconds = sqlite3_value_double(time);
      if (!std::isfinite(seconds)) return std::nullopt;
      constexpr double kMostDays = 1.0e14;
      double day = std::floor(seconds / double(kDay));
      if (day > kMostDays || day < -kMostDays) return qint64(std::clamp(day, -kMostDays, kMostDays));
      // The division rounds: the day is the one whose seconds hold the time.
      while (day * double(kDay) > seconds) day -= 1.0;
      while ((day + 1.0) * double(kDay) <= seconds) day += 1.0;
      return qint64(day);
    }
    default:
      return std::nullopt;
  }
}

qint64 DBDaySummaries::floorDay(qint64 seconds) {
  return seconds >= 0 ? seconds / kDay : -((-(seconds + 1)) / kDay) - 1;
}

bool DBDaySummaries::isOwnTable(const QString& statement) {
  return statement == createStatement();
}

// ---------------------------------------------------------------------------------------------
// The days a connection touched

bool DBTouchedDays::Day::operator<(const Day& other) const {
  return std::tie(table, day) < std::tie(other.table, other.day);
}

qint64 DBTouchedDays::latest() const {
  return through_ ? through_->load() : kMarkDay;
}

void DBTouchedDays::touchTime(const char* table, qint64 time) {
  if (!through_) return;
  const qint64 day = DBDaySummaries::floorDay(time);
  if (day <= through_->load()) touch(table, day);
}

void DBTouchedDays::touch(const char* table, qint64 day) {
  // Rows mostly come in the order of their times: a day is met again and again in a row.
  constexpr size_t kSearched = 64;
  const size_t from = days_.size() > kSearched ? days_.size() - kSearched : 0;
  for (size_t i = days_.size(); i-- > from;)
    if (days_[i].day == day && days_[i].table == table) return;
  days_.push_back({table, day});
}

// SQLite calls this before every row a watched statement inserts, updates or deletes (the prepared
// insert of a reading tells its day itself, so a push pays nothing for it).
void DBTouchedDays::rowChanging(void* context, sqlite3* db, int operation, const char* database, const char* table,
                                qint64, qint64) {
  auto& touched = *static_cast<DBTouchedDays*>(context);
  const qint64 latest = touched.through_->load(std::memory_order_relaxed);
  // No day can be as early as that: the file has no summaries.
  if (latest == kMarkDay || std::strcmp(database, "main") != 0) return;
  sqlite3_value* time = nullptr;
  if (operation != SQLITE_INSERT && sqlite3_preupdate_old(db, 0, &time) == SQLITE_OK)
    if (const std::optional<qint64> day = DBDaySummaries::dayOfTime(time); day && *day <= latest)
      touched.touch(table, *day);
  if (operation != SQLITE_DELETE && sqlite3_preupdate_new(db, 0, &time) == SQLITE_OK)
    if (const std::optional<qint64> day = DBDaySummaries::dayOfTime(time); day && *day <= latest)
      touched.touch(table, *day);
}

DBTouchedDays::Watch::Watch(DBTouchedDays& days, sqlite3* db, bool watched) : db_(watched ? db : nullptr) {
  if (db_) sqlite3_preupdate_hook(db_, &DBTouchedDays::rowChanging, &days);
}

DBTouchedDays::Watch::~Watch() {
  if (db_) sqlite3_preupdate_hook(db_, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// A range's figures

void DBRangeSummary::addRow(qint64 time, sqlite3_value* value, bool numberTable) {
  ++rows;
  if (sqlite3_value_type(value) == SQLITE_NULL) return;
  // A reading as the windows read it; in a number table, a row with none counts as a row only.
  const std::optional<double> reading = readingOf(value);
  if (numberTable && !reading) return;
  const double number = reading.value_or(0.0);
  ++numbers;
  sum += number;
  // Of equal values the earliest stands, as the aggregates meet the rows in the order of times.
  if (!minimum || number < *minimum) {
    minimum = number;
    minimumTime = time;
  }
  if (!maximum || number > *maximum) {
    maximum = number;
    maximumTime = time;
  }
}

void DBRangeSummary::add(const DBRangeSummary& later) {
  rows += later.rows;
  numbers += later.numbers;
  sum += later.sum;
  if (later.minimum && (!minimum || *later.minimum < *minimum)) {
    minimum = later.minimum;
    minimumTime = later.minimumTime;
  }
  if (later.maximum && (!maximum || *later.maximum > *maximum)) {
    maximum = later.maximum;
    maximumTime = later.maximumTime;
  }
}

// ---------------------------------------------------------------------------------------------
// The store's summaries

void DBDaySummaries::reset() {
  through_ = kUnknown;
  tableExists_ = -1;
  std::lock_guard lock(mutex_);
  checked_.clear();
}

void DBDaySummaries::raiseTo(qint64 day) {
  qint64 known = through_.load();
  while (known != kUnknown && known < day && !through_.compare_exchange_weak(known, day)) {
  }
}

std::optional<bool> DBDaySummaries::tableExists(DBSummaryConnection& connection) {
  if (const int known = tableExists_; known >= 0) return known == 1;
  bool exists = false;
  const DBResult listed =
      connection.run(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'DaySummaries'"), {},
                     [&exists](sqlite3_stmt*) {
                       exists = true;
                       return true;
                     });
  if (!listed.isOK()) return std::nullopt;
  int unknown = -1;
  tableExists_.compare_exchange_strong(unknown, exists ? 1 : 0);
  if (exists) tableExists_ = 1;
  return tableExists_ == 1;
}

qint64 DBDaySummaries::summarizedThrough(DBSummaryConnection& connection) {
  const qint64 known = through_.load();
  if (known != kUnknown) return known;
  qint64 latest = kMarkDay;
  bool exists = false;
  connection.run(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'DaySummaries'"), {},
                 [&exists](sqlite3_stmt*) {
                   exists = true;
                   return true;
                 });
  if (exists && !connection.isRefused(kTable)) {
    const DBResult read =
        connection.run(QStringLiteral("SELECT max(day) FROM \"DaySummaries\""), {}, [&latest](sqlite3_stmt* statement) {
          latest = sqlite3_column_int64(statement, 0);
          return true;
        });
    // Unreadable, every day may have one.
    if (!read.isOK()) latest = kUnknown - 1;
  }
  qint64 expected = kUnknown;
  through_.compare_exchange_strong(expected, latest);
  return through_.load();
}

DBResult DBDaySummaries::dropTouched(DBSummaryConnection& connection, DBTouchedDays& touched) {
  if (touched.days_.empty()) return {};
  std::vector<DBTouchedDays::Day> days;
  days.swap(touched.days_);
  const qint64 latest = summarizedThrough(connection);
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  for (const DBTouchedDays::Day& day : days) {
    if (day.day > latest) continue;
    const QString table = QString::fromStdString(day.table);
    if (table.compare(kTable, Qt::CaseInsensitive) == 0) continue;
    DBResult dropped = connection.run(QStringLiteral("DELETE FROM \"DaySummaries\" WHERE property = ?1 AND day = ?2"),
                                      {summaryKey(table), day.day});
    if (!dropped.isOK()) return dropped;
  }
  return {};
}

DBResult DBDaySummaries::forgetDroppedTables(DBSummaryConnection& connection) {
  tableExists_ = -1;
  {
    std::lock_guard lock(mutex_);
    checked_.clear();
  }
  const std::optional<bool> exists = tableExists(connection);
  if (!exists) return DBResult::failure(SQLITE_ERROR, QStringLiteral("the schema cannot be read"));
  if (!*exists || connection.isRefused(kTable)) return {};
  return connection.run(
      QStringLiteral("DELETE FROM \"DaySummaries\" WHERE property <> '' AND property NOT IN "
                     "(SELECT lower(name) FROM sqlite_schema WHERE type = 'table')"));
}

DBResult DBDaySummaries::checkSummariesOf(DBSummaryConnection& connection, const QString& table) {
  const QString key = summaryKey(table);
  {
    std::lock_guard lock(mutex_);
    if (checked_.contains(key)) return {};
  }
  const QString quoted = DBManager::quotedIdentifier(table);
  DBResult result = connection.run(QStringLiteral("BEGIN"));
  std::optional<qint64> mark;
  bool anySummary = false;
  qint64 highest = 0;
  const auto firstNumber = [&](const QString& sql, const QVariantList& parameters,
                               const std::function<void(sqlite3_stmt*)>& take) {
    if (!result.isOK()) return;
    result = connection.run(sql, parameters, [&take](sqlite3_stmt* statement) {
      take(statement);
      return false;
    });
    if (result.returnCode == SQLITE_ABORT) result = {};
  };
  firstNumber(QStringLiteral("SELECT rows FROM \"DaySummaries\" WHERE property = ?1 AND day = ?2"), {key, kMarkDay},
              [&mark](sqlite3_stmt* statement) { mark = sqlite3_column_int64(statement, 0); });
  firstNumber(QStringLiteral("SELECT 1 FROM \"DaySummaries\" WHERE property = ?1 AND day > ?2 LIMIT 1"),
              {key, kMarkDay}, [&anySummary](sqlite3_stmt*) { anySummary = true; });
  if (anySummary)
    firstNumber(QStringLiteral("SELECT max(rowid) FROM %1").arg(quoted), {},
                [&highest](sqlite3_stmt* statement) { highest = sqlite3_column_int64(statement, 0); });
  if (result.isOK() && anySummary) {
    if (!mark || highest < *mark) {
      // Rows went that the summaries knew of, or they never said what they knew: none is trusted.
      log(QVLog::kNotice, QStringLiteral("The day summaries of %1 do not match its rows: made anew").arg(table));
      result = connection.run(QStringLiteral("DELETE FROM \"DaySummaries\" WHERE property = ?1"), {key});
    } else if (highest > *mark) {
      // Rows stored without the summaries knowing (by another program): their days are read anew.
      QSet<qint64> days;
      result = connection.run(QStringLiteral("SELECT time FROM %1 WHERE rowid > ?1").arg(quoted), {*mark},
                              [&days](sqlite3_stmt* statement) {
                                if (const std::optional<qint64> day = dayOfTime(sqlite3_column_value(statement, 0)))
                                  days.insert(*day);
                                return true;
                              });
      for (const qint64 day : std::as_const(days)) {
        if (!result.isOK()) break;
        result =
            connection.run(QStringLiteral("DELETE FROM \"DaySummaries\" WHERE property = ?1 AND day = ?2"), {key, day});
      }
    }
    if (result.isOK())
      result = connection.run(QStringLiteral("INSERT OR REPLACE INTO \"DaySummaries\" (property, day, rows, numbers, "
                                             "sum) VALUES (?1, ?2, ?3, 0, 0)"),
                              {key, kMarkDay, highest});
  }
  if (result.isOK()) result = connection.run(QStringLiteral("COMMIT"));
  if (!result.isOK()) {
    connection.rollBack();
    return result;
  }
  std::lock_guard lock(mutex_);
  checked_.insert(key);
  return {};
}

DBResult DBDaySummaries::summarizeRows(DBSummaryConnection& connection, bool writable, const QString& table,
                                       qint64 from, qint64 to, DBRangeSummary& summary,
                                       const std::function<bool()>& cancelled, RowBudget* budget) {
  const QString quoted = DBManager::quotedIdentifier(table);
  const QString rowsText =
      QStringLiteral("SELECT time, value FROM %1 WHERE time >= ?1 AND time < ?2 ORDER BY time").arg(quoted);
  const bool numberTable = connection.takesNumbers(table);
  // The days wholly inside [from, to) that are over may get a summary of their own.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 firstWholeDay = ceilDay(from);
  std::optional<CommitsWithoutSync> withoutSync;
  if (writable) withoutSync.emplace(connection);
  qint64 start = from;
  while (start < to) {
    if (cancelled && cancelled()) return DBResult::failure(SQLITE_ABORT, QStringLiteral("stopped by the reader"));
    // The next row's day, so that days without rows cost one look each run of them.
    std::optional<qint64> next;
    DBResult found = connection.run(
        QStringLiteral("SELECT time FROM %1 WHERE time >= ?1 AND time < ?2 ORDER BY time LIMIT 1").arg(quoted),
        {start, to}, [&next](sqlite3_stmt* statement) {
          next = dayOfTime(sqlite3_column_value(statement, 0));
          return true;
        });
    if (!found.isOK()) return found;
    if (!next) break;
    const qint64 pieceStart = std::max(start, *next * kDay);
    qint64 pieceEnd = *next < floorDay(to) - kDaysPerRead ? (*next + kDaysPerRead) * kDay : to;
    const bool writes = writable && pieceEnd - pieceStart >= kDay;
    DBResult result = writes ? connection.run(QStringLiteral("BEGIN")) : DBResult();
    if (!result.isOK()) return result;
    std::vector<std::pair<qint64, DBRangeSummary>> days;
    // With a budget, the day just read whole either fits (and counts) or ends the read before it.
    const auto dayFits = [&days, budget] {
      const qint64 rows = days.back().second.rows;
      if (budget->taken + rows > budget->rows && !(budget->takesADayAtLeast && budget->taken == 0)) {
        budget->end = days.back().first;
        days.pop_back();
        return false;
      }
      budget->taken += rows;
      return true;
    };
    const DBManager::DBStatementStepper stepper = [&](sqlite3_stmt* statement) {
      int rc = SQLITE_OK;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        sqlite3_value* time = sqlite3_column_value(statement, 0);
        const std::optional<qint64> day = dayOfTime(time);
        if (!day) continue;
        if (days.empty() || days.back().first != *day) {
          if (budget && !days.empty() && (!dayFits() || budget->taken >= budget->rows)) {
            if (!budget->end) budget->end = *day;
            return SQLITE_DONE;
          }
          days.push_back({*day, {}});
        }
        days.back().second.addRow(sqlite3_value_int64(time), sqlite3_column_value(statement, 1), numberTable);
      }
      // The piece ends on a day's end: its last day is whole.
      if (rc == SQLITE_DONE && budget && !days.empty()) dayFits();
      return rc;
    };
    result = connection.step(rowsText, {pieceStart, pieceEnd}, stepper);
    if (!result.isOK()) {
      if (writes) connection.rollBack();
      return result;
    }
    if (budget && budget->end) pieceEnd = std::clamp(*budget->end * kDay, pieceStart, pieceEnd);
    for (const auto& [day, rows] : days) summary.add(rows);
    if (writes) {
      // Only whole days that are over; a failure to write (the file changed meanwhile, or is
      // locked) leaves them to be read from the rows again.
      const qint64 wholeFrom = std::max(firstWholeDay, ceilDay(pieceStart));
      const qint64 wholeTo = floorDay(std::min(pieceEnd, now));
      qint64 latest = kMarkDay;
      for (const auto& [day, rows] : days)
        if (day >= wholeFrom && day < wholeTo) latest = day;
      DBResult written;
      std::unique_lock gate(gate_, std::defer_lock);
      if (latest != kMarkDay) {
        summarizedThrough(connection);
        gate.lock();
        raiseTo(latest);
        if (tableExists_ != 1)
          written = connection.run(
              createStatement().replace(QStringLiteral("CREATE TABLE"), QStringLiteral("CREATE TABLE IF NOT EXISTS")));
        for (const auto& [day, rows] : days) {
          if (!written.isOK()) break;
          if (day < wholeFrom || day >= wholeTo) continue;
          QVariantList values{summaryKey(table), day, rows.rows, rows.numbers};
          values << (rows.minimum ? QVariant(*rows.minimum) : QVariant())
                 << (rows.minimum ? QVariant(rows.minimumTime) : QVariant())
                 << (rows.maximum ? QVariant(*rows.maximum) : QVariant())
                 << (rows.maximum ? QVariant(rows.maximumTime) : QVariant()) << rows.sum;
          written = connection.run(
              QStringLiteral("INSERT OR REPLACE INTO \"DaySummaries\" (property, day, rows, numbers, minimum, "
                             "minimumTime, maximum, maximumTime, sum) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
              values);
        }
        // Every row stored so far is known now: those of this program through its hook, the
        // others through the check the table had first.
        if (written.isOK())
          written = connection.run(QStringLiteral("INSERT OR REPLACE INTO \"DaySummaries\" (property, day, rows, "
                                                  "numbers, sum) SELECT ?1, ?2, coalesce(max(rowid), 0), 0, 0 FROM %1")
                                       .arg(quoted),
                                   {summaryKey(table), kMarkDay});
      }
      if (written.isOK()) written = connection.run(QStringLiteral("COMMIT"));
      if (!written.isOK()) {
        connection.rollBack();
        log(QVLog::kDebug, QStringLiteral("Day summaries of %1 not written: %2").arg(table, written.returnMessage));
      } else if (latest != kMarkDay) {
        tableExists_ = 1;
      }
    }
    if (budget && budget->end) break;
    start = pieceEnd;
  }
  return {};
}

namespace {

// The summary in the statement's row (day, rows, numbers, minimum, minimumTime, maximum,
// maximumTime, sum), when rows of that day can add up to it; none for one that cannot.
std::optional<std::pair<qint64, DBRangeSummary>> possibleSummary(sqlite3_stmt* statement) {
  const auto isNumber = [statement](int column) {
    const int type = sqlite3_column_type(statement, column);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
  };
  const auto isInteger = [statement](int column) { return sqlite3_column_type(statement, column) == SQLITE_INTEGER; };
  if (!isInteger(0) || !isInteger(1) || !isInteger(2) || !isNumber(7)) return std::nullopt;
  const qint64 day = sqlite3_column_int64(statement, 0);
  DBRangeSummary summary;
  summary.rows = sqlite3_column_int64(statement, 1);
  summary.numbers = sqlite3_column_int64(statement, 2);
  summary.sum = sqlite3_column_double(statement, 7);
  // Only a day that is over has a summary.
  if (day >= DBDaySummaries::floorDay(QDateTime::currentSecsSinceEpoch())) return std::nullopt;
  if (summary.rows < 0 || summary.rows > kMostRowsPerDay || summary.numbers < 0 || summary.numbers > summary.rows ||
      !std::isfinite(summary.sum))
    return std::nullopt;
  const bool noExtremes =
      sqlite3_column_type(statement, 3) == SQLITE_NULL && sqlite3_column_type(statement, 4) == SQLITE_NULL &&
      sqlite3_column_type(statement, 5) == SQLITE_NULL && sqlite3_column_type(statement, 6) == SQLITE_NULL;
  if (summary.numbers == 0) {
    if (!noExtremes || summary.sum != 0.0) return std::nullopt;
    return std::pair{day, summary};
  }
  if (!isNumber(3) || !isInteger(4) || !isNumber(5) || !isInteger(6)) return std::nullopt;
  const double minimum = sqlite3_column_double(statement, 3);
  const double maximum = sqlite3_column_double(statement, 5);
  summary.minimumTime = sqlite3_column_int64(statement, 4);
  summary.maximumTime = sqlite3_column_int64(statement, 6);
  const qint64 dayStart = day * kDay;
  const auto inDay = [dayStart](qint64 time) { return time >= dayStart && time - dayStart < kDay; };
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum || !inDay(summary.minimumTime) ||
      !inDay(summary.maximumTime))
    return std::nullopt;
  // The sum of `numbers` values between the extremes lies between numbers times each, give or
  // take what the order of the additions rounds.
  const double count = double(summary.numbers);
  const double slack = 1e-9 * count * std::max(std::abs(minimum), std::abs(maximum));
  if (summary.sum < count * minimum - slack || summary.sum > count * maximum + slack) return std::nullopt;
  summary.minimum = minimum;
  summary.maximum = maximum;
  return std::pair{day, summary};
}

}  // namespace

DBResult DBDaySummaries::summarizeRange(DBSummaryConnection& connection, bool writable, const QString& table,
                                        qint64 from, qint64 to, DBRangeSummary& summary,
                                        const std::function<bool()>& cancelled) {
  if (from >= to) return {};
  const DBRangeSummary before = summary;
  bool useSummaries = !connection.isRefused(kTable) && !connection.isRefused(table);
  noticeOutsideCommits();
  // Summaries that vouch for nothing are dropped first, or else not read.
  if (useSummaries && doubted_) useSummaries = writable && dropDoubted(connection);
  if (useSummaries) {
    const std::optional<bool> exists = tableExists(connection);
    if (!exists) return DBResult::failure(SQLITE_ERROR, QStringLiteral("the schema cannot be read"));
    bool checked = false;
    {
      std::lock_guard lock(mutex_);
      checked = checked_.contains(summaryKey(table));
    }
    // Summaries are trusted once checked against the table's rows; where that cannot be written,
    // the rows are read.
    if (!checked && *exists)
      useSummaries = writable && checkSummariesOf(connection, table).isOK();
    else if (!checked)
      useSummaries = writable;
  }
  const qint64 firstDay = ceilDay(from);
  const qint64 endDay = floorDay(to);
  if (!useSummaries || firstDay >= endDay) return summarizeRows(connection, false, table, from, to, summary, cancelled);

  DBResult result = summarizeRows(connection, false, table, from, firstDay * kDay, summary, cancelled);
  if (!result.isOK()) return result;
  std::vector<std::pair<qint64, DBRangeSummary>> days;
  qint64 impossible = 0;
  if (tableExists_ == 1) {
    result =
        connection.run(QStringLiteral("SELECT day, rows, numbers, minimum, minimumTime, maximum, maximumTime, sum FROM "
                                      "\"DaySummaries\" WHERE property = ?1 AND day >= ?2 AND day < ?3 ORDER BY day"),
                       {summaryKey(table), firstDay, endDay}, [&days, &impossible](sqlite3_stmt* statement) {
                         if (std::optional<std::pair<qint64, DBRangeSummary>> day = possibleSummary(statement))
                           days.push_back(std::move(*day));
                         else
                           ++impossible;
                         return true;
                       });
    if (!result.isOK()) return result;
    // Another connection's commit since the store last looked may have changed any day's rows:
    // these are not added, and the next read makes them anew.
    if (noticeOutsideCommits()) {
      summary = before;
      return summarizeRows(connection, false, table, from, to, summary, cancelled);
    }
    if (impossible > 0)
      log(QVLog::kNotice, QStringLiteral("%1 day summaries of %2 cannot be what rows add up to: read from the rows")
                              .arg(impossible)
                              .arg(table));
  }
  qint64 day = firstDay;
  for (const auto& [summarized, rows] : days) {
    if (summarized > day) {
      result = summarizeRows(connection, writable, table, day * kDay, summarized * kDay, summary, cancelled);
      if (!result.isOK()) return result;
    }
    summary.add(rows);
    day = summarized + 1;
  }
  if (day < endDay) {
    result = summarizeRows(connection, writable, table, day * kDay, endDay * kDay, summary, cancelled);
    if (!result.isOK()) return result;
  }
  return summarizeRows(connection, false, table, endDay * kDay, to, summary, cancelled);
}

bool DBDaySummaries::mayPrepare(DBSummaryConnection& connection, bool writable, const QString& table, qint64 from,
                                qint64 to, bool& summariesExist, DBResult& failure) {
  // Where nothing can be written, or nothing is read, there is nothing to prepare.
  if (from >= to || !writable || connection.isRefused(kTable) || connection.isRefused(table)) return false;
  noticeOutsideCommits();
  if (doubted_ && !dropDoubted(connection)) return false;
  const std::optional<bool> exists = tableExists(connection);
  if (!exists) {
    failure = DBResult::failure(SQLITE_ERROR, QStringLiteral("the schema cannot be read"));
    return false;
  }
  if (*exists) {
    bool checked = false;
    {
      std::lock_guard lock(mutex_);
      checked = checked_.contains(summaryKey(table));
    }
    if (!checked && !checkSummariesOf(connection, table).isOK()) return false;
  }
  summariesExist = *exists;
  return true;
}

DBResult DBDaySummaries::rowDay(DBSummaryConnection& connection, const QString& table, qint64 fromDay, qint64 toDay,
                                bool last, std::optional<qint64>& day) {
  day.reset();
  return connection.run(
      QStringLiteral("SELECT time FROM %1 WHERE time >= ?1 AND time < ?2 ORDER BY time %2 LIMIT 1")
          .arg(DBManager::quotedIdentifier(table), last ? QStringLiteral("DESC") : QStringLiteral("ASC")),
      {fromDay * kDay, toDay * kDay}, [&day](sqlite3_stmt* statement) {
        day = dayOfTime(sqlite3_column_value(statement, 0));
        return true;
      });
}

DBResult DBDaySummaries::firstMissingDay(DBSummaryConnection& connection, const QString& table, bool summariesExist,
                                         qint64 firstRow, qint64 last, std::optional<qint64>& missing) {
  missing.reset();
  // The days between two summaries are looked at only where the summaries leave a day out.
  qint64 cursor = firstRow;
  DBResult result;
  if (summariesExist) {
    result = connection.run(
        QStringLiteral("SELECT day FROM \"DaySummaries\" WHERE property = ?1 AND day >= ?2 AND day <= ?3 ORDER BY day"),
        {summaryKey(table), cursor, last}, [&](sqlite3_stmt* statement) {
          const qint64 day = sqlite3_column_int64(statement, 0);
          if (day > cursor) {
            std::optional<qint64> found;
            const DBResult read = rowDay(connection, table, cursor, day, false, found);
            if (!read.isOK()) result = read;
            if (!read.isOK() || found) {
              missing = found;
              return false;
            }
          }
          cursor = day + 1;
          return true;
        });
    if (result.returnCode == SQLITE_ABORT) result = {};
    if (!result.isOK()) return result;
  }
  if (!missing && cursor <= last) return rowDay(connection, table, cursor, last + 1, false, missing);
  return {};
}

DBResult DBDaySummaries::prepare(DBSummaryConnection& connection, bool writable, const QString& table, qint64 from,
                                 qint64 to, DBSummaryProgress& progress, qint64& rowsLeft, bool& stepped,
                                 const std::function<bool()>& cancelled) {
  DBResult result;
  bool summariesExist = false;
  if (!mayPrepare(connection, writable, table, from, to, summariesExist, result)) return result;
  // The whole days of the range that are over, from the first with a row to the last.
  const qint64 firstDay = ceilDay(from);
  const qint64 endDay = std::min(floorDay(to), floorDay(QDateTime::currentSecsSinceEpoch()));
  if (firstDay >= endDay) return {};
  std::optional<qint64> firstRow;
  result = rowDay(connection, table, firstDay, endDay, false, firstRow);
  if (!result.isOK() || !firstRow) return result;
  std::optional<qint64> lastRow;
  result = rowDay(connection, table, *firstRow, endDay, true, lastRow);
  if (!result.isOK()) return result;
  const qint64 last = lastRow.value_or(*firstRow);
  std::optional<qint64> missing;
  result = firstMissingDay(connection, table, summariesExist, *firstRow, last, missing);
  if (!result.isOK()) return result;

  const qint64 all = last - *firstRow + 1;
  progress.firstDay = std::min(progress.firstDay.value_or(*firstRow), *firstRow);
  progress.lastDay = std::max(progress.lastDay.value_or(last), last);
  progress.tableDays += all;
  if (!missing) {
    progress.tableDaysDone += all;
    return {};
  }
  // The table counts as far as it reaches now when it waits for the next step.
  const auto waits = [&] {
    progress.tableDaysDone += *missing - *firstRow;
    progress.complete = false;
    return DBResult();
  };
  // The tables before took this step's rows.
  if (rowsLeft <= 0) return waits();
  // The first table of a step takes one day at least, a later one waits for the next step when
  // its day holds more than are left.
  RowBudget budget;
  budget.rows = rowsLeft;
  budget.takesADayAtLeast = !stepped;
  DBRangeSummary scratch;
  result = summarizeRows(connection, true, table, *missing * kDay, endDay * kDay, scratch, cancelled, &budget);
  if (!result.isOK()) return result;
  const qint64 stepEnd = budget.end.value_or(endDay);
  if (stepEnd <= *missing) return waits();
  stepped = true;
  rowsLeft -= std::max<qint64>(scratch.rows, 1);
  // A summary that could not be written (the file locked, or read only) leaves the rest to the
  // read itself, which then reads the rows.
  bool written = false;
  result = connection.run(QStringLiteral("SELECT 1 FROM \"DaySummaries\" WHERE property = ?1 AND day = ?2"),
                          {summaryKey(table), *missing}, [&written](sqlite3_stmt*) {
                            written = true;
                            return true;
                          });
  if (!result.isOK() || !written) return result;
  progress.tableDaysDone += std::min(stepEnd, last + 1) - *firstRow;
  if (stepEnd <= last) progress.complete = false;
  return {};
}

// ---------------------------------------------------------------------------------------------
// The file's stamp

std::optional<DBDaySummaries::FileStamp> DBDaySummaries::stampOfFile(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  struct stat wal {};
  if (::lstat(QFile::encodeName(path + QStringLiteral("-wal")).constData(), &wal) == 0 &&
      (!S_ISREG(wal.st_mode) || wal.st_size > 0))
    return std::nullopt;
  return FileStamp{qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec), DBFileIdentity::of(status)};
}

void DBDaySummaries::judgeStamp(DBSummaryConnection& connection, const std::optional<FileStamp>& before) {
  doubted_ = false;
  vouched_ = false;
  if (connection.isRefused(kTable)) return;  // never read
  const std::optional<bool> exists = tableExists(connection);
  if (exists && !*exists) return;  // the summaries to come are this program's own
  std::optional<FileStamp> stamp;
  bool anySummary = false;
  // The stamp's row comes first, the property "" before any other.
  const DBResult read = connection.run(
      QStringLiteral("SELECT property, day, rows, numbers, minimumTime, maximumTime FROM \"DaySummaries\" ORDER BY "
                     "property, day LIMIT 2"),
      {}, [&](sqlite3_stmt* statement) {
        const bool stampRow = sqlite3_column_type(statement, 0) == SQLITE_TEXT &&
                              sqlite3_column_bytes(statement, 0) == 0 && sqlite3_column_int64(statement, 1) == kMarkDay;
        const auto isInteger = [statement](int column) {
          return sqlite3_column_type(statement, column) == SQLITE_INTEGER;
        };
        // A stamp without the file's identity (an earlier version's) vouches for no file.
        if (stampRow && isInteger(2) && isInteger(3) && isInteger(4) && isInteger(5))
          stamp = FileStamp{
              sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3),
              DBFileIdentity{quint64(sqlite3_column_int64(statement, 4)), quint64(sqlite3_column_int64(statement, 5))}};
        else if (!stampRow)
          anySummary = true;
        return true;
      });
  // Without a summary there is nothing to vouch for.
  if (read.isOK() && !anySummary) return;
  if (read.isOK() && exists && stamp && before && *stamp == *before) {
    vouched_ = true;
    return;
  }
  doubted_ = true;
  log(QVLog::kNotice,
      QStringLiteral("The day summaries do not vouch for the file as it is (%1): made anew")
          .arg(!stamp                        ? QStringLiteral("no stamp")
               : !before                     ? QStringLiteral("a log with content beside it")
               : stamp->file != before->file ? QStringLiteral("another file than the one this program closed (a copy)")
                                             : QStringLiteral("changed since this program closed it")));
}

bool DBDaySummaries::dropDoubted(DBSummaryConnection& connection) {
  std::lock_guard lock(mutex_);
  if (!doubted_) return true;
  const std::optional<bool> exists = tableExists(connection);
  if (!exists) return false;
  if (!*exists) {
    doubted_ = false;
    return true;
  }
  DBResult result = connection.run(QStringLiteral("BEGIN IMMEDIATE"));
  if (result.isOK()) result = connection.run(QStringLiteral("DELETE FROM \"DaySummaries\""));
  if (result.isOK()) result = connection.run(QStringLiteral("COMMIT"));
  if (!result.isOK()) {
    connection.rollBack();
    log(QVLog::kDebug, QStringLiteral("Day summaries not dropped: %1").arg(result.returnMessage));
    return false;
  }
  through_ = kMarkDay;
  checked_.clear();
  doubted_ = false;
  return true;
}

std::optional<DBDaySummaries::FileStamp> DBDaySummaries::writeStamp(DBSummaryConnection& connection,
                                                                    const DBFileIdentity& file) {
  // What another connection committed is seen here at the latest, before anything is vouched for.
  noticeOutsideCommits();
  if (doubted_ || connection.isRefused(kTable)) return std::nullopt;
  const std::optional<bool> exists = tableExists(connection);
  if (!exists || !*exists) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A time every file system keeps as it is given (FAT keeps even seconds, some shares whole
  // ones), so a coarse one does not doubt the stamp at every open; and one before the last write
  // of this close, which no later write of anyone can give the file again.
  const FileStamp stamp{(qint64(now.tv_sec) - 2) & ~qint64(1), 0, file};
  const DBResult written =
      connection.run(QStringLiteral("INSERT OR REPLACE INTO \"DaySummaries\" (property, day, rows, numbers, "
                                    "minimumTime, maximumTime, sum) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)"),
                     {kStampKey, kMarkDay, stamp.seconds, stamp.nanoseconds, qint64(file.device), qint64(file.inode)});
  if (!written.isOK()) return std::nullopt;
  return stamp;
}

bool DBDaySummaries::applyStamp(const QString& path, const FileStamp& stamp) {
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(stamp.seconds), long(stamp.nanoseconds)}};
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---------------------------------------------------------------------------------------------
// Commits of other connections while the file is open

namespace {

// The connection's data version: it moves when another connection committed since the
// connection's last read, never for its own commits. None when it cannot be read.
std::optional<qint64> dataVersion(sqlite3* db) {
  if (!db) return std::nullopt;
  sqlite3_stmt* statement = nullptr;
  std::optional<qint64> version;
  if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    version = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return version;
}

}  // namespace

std::optional<qint64> DBDaySummaries::dataVersionOf(sqlite3* db) {
  return dataVersion(db);
}

void DBDaySummaries::watchCommits(sqlite3* watcher, std::optional<qint64> since) {
  std::lock_guard lock(commitsMutex_);
  watcher_ = watcher;
  // Only summaries the stamp vouched for need what was committed while the file opened (such as
  // this program's own switch of a new file to its log).
  watchedVersion_ = !watcher ? std::nullopt : vouched_ ? since : dataVersion(watcher);
  vouched_ = false;
}

void DBDaySummaries::outsideCommitSeen() {
  ++outsideCommitsSeen_;
  if (!doubted_.exchange(true))
    log(QVLog::kNotice, QStringLiteral("Another program changed the database while it is open: the day summaries are "
                                       "made anew"));
}

bool DBDaySummaries::noticeOutsideCommits() {
  std::lock_guard lock(commitsMutex_);
  sqlite3* const watcher = watcher_;
  if (!watcher) return false;
  const std::optional<qint64> version = dataVersion(watcher);
  const bool moved = !version || version != watchedVersion_;
  watchedVersion_ = version;
  if (moved) outsideCommitSeen();
  return moved;
}

DBDaySummaries::OwnCommit::OwnCommit(DBDaySummaries& summaries, sqlite3* committer, bool heldAcross)
    : summaries_(summaries), committer_(committer), lock_(summaries.commitsMutex_) {
  if (!summaries_.watcher_) {
    lock_.unlock();
    return;
  }
  // Anything committed since the store last looked is another connection's: taken for its own
  // after this commit, it would never be seen.
  const std::optional<qint64> watched = dataVersion(summaries_.watcher_);
  if (!watched || watched != summaries_.watchedVersion_) summaries_.outsideCommitSeen();
  summaries_.watchedVersion_ = watched;
  before_ = dataVersion(committer_);
  if (!heldAcross) lock_.unlock();
}

DBDaySummaries::OwnCommit::~OwnCommit() {
  if (!lock_.owns_lock()) lock_.lock();
  sqlite3* const watcher = summaries_.watcher_;
  if (!watcher || !before_) return;
  // The watcher's version after this commit is the store's own, unless the committer saw another
  // connection's commit meanwhile (one that came right after this one, or while a statement ran
  // that let the watch go).
  const std::optional<qint64> watched = dataVersion(watcher);
  const std::optional<qint64> after = dataVersion(committer_);
  if (!watched || !after || after != before_) summaries_.outsideCommitSeen();
  summaries_.watchedVersion_ = watched;
}
