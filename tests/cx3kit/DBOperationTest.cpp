// The background window read on a real site database file: the common time axis, repeat and
// blank filling, errors, cancelling and delivery on the main thread.

#include <gtest/gtest.h>

#include <QHash>
#include <QTemporaryDir>
#include <QThread>
#include <charconv>
#include <map>
#include <random>

#include "CXProperty.h"
#include "CXPropertySource.h"
#include "DBManager.h"
#include "DBOperation.h"
#include "PropertyTableSource.h"
#include "TestSupport.h"

namespace {

using testing_support::waitForPostedWork;
using testing_support::waitUntil;

using FakeAgent = PropertyTableSource;

class RecordingTarget : public QObject, public DBOperationTarget {
 public:
  void doValidDataSource(const DBOperationResult& result) override {
    results.push_back(result);
    deliveredOnMainThread = QThread::currentThread() == thread();
  }
  std::vector<DBOperationResult> results;
  bool deliveredOnMainThread = false;
};

class DBOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_EQ(db_.openDatabase(dir_.filePath(QStringLiteral("weather.db"))), 0);
    for (const char* key : {"a", "b", "c", "d"}) {
      CXProperty* property =
          agent_.add(CXProperty::temperaturePropertyNamed(QString::fromUtf8(key), QString::fromUtf8(key).toUpper()));
      ASSERT_TRUE(db_.createDatabaseTableForProperty(*property).isOK());
    }
    CXProperty* note = agent_.add(CXProperty::stringPropertyNamed(QStringLiteral("note"), QStringLiteral("Note")));
    ASSERT_TRUE(db_.createDatabaseTableForProperty(*note).isOK());
  }

  // Rows valued by their time, so an element names its row.
  void store(const QString& table, const std::vector<int>& times) {
    for (int t : times) ASSERT_TRUE(db_.insertValue(table, t, QString::number(t)).isOK());
  }

  std::shared_ptr<DBOperation> makeOperation(const QStringList& tables, bool fill, double start = 0, double end = 100) {
    auto operation = std::make_shared<DBOperation>(&agent_, start, end, &target_, fill, tables);
    operation->setRowsWorthAThread(rowsWorthAThread_);
    return operation;
  }

  // Runs an operation to its delivery.
  const DBOperationResult& fetch(const QStringList& tables, bool fill, double start = 0, double end = 100) {
    const size_t before = target_.results.size();
    db_.queue().addOperation(makeOperation(tables, fill, start, end));
    EXPECT_TRUE(waitUntil([&] { return target_.results.size() > before; }));
    return target_.results.back();
  }

  static QStringList describe(const DBColumn& elements) {
    QStringList texts;
    for (qsizetype i = 0; i < elements.size(); ++i) {
      const DBElement& element = elements.at(i);
      if (i > 0 && !element.isText() && element.isSameElement(elements.at(i - 1)))
        texts << QStringLiteral("=");
      else if (element.isEmptyText())
        texts << QString();
      else if (!element.isValue())
        texts << QStringLiteral("E");
      else
        texts << QString::number(element.time());
    }
    return texts;
  }

  static QStringList axis(const DBOperationResult& result) {
    QStringList texts;
    for (double t : result.time()) texts << QString::number(t);
    return texts;
  }

  QTemporaryDir dir_;
  DBManager db_;
  FakeAgent agent_{&db_};
  RecordingTarget target_;
  qint64 rowsWorthAThread_ = DBOperation::kRowsWorthAThread;
};

// ---------------------------------------------------------------------------------------------
// Alignment

struct AlignmentCase {
  const char* name;
  bool fill;
  std::vector<std::pair<QString, std::vector<int>>> rows;  // per table, in the order asked
  std::string axis;                                        // times joined by "|"
  std::vector<std::string> elements;                       // per table, described and joined by "|"
  double start = 0;                                        // the window
  double end = 100;
};

void PrintTo(const AlignmentCase& c, std::ostream* os) {
  *os << c.name;
}

class DBOperationAlignmentTest : public DBOperationTest, public ::testing::WithParamInterface<AlignmentCase> {};

// Elements: "" the empty text, "E" the empty property, "=" a repeat of the element before, else
// the time of the row the element holds.
TEST_P(DBOperationAlignmentTest, AlignsEveryTableOnTheUnionOfTimes) {
  const AlignmentCase& c = GetParam();
  QStringList tables;
  for (const auto& [table, times] : c.rows) {
    tables << table;
    for (int t : times) ASSERT_TRUE(db_.insertValue(table, t, QString::number(t)).isOK());
  }
  const DBOperationResult& result = fetch(tables, c.fill, c.start, c.end);
  ASSERT_FALSE(result.isError());
  EXPECT_EQ(axis(result).join(QLatin1Char('|')).toStdString(), c.axis);
  EXPECT_EQ(result.tableNames(), tables);
  for (size_t i = 0; i < c.elements.size(); ++i)
    EXPECT_EQ(describe(result.elements(tables.at(qsizetype(i)))).join(QLatin1Char('|')).toStdString(), c.elements[i])
        << "table " << tables.at(qsizetype(i)).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DBOperationAlignmentTest,
    ::testing::Values(
        AlignmentCase{
            "Repeat", false, {{"a", {10, 20, 30}}, {"b", {20, 25}}}, "10|20|25|30", {"10|20|=|30", "E|20|25|="}},
        AlignmentCase{"Blank", true, {{"a", {10, 20, 30}}, {"b", {20, 25}}}, "10|20|25|30", {"10|20||30", "|20|25|"}},
        // A moment before the whole axis gives the finished tables a blank, whatever the filling.
        AlignmentCase{"EarlierMomentRepeat", false, {{"a", {20, 30}}, {"b", {10}}}, "10|20|30", {"|20|30", "10|=|="}},
        AlignmentCase{"MomentBetweenRepeat", false, {{"a", {10, 30}}, {"b", {20}}}, "10|20|30", {"10|=|30", "E|20|="}},
        AlignmentCase{"MomentBetweenBlank", true, {{"a", {10, 30}}, {"b", {20}}}, "10|20|30", {"10||30", "|20|"}},
        AlignmentCase{"ThreeTables",
                      false,
                      {{"a", {10, 30}}, {"b", {20, 40}}, {"c", {5, 30}}},
                      "5|10|20|30|40",
                      {"|10|=|30|=", "|E|20|=|40", "5|=|=|30|="}},
        // A table without rows in the window is blank, even with repeat filling.
        AlignmentCase{"TableWithoutRows", false, {{"a", {10, 20}}, {"b", {}}}, "10|20", {"10|20", "|"}},
        AlignmentCase{"FirstTableWithoutRows", false, {{"a", {}}, {"b", {50}}}, "50", {"", "50"}},
        // Tables whose readings lie seconds apart, with rows just outside the window at both ends.
        AlignmentCase{"SecondsApartAtTheWindowEndsRepeat",
                      false,
                      {{"a", {3, 10, 17, 24, 31}}, {"b", {8, 15, 22, 29, 36}}},
                      "10|15|17|22|24|29",
                      {"10|=|17|=|24|=", "E|15|=|22|=|29"},
                      10,
                      30},
        AlignmentCase{"SecondsApartAtTheWindowEndsBlank",
                      true,
                      {{"a", {3, 10, 17, 24, 31}}, {"b", {8, 15, 22, 29, 36}}},
                      "10|15|17|22|24|29",
                      {"10||17||24|", "|15||22||29"},
                      10,
                      30},
        AlignmentCase{"OneSecondApart", false, {{"a", {10, 20}}, {"b", {11, 21}}}, "10|11|20|21", {"10|=|20|=", "E|11|=|21"}},
        // Window ends between whole seconds count as the nearest whole second.
        AlignmentCase{"FractionalWindowEnds",
                      false,
                      {{"a", {9, 10, 17, 24, 29, 30}}, {"b", {12, 29}}},
                      "10|12|17|24|29",
                      {"10|=|17|24|29", "E|12|=|=|29"},
                      9.6,
                      29.4}),
    [](const ::testing::TestParamInfo<AlignmentCase>& info) { return std::string(info.param.name); });

// The alignment read row by row against a growing axis, one table after the other, as the
// station software defines it; the operation must give the same lists. Elements: "" the empty
// text, "E" the empty property, else the value of the row.
struct RowByRowAlignment {
  QStringList axis;
  std::vector<std::pair<QString, QStringList>> tables;  // in the order first asked for
};

RowByRowAlignment alignRowByRow(const QStringList& names,
                                const std::map<QString, std::vector<std::pair<double, QString>>>& rows, bool fill) {
  std::vector<double> axis;
  std::vector<std::pair<QString, QStringList>> result;
  for (const QString& name : names) {
    QStringList working;
    size_t index = 0;
    QString last = QStringLiteral("E");
    const auto widenFinished = [&](size_t i) {
      for (auto& [finishedName, list] : result) {
        const QString filler = (fill || i == 0) ? QString() : list.at(qsizetype(i) - 1);
        if (size_t(list.size()) == i)
          list.append(filler);
        else
          list.insert(qsizetype(i), filler);
      }
    };
    for (const auto& [t, value] : rows.at(name)) {
      for (;;) {
        if (index == axis.size() || t < axis[index]) {
          axis.insert(axis.begin() + qsizetype(index), t);
          widenFinished(index);
        } else if (t > axis[index]) {
          working.append(fill ? QString() : last);
          ++index;
          continue;
        }
        working.append(value);
        last = value;
        ++index;
        break;
      }
    }
    while (size_t(working.size()) < axis.size())
      working.append((fill || working.isEmpty()) ? QString() : working.last());
    auto existing = std::find_if(result.begin(), result.end(), [&](const auto& entry) { return entry.first == name; });
    if (existing != result.end())
      existing->second = working;
    else
      result.emplace_back(name, working);
  }
  RowByRowAlignment alignment;
  for (double t : axis) alignment.axis << QString::number(t);
  alignment.tables = std::move(result);
  return alignment;
}

// Random small sites with moments shared, moments repeated inside a table, empty tables and a
// table asked for twice.
// Read by one thread, and with every row worth a thread: each table then in spans of its time read
// side by side on connections of their own (rows stored out of the order of their times, so the
// spans' estimates of their rows are off, and rows at the times where one span ends).
TEST_F(DBOperationTest, AlignmentIsTheRowByRowAlignment) {
  std::mt19937 random(20240611);
  const QStringList keys{"a", "b", "c", "d"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    rowsWorthAThread_ = round % 2 == 0 ? DBOperation::kRowsWorthAThread : 1;
    SCOPED_TRACE(round % 2 == 0 ? "one thread" : "side by side");
    std::map<QString, std::vector<std::pair<double, QString>>> rows;
    for (qsizetype k = 0; k < keys.size(); ++k) {
      const QString& key = keys.at(k);
      ASSERT_TRUE(db_.executeSQL(QStringLiteral("DELETE FROM %1").arg(key), CXPropertyList()).isOK());
      const int count = int(random() % 7);
      for (int r = 0; r < count; ++r) {
        const QString value = QString::number((k + 1) * 100 + r);
        ASSERT_TRUE(db_.insertValue(key, qint64(random() % 12), value).isOK());
      }
      // The rows in the order the window's statement answers them.
      db_.executeSQL(QStringLiteral("SELECT time,value FROM %1 WHERE time BETWEEN 0 AND 100 ORDER BY time ASC").arg(key),
                     [&](const DBRowReader& row) {
                       rows[key].emplace_back(row.doubleValue(0), row.textValue(1));
                       return true;
                     });
      rows[key];
    }
    QStringList names;
    const int asked = 1 + int(random() % 5);
    for (int n = 0; n < asked; ++n) names << keys.at(qsizetype(random() % 4));
    const bool fill = random() % 2 == 0;
    SCOPED_TRACE(names.join(QLatin1Char(',')).toStdString() + (fill ? " blank" : " repeat"));

    const RowByRowAlignment expected = alignRowByRow(names, rows, fill);
    const DBOperationResult& result = fetch(names, fill);
    ASSERT_FALSE(result.isError());
    EXPECT_EQ(axis(result), expected.axis);
    QStringList expectedNames;
    for (const auto& [name, list] : expected.tables) expectedNames << name;
    EXPECT_EQ(result.tableNames(), expectedNames);
    for (const auto& [name, list] : expected.tables) {
      QStringList described;
      std::map<QString, DBElement> seen;
      for (const DBElement& element : result.elements(name)) {
        const QString text = element.isEmptyText() ? QString()
                             : element.isValue()   ? QString::number(element.value())
                                                   : QStringLiteral("E");
        described << text;
        // A repeat is the element it repeats, and a table has one empty property.
        if (text.isEmpty()) continue;
        const auto [first, added] = seen.emplace(text, element);
        if (!added) {
          EXPECT_TRUE(element.isSameElement(first->second)) << name.toStdString() << " " << text.toStdString();
        }
      }
      EXPECT_EQ(described, list) << "table " << name.toStdString();
    }
  }
}

// A column of a table with rows at some moments only (its fillers following from its rows): an
// edit changes the element at its position and no other, a repeat stays the element it repeats,
// and the elements picked at some positions are the column's there.
TEST_F(DBOperationTest, AColumnOfRowsAtSomeMomentsTakesEditsAndPicksElementByElement) {
  store(QStringLiteral("a"), {10, 20, 30, 40, 50, 60});
  store(QStringLiteral("b"), {25, 25, 45});
  store(QStringLiteral("c"), {5, 55});
  for (const bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "blank" : "repeat");
    DBOperationResult result = fetch({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, fill);
    ASSERT_EQ(axis(result).join(QLatin1Char('|')).toStdString(), "5|10|20|25|25|30|40|45|50|55|60");
    EXPECT_EQ(describe(result.elements(QStringLiteral("b"))).join(QLatin1Char('|')).toStdString(),
              fill ? "|||25|25|||45|||" : "|E|=|25|25|=|=|45|=|=|=");
    for (const QString& table : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
      SCOPED_TRACE(table.toStdString());
      DBColumn* column = result.mutableElements(table);
      ASSERT_TRUE(column);
      std::vector<DBElement> before;
      for (qsizetype i = 0; i < column->size(); ++i) before.push_back(column->at(i));
      const QList<qsizetype> positions{0, 3, 4, 6, 10};
      const DBColumn picked = column->picked(positions);
      ASSERT_EQ(picked.size(), positions.size());
      for (qsizetype p = 0; p < positions.size(); ++p) {
        EXPECT_TRUE(picked.at(p).isSameElement(before[size_t(positions.at(p))]) ||
                    (picked.at(p).isEmptyText() && before[size_t(positions.at(p))].isEmptyText()))
            << p;
      }
      ASSERT_TRUE(column->rowSummary().has_value());

      column->set(6, DBElement::fromText(QStringLiteral("edited")));
      EXPECT_FALSE(column->rowSummary().has_value());
      ASSERT_EQ(column->size(), qsizetype(before.size()));
      for (qsizetype i = 0; i < column->size(); ++i) {
        SCOPED_TRACE(i);
        const DBElement element = column->at(i);
        if (i == 6) {
          EXPECT_EQ(element.text(), QStringLiteral("edited"));
        } else if (before[size_t(i)].isEmptyText()) {
          EXPECT_TRUE(element.isEmptyText());
        } else {
          EXPECT_TRUE(element.isSameElement(before[size_t(i)]));
          EXPECT_EQ(column->rowAt(i) >= 0, before[size_t(i)].isValue());
        }
      }
    }
  }
}

// The rule a graph thins by, as written: from 2048 entries on, counting back from the last entry,
// an entry stays when its distance from the last is a multiple of n / 1024.
QList<qsizetype> literalThinning(qsizetype n) {
  QList<qsizetype> kept;
  for (qsizetype i = 0; i < n; ++i)
    if (n < 2048 || (n - 1 - i) % (n / 1024) == 0) kept << i;
  return kept;
}

// A read that thins while it reads gives what thinning the whole aligned result gives: the same
// moments, the same elements, and a repeat still the element it repeats.
TEST_F(DBOperationTest, AThinnedReadIsTheWholeResultThinned) {
  std::mt19937 random(20261219);
  const QStringList keys{"a", "b", "c", "note"};
  int thinnedRounds = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Every third round the tables hold rows at the same moments, as one station's records do.
    const bool sameMoments = round % 3 == 0;
    QList<DBTimedValue> rows;
    for (const QString& key : keys) {
      ASSERT_TRUE(db_.executeSQL(QStringLiteral("DELETE FROM %1").arg(key), CXPropertyList()).isOK());
      if (!sameMoments || rows.isEmpty()) {
        rows.clear();
        const int count = int(random() % 2600) + (sameMoments ? 2048 : 0);
        for (int r = 0; r < count; ++r) rows.append({qint64(random() % 6000), QString::number(r)});
      }
      ASSERT_TRUE(db_.insertValues(key, rows).isOK());
    }
    QStringList names;
    const int asked = 1 + int(random() % 4);
    for (int n = 0; n < asked; ++n) names << keys.at(qsizetype(random() % keys.size()));
    const bool fill = random() % 2 == 0;
    SCOPED_TRACE(names.join(QLatin1Char(',')).toStdString() + (fill ? " blank" : " repeat"));

    const DBOperationResult whole = fetch(names, fill, 0, 6000);
    const size_t before = target_.results.size();
    const std::shared_ptr<DBOperation> operation = makeOperation(names, fill, 0, 6000);
    operation->setThinning(&literalThinning);
    db_.queue().addOperation(operation);
    ASSERT_TRUE(waitUntil([&] { return target_.results.size() > before; }));
    const DBOperationResult& thin = target_.results.back();
    ASSERT_FALSE(whole.isError());
    ASSERT_FALSE(thin.isError());

    const QList<qsizetype> kept = literalThinning(whole.time().size());
    if (kept.size() < whole.time().size()) ++thinnedRounds;
    ASSERT_EQ(thin.time().size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) ASSERT_EQ(thin.time().at(i), whole.time().at(kept.at(i))) << i;
    ASSERT_EQ(thin.tableNames(), whole.tableNames());
    for (const QString& name : whole.tableNames()) {
      const DBColumn& from = whole.elements(name);
      const DBColumn& got = thin.elements(name);
      ASSERT_EQ(got.size(), kept.size()) << name.toStdString();
      for (qsizetype i = 0; i < kept.size(); ++i) {
        const DBElement expected = from.at(kept.at(i));
        const DBElement element = got.at(i);
        ASSERT_EQ(element.isEmptyText(), expected.isEmptyText()) << name.toStdString() << " " << i;
        ASSERT_EQ(element.isValue(), expected.isValue()) << name.toStdString() << " " << i;
        ASSERT_EQ(element.time(), expected.time()) << name.toStdString() << " " << i;
        ASSERT_EQ(element.value(), expected.value()) << name.toStdString() << " " << i;
        ASSERT_EQ(element.stringValue(), expected.stringValue()) << name.toStdString() << " " << i;
        if (i > 0) {
          ASSERT_EQ(element.isSameElement(got.at(i - 1)), expected.isSameElement(from.at(kept.at(i - 1))))
              << name.toStdString() << " " << i;
        }
      }
    }
  }
  EXPECT_GE(thinnedRounds, 4);
}

TEST_F(DBOperationTest, WindowIncludesBothEnds) {
  store(QStringLiteral("a"), {99, 100, 200, 300, 301});
  const DBOperationResult& result = fetch({QStringLiteral("a")}, false, 100, 300);
  EXPECT_EQ(axis(result), QStringList({"100", "200", "300"}));
}

TEST_F(DBOperationTest, ValueElementsAreCopiesOfTheTablesPropertyInSinglePrecision) {
  CXProperty* live = agent_.propertyForKey(QStringLiteral("a"));
  ASSERT_TRUE(live->setUnit(QStringLiteral("Celsius")));
  live->setOffset(5.0);  // stored values carry the offset already
  ASSERT_TRUE(db_.insertValue(QStringLiteral("a"), 42, QStringLiteral("29.921")).isOK());

  const DBOperationResult& result = fetch({QStringLiteral("a")}, false);
  ASSERT_EQ(result.elements(QStringLiteral("a")).size(), 1);
  const DBElement& element = result.elements(QStringLiteral("a")).first();
  float nearest = 0;
  const char text[] = "29.921";
  std::from_chars(text, text + sizeof text - 1, nearest);
  EXPECT_EQ(element.value(), double(nearest));
  EXPECT_NE(element.value(), 29.921);

  const std::shared_ptr<CXProperty> property = element.property();
  ASSERT_TRUE(property);
  EXPECT_EQ(property, element.property());  // one object per element
  EXPECT_NE(property.get(), live);
  EXPECT_EQ(property->propertyName(), QStringLiteral("a"));
  EXPECT_EQ(property->unit(), QStringLiteral("Celsius"));
  EXPECT_TRUE(property->isValid());
  EXPECT_EQ(property->value(), double(nearest));
  ASSERT_TRUE(property->time().has_value());
  EXPECT_EQ(property->time()->toSecsSinceEpoch(), 42);
}

TEST_F(DBOperationTest, RepeatsAndTheLeadingFillerShareOneProperty) {
  store(QStringLiteral("a"), {10, 20, 30});
  store(QStringLiteral("b"), {20});
  const DBOperationResult& result = fetch({QStringLiteral("a"), QStringLiteral("b")}, false);
  const DBColumn& b = result.elements(QStringLiteral("b"));
  ASSERT_EQ(b.size(), 3);
  EXPECT_EQ(b.at(1).property(), b.at(2).property());
  const std::shared_ptr<CXProperty> empty = b.at(0).property();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->isValid());
}

TEST_F(DBOperationTest, TextTablesGiveTextPropertiesHoldingTheStoredText) {
  const QString text = QStringLiteral("Rain's \"likely\"; --");
  ASSERT_TRUE(db_.insertValue(QStringLiteral("note"), 10, text).isOK());
  ASSERT_TRUE(db_.insertValue(QStringLiteral("note"), 20, QStringLiteral("007")).isOK());
  const DBOperationResult& result = fetch({QStringLiteral("note")}, false);
  const DBColumn& note = result.elements(QStringLiteral("note"));
  ASSERT_EQ(note.size(), 2);
  EXPECT_EQ(note.at(0).stringValue(), text);
  ASSERT_TRUE(note.at(0).property());
  EXPECT_EQ(note.at(0).property()->type(), kCXStringPropertyType);
  EXPECT_EQ(note.at(0).property()->stringValue(), text);
  EXPECT_EQ(note.at(1).property()->stringValue(), QStringLiteral("007"));
}

// A window of many rows read side by side is the window read by one thread: the rows of each span
// in their order, number and text tables, rows at fractional times and at a time stored twice.
TEST_F(DBOperationTest, AWindowReadSideBySideIsTheWindowReadByOneThread) {
  db_.startTransaction();
  for (int t = 0; t < 600; ++t) {
    ASSERT_TRUE(db_.insertValue(QStringLiteral("a"), t, QString::number(t * 2 + 1)).isOK());
    if (t % 50 == 7) { ASSERT_TRUE(db_.insertValue(QStringLiteral("a"), t, QString::number(-t)).isOK()); }
    if (t % 3 != 1) {
      ASSERT_TRUE(db_.insertValue(QStringLiteral("note"), t, QStringLiteral("<i>%1</i> & \"co\"").arg(t)).isOK());
    }
  }
  for (const char* time : {"10.5", "250.25", "401.75"}) {
    ASSERT_TRUE(db_.executeSQL(QStringLiteral("INSERT INTO b (time, value) VALUES (%1, %1)").arg(QString::fromLatin1(time)),
                               CXPropertyList())
                    .isOK());
  }
  db_.endTransaction();
  const QStringList tables{QStringLiteral("a"), QStringLiteral("note"), QStringLiteral("b")};
  const auto read = [&](qint64 rowsWorthAThread) {
    rowsWorthAThread_ = rowsWorthAThread;
    const DBOperationResult& result = fetch(tables, false, 3, 580);
    EXPECT_FALSE(result.isError());
    QStringList lines{axis(result).join(QLatin1Char(' '))};
    for (const QString& table : tables) {
      QStringList cells;
      for (const DBElement& element : result.elements(table))
        cells << (element.isValue() ? element.stringValue() + QLatin1Char('@') + QString::number(element.time())
                                    : QStringLiteral("E"));
      lines << cells.join(QLatin1Char(' '));
    }
    return lines;
  };
  const QStringList oneThread = read(DBOperation::kRowsWorthAThread);
  ASSERT_EQ(oneThread.size(), 4);
  EXPECT_TRUE(oneThread.at(0).startsWith(QStringLiteral("3 4 5 6 7 7 8 9 10 10.5 11")));
  EXPECT_TRUE(oneThread.at(2).contains(QStringLiteral("<i>573</i> & \"co\"@573")));
  for (const qint64 rows : {1, 50, 200}) {
    SCOPED_TRACE(rows);
    EXPECT_EQ(read(rows), oneThread);
  }
}

// ---------------------------------------------------------------------------------------------
// Errors and empty requests

TEST_F(DBOperationTest, NoTablesDeliversAnEmptyResult) {
  const DBOperationResult& result = fetch({}, false);
  EXPECT_TRUE(result.isEmpty());
  EXPECT_FALSE(result.hasTime());
  EXPECT_FALSE(result.isError());
}

TEST_F(DBOperationTest, FailureDeliversOnlyTheErrorDictionary) {
  store(QStringLiteral("a"), {10, 20});
  for (const QStringList& tables :
       {QStringList{"a", "missing"}, QStringList{"missing", "a"}, QStringList{"a", "x\"; DROP TABLE a; --"}}) {
    SCOPED_TRACE(tables.join(QLatin1Char(',')).toStdString());
    const DBOperationResult& result = fetch(tables, false);
    ASSERT_TRUE(result.isError());
    EXPECT_NE(result.error().returnCode, 0);
    EXPECT_FALSE(result.error().returnMessage.isEmpty());
    EXPECT_EQ(result.errorDictionary().value(QStringLiteral("returnCode")).toInt(), result.error().returnCode);
    EXPECT_FALSE(result.hasTime());
    EXPECT_TRUE(result.tableNames().isEmpty());
  }
  EXPECT_TRUE(db_.tableExists(QStringLiteral("a")));
}

// ---------------------------------------------------------------------------------------------
// Delivery

TEST_F(DBOperationTest, DeliversOnTheMainThread) {
  store(QStringLiteral("a"), {10});
  fetch({QStringLiteral("a")}, false);
  EXPECT_TRUE(target_.deliveredOnMainThread);
}

// A document save waits for the database queue on the main thread; the operation must finish
// without waiting for the main thread in turn, and a cancel made then still stops the delivery.
TEST_F(DBOperationTest, FinishesWhileTheMainThreadWaitsAndCancelStopsTheQueuedDelivery) {
  store(QStringLiteral("a"), {10});
  auto operation = makeOperation({QStringLiteral("a")}, false);
  db_.queue().addOperation(operation);
  db_.waitForOperationsToFinish();
  EXPECT_TRUE(operation->isFinished());
  operation->cancel();
  ASSERT_TRUE(waitForPostedWork());  // the queued delivery has had its turn
  EXPECT_TRUE(target_.results.empty());
}

TEST_F(DBOperationTest, CancelledBeforeItRunsDeliversNothing) {
  store(QStringLiteral("a"), {10});
  db_.queue().setSuspended(true);
  auto operation = makeOperation({QStringLiteral("a")}, false);
  db_.queue().addOperation(operation);
  operation->cancel();
  db_.queue().setSuspended(false);
  db_.waitForOperationsToFinish();
  ASSERT_TRUE(waitForPostedWork());  // a delivery, had one been queued, has had its turn
  EXPECT_TRUE(target_.results.empty());
}

// Counts its deliveries in a counter that outlives it.
class CountingTarget : public QObject, public DBOperationTarget {
 public:
  explicit CountingTarget(int& deliveries) : deliveries_(deliveries) {}
  void doValidDataSource(const DBOperationResult&) override { ++deliveries_; }

 private:
  int& deliveries_;
};

TEST_F(DBOperationTest, NothingReachesATargetThatIsGone) {
  store(QStringLiteral("a"), {10});
  int deliveriesToTheGoneTarget = 0;
  auto gone = std::make_unique<CountingTarget>(deliveriesToTheGoneTarget);
  db_.queue().addOperation(
      std::make_shared<DBOperation>(&agent_, 0, 100, gone.get(), false, QStringList{QStringLiteral("a")}));
  // A second operation to a target that stays shows that deliveries are made meanwhile.
  db_.queue().addOperation(makeOperation({QStringLiteral("a")}, false));
  db_.waitForOperationsToFinish();
  gone.reset();
  ASSERT_TRUE(waitForPostedWork());  // both queued deliveries have had their turn
  EXPECT_EQ(deliveriesToTheGoneTarget, 0);
  EXPECT_EQ(target_.results.size(), 1u);
}

}  // namespace
