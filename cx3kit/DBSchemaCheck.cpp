#include "DBSchemaCheck.h"

#include <sqlite3.h>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <optional>

#include "DBDaySummaries.h"

namespace DBSchemaCheck {

QString identifierKey(const QString& name) {
  QString key = name;
  for (QChar& c : key)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  return key;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Words, as SQLite's tokenizer reads them

enum class Kind { Bare, Quoted, String, Number, Mark };

// A word of an SQL text: `key` is what it is compared by (a name's or a string's inner text by
// identifierKey, a number or a mark as written), `text` what a message shows.
struct Word {
  Kind kind;
  QString key;
  QString text;
};

// SQLite's blanks are these five and no other: U+00A0, U+3000 and the rest are parts of names.
bool isBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\f') ||
         c == QLatin1Char('\r');
}

bool isAsciiLetter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Every character outside ASCII is made of bytes from 0x80 on in UTF-8, each a name's to SQLite.
bool beginsName(QChar c) {
  return isAsciiLetter(c) || c == QLatin1Char('_') || c.unicode() >= 0x80;
}

bool continuesName(QChar c) {
  return beginsName(c) || isAsciiDigit(c) || c == QLatin1Char('$');
}

QList<Word> wordsOf(const QString& sql) {
  QList<Word> words;
  const qsizetype length = sql.size();
  qsizetype at = 0;
  // A quoted run ending at `close`, where a doubled `close` stands for itself.
  const auto quoted = [&](QChar close, bool doubles) {
    QString inner;
    qsizetype i = at + 1;
    for (; i < length; ++i) {
      if (sql.at(i) != close) {
        inner.append(sql.at(i));
        continue;
      }
      if (doubles && i + 1 < length && sql.at(i + 1) == close) {
        inner.append(close);
        ++i;
        continue;
      }
      break;
    }
    const QString text = sql.mid(at, std::min(i + 1, length) - at);
    at = i + 1;
    return std::make_pair(identifierKey(inner), text);
  };
  const auto run = [&](auto belongs) {
    const qsizetype begin = at;
    while (at < length && belongs(sql.at(at))) ++at;
    return sql.mid(begin, at - begin);
  };
  while (at < length) {
    const QChar c = sql.at(at);
    if (isBlank(c)) {
      ++at;
    } else if (c == QLatin1Char('-') && at + 1 < length && sql.at(at + 1) == QLatin1Char('-')) {
      while (at < length && sql.at(at) != QLatin1Char('\n')) ++at;
    } else if (c == QLatin1Char('/') && at + 1 < length && sql.at(at + 1) == QLatin1Char('*')) {
      const qsizetype end = sql.indexOf(QLatin1String("*/"), at + 2);
      at = end < 0 ? length : end + 2;
    } else if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
      auto [key, text] = quoted(c, true);
      words.append({Kind::Quoted, key, text});
    } else if (c == QLatin1Char('[')) {
      auto [key, text] = quoted(QLatin1Char(']'), false);
      words.append({Kind::Quoted, key, text});
    } else if (c == QLatin1Char('\'')) {
      auto [key, text] = quoted(c, true);
      words.append({Kind::String, key, text});
    } else if (beginsName(c)) {
      const QString text = run(continuesName);
      words.append({Kind::Bare, identifierKey(text), text});
    } else if (isAsciiDigit(c)) {
      // A number runs on into whatever letters follow it; only one written as ours is ours.
      const QString text = run([](QChar n) { return continuesName(n) || n == QLatin1Char('.'); });
      words.append({Kind::Number, text, text});
    } else {
      words.append({Kind::Mark, QString(c), QString(c)});
      ++at;
    }
  }
  return words;
}

// ---------------------------------------------------------------------------------------------
// Forms

// What a word of a form stands for, and so which words of a file SQLite reads as the same.
enum class Role {
  Exact,    // a mark or a number: the same, written the same
  Keyword,  // a keyword: the same word, unquoted (a quoted "NOT" is a name)
  Name,     // a name: the same name, bare, quoted or as a string
  Type,     // a column's type: a name of the same affinity
  RowKey,   // the type of INTEGER PRIMARY KEY, which makes the column the row's key: "INTEGER" only
};

struct FormWord {
  Role role;
  QString key;
};

// The keywords of the forms, and the words that begin a column's constraint, which SQLite never
// reads as a type.
const QSet<QString>& keywords() {
  static const QSet<QString> words{
      QStringLiteral("create"),     QStringLiteral("table"),      QStringLiteral("index"),
      QStringLiteral("on"),         QStringLiteral("primary"),    QStringLiteral("key"),
      QStringLiteral("not"),        QStringLiteral("null"),       QStringLiteral("default"),
      QStringLiteral("unique"),     QStringLiteral("check"),      QStringLiteral("collate"),
      QStringLiteral("constraint"), QStringLiteral("references"), QStringLiteral("generated"),
      QStringLiteral("as")};
  return words;
}

// The placeholders of a form for the name of the object and of its table.
const QString kNamePlaceholder = QStringLiteral("_name_");
const QString kTablePlaceholder = QStringLiteral("_table_");

QList<FormWord> formWordsOf(const QString& sql) {
  const QList<Word> words = wordsOf(sql);
  const bool table = words.size() > 1 && words.at(1).key == QLatin1String("table");
  QList<FormWord> form;
  for (qsizetype i = 0; i < words.size(); ++i) {
    const Word& word = words.at(i);
    if (word.kind == Kind::Mark || word.kind == Kind::Number) {
      form.append({Role::Exact, word.key});
      continue;
    }
    if (keywords().contains(word.key)) {
      form.append({Role::Keyword, word.key});
      continue;
    }
    // In a table, the word after a column's name is its type.
    const bool type = table && i >= 2 && words.at(i - 2).kind == Kind::Mark &&
                      (words.at(i - 2).key == QLatin1String("(") || words.at(i - 2).key == QLatin1String(","));
    const bool rowKey = type && i + 2 < words.size() && words.at(i + 1).key == QLatin1String("primary");
    form.append({rowKey ? Role::RowKey : type ? Role::Type : Role::Name, word.key});
  }
  return form;
}

// The affinity SQLite gives a column of the declared type, by its rules in that order.
char affinityOf(const QString& type) {
  const QString upper = type.toUpper();
  if (upper.contains(QLatin1String("INT"))) return 'i';
  for (const char* text : {"CHAR", "CLOB", "TEXT"})
    if (upper.contains(QLatin1String(text))) return 't';
  if (upper.isEmpty() || upper.contains(QLatin1String("BLOB"))) return 'b';
  for (const char* real : {"REAL", "FLOA", "DOUB"})
    if (upper.contains(QLatin1String(real))) return 'r';
  return 'n';
}

bool matches(const Word& word, const FormWord& form) {
  const bool name = word.kind == Kind::Bare || word.kind == Kind::Quoted || word.kind == Kind::String;
  switch (form.role) {
    case Role::Exact:
      return (word.kind == Kind::Mark || word.kind == Kind::Number) && word.key == form.key;
    case Role::Keyword:
      return word.kind == Kind::Bare && word.key == form.key;
    case Role::Name:
    case Role::RowKey:
      return name && word.key == form.key;
    case Role::Type:
      return name && !(word.kind == Kind::Bare && keywords().contains(word.key)) &&
             affinityOf(word.key) == affinityOf(form.key);
  }
  return false;
}

// The index of the first word that differs from the form (the length of the shorter when one
// begins the other); -1 when they are the same.
qsizetype firstDifference(const QList<Word>& words, const QList<FormWord>& form) {
  const qsizetype common = std::min(words.size(), form.size());
  for (qsizetype i = 0; i < common; ++i)
    if (!matches(words.at(i), form.at(i))) return i;
  return words.size() == form.size() ? -1 : common;
}

// Where the words leave the nearest of the forms, in words: at "CHECK", or at their end.
QString whereTheyDiffer(const QList<Word>& words, const QList<QList<FormWord>>& forms) {
  qsizetype furthest = 0;
  for (const QList<FormWord>& form : forms) furthest = std::max(furthest, firstDifference(words, form));
  if (furthest >= words.size()) return QStringLiteral("it ends early");
  QString text = words.at(furthest).text;
  if (text.size() > 40) text = text.left(40) + QStringLiteral("...");
  return QStringLiteral("at \"%1\"").arg(text);
}

QString text(sqlite3_stmt* statement, int column) {
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                           sqlite3_column_bytes(statement, column));
}

// The names of the table's columns as SQLite lists them, generated and hidden ones too.
QStringList columnsOf(sqlite3* db, const QString& table) {
  QStringList columns;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_xinfo(?1)", -1, &statement, nullptr) != SQLITE_OK)
    return columns;
  const QByteArray name = table.toUtf8();
  sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW) columns.append(text(statement, 0));
  sqlite3_finalize(statement);
  return columns;
}

QStringList keysOf(const QStringList& names) {
  QStringList keys;
  for (const QString& name : names) keys.append(identifierKey(name));
  return keys;
}

// A table's form: its words, and its columns as SQLite lists them for the form itself (read from
// the form made in a database of its own, so they are SQLite's reading, not this file's).
struct TableForm {
  QList<FormWord> words;
  QStringList columns;
  QStringList columnKeys;
};

TableForm tableForm(const char* sql) {
  const QString text = QString::fromLatin1(sql);
  TableForm form{formWordsOf(text), {}, {}};
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
    form.columns = columnsOf(db, wordsOf(text).at(2).key);
  form.columnKeys = keysOf(form.columns);
  sqlite3_close(db);
  return form;
}

// A table of a fixed name as this program made it, and the indexes it made for it (by their
// keys). An index of the form may be missing: it is made again where it is used.
struct FixedForm {
  TableForm table;
  QHash<QString, QList<FormWord>> indexes;
};

FixedForm fixedForm(const char* table, const QList<const char*>& indexes = {}) {
  FixedForm form{tableForm(table), {}};
  for (const char* index : indexes) {
    const QString sql = QString::fromLatin1(index);
    form.indexes.insert(wordsOf(sql).at(2).key, formWordsOf(sql));
  }
  return form;
}

const QHash<QString, QList<FixedForm>>& fixedForms() {
  static const QHash<QString, QList<FixedForm>> forms{
      {QStringLiteral("archivedownload"),
       {fixedForm("CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, agent TEXT NOT NULL, stationTime TEXT NOT "
                  "NULL, position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL "
                  "DEFAULT 0)",
                  {"CREATE INDEX ArchiveDownloadStamp ON ArchiveDownload (agent, stationTime)",
                   "CREATE INDEX ArchiveDownloadTime ON ArchiveDownload (agent, time)",
                   "CREATE INDEX ArchiveDownloadOrder ON ArchiveDownload (agent, seq)"}),
        // One stamp per agent, as the list began.
        fixedForm("CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime TEXT NOT NULL, position "
                  "INTEGER)")}},
      {QStringLiteral("davisarchiverecords"),
       {fixedForm("CREATE TABLE DavisArchiveRecords (time INTEGER PRIMARY KEY, dayRain REAL, monthRain REAL, yearRain "
                  "REAL)")}},
      {QStringLiteral("davisarchivedownload"),
       {fixedForm("CREATE TABLE DavisArchiveDownload (id INTEGER PRIMARY KEY, dateStamp INTEGER NOT NULL, timeStamp "
                  "INTEGER NOT NULL)")}},
  };
  return forms;
}

// The property tables' forms, for a table of any name.
const QList<TableForm>& propertyTableForms() {
  static const QList<TableForm> forms{tableForm("CREATE TABLE _name_ (time INTEGER, value NUMERIC)"),
                                      tableForm("CREATE TABLE _name_ (time INTEGER, value TEXT)")};
  return forms;
}

const QList<FormWord>& propertyIndexForm() {
  static const QList<FormWord> form = formWordsOf(QStringLiteral("CREATE INDEX _name_ ON _table_ (time, value)"));
  return form;
}

// The form with its placeholders put to the object's and its table's names.
QList<FormWord> named(QList<FormWord> form, const QString& name, const QString& table) {
  for (FormWord& word : form) {
    if (word.role != Role::Name) continue;
    if (word.key == kNamePlaceholder) word.key = identifierKey(name);
    if (word.key == kTablePlaceholder) word.key = identifierKey(table);
  }
  return form;
}

// SQLite's own tables: the statistics of ANALYZE (stat1 and stat4 now, stat2 and stat3 in its
// earlier versions) and the counters of AUTOINCREMENT. They steer how a query is run, never what
// it answers or what an insert stores.
bool isSQLiteOwnTable(const QString& key) {
  static const QSet<QString> tables{QStringLiteral("sqlite_stat1"), QStringLiteral("sqlite_stat2"),
                                    QStringLiteral("sqlite_stat3"), QStringLiteral("sqlite_stat4"),
                                    QStringLiteral("sqlite_sequence")};
  return tables.contains(key);
}

const QString kDaySummariesKey = QStringLiteral("daysummaries");

// ---------------------------------------------------------------------------------------------
// The judgement of one schema

struct SchemaRow {
  QString type, name, table, sql;
  bool hasSql = false;
};

std::optional<QList<SchemaRow>> schemaOf(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid", -1, &statement,
                         nullptr) != SQLITE_OK)
    return std::nullopt;
  QList<SchemaRow> rows;
  while (sqlite3_step(statement) == SQLITE_ROW)
    rows.append({text(statement, 0), text(statement, 1), text(statement, 2), text(statement, 3),
                 sqlite3_column_type(statement, 3) != SQLITE_NULL});
  sqlite3_finalize(statement);
  return rows;
}

class Judgement {
 public:
  Judgement(sqlite3* db, QList<SchemaRow> rows) : db_(db), rows_(std::move(rows)) {}

  // Views, virtual tables and triggers run code the file's writer chose.
  void judgeCode() {
    for (const SchemaRow& row : rows_) {
      if (row.type == QLatin1String("trigger")) {
        refuse(row.table, QStringLiteral("it has the trigger \"%1\"").arg(row.name));
      } else if (row.type == QLatin1String("view")) {
        refuse(row.name, QStringLiteral("it is a view"));
      } else if (row.type == QLatin1String("table")) {
        const QList<Word> words = wordsOf(row.sql);
        if (words.size() > 1 && words.at(1).kind == Kind::Bare && words.at(1).key == QLatin1String("virtual"))
          refuse(row.name, QStringLiteral("it is a virtual table"));
      }
    }
  }

  // The day summaries are read as this program writes them, or not at all.
  void judgeDaySummaries() {
    for (const SchemaRow& row : rows_) {
      if (row.type != QLatin1String("table") || identifierKey(row.name) != kDaySummariesKey) continue;
      if (DBDaySummaries::isOwnTable(row.sql))
        accepted_.insert(kDaySummariesKey, {});
      else
        refuse(row.name, QStringLiteral("it is not the table of day summaries this program writes"));
    }
  }

  // The tables first: an index is judged by the form its table was found in.
  void judgeTables() {
    for (const SchemaRow& row : rows_) {
      const QString key = identifierKey(row.name);
      if (row.type != QLatin1String("table") || settled(key)) continue;
      if (isSQLiteOwnTable(key)) {
        accepted_.insert(key, {});
        continue;
      }
      const auto fixed = fixedForms().constFind(key);
      QList<const TableForm*> forms;
      if (fixed != fixedForms().constEnd())
        for (const FixedForm& form : *fixed) forms.append(&form.table);
      else
        for (const TableForm& form : propertyTableForms()) forms.append(&form);
      judgeTable(row, forms);
    }
  }

  void judgeIndexes() {
    for (const SchemaRow& row : rows_) {
      if (row.type == QLatin1String("index")) judgeIndex(row);
    }
  }

  QList<Refusal> refusals() const { return refusals_; }

 private:
  // The table's columns as SQLite lists them, then its words, against each form it may have.
  void judgeTable(const SchemaRow& row, const QList<const TableForm*>& forms) {
    const QString key = identifierKey(row.name);
    const QStringList columns = columnsOf(db_, row.name);
    if (std::none_of(forms.begin(), forms.end(),
                     [&](const TableForm* form) { return keysOf(columns) == form->columnKeys; })) {
      refuse(row.name, QStringLiteral("its columns are %1, not %2")
                           .arg(columns.join(QStringLiteral(", ")), forms.first()->columns.join(QStringLiteral(", "))));
      return;
    }
    const QList<Word> words = wordsOf(row.sql);
    QList<QList<FormWord>> tried;
    for (const TableForm* form : forms) {
      tried.append(named(form->words, row.name, row.name));
      if (firstDifference(words, tried.last()) < 0) {
        accepted_.insert(key, form);
        return;
      }
    }
    refuse(row.name, QStringLiteral("its definition differs from the one this program makes, %1")
                         .arg(whereTheyDiffer(words, tried)));
  }

  // The form an index of the table must have, when the table's form has an index of that name.
  std::optional<QList<FormWord>> indexForm(const SchemaRow& row, const TableForm* table) const {
    const QString key = identifierKey(row.name);
    const QString tableKey = identifierKey(row.table);
    if (const auto fixed = fixedForms().constFind(tableKey); fixed != fixedForms().constEnd()) {
      for (const FixedForm& form : *fixed)
        if (&form.table == table && form.indexes.contains(key)) return form.indexes.value(key);
      return std::nullopt;
    }
    if (table && key == tableKey + QLatin1String("_time_index")) return named(propertyIndexForm(), row.name, row.table);
    return std::nullopt;
  }

  void judgeIndex(const SchemaRow& row) {
    const QString table = identifierKey(row.table);
    const auto found = accepted_.constFind(table);
    // The index SQLite keeps for a table's own UNIQUE or PRIMARY KEY is part of the table's
    // definition, judged with it.
    const bool ownIndex = !row.hasSql && identifierKey(row.name).startsWith(QLatin1String("sqlite_autoindex_"));
    if (ownIndex && (found != accepted_.constEnd() || refused_.contains(table))) return;
    const std::optional<QList<FormWord>> form =
        found != accepted_.constEnd() && row.hasSql ? indexForm(row, *found) : std::nullopt;
    if (!form) {
      refuse(row.table, QStringLiteral("it has the index \"%1\", which this program does not make").arg(row.name));
      return;
    }
    const QList<Word> words = wordsOf(row.sql);
    if (firstDifference(words, *form) < 0) return;
    refuse(row.table,
           QStringLiteral("it has the index \"%1\", whose definition differs from the one this program makes, %2")
               .arg(row.name, whereTheyDiffer(words, {*form})));
  }

  bool settled(const QString& key) const { return refused_.contains(key) || accepted_.contains(key); }

  void refuse(const QString& table, const QString& why) {
    const QString key = identifierKey(table);
    if (refused_.contains(key)) return;
    refused_.insert(key);
    refusals_.append({table, why});
  }

  sqlite3* db_;
  const QList<SchemaRow> rows_;
  QList<Refusal> refusals_;
  QSet<QString> refused_;
  // The tables found good, each with the form it was found in (none for those of no form).
  QHash<QString, const TableForm*> accepted_;
};

}  // namespace

QList<Refusal> refusalsOf(sqlite3* db, Scope scope) {
  std::optional<QList<SchemaRow>> rows = schemaOf(db);
  if (!rows) return {};
  Judgement judgement(db, std::move(*rows));
  judgement.judgeCode();
  judgement.judgeDaySummaries();
  if (scope == Scope::Received) {
    judgement.judgeTables();
    judgement.judgeIndexes();
  }
  return judgement.refusals();
}

}  // namespace DBSchemaCheck
