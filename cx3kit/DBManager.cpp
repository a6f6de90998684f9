#include "DBManager.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "CXProperty.h"
#include "CXUnits.h"
#include "DBDaySummaries.h"
#include "DBSchemaCheck.h"
#include "DBSiteFiles.h"
#include "DBStoreFile.h"
#include "QVLog.h"
#include "StoredReading.h"

namespace {

constexpr const char* kComponent = "DBManager";
// Statement texts in log lines are cut here; an import can be long.
constexpr int kLoggedSqlLength = 300;

QString shortened(const QString& sql) {
  const QString simplified = sql.simplified();
  return simplified.size() <= kLoggedSqlLength ? simplified : simplified.left(kLoggedSqlLength) + QStringLiteral("...");
}

bool isAllNull(sqlite3_stmt* statement) {
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    if (sqlite3_column_type(statement, i) != SQLITE_NULL) return false;
  }
  return count > 0;
}

int columnNamed(sqlite3_stmt* statement, const char* name) {
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* columnName = sqlite3_column_name(statement, i);
    if (columnName && sqlite3_stricmp(columnName, name) == 0) return i;
  }
  return -1;
}

// The table a statement reads, for turning its rows into copies of that table's property: the
// name after the first FROM, quoted or not, without a schema prefix ("CX2.outdoorTemperature").
QString tableOfStatement(const char* sql) {
  thread_local const QRegularExpression from(
      QStringLiteral(R"(\bFROM\s+(?:(?:"(?:[^"]|"")+"|\w+)\s*\.\s*)?("(?:[^"]|"")+"|\w+))"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = from.match(QString::fromUtf8(sql));
  if (!match.hasMatch()) return {};
  QString name = match.captured(1);
  if (name.startsWith(QLatin1Char('"')))
    name = name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
  return name;
}

CXProperty* propertyWithKey(const CXPropertyList& properties, const QString& key) {
  for (CXProperty* property : properties) {
    if (property && property->propertyName() == key) return property;
  }
  return nullptr;
}

QVariant columnVariant(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return QVariant::fromValue<qint64>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
      return {};
    default:
      return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                               sqlite3_column_bytes(statement, column));
  }
}

// Whether the statement's text begins with one of the words.
bool beginsWith(sqlite3_stmt* statement, std::initializer_list<const char*> words) {
  const char* text = sqlite3_sql(statement);
  if (!text) return false;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
  for (const char* word : words)
    if (sqlite3_strnicmp(text, word, int(std::strlen(word))) == 0) return true;
  return false;
}

// INSERT, UPDATE, DELETE or REPLACE: a statement that changes rows of a table; or DROP, after
// which the summaries of a table that is gone go too.
bool changesRows(sqlite3_stmt* statement) {
  return !sqlite3_stmt_readonly(statement) && beginsWith(statement, {"INSERT", "UPDATE", "DELETE", "REPLACE", "DROP"});
}

QString columnText(sqlite3_stmt* statement, int column) {
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                           sqlite3_column_bytes(statement, column));
}

int bindParameters(sqlite3_stmt* statement, const QVariantList& parameters) {
  for (int i = 0; i < parameters.size(); ++i) {
    const QVariant& parameter = parameters.at(i);
    int rc = SQLITE_OK;
    switch (parameter.typeId()) {
      case QMetaType::UnknownType:
      case QMetaType::Nullptr:
        rc = sqlite3_bind_null(statement, i + 1);
        break;
      case QMetaType::Bool:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::LongLong:
      case QMetaType::Short:
        rc = sqlite3_bind_int64(statement, i + 1, parameter.toLongLong());
        break;
      case QMetaType::Double:
      case QMetaType::Float:
      case QMetaType::ULongLong:
      case QMetaType::ULong:
        rc = sqlite3_bind_double(statement, i + 1, parameter.toDouble());
        break;
      default: {
        const QByteArray text = parameter.toString().toUtf8();
        rc = sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
      }
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

QVariantMap DBResult::dictionary() const {
  QVariantMap result{{QStringLiteral("returnCode"), returnCode}};
  if (!isOK()) result.insert(QStringLiteral("returnMessage"), returnMessage);
  return result;
}

int DBRowReader::columnCount() const {
  return sqlite3_column_count(statement_);
}

QString DBRowReader::columnName(int column) const {
  return QString::fromUtf8(sqlite3_column_name(statement_, column));
}

int DBRowReader::columnIndex(std::string_view name) const {
  const int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    const char* columnName = sqlite3_column_name(statement_, i);
    if (columnName && std::strlen(columnName) == name.size() &&
        sqlite3_strnicmp(columnName, name.data(), int(name.size())) == 0)
      return i;
  }
  return -1;
}

bool DBRowReader::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

DBRowReader::Value DBRowReader::value(int column) const {
  // The value SQLite hands out here is read only by this thread, which holds the connection.
  sqlite3_value* value = sqlite3_column_value(statement_, column);
  Value read;
  read.storageClass = sqlite3_value_type(value);
  if (read.storageClass == SQLITE_INTEGER || read.storageClass == SQLITE_FLOAT) {
    read.number = sqlite3_value_double(value);
  } else if (read.storageClass == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    read.text = std::string_view(text ? text : "", size_t(sqlite3_value_bytes(value)));
  }
  return read;
}

int DBRowReader::storageClass(int column) const {
  return sqlite3_column_type(statement_, column);
}

double DBRowReader::doubleValue(int column) const {
  return sqlite3_column_double(statement_, column);
}

qint64 DBRowReader::integerValue(int column) const {
  return sqlite3_column_int64(statement_, column);
}

QString DBRowReader::textValue(int column) const {
  return columnText(statement_, column);
}

std::string_view DBRowReader::utf8Value(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (!text) return {};
  return {text, size_t(sqlite3_column_bytes(statement_, column))};
}

// ---------------------------------------------------------------------------------------------

class DBManager::LockedConnection {
 public:
  LockedConnection(std::unique_lock<std::recursive_mutex> lock, Connection* connection)
      : lock_(std::move(lock)), connection_(connection) {}
  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  Connection* connection_;
};

// Names compare as SQLite compares identifiers: without regard to ASCII case.
static QString identifierKey(const char* name) {
  return DBSchemaCheck::identifierKey(QString::fromUtf8(name));
}

struct DBManager::RefusedTables {
  std::mutex mutex;
  QSet<QString> names;  // identifierKey() of each
  QList<DBRefusal> reasons;

  bool contains(const char* name) {
    if (!name) return false;
    std::lock_guard lock(mutex);
    return !names.isEmpty() && names.contains(identifierKey(name));
  }
  bool contains(const QString& name) { return contains(name.toUtf8().constData()); }
  void replace(QSet<QString> refused, QList<DBRefusal> why) {
    std::lock_guard lock(mutex);
    names = std::move(refused);
    reasons = std::move(why);
  }
  void insert(const QString& name, const QString& why) {
    std::lock_guard lock(mutex);
    names.insert(DBSchemaCheck::identifierKey(name));
    reasons.append({name, why});
  }
  QList<DBRefusal> list() {
    std::lock_guard lock(mutex);
    return reasons;
  }
};

const QString DBManager::kDaySummariesTable = QStringLiteral("DaySummaries");

namespace {
// Whether the table's value column is declared to take numbers (below).
bool columnTakesNumbers(sqlite3* db, const QString& table);
}  // namespace

DBResult DBManager::SummaryStatements::run(const QString& sql, const QVariantList& parameters,
                                           const std::function<bool(sqlite3_stmt*)>& onRow) {
  if (!onRow) return store_.run(connection_, sql, parameters, {});
  return store_.run(connection_, sql, parameters,
                    [&onRow](sqlite3_stmt* statement, const QString&) { return onRow(statement); });
}

DBResult DBManager::SummaryStatements::step(const QString& sql, const QVariantList& parameters,
                                            const DBStatementStepper& stepper) {
  return store_.run(connection_, sql, parameters, {}, false, false, &stepper);
}

bool DBManager::SummaryStatements::isRefused(const QString& table) const {
  return store_.refused_->contains(table);
}

bool DBManager::SummaryStatements::takesNumbers(const QString& table) {
  return connection_.db && columnTakesNumbers(connection_.db, table);
}

namespace {

// No statement of ours touches a refused table, nor anything a refused view or trigger would run.
int authorizeStatement(void* refusedTables, int action, const char* first, const char*, const char*,
                       const char* innermostTriggerOrView) {
  auto* refused = static_cast<DBManager::RefusedTables*>(refusedTables);
  switch (action) {
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      if (refused->contains(first)) return SQLITE_DENY;
      break;
    default:
      break;
  }
  if (refused->contains(innermostTriggerOrView)) return SQLITE_DENY;
  return SQLITE_OK;
}

}  // namespace

// A site database may come from anyone: its schema is not trusted to run code of its own. The
// functions in its schema are limited to the harmless ones, the file cannot be corrupted through
// SQL, and the authorizer keeps every statement of ours away from the views and the tables with
// triggers that the file brought along (takeRefusalsOf), so none of them ever runs.
int DBManager::configureConnection(sqlite3* db) {
  const std::pair<int, int> settings[] = {{SQLITE_DBCONFIG_DEFENSIVE, 1}, {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0}};
  for (const auto& [option, value] : settings) {
    if (const int rc = sqlite3_db_config(db, option, value, nullptr); rc != SQLITE_OK) return rc;
  }
  return sqlite3_set_authorizer(db, authorizeStatement, refused_.get());
}

DBManager::DBManager()
    : ownerThread_(std::this_thread::get_id()),
      refused_(std::make_unique<RefusedTables>()),
      summaries_(std::make_unique<DBDaySummaries>()),
      file_(std::make_unique<StoreFile>(*this)),
      main_(std::make_unique<Connection>()) {
  // The site files' layer wraps the platform layer's opens: done here, on the first manager's
  // thread, before any file of a site opens on another.
  siteFilesVfsName();
  // In memory too through the layer: a database attached to the store opens through it.
  int rc = sqlite3_open_v2(":memory:", &main_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           siteFilesVfsName());
  if (rc == SQLITE_OK) rc = configureConnection(main_->db);
  if (rc == SQLITE_OK) watchRows(*main_);
  if (rc != SQLITE_OK)
    log(QVLog::kCritical, QStringLiteral("Cannot create the in-memory database: %1").arg(sqlite3_errstr(rc)));
}

DBManager::~DBManager() {
  queue_.cancelAllOperations();
  queue_.waitUntilAllOperationsAreFinished();
  std::scoped_lock lock(mainMutex_, readerMutex_);
  if (transactionDepth_ > 0 && main_->db && !sqlite3_get_autocommit(main_->db)) commitWatched(*main_);
  // SQLite folds the log into the file by itself only when it closes the file's last connection;
  // another program reading the site would leave the whole log beside it.
  file_->close();
  reader_.reset();
  main_.reset();
  // The scratch folder goes when it is empty; a scratch file left in it is a site's data.
  if (!temporaryFolder_.isEmpty()) QDir().rmdir(temporaryFolder_);
}

void DBManager::log(int level, const QString& message) {
  QVLog::log(level, message, kComponent);
}

DBResult DBManager::failed(sqlite3* db, int code, const QString& what) const {
  const int primary = code & 0xff;
  const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
  log(QVLog::kError, QStringLiteral("SQL error %1 (%2) in: %3").arg(primary).arg(message, shortened(what)));
  return DBResult::failure(primary == SQLITE_OK ? SQLITE_ERROR : primary, message);
}

DBResult DBManager::refuseTableName(const QString& table) const {
  const QString message = QStringLiteral("refused table name \"%1\": not a property key").arg(table);
  log(QVLog::kError, message);
  return DBResult::failure(SQLITE_ERROR, message);
}

bool DBManager::isValidTableName(const QString& table) {
  if (table.isEmpty()) return false;
  for (qsizetype i = 0; i < table.size(); ++i) {
    const char16_t c = table.at(i).unicode();
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && (i == 0 || c < '0' || c > '9')) return false;
  }
  return true;
}

QString DBManager::quotedIdentifier(const QString& identifier) {
  QString quoted = identifier;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

qint64 DBManager::timeForDate(const QDateTime& date) {
  return timeForMSecs(date.toMSecsSinceEpoch());
}

qint64 DBManager::timeForMSecs(qint64 msecsSinceEpoch) {
  return qint64(std::llround(double(msecsSinceEpoch) / 1000.0));
}

DBManager::LockedConnection DBManager::connectionForCaller() {
  if (!isOwnerThread()) {
    std::unique_lock lock(readerMutex_);
    if (Connection* reader = backgroundReader()) return {std::move(lock), reader};
  }
  // The owner thread, and every thread while the store is in memory (one connection only).
  std::unique_lock lock(mainMutex_);
  return {std::move(lock), main_.get()};
}

// ---------------------------------------------------------------------------------------------
// Statements

// One statement of a text that run() runs: kept on its connection for the next run of the text,
// or prepared for this run alone.
struct DBManager::StatementRun {
  Connection& connection;
  const QString& sql;
  sqlite3_stmt* statement = nullptr;
  Connection::CachedStatement* kept = nullptr;

  // A kept statement is reset for its next run, or let go after a failure; any other is
  // finalized.
  void release(bool failedRun) {
    if (!kept) {
      sqlite3_finalize(statement);
      return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    kept->inUse = false;
    if (failedRun || kept->stale) {
      sqlite3_finalize(statement);
      connection.statements.erase(sql);
    }
  }
};

namespace {

// Steps the statement, handing onRow each row that is not skipped, or has the stepper step it.
// Answers the code it stopped at; `stopped` when the reader stopped it.
int stepRows(sqlite3_stmt* statement, const std::function<bool(sqlite3_stmt*, const QString& table)>& onRow,
             const QString& table, bool skipsAllNullRows, const DBManager::DBStatementStepper* stepper, bool& stopped) {
  if (stepper) {
    const int rc = (*stepper)(statement);
    stopped = rc == SQLITE_ABORT;
    return rc;
  }
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (!onRow || (skipsAllNullRows && isAllNull(statement))) continue;
    if (!onRow(statement, table)) {
      stopped = true;
      return SQLITE_ABORT;
    }
  }
  return rc;
}

}  // namespace

DBResult DBManager::run(Connection& connection, const QString& sql, const QVariantList& parameters,
                        const std::function<bool(sqlite3_stmt*, const QString& table)>& onRow, bool wantsTable,
                        bool skipsAllNullRows, const DBStatementStepper* stepper) {
  if (!connection.db) return DBResult::failure(SQLITE_CANTOPEN, QStringLiteral("no database"));
  const auto found = connection.statements.find(sql);
  const bool keptReady = found != connection.statements.end() && !found->second.inUse && !found->second.stale;
  // The text is encoded only to be prepared.
  QByteArray utf8;
  if (!keptReady) utf8 = sql.toUtf8();
  const char* tail = utf8.constData();
  const char* const end = tail + utf8.size();
  bool parametersBound = parameters.isEmpty();
  bool first = true;
  while (first ? keptReady || tail < end : tail < end) {
    StatementRun current{connection, sql};
    const char* next = nullptr;
    if (first && keptReady) {
      current.kept = &found->second;
      current.statement = current.kept->statement;
      next = end;
    } else {
      // Kept only when the text is this one statement and no other run holds that text.
      DBResult prepared = prepareNext(current, tail, end, next, first && found == connection.statements.end());
      if (!prepared.isOK()) return prepared;
    }
    first = false;
    tail = next;
    if (!current.statement) continue;  // blanks or a comment after the last statement
    if (current.kept) current.kept->inUse = true;
    if (!parametersBound) {
      // Parameters belong to the first statement of the text.
      parametersBound = true;
      DBResult bound = bindFirst(current, parameters);
      if (!bound.isOK()) return bound;
    }
    DBResult result = runStatement(current, onRow, wantsTable, skipsAllNullRows, stepper);
    if (!result.isOK()) return result;
  }
  return {};
}

DBResult DBManager::prepareNext(StatementRun& current, const char* tail, const char* end, const char*& next,
                                bool mayKeep) {
  Connection& connection = current.connection;
  const int rc = sqlite3_prepare_v2(connection.db, tail, int(end - tail), &current.statement, &next);
  if (rc != SQLITE_OK) return failed(connection.db, rc, current.sql);
  if (current.statement && mayKeep && next == end) {
    if (connection.statements.size() >= Connection::kMaxCachedStatements) connection.dropCachedStatements();
    current.kept = &connection.statements[current.sql];
    current.kept->statement = current.statement;
  }
  return {};
}

DBResult DBManager::bindFirst(StatementRun& current, const QVariantList& parameters) {
  const int parameterCount = sqlite3_bind_parameter_count(current.statement);
  if (parameters.size() > parameterCount) {
    current.release(true);
    const QString message =
        QStringLiteral("%1 values given for %2 parameters").arg(parameters.size()).arg(parameterCount);
    log(QVLog::kError, message + QStringLiteral(" in: ") + shortened(current.sql));
    return DBResult::failure(SQLITE_RANGE, message);
  }
  const int rc = bindParameters(current.statement, parameters);
  if (rc != SQLITE_OK) {
    DBResult result = failed(current.connection.db, rc, current.sql);
    current.release(true);
    return result;
  }
  return {};
}

DBResult DBManager::runStatement(StatementRun& current,
                                 const std::function<bool(sqlite3_stmt*, const QString& table)>& onRow, bool wantsTable,
                                 bool skipsAllNullRows, const DBStatementStepper* stepper) {
  Connection& connection = current.connection;
  sqlite3_stmt* const statement = current.statement;
  // A change of rows outside a transaction gets one of its own, so that the summaries of the
  // days it touches go in the same commit.
  const bool ownTransaction =
      !stepper && connection.touched.isWatched() && sqlite3_get_autocommit(connection.db) && changesRows(statement);
  if (ownTransaction) {
    const int begun = sqlite3_exec(connection.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) {
      DBResult result = failed(connection.db, begun, QStringLiteral("BEGIN IMMEDIATE"));
      current.release(true);
      return result;
    }
  }
  // While the summaries watch the file for other connections' commits, each statement of the
  // store's own that commits is bracketed: a COMMIT, which holds the file's write lock already,
  // with the watch held; one that commits by itself (a PRAGMA, a CREATE), with the watch let go
  // while it waits for the lock.
  const bool watchingCommits =
      !stepper && summaries_->watchesCommits() && !beginsWith(statement, {"BEGIN", "ROLLBACK", "SAVEPOINT"});
  std::optional<DBDaySummaries::OwnCommit> ownCommit;
  if (watchingCommits && !sqlite3_get_autocommit(connection.db) && beginsWith(statement, {"COMMIT", "END", "RELEASE"}))
    ownCommit.emplace(*summaries_, connection.db, true);
  else if (watchingCommits && sqlite3_get_autocommit(connection.db) && !sqlite3_stmt_readonly(statement))
    ownCommit.emplace(*summaries_, connection.db, false);
  const DBTouchedDays::Watch watch(connection.touched, connection.db,
                                   connection.touched.isWatched() && !stepper && changesRows(statement));
  const QString table = wantsTable ? tableOfStatement(sqlite3_sql(statement)) : QString();
  bool stopped = false;
  const int rc = stepRows(statement, onRow, table, skipsAllNullRows, stepper, stopped);
  if (stopped) {
    if (ownTransaction) connection.rollBack();
    current.release(false);
    return DBResult::failure(SQLITE_ABORT, QStringLiteral("stopped by the reader"));
  }
  if (rc != SQLITE_DONE) {
    DBResult result = failed(connection.db, rc, current.sql);
    if (ownTransaction) connection.rollBack();
    current.release(true);
    return result;
  }
  if (!sqlite3_stmt_readonly(statement)) connection.changes = sqlite3_changes(connection.db);
  const bool dropped = connection.touched.isWatched() && beginsWith(statement, {"DROP"});
  current.release(false);
  if (dropped) {
    DBResult forgotten = forgetDroppedTables(connection);
    if (!forgotten.isOK()) {
      connection.rollBack();
      return forgotten;
    }
  }
  if (ownTransaction) {
    const int changes = connection.changes;
    DBResult committed = commitWatched(connection);
    connection.changes = changes;
    if (!committed.isOK()) return committed;
  }
  return {};
}

DBResult DBManager::execLocked(Connection& connection, const char* sql) {
  return run(connection, QString::fromLatin1(sql), {}, {});
}

DBResult DBManager::executeSQL(const QString& sql, const CXPropertyList& properties) {
  Q_UNUSED(properties);
  LockedConnection connection = connectionForCaller();
  return run(*connection, sql, {}, {});
}

DBResult DBManager::executeSQL(const QString& sql, const CXPropertyList& properties, DBRows& userInfo) {
  return executeSQL(sql, properties, QVariantList(), &userInfo);
}

DBResult DBManager::executeSQL(const QString& sql, const CXPropertyList& properties, const QVariantList& parameters,
                               DBRows* userInfo) {
  LockedConnection connection = connectionForCaller();
  if (!userInfo) return run(*connection, sql, parameters, {});

  // The column layout and what the rows take of the table's property are read once per
  // statement: a report on another thread then touches the live property (which the main thread
  // keeps setting) as little as possible, and never its value or time.
  sqlite3_stmt* laidOut = nullptr;
  int timeColumn = -1;
  int valueColumn = -1;
  struct {
    CXPropertyKind kind = CXPropertyKind::Number;
    QString key, name, unit, numberFormat;
  } model;
  auto toRow = [&](sqlite3_stmt* statement, const QString& table) {
    if (statement != laidOut) {
      laidOut = statement;
      timeColumn = columnNamed(statement, "time");
      valueColumn = columnNamed(statement, "value");
      if (valueColumn < 0 && timeColumn >= 0) {
        // "SELECT time,MAX(value) ...": the value is the first other column.
        for (int i = 0; i < sqlite3_column_count(statement) && valueColumn < 0; ++i)
          if (i != timeColumn) valueColumn = i;
      }
      model = {};
      model.key = table;
      if (const CXProperty* property = propertyWithKey(properties, table)) {
        model.kind = property->kind();
        model.name = property->name();
        model.unit = property->unit();
        model.numberFormat = property->numberFormat();
      }
    }
    DBRow row;
    if (timeColumn < 0 && valueColumn < 0) {
      row.number = columnVariant(statement, 0);
      userInfo->append(std::move(row));
      return true;
    }
    // Like the table's property, without its calibration offset: stored values carry it.
    auto property = std::make_shared<CXProperty>(model.kind, model.key, model.name);
    if (!model.unit.isEmpty()) property->setUnit(model.unit);
    if (!model.numberFormat.isEmpty()) property->setNumberFormat(model.numberFormat);
    std::optional<QDateTime> time;
    if (timeColumn >= 0 && sqlite3_column_type(statement, timeColumn) != SQLITE_NULL)
      time = QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(statement, timeColumn));
    if (valueColumn >= 0 && sqlite3_column_type(statement, valueColumn) != SQLITE_NULL) {
      const QDateTime valueTime = time.value_or(QDateTime());
      if (property->isStringProperty())
        property->setStringValue(columnText(statement, valueColumn), valueTime);
      else if (const std::optional<double> reading = readingOf(sqlite3_column_value(statement, valueColumn)))
        property->setValue(*reading, valueTime);
    }
    property->setTime(time);
    row.property = std::move(property);
    userInfo->append(std::move(row));
    return true;
  };
  return run(*connection, sql, parameters, toRow, true);
}

DBResult DBManager::executeSQL(const QString& sql, const DBRowCallback& callback) {
  return executeSQL(sql, QVariantList(), callback);
}

DBResult DBManager::executeSQL(const QString& sql, const QVariantList& parameters, const DBRowCallback& callback) {
  LockedConnection connection = connectionForCaller();
  if (!callback) return run(*connection, sql, parameters, {});
  return run(*connection, sql, parameters,
             [&callback](sqlite3_stmt* statement, const QString&) { return callback(DBRowReader(statement)); });
}

DBResult DBManager::stepEveryRow(const QString& sql, const QVariantList& parameters, const DBStatementStepper& stepper) {
  LockedConnection connection = connectionForCaller();
  return run(*connection, sql, parameters, {}, false, false, &stepper);
}

namespace {

// The reading threads' memory goes back to the system when a read is done. The allocator raises
// its trim threshold as large blocks are freed (up to 64 MB) and keeps a thread's arena's free top
// below it, which malloc_trim leaves alone in every arena but the main one: repeated reads of a
// million rows kept some 40 MB in the readers' arenas. A fixed threshold (the allocator's own
// default) hands an arena's top back as soon as the read's buffers are freed.
constexpr int kTrimThresholdBytes = 128 * 1024;

void giveReadersMemoryBack() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes); });
}

}  // namespace

DBResult DBManager::stepReadsSideBySide(const std::vector<RowsRead>& reads, int threads) {
  const auto oneAfterAnother = [this, &reads](size_t from) {
    for (size_t i = from; i < reads.size(); ++i) {
      DBResult result = stepEveryRow(reads[i].sql, reads[i].parameters, reads[i].stepper);
      if (!result.isOK()) return result;
    }
    return DBResult();
  };
  if (isOwnerThread()) return oneAfterAnother(0);
  // A switch of the store (a save moving the file, another file opened) waits for the reads. The
  // lock is let go before any read on the shared connections, which take it again themselves (and
  // in memory the main lock after it, which must never be taken while this one is held).
  std::unique_lock lock(readerMutex_);
  const size_t workers = std::min(reads.size(), size_t(std::max(threads, 1)));
  if (workers <= 1 || path_.isEmpty() || judging_) {
    lock.unlock();
    return oneAfterAnother(0);
  }

  giveReadersMemoryBack();
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failureMutex;
  std::optional<DBResult> failure;
  const auto step = [&] {
    std::unique_ptr<Connection> connection;
    // A thread whose connection does not open leaves the reads to the others (or to the reader).
    if (!file_->openConnection(path_, connection).isOK()) return;
    size_t i = 0;
    while (!stop && (i = next++) < reads.size()) {
      DBResult result = run(*connection, reads[i].sql, reads[i].parameters, {}, false, false, &reads[i].stepper);
      if (result.isOK()) continue;
      stop = true;
      std::lock_guard guard(failureMutex);
      if (!failure) failure = std::move(result);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(workers - 1);
  for (size_t t = 1; t < workers; ++t) helpers.emplace_back(step);
  step();
  for (std::thread& helper : helpers) helper.join();
  if (failure) return *failure;
  // Reads left by threads that had no connection of their own.
  const size_t left = std::min(next.load(), reads.size());
  lock.unlock();
  return oneAfterAnother(left);
}

// ---------------------------------------------------------------------------------------------
// Inserts

namespace {

// Whether a column declared `type` has an affinity of numbers (INTEGER, REAL or NUMERIC), by
// SQLite's rules in their order.
bool declaresNumbers(const char* type) {
  const QByteArray declared = QByteArray(type ? type : "").toUpper();
  if (declared.contains("INT")) return true;
  if (declared.contains("CHAR") || declared.contains("CLOB") || declared.contains("TEXT")) return false;
  return !declared.isEmpty() && !declared.contains("BLOB");
}

bool columnTakesNumbers(sqlite3* db, const QString& table) {
  const char* declared = nullptr;
  return sqlite3_table_column_metadata(db, nullptr, table.toUtf8().constData(), "value", &declared, nullptr, nullptr,
                                       nullptr, nullptr) == SQLITE_OK &&
         declaresNumbers(declared);
}

}  // namespace

bool DBManager::valueColumnTakesNumbers(const QString& table) {
  if (!isValidTableName(table)) return false;
  LockedConnection connection = connectionForCaller();
  return connection->db && columnTakesNumbers(connection->db, table);
}

DBResult DBManager::insertLocked(Connection& connection, const QString& table, qint64 time, const QString& valueText) {
  return insertLocked(connection, table, time, &valueText, 0.0);
}

DBResult DBManager::insertLocked(Connection& connection, const QString& table, qint64 time, const QString* valueText,
                                 double number) {
  Connection::PreparedInsert& insert = connection.inserts[table];
  if (!insert.statement) {
    const QByteArray sql =
        QStringLiteral("INSERT INTO %1 (time, value) VALUES (?1, ?2)").arg(quotedIdentifier(table)).toUtf8();
    const int rc = sqlite3_prepare_v2(connection.db, sql.constData(), int(sql.size()), &insert.statement, nullptr);
    if (rc != SQLITE_OK) {
      connection.inserts.remove(table);
      return failed(connection.db, rc, QString::fromUtf8(sql));
    }
    insert.takesNumbers = columnTakesNumbers(connection.db, table);
  }
  sqlite3_stmt* const statement = insert.statement;
  // A reading of a day that may have a summary, outside a transaction, gets one of its own, so
  // that the day's summary goes in the same commit; a reading of today has none.
  std::unique_lock gate(summaries_->gate(), std::defer_lock);
  const bool outsideTransaction = connection.touched.isWatched() && sqlite3_get_autocommit(connection.db);
  if (outsideTransaction) gate.lock();
  const bool ownTransaction = outsideTransaction && DBDaySummaries::floorDay(time) <= summarizedThrough(connection);
  if (ownTransaction) {
    const int begun = sqlite3_exec(connection.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) return failed(connection.db, begun, QStringLiteral("BEGIN IMMEDIATE"));
  }
  sqlite3_bind_int64(statement, 1, time);
  // A number goes into a column of numbers as itself: SQLite reads some shortest texts back as
  // the neighbouring number (55.3018459 among them), and writing a text only for SQLite to read
  // it again is work every reading of a push paid. Any other column keeps the text.
  QByteArray value;
  if (!valueText && insert.takesNumbers && std::isfinite(number)) {
    sqlite3_bind_double(statement, 2, number);
  } else {
    value = valueText ? valueText->toUtf8() : CXUnits::formatRoundTrip(number).toUtf8();
    sqlite3_bind_text(statement, 2, value.constData(), int(value.size()), SQLITE_STATIC);
  }
  // A reading that commits by itself, as the statements of DBManager::run do.
  std::optional<DBDaySummaries::OwnCommit> ownCommit;
  if (summaries_->watchesCommits() && sqlite3_get_autocommit(connection.db))
    ownCommit.emplace(*summaries_, connection.db, false);
  const int rc = sqlite3_step(statement);
  // The failure as SQLite tells it, before the watch's own statements run on the connection.
  std::optional<DBResult> failure;
  if (rc != SQLITE_DONE)
    failure = failed(connection.db, rc, QStringLiteral("INSERT INTO %1").arg(quotedIdentifier(table)));
  ownCommit.reset();
  if (failure) {
    DBResult result = *failure;
    sqlite3_finalize(statement);
    connection.inserts.remove(table);
    if (ownTransaction) connection.rollBack();
    return result;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  connection.changes = sqlite3_changes(connection.db);
  // Asked while the row's transaction still holds the file's write lock, so no summary of its day
  // can be written meanwhile without it.
  if (connection.touched.isWatched()) connection.touched.touchTime(table.toUtf8().constData(), time);
  if (ownTransaction) {
    const int changes = connection.changes;
    DBResult committed = commitWatched(connection);
    connection.changes = changes;
    if (!committed.isOK()) return committed;
  }
  return {};
}

DBResult DBManager::insertValue(const QString& table, qint64 time, double value) {
  if (!isValidTableName(table)) return refuseTableName(table);
  LockedConnection connection = connectionForCaller();
  if (!connection->db) return DBResult::failure(SQLITE_CANTOPEN, QStringLiteral("no database"));
  return insertLocked(*connection, table, time, nullptr, value);
}

DBResult DBManager::insertValue(const QString& table, qint64 time, const QString& valueText) {
  if (!isValidTableName(table)) return refuseTableName(table);
  LockedConnection connection = connectionForCaller();
  if (!connection->db) return DBResult::failure(SQLITE_CANTOPEN, QStringLiteral("no database"));
  return insertLocked(*connection, table, time, valueText);
}

DBResult DBManager::insertValues(const QString& table, const QList<DBTimedValue>& rows) {
  if (!isValidTableName(table)) return refuseTableName(table);
  LockedConnection connection = connectionForCaller();
  if (!connection->db) return DBResult::failure(SQLITE_CANTOPEN, QStringLiteral("no database"));
  const bool ownTransaction = sqlite3_get_autocommit(connection->db) != 0;
  if (ownTransaction) {
    DBResult begun = execLocked(*connection, "BEGIN IMMEDIATE");
    if (!begun.isOK()) return begun;
  }
  int inserted = 0;
  for (const DBTimedValue& row : rows) {
    DBResult result = insertLocked(*connection, table, row.time, row.value);
    if (!result.isOK()) {
      // Nothing of a failed batch of our own goes in; inside the caller's transaction the
      // caller decides.
      if (ownTransaction) connection->rollBack();
      return result;
    }
    ++inserted;
  }
  if (ownTransaction) {
    DBResult committed = commitWatched(*connection);
    if (!committed.isOK()) return committed;
  }
  connection->changes = inserted;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Tables

// What the file holds already, read in one statement rather than one per table: its tables and
// indexes (identifierKey() of each name), and the columns of each table whose text is the one
// createDatabaseTable() writes, which has exactly `time` and `value`. Any other table's columns
// are listed when it is checked.
struct DBManager::Schema {
  QSet<QString> tables;
  QSet<QString> indexes;
  QHash<QString, QStringList> columns;  // lower-case column names, in their order
};

namespace {

QString tableStatement(const QString& quotedTable, bool textValues) {
  return QStringLiteral("CREATE TABLE %1 (time INTEGER, value %2)")
      .arg(quotedTable, textValues ? QStringLiteral("TEXT") : QStringLiteral("NUMERIC"));
}

}  // namespace

std::optional<DBManager::Schema> DBManager::readSchema() {
  Schema schema;
  const QStringList ours{QStringLiteral("time"), QStringLiteral("value")};
  const DBResult read = executeSQL(
      QStringLiteral("SELECT type, name, sql FROM sqlite_schema WHERE type IN ('table', 'index')"),
      [&](const DBRowReader& row) {
        const QString name = row.textValue(1);
        const QString key = name.toLower();
        if (row.textValue(0) == QLatin1String("index")) {
          schema.indexes.insert(key);
          return true;
        }
        schema.tables.insert(key);
        // SQLite keeps the statement from the table's name on, as it was given.
        const QString sql = row.textValue(2);
        const QString quoted = quotedIdentifier(name);
        if (sql == tableStatement(quoted, false) || sql == tableStatement(quoted, true)) schema.columns.insert(key, ours);
        return true;
      });
  if (!read.isOK()) return std::nullopt;
  return schema;
}

DBResult DBManager::createDatabaseTable(const QString& table, bool textValues) {
  return createDatabaseTable(table, textValues, nullptr);
}

DBResult DBManager::createDatabaseTable(const QString& table, bool textValues, const Schema* known, bool make) {
  if (!isValidTableName(table)) return refuseTableName(table);
  if (refused_->contains(table)) {
    const QString message = QStringLiteral("Table \"%1\" refused: it is no plain table of readings").arg(table);
    log(QVLog::kError, message);
    return DBResult::failure(SQLITE_AUTH, message);
  }
  // A table of that name that the file brings along must be ours: exactly `time` and `value`
  // (a generated or extra column would compute or demand what no reading carries).
  const QString key = table.toLower();
  QStringList columns;
  if (known && (known->columns.contains(key) || !known->tables.contains(key))) {
    columns = known->columns.value(key);
  } else {
    const DBResult listed =
        executeSQL(QStringLiteral("SELECT name FROM pragma_table_xinfo(?1)"), QVariantList{table},
                   [&columns](const DBRowReader& row) {
                     columns.append(row.textValue(0).toLower());
                     return true;
                   });
    if (!listed.isOK()) return listed;
  }
  if (!columns.isEmpty() && columns != QStringList{QStringLiteral("time"), QStringLiteral("value")})
    return refuseTable(table,
                       QStringLiteral("its columns are %1, not time and value").arg(columns.join(QStringLiteral(", "))));
  if (!make) return {};
  // Both statements below would find what they make there already.
  if (known && known->tables.contains(key) && known->indexes.contains(key + QStringLiteral("_time_index")))
    return {};
  const QString sql = QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS %1 (time INTEGER, value %2);"
                          "CREATE INDEX IF NOT EXISTS %3 ON %1 (time, value);")
                          .arg(quotedIdentifier(table), textValues ? QStringLiteral("TEXT") : QStringLiteral("NUMERIC"),
                               quotedIdentifier(table + QStringLiteral("_time_index")));
  LockedConnection connection = connectionForCaller();
  return run(*connection, sql, {}, {});
}

DBResult DBManager::createDatabaseTableForProperty(const CXProperty& property) {
  return createDatabaseTable(property.propertyName(), property.isStringProperty());
}

DBResult DBManager::createDatabaseTables(const CXPropertyList& properties) { return checkTables(properties, true); }

DBResult DBManager::judgeTables(const CXPropertyList& properties) { return checkTables(properties, false); }

DBResult DBManager::checkTables(const CXPropertyList& properties, bool make) {
  // The file's tables are checked against one reading of its schema; a table made meanwhile
  // cannot change what a later property finds, as no two properties share a key.
  const std::optional<Schema> schema = readSchema();
  DBResult first;
  for (const CXProperty* property : properties) {
    if (!property) continue;
    DBResult result = createDatabaseTable(property->propertyName(), property->isStringProperty(),
                                          schema ? &*schema : nullptr, make);
    if (first.isOK() && !result.isOK()) first = result;
  }
  return first;
}

bool DBManager::tableExists(const QString& table) {
  {
    // Every push asks this of the archive list's table, which most sites lack: a name that the
    // connection's copy of the schema knows in no case of its letters is no table, answered
    // without reading the whole schema table. A statement that reads the schema first brings
    // that copy up to date with the file, which another connection may have changed.
    LockedConnection connection = connectionForCaller();
    if (connection->db && run(*connection, QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 0"), {}, {}).isOK()) {
      const QByteArray name = table.toUtf8();
      if (sqlite3_table_column_metadata(connection->db, "main", name.constData(), nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr) == SQLITE_ERROR)
        return false;
    }
  }
  // Known: the schema table tells whether it is a table (not a view) of exactly that name.
  bool found = false;
  executeSQL(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"), QVariantList{table},
             [&found](const DBRowReader&) {
               found = true;
               return false;
             });
  return found;
}

QString DBManager::nameForTable(const QString& table, const CXPropertyList& properties) {
  if (CXProperty* property = propertyWithKey(properties, table)) return property->name();
  if (table == QLatin1String("time")) return QStringLiteral("Time");
  return table;
}

QString DBManager::tableForName(const QString& name, const CXPropertyList& properties) {
  for (CXProperty* property : properties) {
    if (property && property->name() == name) return property->propertyName();
  }
  if (name == QLatin1String("Time")) return QStringLiteral("time");
  return {};
}

// ---------------------------------------------------------------------------------------------
// Transactions

DBResult DBManager::startTransaction() {
  std::lock_guard lock(mainMutex_);
  if (++transactionDepth_ > 1) return {};
  rollbackRequested_ = false;
  // IMMEDIATE takes the write lock now, so a reader's lock can never turn the batch into a
  // deadlock halfway through.
  return execLocked(*main_, "BEGIN IMMEDIATE");
}

DBResult DBManager::endTransaction(bool rollback) {
  std::lock_guard lock(mainMutex_);
  if (transactionDepth_ == 0) {
    const QString message = QStringLiteral("endTransaction without startTransaction");
    log(QVLog::kError, message);
    return DBResult::failure(SQLITE_MISUSE, message);
  }
  rollbackRequested_ = rollbackRequested_ || rollback;
  if (--transactionDepth_ > 0) return {};
  if (!main_->db || sqlite3_get_autocommit(main_->db)) return {};  // BEGIN had failed; nothing is open
  if (rollbackRequested_) {
    main_->touched.clear();
    return execLocked(*main_, "ROLLBACK");
  }
  // A transaction left open would swallow every later push: a failed commit is rolled back, and
  // the failed batch is logged. (A full disk has SQLite roll it back itself.)
  return commitWatched(*main_);
}

bool DBManager::isInTransaction() const {
  std::lock_guard lock(mainMutex_);
  return transactionDepth_ > 0;
}

std::optional<qint64> DBManager::lastInsertedRowId() const {
  const auto rowId = [](const Connection* connection) -> std::optional<qint64> {
    if (!connection || !connection->db) return std::nullopt;
    return sqlite3_last_insert_rowid(connection->db);
  };
  if (!isOwnerThread()) {
    std::lock_guard lock(readerMutex_);
    if (reader_) return rowId(reader_.get());
  }
  std::lock_guard lock(mainMutex_);
  return rowId(main_.get());
}

int DBManager::numberOfRowsAffected() const {
  if (!isOwnerThread()) {
    std::lock_guard lock(readerMutex_);
    if (reader_) return reader_->changes;
  }
  std::lock_guard lock(mainMutex_);
  return main_->changes;
}

void DBManager::stop() {
  std::lock_guard lock(mainMutex_);
  if (transactionDepth_ > 0) {
    log(QVLog::kNotice, QStringLiteral("Committing a transaction left open at stop"));
    transactionDepth_ = 1;
    endTransaction(false);
  }
  if (!path_.isEmpty()) execLocked(*main_, "PRAGMA wal_checkpoint(PASSIVE)");
}

// ---------------------------------------------------------------------------------------------
// Files

DBResult DBManager::journalMode(Connection& connection, const QString& pragma, QString& mode) {
  return run(connection, pragma, {}, [&mode](sqlite3_stmt* statement, const QString&) {
    mode = columnText(statement, 0);
    return true;
  });
}

DBResult DBManager::truncateLog(Connection& connection, bool& complete) {
  return run(connection, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), {},
             [&complete](sqlite3_stmt* statement, const QString&) {
               complete = sqlite3_column_int(statement, 0) == 0;
               return true;
             });
}

DBManager::Connection* DBManager::backgroundReader() {
  // The reader is opened by the first background read of the file (reading the schema once
  // more), not while the file opens; a reader that cannot open leaves the reads to the main
  // connection, as while the store is in memory.
  if (reader_ || path_.isEmpty() || readerTried_ || judging_) return reader_.get();
  readerTried_ = true;
  std::unique_ptr<Connection> reader;
  DBResult result = file_->openConnection(path_, reader);
  if (result.isOK()) result = execLocked(*reader, "PRAGMA synchronous=FULL");
  if (!result.isOK()) {
    log(QVLog::kWarning, QStringLiteral("Background reads of %1 wait for the main connection").arg(path_));
    return nullptr;
  }
  watchRows(*reader);
  reader_ = std::move(reader);
  return reader_.get();
}

void DBManager::takeRefusalsOf(Connection& connection, const QString& path, bool received) {
  // A received file's tables and indexes bring their own rules for what an insert does: each must
  // be one this program makes. In every file, what would run code is refused.
  QSet<QString> refused;
  QList<DBRefusal> reasons;
  const auto scope = received ? DBSchemaCheck::Scope::Received : DBSchemaCheck::Scope::Written;
  for (const DBSchemaCheck::Refusal& refusal : DBSchemaCheck::refusalsOf(connection.db, scope)) {
    log(QVLog::kError, QStringLiteral("Table \"%1\" of %2 refused: %3").arg(refusal.table, path, refusal.reason));
    refused.insert(DBSchemaCheck::identifierKey(refusal.table));
    reasons.append({refusal.table, refusal.reason});
  }
  refused_->replace(std::move(refused), std::move(reasons));
}

QList<DBRefusal> DBManager::refusals() const { return refused_->list(); }

DBResult DBManager::refuseTable(const QString& table, const QString& why) {
  refused_->insert(table, why);
  std::lock_guard lock(mainMutex_);
  if (sqlite3_stmt* statement = main_->inserts.take(table).statement) sqlite3_finalize(statement);
  // The refusal is the authorizer's, which sees a statement only while it is prepared.
  main_->dropCachedStatements();
  {
    std::lock_guard readerLock(readerMutex_);
    if (reader_) reader_->dropCachedStatements();
  }
  const QString message = QStringLiteral("Table \"%1\" refused: %2").arg(table, why);
  log(QVLog::kError, message);
  return DBResult::failure(SQLITE_AUTH, message);
}

int DBManager::openDatabase(const QString& path) { return openDatabase(path, false); }

int DBManager::openDatabaseToJudge(const QString& path, std::shared_ptr<DBSiteFolder> folder) {
  return openDatabase(path, true, std::move(folder));
}

int DBManager::openDatabase(const QString& path, bool judging, std::shared_ptr<DBSiteFolder> folder) {
  std::scoped_lock lock(mainMutex_, readerMutex_);
  if (transactionDepth_ > 0) {
    log(QVLog::kError, QStringLiteral("Cannot open %1 while a transaction is open").arg(path));
    return SQLITE_BUSY;
  }
  return file_->open(path, judging, std::move(folder));
}

int DBManager::beginWriting() {
  std::scoped_lock lock(mainMutex_, readerMutex_);
  if (!judging_) return SQLITE_OK;
  QString mode;
  const DBResult result = journalMode(*main_, QStringLiteral("PRAGMA journal_mode=WAL"), mode);
  if (!result.isOK()) return result.returnCode;
  sqlite3_db_config(main_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  file_->beginWriting();
  judging_ = false;
  if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
    log(QVLog::kWarning,
        QStringLiteral("%1 runs in journal mode %2: background reads will wait for writes").arg(path_, mode));
  return SQLITE_OK;
}

int DBManager::writeToPath(const QString& path) {
  std::scoped_lock lock(mainMutex_, readerMutex_);
  if (transactionDepth_ > 0) {
    log(QVLog::kError, QStringLiteral("Cannot write the database to %1 while a transaction is open").arg(path));
    return SQLITE_BUSY;
  }
  if (!main_->db) return SQLITE_CANTOPEN;
  return file_->writeTo(path);
}

QString DBManager::fileProblem() const {
  std::lock_guard lock(mainMutex_);
  return file_->problem();
}

int DBManager::setDatabaseName(const QString& path) {
  std::scoped_lock lock(mainMutex_, readerMutex_);
  if (path_.isEmpty()) {
    if (QFileInfo::exists(path)) {
      log(QVLog::kError,
          QStringLiteral("Refusing to leave the unsaved in-memory database for the existing file %1").arg(path));
      return SQLITE_CANTOPEN;
    }
    return writeToPath(path);
  }
  if (transactionDepth_ > 0) {
    log(QVLog::kError, QStringLiteral("Cannot move the database to %1 while a transaction is open").arg(path));
    return SQLITE_BUSY;
  }
  return file_->moveTo(path);
}

QString DBManager::databaseName() const {
  std::lock_guard lock(mainMutex_);
  return path_;
}

bool DBManager::isInMemory() const {
  std::lock_guard lock(mainMutex_);
  return path_.isEmpty();
}

QByteArray DBManager::readRawDBData() {
  std::lock_guard lock(mainMutex_);
  if (!main_->db) return {};
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(main_->db, "main", &size, 0);
  if (!bytes) {
    failed(main_->db, sqlite3_errcode(main_->db), QStringLiteral("serialize"));
    return {};
  }
  QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
  sqlite3_free(bytes);
  return data;
}

QString DBManager::temporaryPath() const {
  std::lock_guard lock(mainMutex_);
  if (temporaryPath_.isEmpty()) {
    // A folder only we can enter: the scratch file holds the site's whole history.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString folder = base + QStringLiteral("/Cirrolux-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    temporaryFolder_ = folder;
    temporaryPath_ = folder + QStringLiteral("/weather.db");
  }
  return temporaryPath_;
}

// ---------------------------------------------------------------------------------------------
// Copies of the file

struct DBFileCopy::Snapshot {
  std::unique_ptr<DBManager::Connection> connection;
};

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

DBFileCopy::~DBFileCopy() {
  snapshot_.reset();
  if (source_ >= 0) ::close(source_);
}

bool DBFileCopy::fail(const QString& what) {
  error_ = what;
  QVLog::log(QVLog::kError, what, kComponent);
  return false;
}

bool DBFileCopy::copy(const std::function<void(qint64 done, qint64 total)>& progress) {
  if (copied_ || source_ < 0) return fail(QStringLiteral("The copy of %1 was made already").arg(sourcePath_));
  struct stat status {};
  ::fstat(source_, &status);
  const int target = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            status.st_mode & 0666);
  if (target < 0) return fail(QStringLiteral("Cannot create %1: %2").arg(path_, errnoText(errno)));
  struct stat made {};
  if (::fstat(target, &made) == 0) identity_ = DBFileIdentity::of(made);
  int error = DBManager::StoreFile::copyBytes(source_, target, size_, progress);
  if (::close(target) != 0 && error == 0) error = errno;
  if (error != 0) return fail(QStringLiteral("Cannot copy the database to %1: %2").arg(path_, errnoText(error)));
  copied_ = true;
  return true;
}

std::unique_ptr<DBFileCopy> DBManager::beginFileCopy(const QString& path) {
  std::scoped_lock lock(mainMutex_, readerMutex_);
  if (path_.isEmpty() || !main_->db || transactionDepth_ > 0) return nullptr;
  // Only a write-ahead log lets readings be stored while a read holds the file as it is.
  QString mode;
  journalMode(*main_, QStringLiteral("PRAGMA journal_mode"), mode);
  if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) return nullptr;
  // With the log folded into the file and empty, the read below sees the file alone, and no
  // checkpoint may write into the file until that read ends.
  bool complete = false;
  truncateLog(*main_, complete);
  if (!complete) {
    log(QVLog::kWarning, QStringLiteral("Checkpoint of %1 incomplete: copying it another way").arg(path_));
    return nullptr;
  }
  std::unique_ptr<DBFileCopy> copy(new DBFileCopy);
  copy->path_ = path;
  copy->sourcePath_ = path_;
  copy->snapshot_ = std::make_unique<DBFileCopy::Snapshot>();
  DBResult result = file_->openConnection(path_, copy->snapshot_->connection);
  if (result.isOK()) result = execLocked(*copy->snapshot_->connection, "BEGIN");
  if (result.isOK()) result = execLocked(*copy->snapshot_->connection, "SELECT count(*) FROM sqlite_schema");
  if (!result.isOK()) return nullptr;
  // The file the store works on, where it was judged; by its name only when it was never judged.
  copy->source_ = file_->openForReading(path_, true);
  struct stat status {};
  if (copy->source_ < 0 || ::fstat(copy->source_, &status) != 0) {
    log(QVLog::kError, QStringLiteral("Cannot read %1: %2").arg(path_, errnoText(errno)));
    return nullptr;
  }
  copy->size_ = qint64(status.st_size);
  return copy;
}

int DBManager::finishFileCopy(DBFileCopy& copy) {
  std::scoped_lock lock(mainMutex_, readerMutex_);
  if (!copy.copied_ || copy.sourcePath_ != path_) return SQLITE_MISUSE;
  if (transactionDepth_ > 0) {
    log(QVLog::kError, QStringLiteral("Cannot finish the copy %1 while a transaction is open").arg(copy.path_));
    return SQLITE_BUSY;
  }
  // What was stored while the file was copied is in the log, whose frames build on the file as
  // it was copied: beside the copy, SQLite takes them in as it opens it, as after a crash.
  const QString walPath = path_ + QStringLiteral("-wal");
  const int wal = file_->openForReading(walPath, false);
  if (wal >= 0) {
    struct stat status {};
    int error = ::fstat(wal, &status) == 0 ? 0 : errno;
    if (error == 0 && status.st_size > 0) {
      const QString target = copy.path_ + QStringLiteral("-wal");
      const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                             status.st_mode & 0666);
      error = out < 0 ? errno : StoreFile::copyBytes(wal, out, qint64(status.st_size), {});
      if (out >= 0 && ::close(out) != 0 && error == 0) error = errno;
    }
    ::close(wal);
    if (error != 0) {
      copy.error_ = QStringLiteral("Cannot copy the database's log to %1: %2").arg(copy.path_, errnoText(error));
      log(QVLog::kError, copy.error_);
      return SQLITE_IOERR;
    }
  }
  copy.snapshot_.reset();
  return file_->carryOnWithCopy(QDir::cleanPath(QFileInfo(copy.path_).absoluteFilePath()), copy.identity_, copy.error_);
}

// ---------------------------------------------------------------------------------------------
// Day summaries (DBDaySummaries): what they ask of a connection, and the store's calls into them

void DBManager::watchRows(Connection& connection) {
  summaries_->watch(connection.touched);
}

qint64 DBManager::summarizedThrough(Connection& connection) {
  SummaryStatements statements(*this, connection);
  return summaries_->summarizedThrough(statements);
}

DBResult DBManager::dropTouchedSummaries(Connection& connection) {
  if (connection.touched.isEmpty()) return {};
  SummaryStatements statements(*this, connection);
  return summaries_->dropTouched(statements, connection.touched);
}

DBResult DBManager::forgetDroppedTables(Connection& connection) {
  SummaryStatements statements(*this, connection);
  return summaries_->forgetDroppedTables(statements);
}

DBResult DBManager::commitWatched(Connection& connection) {
  DBResult result = dropTouchedSummaries(connection);
  if (result.isOK()) result = execLocked(connection, "COMMIT");
  if (!result.isOK()) connection.rollBack();
  connection.touched.clear();
  return result;
}

DBResult DBManager::summarizeRange(const QString& table, qint64 from, qint64 to, DBRangeSummary& summary,
                                   const std::function<bool()>& cancelled) {
  summary = {};
  if (!isValidTableName(table)) return refuseTableName(table);
  if (!isOwnerThread()) {
    std::unique_lock lock(readerMutex_);
    if (Connection* reader = backgroundReader()) {
      SummaryStatements statements(*this, *reader);
      return summaries_->summarizeRange(statements, true, table, from, to, summary, cancelled);
    }
  }
  std::unique_lock lock(mainMutex_);
  // The main connection writes summaries only between the owner's transactions, never into one.
  const bool writable =
      !path_.isEmpty() && !judging_ && transactionDepth_ == 0 && main_->db && sqlite3_get_autocommit(main_->db);
  SummaryStatements statements(*this, *main_);
  return summaries_->summarizeRange(statements, writable, table, from, to, summary, cancelled);
}

DBResult DBManager::prepareSummaries(const QStringList& tables, qint64 from, qint64 to, DBSummaryProgress& progress,
                                     const std::function<bool()>& cancelled) {
  progress = {};
  const auto step = [&](Connection& connection, bool writable) {
    SummaryStatements statements(*this, connection);
    qint64 rowsLeft = rowsPerSummaryStep_;
    bool stepped = false;
    for (const QString& table : tables) {
      if (!isValidTableName(table)) continue;
      if (cancelled && cancelled()) return DBResult::failure(SQLITE_ABORT, QStringLiteral("stopped by the reader"));
      DBResult result =
          summaries_->prepare(statements, writable, table, from, to, progress, rowsLeft, stepped, cancelled);
      if (!result.isOK()) return result;
    }
    // Said in days of the calendar, whatever the number of tables.
    if (progress.firstDay && progress.tableDays > 0) {
      progress.days = *progress.lastDay - *progress.firstDay + 1;
      progress.daysDone = qint64(double(progress.days) * double(progress.tableDaysDone) / double(progress.tableDays));
    }
    return DBResult();
  };
  if (!isOwnerThread()) {
    std::unique_lock lock(readerMutex_);
    if (Connection* reader = backgroundReader()) return step(*reader, true);
  }
  std::unique_lock lock(mainMutex_);
  const bool writable =
      !path_.isEmpty() && !judging_ && transactionDepth_ == 0 && main_->db && sqlite3_get_autocommit(main_->db);
  return step(*main_, writable);
}
