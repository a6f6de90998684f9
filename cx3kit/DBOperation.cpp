#include "DBOperation.h"

#include <sqlite3.h>

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "CXProperty.h"
#include "CXPropertySource.h"
#include "MainThread.h"
#include "QVLog.h"

namespace {

constexpr const char* kComponent = "DBOperation";

void logMessage(int level, const QString& message) {
  QVLog::log(level, message, kComponent);
}

// A stored value text read as a single-precision number the way the station software reads it:
// leading blanks skipped, the number at the front, 0 when there is none.
float leadingFloat(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) ++start;
  if (start < text.size() && text[start] == '+') ++start;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  (void)end;
  return error == std::errc() ? value : 0.0f;
}

// Window ends as whole seconds, as the statement compares them with the `time` column.
qint64 wholeSeconds(double seconds) {
  constexpr double kLimit = 9.0e18;
  if (seconds <= -kLimit) return -qint64(kLimit);
  if (seconds >= kLimit) return qint64(kLimit);
  return qint64(std::nearbyint(seconds));
}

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

struct DBElement::Node {
  enum class Kind : quint8 { Text, EmptyProperty, Number, String, Property };

  // The element's property, made on first use. Kept apart from the node: a window of a year of
  // minute rows holds millions of nodes, most never asked for their property, and every byte of
  // a node is memory that the read fills.
  struct Made {
    std::shared_ptr<CXProperty> property;
  };

  Kind kind = Kind::Text;
  float value = 0.0f;
  double time = 0.0;
  const DBTableSource* source = nullptr;  // kept alive by the node's block
  QString text;
  mutable std::atomic<Made*> made{nullptr};

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() { delete made.load(std::memory_order_acquire); }

  // Threads that ask at the same time may both make one; the first one stored is everyone's.
  const std::shared_ptr<CXProperty>& madeProperty() const {
    if (const Made* existing = made.load(std::memory_order_acquire)) return existing->property;
    auto fresh = std::make_unique<Made>();
    switch (kind) {
      case Kind::Text:
      case Kind::Property:  // given when the node was made
        break;
      case Kind::EmptyProperty:
        fresh->property = std::make_shared<CXProperty>();
        break;
      case Kind::String: {
        std::shared_ptr<CXProperty> element = CXProperty::initWithString(text);
        element->setTime(dateForSeconds(time));
        fresh->property = std::move(element);
        break;
      }
      case Kind::Number: {
        std::shared_ptr<CXProperty> element = source->prototype->copy();
        element->setValue(double(value), dateForSeconds(time));
        fresh->property = std::move(element);
        break;
      }
    }
    Made* expected = nullptr;
    if (made.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
      return fresh.release()->property;
    return expected->property;
  }
};

// Row elements come in blocks, not one allocation each: a year of minute rows is half a million
// elements per table. An element holds its block; the block holds the table's property.
class DBElement::NodeAllocator {
 public:
  explicit NodeAllocator(std::shared_ptr<const DBTableSource> source) : source_(std::move(source)) {}

  // A fresh node and the element that owns it.
  std::pair<Node*, DBElement> make() {
    if (!block_ || block_->used == block_->size) {
      const int size = block_ ? std::min(block_->size * 2, kLargestBlock) : kFirstBlock;
      block_ = std::make_shared<Block>(source_, size);
    }
    Node* node = &block_->nodes[size_t(block_->used++)];
    node->source = source_.get();
    return {node, DBElement(std::shared_ptr<const Node>(block_, node))};
  }

 private:
  static constexpr int kFirstBlock = 64;
  static constexpr int kLargestBlock = 8192;
  struct Block {
    Block(std::shared_ptr<const DBTableSource> tableSource, int count)
        : source(std::move(tableSource)), nodes(std::make_unique<Node[]>(size_t(count))), size(count) {}
    std::shared_ptr<const DBTableSource> source;
    std::unique_ptr<Node[]> nodes;
    int size;
    int used = 0;
  };

  std::shared_ptr<const DBTableSource> source_;
  std::shared_ptr<Block> block_;
};

DBElement DBElement::fromProperty(std::shared_ptr<CXProperty> property) {
  if (!property) return {};
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::Property;
  node->made.store(new Node::Made{std::move(property)}, std::memory_order_release);
  return DBElement(std::move(node));
}

DBElement DBElement::fromText(const QString& text) {
  if (text.isEmpty()) return {};
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::Text;
  node->text = text;
  return DBElement(std::move(node));
}

bool DBElement::isText() const {
  return !node_ || node_->kind == Node::Kind::Text;
}

bool DBElement::isEmptyText() const {
  return isText() && (!node_ || node_->text.isEmpty());
}

QString DBElement::text() const {
  return isText() && node_ ? node_->text : QString();
}

bool DBElement::isValue() const {
  return node_ && (node_->kind == Node::Kind::Number || node_->kind == Node::Kind::String);
}

std::shared_ptr<CXProperty> DBElement::property() const {
  if (isText()) return nullptr;
  return node_->madeProperty();
}

double DBElement::value() const {
  if (!node_) return 0.0;
  if (node_->kind == Node::Kind::Property) return node_->madeProperty()->value();
  return double(node_->value);
}

QString DBElement::stringValue() const {
  if (!node_) return {};
  if (node_->kind == Node::Kind::Property) return node_->madeProperty()->stringValue();
  return node_->kind == Node::Kind::String ? node_->text : QString();
}

double DBElement::time() const {
  if (!node_) return 0.0;
  if (node_->kind == Node::Kind::Property) {
    const auto time = node_->madeProperty()->time();
    return time ? double(time->toMSecsSinceEpoch()) / 1000.0 : 0.0;
  }
  return node_->time;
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

const QList<DBElement>& DBOperationResult::elements(const QString& table) const {
  static const QList<DBElement> none;
  const qsizetype index = tableNames_.indexOf(table);
  return index < 0 ? none : tables_.at(index);
}

QList<DBElement>* DBOperationResult::mutableElements(const QString& table) {
  const qsizetype index = tableNames_.indexOf(table);
  return index < 0 ? nullptr : &tables_[index];
}

void DBOperationResult::setTable(const QString& table, QList<DBElement> elements) {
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

DBOperation::~DBOperation() = default;

// One table's rows in the window, ascending by time, each with its value element.
struct DBOperation::TableRows {
  std::vector<double> times;
  QList<DBElement> elements;
};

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

  // Every table is read once; the axis and the aligned lists then come from one merge over all
  // of them, so a table that adds moments costs the tables before it nothing. A table asked for
  // twice is read once; its list is the one of its last place in the request, standing where it
  // was first asked for.
  const size_t count = sources_.size();
  std::vector<size_t> firstPlace(count);
  std::vector<size_t> lastPlace(count);
  for (size_t i = 0; i < count; ++i) {
    firstPlace[i] = size_t(tableNames_.indexOf(tableNames_.at(qsizetype(i))));
    lastPlace[firstPlace[i]] = i;
  }
  std::vector<TableRows> rows(count);
  size_t mostRows = 0;
  for (size_t i = 0; i < count; ++i) {
    if (firstPlace[i] != i) continue;
    // The tables of one site mostly hold as many rows as each other.
    rows[i].times.reserve(mostRows);
    rows[i].elements.reserve(qsizetype(mostRows));
    const DBResult answer = readRows(*database, sources_[i], rows[i]);
    mostRows = std::max(mostRows, rows[i].times.size());
    if (isCancelled()) return;
    if (!answer.isOK()) {
      result.error_ = answer;
      deliver(std::move(result));
      return;
    }
  }
  align(rows, firstPlace, lastPlace, result);
  deliver(std::move(result));
}

DBResult DBOperation::readRows(DBManager& database, const std::shared_ptr<const DBTableSource>& source,
                               TableRows& rows) {
  const QString sql = QStringLiteral("SELECT time,value FROM %1 WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC;")
                          .arg(DBManager::quotedIdentifier(source->table));
  const bool textValues = source->textValues;
  DBElement::NodeAllocator allocator(source);
  return database.executeSQL(sql, QVariantList{wholeSeconds(startTime_), wholeSeconds(endTime_)},
                             [&](const DBRowReader& row) {
                               const double t = row.doubleValue(0);
                               auto [node, element] = allocator.make();
                               node->time = t;
                               if (textValues) {
                                 node->kind = DBElement::Node::Kind::String;
                                 const std::string_view text = row.utf8Value(1);
                                 node->text = QString::fromUtf8(text.data(), qsizetype(text.size()));
                               } else {
                                 node->kind = DBElement::Node::Kind::Number;
                                 const int storage = row.storageClass(1);
                                 if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT)
                                   node->value = float(row.doubleValue(1));
                                 else if (storage == SQLITE_TEXT)
                                   node->value = leadingFloat(row.utf8Value(1));
                               }
                               rows.times.push_back(t);
                               rows.elements.append(std::move(element));
                               return !isCancelled();
                             });
}

// The axis holds every moment of every table, a moment as often as the table that has it most
// often. A table's own rows stand at the first occurrences of their moments; every other entry is
// a filler: with blank filling the empty text; otherwise the table's latest row before it, and
// before its first row the table's empty property, or the empty text where no table read up to
// this one had reached that moment yet (the moment joined the axis later, in front of it). A table
// without rows is all empty texts. These are exactly the lists that reading the tables one after
// the other into a growing axis gives, without widening the finished tables at every new moment.
void DBOperation::align(std::vector<TableRows>& rows, const std::vector<size_t>& firstPlace,
                        const std::vector<size_t>& lastPlace, DBOperationResult& result) const {
  const size_t count = rows.size();

  // The axis: a merge of the tables' ascending times.
  QList<double> timeArray;
  {
    // The axis is at most every row of every table: reserved so, it never moves while it grows
    // (pages of the reserve that it does not reach are never touched).
    size_t total = 0;
    for (const TableRows& table : rows) total += table.times.size();
    timeArray.reserve(qsizetype(total));
    std::vector<size_t> next(count, 0);
    for (;;) {
      bool any = false;
      double moment = 0.0;
      for (size_t i = 0; i < count; ++i) {
        if (next[i] == rows[i].times.size()) continue;
        const double t = rows[i].times[next[i]];
        if (!any || t < moment) moment = t;
        any = true;
      }
      if (!any) break;
      size_t occurrences = 0;
      for (size_t i = 0; i < count; ++i) {
        const std::vector<double>& times = rows[i].times;
        size_t& position = next[i];
        const size_t first = position;
        while (position < times.size() && times[position] == moment) ++position;
        occurrences = std::max(occurrences, position - first);
      }
      for (size_t n = 0; n < occurrences; ++n) timeArray.append(moment);
    }
  }

  // The earliest moment of the tables read up to each position of the request.
  std::vector<double> reachedBy(count);
  {
    bool any = false;
    double earliest = 0.0;
    for (size_t place = 0; place < count; ++place) {
      const TableRows& table = rows[firstPlace[place]];
      if (!table.times.empty() && (!any || table.times.front() < earliest)) {
        earliest = table.times.front();
        any = true;
      }
      reachedBy[place] = any ? earliest : std::numeric_limits<double>::infinity();
    }
  }

  const qsizetype length = timeArray.size();
  for (size_t i = 0; i < count; ++i) {
    if (firstPlace[i] != i) continue;
    TableRows& table = rows[i];
    if (qsizetype(table.times.size()) == length) {
      // The table has a row at every moment: its rows are its list.
      result.setTable(sources_[i]->table, std::move(table.elements));
      continue;
    }
    QList<DBElement> elements;
    elements.reserve(length);
    if (table.times.empty()) {
      elements.resize(length);
      result.setTable(sources_[i]->table, std::move(elements));
      continue;
    }
    // The table's list was made when it was read, at its last place in the request.
    const double reached = reachedBy[lastPlace[i]];
    DBElement emptyProperty;
    bool haveEmptyProperty = false;
    // The table's own elements move into the list; a repeat copies the one before it, which
    // stays where it is (the list never grows beyond its reserve).
    const DBElement* latest = nullptr;
    size_t row = 0;
    const size_t rowCount = table.times.size();
    for (qsizetype p = 0; p < length; ++p) {
      const double moment = timeArray.at(p);
      if (row < rowCount && table.times[row] == moment) {
        elements.append(std::move(table.elements[qsizetype(row++)]));
        latest = &elements.constLast();
      } else if (fillSparseData_) {
        elements.append(DBElement());
      } else if (latest) {
        elements.append(*latest);
      } else if (moment >= reached) {
        if (!haveEmptyProperty) {
          auto empty = std::make_shared<DBElement::Node>();
          empty->kind = DBElement::Node::Kind::EmptyProperty;
          emptyProperty = DBElement(std::move(empty));
          haveEmptyProperty = true;
        }
        elements.append(emptyProperty);
      } else {
        elements.append(DBElement());
      }
    }
    result.setTable(sources_[i]->table, std::move(elements));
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
