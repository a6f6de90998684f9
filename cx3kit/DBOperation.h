#pragma once
// A background read of a time window of several property tables, aligned on one time axis so a
// graph or the data custodian can show the quantities side by side, one row per moment.
//
// The axis is the ascending union of the tables' times inside the window (both ends included).
// Every table gets one element per axis entry: a value element (the table's property carrying
// that row's value and time) where the table has a row at that time; elsewhere a filler: with
// fillSparseData the empty text, otherwise the table's previous element repeated (the same
// object), which before the table's first row is an empty, invalid property. A table without
// rows in the window is all empty texts. A database error replaces the whole result.
//
// The operation runs on the site database's queue and hands the result to its target on the
// main thread with a queued call: it never waits for the main thread, because the main thread
// itself waits for the database queue while a document is saved. The result reaches neither a
// target that is gone nor one whose operation was cancelled, even after it was queued.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "DBManager.h"
#include "OperationQueue.h"

class CXProperty;
class CXPropertySource;
struct DBTableSource;

// One element of a table in the result. Copies are cheap and share their object: a repeated
// filler is the very element it repeats. An element of a row is a reference into its table's rows
// as read; its CXProperty is made on first use (a window of a year of minute rows holds millions of
// rows, most never looked at one by one).
class DBElement {
 public:
  DBElement() = default;  // the empty text
  // Elements put in place by an edit of the result.
  static DBElement fromProperty(std::shared_ptr<CXProperty> property);
  static DBElement fromText(const QString& text);

  // A text element; the empty text is the blank filler.
  bool isText() const;
  bool isEmptyText() const;
  QString text() const;
  // An element standing for a property: a row's value, the empty property, or an edit's property.
  bool isProperty() const { return !isText(); }
  // A table's row (not a filler made before its first row, not a text).
  bool isValue() const;
  // The element's property (the same object for the element and its repeats); null for texts.
  std::shared_ptr<CXProperty> property() const;

  // Readers of a row element that make no property: the value (single precision, in the storage
  // unit; NaN for a row of a number table that holds no reading: NULL, or a text or blob with no
  // number in front), the text of a text property, the row's time in seconds since 1970.
  double value() const;
  QString stringValue() const;
  double time() const;

  // Whether both are the same element (a repeat of it).
  bool isSameElement(const DBElement& other) const {
    return rows_ == other.rows_ && row_ == other.row_ && node_ == other.node_;
  }

 private:
  friend class DBOperation;
  friend class DBColumn;
  struct Rows;
  struct Node;
  // The row number of a table's empty property (the filler before its first row).
  static constexpr qint32 kEmptyPropertyRow = -1;
  DBElement(std::shared_ptr<const Rows> rows, qint32 row) : rows_(std::move(rows)), row_(row) {}
  explicit DBElement(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Rows> rows_;  // a row of a table as read, or the table's empty property
  std::shared_ptr<const Node> node_;  // an edit's property or a text
  qint32 row_ = 0;
};

// One table's elements in a result, one per moment of the axis. It holds the table's rows once
// (a time and a value each) and which row or which filler stands at each moment: the row of that
// number at every moment when the table has a row at each; the moment of each row when the table
// has rows at some moments only (the fillers follow from them, so a table of a quarter of the
// moments costs a quarter of the axis); or, once edited or picked, the row or filler of every
// moment. The elements are made when asked for.
class DBColumn {
 public:
  // What stands at a moment: a row of the table (0 and up), the empty text, the table's empty
  // property, or an edit's element (kFirstEdit - its index in edits_).
  static constexpr qint32 kBlank = -1;
  static constexpr qint32 kEmptyProperty = -2;
  static constexpr qint32 kFirstEdit = -3;

  qsizetype size() const { return size_; }
  bool isEmpty() const { return size_ == 0; }
  DBElement at(qsizetype position) const;
  DBElement operator[](qsizetype position) const { return at(position); }
  DBElement first() const { return at(0); }
  DBElement last() const { return at(size_ - 1); }

  // Readers that make no element, for passes over every moment: the number of the table's row
  // standing at a position (its own or a repeat of it; -1 for anything else), and that row's
  // value (single precision, NaN where it holds no reading, 0 for a text table) and time.
  qint32 rowAt(qsizetype position) const {
    const qint32 place = placeAt(position);
    return place >= 0 ? place : -1;
  }
  double rowValue(qint32 row) const;
  bool holdsTexts() const;

  // What the table's rows in the window add up to, counted as they were read, so that a column
  // keeping only some moments (a thinned read) still sums up every reading: the number of rows
  // and, for a number table, the least, the greatest and the sum of their values (storage unit,
  // single precision as read). None once the column was edited.
  struct RowSummary {
    qint64 rows = 0;
    qint64 numbers = 0;  // the rows that hold a reading (a number table's others hold none)
    double minimum = 0.0;
    double maximum = 0.0;
    double sum = 0.0;
  };
  const std::optional<RowSummary>& rowSummary() const { return summary_; }

  // An edit of a delivered result in place.
  void set(qsizetype position, const DBElement& element);
  // The elements at the given positions (ascending), sharing this column's rows.
  DBColumn picked(const QList<qsizetype>& positions) const;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DBElement;
    using difference_type = qsizetype;
    using pointer = void;
    using reference = DBElement;
    const_iterator(const DBColumn* column, qsizetype position) : column_(column), position_(position) {}
    DBElement operator*() const { return column_->at(position_); }
    const_iterator& operator++() {
      ++position_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return position_ == other.position_; }

   private:
    const DBColumn* column_;
    qsizetype position_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  friend class DBOperation;
  qint32 placeAt(qsizetype position) const {
    if (!places_.empty()) return places_[size_t(position)];
    return rowMoments_.empty() ? qint32(position) : placeAmongRowMoments(position);
  }
  qint32 placeAmongRowMoments(qsizetype position) const;
  // The place of every moment, in order.
  std::vector<qint32> everyPlace() const;

  std::shared_ptr<const DBElement::Rows> rows_;
  qsizetype size_ = 0;
  // The row or filler of every moment; empty while rowMoments_ tell them, or while the table has
  // its row of that number at every moment.
  std::vector<qint32> places_;
  // The moment (axis position) of each row, ascending. Every other moment is a filler: the empty
  // text with blankFillers_; otherwise the latest row before it, and before the first row the
  // empty property from emptyPropertyFrom_ on (the empty text before).
  std::vector<qint32> rowMoments_;
  qsizetype emptyPropertyFrom_ = 0;
  bool blankFillers_ = false;
  QList<DBElement> edits_;
  std::optional<RowSummary> summary_;
};

// The result handed to doValidDataSource: "time" and one element list per table, or the
// database's error dictionary and nothing else, or (no tables asked) an empty dictionary.
class DBOperationResult {
 public:
  bool isError() const { return error_.has_value(); }
  const DBResult& error() const;
  // The error as a dictionary ("returnCode", "returnMessage"); empty without an error.
  QVariantMap errorDictionary() const { return error_ ? error_->dictionary() : QVariantMap(); }

  bool hasTime() const { return time_.has_value(); }
  // The axis: seconds since 1970, ascending; empty when there is none.
  const QList<double>& time() const;
  // The tables of the result, in the order they were asked for.
  const QStringList& tableNames() const { return tableNames_; }
  bool contains(const QString& table) const { return tableNames_.contains(table); }
  // One element per axis entry; empty for a table not in the result.
  const DBColumn& elements(const QString& table) const;
  // For edits of a delivered result in place; nullptr for a table not in the result.
  DBColumn* mutableElements(const QString& table);
  bool isEmpty() const { return !error_ && !time_ && tableNames_.isEmpty(); }

 private:
  friend class DBOperation;
  void setTable(const QString& table, DBColumn elements);

  std::optional<DBResult> error_;
  std::optional<QList<double>> time_;
  QStringList tableNames_;
  QList<DBColumn> tables_;  // parallel to tableNames_
};

// The receiver of a DBOperation's result, called on the main thread. A target that is also a
// QObject is guarded: nothing is delivered once it is destroyed.
class DBOperationTarget {
 public:
  virtual void doValidDataSource(const DBOperationResult& result) = 0;

 protected:
  ~DBOperationTarget() = default;
};

class DBOperation : public Operation, public std::enable_shared_from_this<DBOperation> {
 public:
  // Made on the main thread: the tables' properties are copied here, where the agent changes
  // them, so the queue's thread never reads a property while a reading is being set.
  // `agent` must outlive the operation's run; start and end are seconds since 1970.
  DBOperation(CXPropertySource* agent, double startTime, double endTime, DBOperationTarget* target, bool fillSparseData,
              const QStringList& tables);
  ~DBOperation() override;

  // Keeps only the moments at these positions of the whole axis (given its length, ascending);
  // the moments left out are never held, so a long window costs the memory of what is kept. Set
  // before the operation runs.
  using Thinning = std::function<QList<qsizetype>(qsizetype length)>;
  void setThinning(Thinning thinning) { thinning_ = std::move(thinning); }

  // A window end (seconds since 1970) as the whole second the read compares with the `time`
  // column: the nearest one, bounded far inside the column's range.
  static qint64 wholeSeconds(double seconds);

  // About how many rows make a thread's share of a read worth its own connection (opening one
  // reads the schema): a window of fewer rows in all is read by one thread. Set before the
  // operation runs.
  static constexpr qint64 kRowsWorthAThread = 100000;
  void setRowsWorthAThread(qint64 rows) { rowsWorthAThread_ = std::max<qint64>(rows, 1); }

  void main() override;

  CXPropertySource* agent() const { return agent_; }
  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }
  DBOperationTarget* target() const { return target_; }
  bool fillSparseData() const { return fillSparseData_; }
  const QStringList& tableNames() const { return tableNames_; }

 private:
  using Rows = DBElement::Rows;
  DBResult readTables(DBManager& database, const std::vector<std::shared_ptr<Rows>>& rows);
  DBResult readRows(DBManager& database, Rows& rows);
  // Steps the window's statement into `rows`, asking every thousand rows whether to stop.
  DBManager::DBStatementStepper stepperInto(Rows& rows);
  void align(std::vector<std::shared_ptr<Rows>>& rows, const std::vector<size_t>& firstPlace,
             const std::vector<size_t>& lastPlace, DBOperationResult& result) const;
  void deliver(DBOperationResult result);
  static DBColumn::RowSummary summaryOf(const Rows& table);

  CXPropertySource* agent_;
  double startTime_;
  double endTime_;
  DBOperationTarget* target_;
  QPointer<QObject> targetObject_;  // set when the target is a QObject
  bool fillSparseData_;
  QStringList tableNames_;
  Thinning thinning_;
  qint64 rowsWorthAThread_ = kRowsWorthAThread;
  // What each table's elements are made from, per entry of tableNames_.
  std::vector<std::shared_ptr<const DBTableSource>> sources_;
};
