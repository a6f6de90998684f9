#include "DBSchemaCheck.h"

#include <sqlite3.h>

#include <QHash>
#include <QSet>
#include <algorithm>
#include <optional>

namespace DBSchemaCheck {

namespace {

// A word of an SQL text: `key` is what it is compared by, `text` what a message shows.
struct Word {
  QString key;
  QString text;
};

bool isNameCharacter(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() >= 0x80;
}

QList<Word> splitWords(const QString& sql) {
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
    return std::make_pair(inner, text);
  };
  while (at < length) {
    const QChar c = sql.at(at);
    if (c.isSpace()) {
      ++at;
    } else if (c == QLatin1Char('-') && at + 1 < length && sql.at(at + 1) == QLatin1Char('-')) {
      while (at < length && sql.at(at) != QLatin1Char('\n')) ++at;
    } else if (c == QLatin1Char('/') && at + 1 < length && sql.at(at + 1) == QLatin1Char('*')) {
      const qsizetype end = sql.indexOf(QLatin1String("*/"), at + 2);
      at = end < 0 ? length : end + 2;
    } else if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
      auto [inner, text] = quoted(c, true);
      words.append({inner.toLower(), text});
    } else if (c == QLatin1Char('[')) {
      auto [inner, text] = quoted(QLatin1Char(']'), false);
      words.append({inner.toLower(), text});
    } else if (c == QLatin1Char('\'')) {
      // A string stays a string: 'time' is no name.
      auto [inner, text] = quoted(c, true);
      words.append({text, text});
    } else if (isNameCharacter(c)) {
      const qsizetype begin = at;
      while (at < length && isNameCharacter(sql.at(at))) ++at;
      const QString text = sql.mid(begin, at - begin);
      words.append({text.toLower(), text});
    } else {
      words.append({QString(c), QString(c)});
      ++at;
    }
  }
  return words;
}

// The words of a form, written as this program writes it; `name` stands for the object's name.
QStringList formWords(const char* form, const QString& name = {}) {
  QStringList words = wordsOf(QString::fromLatin1(form));
  for (QString& word : words)
    if (word == QLatin1String("$name")) word = name;
  return words;
}

// The index of the first word that differs from the form (the length of the shorter when one
// begins the other); -1 when they are the same.
qsizetype firstDifference(const QList<Word>& words, const QStringList& form) {
  const qsizetype common = std::min(words.size(), form.size());
  for (qsizetype i = 0; i < common; ++i)
    if (words.at(i).key != form.at(i)) return i;
  return words.size() == form.size() ? -1 : common;
}

// Where the words leave the nearest of the forms, in words: at "CHECK", or at their end.
QString whereTheyDiffer(const QList<Word>& words, const QList<QStringList>& forms) {
  qsizetype furthest = 0;
  for (const QStringList& form : forms) furthest = std::max(furthest, firstDifference(words, form));
  if (furthest >= words.size()) return QStringLiteral("it ends early");
  QString text = words.at(furthest).text;
  if (text.size() > 40) text = text.left(40) + QStringLiteral("...");
  return QStringLiteral("at \"%1\"").arg(text);
}

// A table of a fixed name as this program made it, and the indexes it made for it (by their
// names in lower case). An index of the form may be missing: it is made again where it is used.
struct FixedForm {
  const char* table;
  QList<std::pair<QString, const char*>> indexes;
};

const QHash<QString, QList<FixedForm>>& fixedForms() {
  static const QHash<QString, QList<FixedForm>> forms{
      {QStringLiteral("archivedownload"),
       {{"CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, agent TEXT NOT NULL, stationTime TEXT NOT NULL, "
         "position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL DEFAULT 0)",
         {{QStringLiteral("archivedownloadstamp"),
           "CREATE INDEX ArchiveDownloadStamp ON ArchiveDownload (agent, stationTime)"},
          {QStringLiteral("archivedownloadtime"), "CREATE INDEX ArchiveDownloadTime ON ArchiveDownload (agent, time)"},
          {QStringLiteral("archivedownloadorder"),
           "CREATE INDEX ArchiveDownloadOrder ON ArchiveDownload (agent, seq)"}}},
        // One stamp per agent, as the list began.
        {"CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime TEXT NOT NULL, position INTEGER)", {}}}},
      {QStringLiteral("davisarchiverecords"),
       {{"CREATE TABLE DavisArchiveRecords (time INTEGER PRIMARY KEY, dayRain REAL, monthRain REAL, yearRain REAL)",
         {}}}},
      {QStringLiteral("davisarchivedownload"),
       {{"CREATE TABLE DavisArchiveDownload (id INTEGER PRIMARY KEY, dateStamp INTEGER NOT NULL, "
         "timeStamp INTEGER NOT NULL)",
         {}}}},
  };
  return forms;
}

QList<QStringList> propertyTableForms(const QString& name) {
  return {formWords("CREATE TABLE $name (time INTEGER, value NUMERIC)", name),
          formWords("CREATE TABLE $name (time INTEGER, value TEXT)", name)};
}

QString text(sqlite3_stmt* statement, int column) {
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                           sqlite3_column_bytes(statement, column));
}

// The names of the table's columns, generated and hidden ones too.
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

struct SchemaRow {
  QString type, name, table, sql;
  bool hasSql = false;
};

}  // namespace

QStringList wordsOf(const QString& sql) {
  QStringList keys;
  for (const Word& word : splitWords(sql)) keys.append(word.key);
  return keys;
}

QList<Refusal> unknownObjects(sqlite3* db, const QStringList& skipped) {
  QList<SchemaRow> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE type IN ('table', 'index') "
                         "ORDER BY rowid",
                         -1, &statement, nullptr) != SQLITE_OK)
    return {};
  while (sqlite3_step(statement) == SQLITE_ROW)
    rows.append({text(statement, 0), text(statement, 1), text(statement, 2), text(statement, 3),
                 sqlite3_column_type(statement, 3) != SQLITE_NULL});
  sqlite3_finalize(statement);

  QSet<QString> skip;
  for (const QString& table : skipped) skip.insert(table.toLower());

  QList<Refusal> refusals;
  QSet<QString> refused;
  const auto refuse = [&](const QString& table, const QString& why) {
    if (refused.contains(table.toLower())) return;
    refused.insert(table.toLower());
    refusals.append({table, why});
  };

  // The tables first: an index is judged by the form its table was found in.
  enum class Kind { Property, Fixed };
  struct Accepted {
    Kind kind;
    const FixedForm* form = nullptr;
  };
  QHash<QString, Accepted> accepted;
  for (const SchemaRow& row : rows) {
    if (row.type != QLatin1String("table") || skip.contains(row.name.toLower())) continue;
    const QString key = row.name.toLower();
    const QList<Word> words = splitWords(row.sql);
    const auto fixed = fixedForms().constFind(key);
    if (fixed != fixedForms().constEnd()) {
      QList<QStringList> tried;
      for (const FixedForm& form : *fixed) {
        tried.append(formWords(form.table));
        if (firstDifference(words, tried.last()) < 0) {
          accepted.insert(key, {Kind::Fixed, &form});
          break;
        }
      }
      if (!accepted.contains(key))
        refuse(row.name, QStringLiteral("its definition differs from the one this program makes, %1")
                             .arg(whereTheyDiffer(words, tried)));
      continue;
    }
    const QList<QStringList> forms = propertyTableForms(key);
    if (std::any_of(forms.begin(), forms.end(),
                    [&](const QStringList& form) { return firstDifference(words, form) < 0; })) {
      accepted.insert(key, {Kind::Property});
      continue;
    }
    const QStringList columns = columnsOf(db, row.name);
    QStringList lowered;
    for (const QString& column : columns) lowered.append(column.toLower());
    if (lowered != QStringList{QStringLiteral("time"), QStringLiteral("value")})
      refuse(row.name,
             QStringLiteral("its columns are %1, not time and value").arg(columns.join(QStringLiteral(", "))));
    else
      refuse(row.name, QStringLiteral("its definition differs from the one this program makes, %1")
                           .arg(whereTheyDiffer(words, forms)));
  }

  for (const SchemaRow& row : rows) {
    if (row.type != QLatin1String("index")) continue;
    const QString table = row.table.toLower();
    const QString key = row.name.toLower();
    // The index SQLite keeps for a table's own UNIQUE or PRIMARY KEY is part of the table's
    // definition, judged with it.
    const bool ownIndex = !row.hasSql && key.startsWith(QLatin1String("sqlite_autoindex_"));
    if (ownIndex && (skip.contains(table) || accepted.contains(table) || refused.contains(table))) continue;
    const auto found = accepted.constFind(table);
    std::optional<QStringList> form;
    if (found != accepted.constEnd() && row.hasSql) {
      if (found->kind == Kind::Property) {
        if (key == table + QLatin1String("_time_index"))
          form = formWords("CREATE INDEX $name ON $table (time, value)", key);
        if (form) form->replace(form->indexOf(QStringLiteral("$table")), table);
      } else {
        for (const auto& [name, sql] : found->form->indexes)
          if (name == key) form = formWords(sql);
      }
    }
    if (form) {
      const QList<Word> words = splitWords(row.sql);
      if (firstDifference(words, *form) < 0) continue;
      refuse(row.table, QStringLiteral("it has the index \"%1\", whose definition differs from the one this program "
                                       "makes, %2")
                            .arg(row.name, whereTheyDiffer(words, {*form})));
      continue;
    }
    refuse(row.table, QStringLiteral("it has the index \"%1\", which this program does not make").arg(row.name));
  }
  return refusals;
}

}  // namespace DBSchemaCheck
