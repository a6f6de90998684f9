#include "QuorvaneStringAdditions.h"

#include <pwd.h>
#include <unistd.h>
#include <QDir>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <charconv>
#include <vector>

namespace {

bool isWhitespaceCodePoint(char32_t cp) {
  return cp == U'\t' || QChar::category(cp) == QChar::Separator_Space;
}

bool isNewlineCodePoint(char32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// The code point starting at position i and how many UTF-16 units it takes. A lone surrogate is a
// character of its own, so no text is ever rejected for one.
char32_t codePointAt(const QString& text, qsizetype i, qsizetype* units) {
  const QChar c = text.at(i);
  if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
    *units = 2;
    return QChar::surrogateToUcs4(c, text.at(i + 1));
  }
  *units = 1;
  return c.unicode();
}

// Cuts a caller's range to the receiver, so that no search reads outside the text.
QVRange clampedRange(const QString& receiver, QVRange range) {
  const qint64 size = receiver.size();
  const qint64 location = std::clamp<qint64>(range.location, 0, size);
  const qint64 length = std::clamp<qint64>(range.length, 0, size - location);
  return QVRange{location, length};
}

QVRange wholeRange(const QString& receiver) {
  return QVRange{0, receiver.size()};
}

bool isURLSafeByte(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  static constexpr char kMarks[] = "-_.!~*'();/?:@&=+$,";
  return byte != 0 && std::find(std::begin(kMarks), std::end(kMarks) - 1, char(byte)) != std::end(kMarks) - 1;
}

std::optional<QByteArray> encodedBytes(const QString& text, QVStringEncoding encoding) {
  switch (encoding) {
    case QVStringEncoding::UTF8: {
      QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
      QByteArray bytes = encoder.encode(text);
      if (encoder.hasError()) return std::nullopt;
      return bytes;
    }
    case QVStringEncoding::ASCII:
    case QVStringEncoding::ISOLatin1: {
      const ushort limit = encoding == QVStringEncoding::ASCII ? 0x80 : 0x100;
      QByteArray bytes;
      bytes.reserve(text.size());
      for (QChar c : text) {
        if (c.unicode() >= limit) return std::nullopt;
        bytes.append(char(c.unicode()));
      }
      return bytes;
    }
  }
  return std::nullopt;
}

QStringList pathComponents(const QString& path) {
  QStringList components = path.split(u'/', Qt::SkipEmptyParts);
  if (path.startsWith(u'/')) components.prepend(QStringLiteral("/"));
  return components;
}

QString pathFromComponents(const QStringList& components) {
  if (components.isEmpty()) return QString();
  if (components.first() == u"/") return u'/' + components.mid(1).join(u'/');
  return components.join(u'/');
}

QString homeFolderOfUser(const QString& user) {
  if (user.isEmpty()) return QDir::homePath();
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (bufferSize <= 0) bufferSize = 16384;
  std::vector<char> buffer(static_cast<size_t>(bufferSize));
  passwd entry{};
  passwd* found = nullptr;
  const QByteArray name = user.toLocal8Bit();
  if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return QString();
  return QString::fromLocal8Bit(found->pw_dir);
}

}  // namespace

// ---- QVCharacterSet ----

QVCharacterSet QVCharacterSet::whitespace() {
  QVCharacterSet set;
  set.builtins_ = kWhitespace;
  return set;
}

QVCharacterSet QVCharacterSet::newline() {
  QVCharacterSet set;
  set.builtins_ = kNewline;
  return set;
}

QVCharacterSet QVCharacterSet::whitespaceAndNewline() {
  QVCharacterSet set;
  set.builtins_ = kWhitespace | kNewline;
  return set;
}

QVCharacterSet QVCharacterSet::withCharactersInString(const QString& characters) {
  QVCharacterSet set;
  for (qsizetype i = 0, units = 1; i < characters.size(); i += units)
    set.members_.insert(codePointAt(characters, i, &units));
  return set;
}

QVCharacterSet QVCharacterSet::united(const QVCharacterSet& other) const {
  QVCharacterSet set = *this;
  set.builtins_ |= other.builtins_;
  set.members_.unite(other.members_);
  return set;
}

bool QVCharacterSet::contains(char32_t codePoint) const {
  if ((builtins_ & kWhitespace) && isWhitespaceCodePoint(codePoint)) return true;
  if ((builtins_ & kNewline) && isNewlineCodePoint(codePoint)) return true;
  return members_.contains(codePoint);
}

namespace QVString {

// ---- Construction ----

std::optional<QString> stringWithBytes(const char* bytes, qint64 length, QVStringEncoding encoding) {
  if (length < 0 || (bytes == nullptr && length > 0)) return std::nullopt;
  if (length == 0) return QStringLiteral("");
  const QByteArrayView view(bytes, length);
  switch (encoding) {
    case QVStringEncoding::UTF8: {
      QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
      QString text = decoder.decode(view);
      if (decoder.hasError()) return std::nullopt;
      return text;
    }
    case QVStringEncoding::ASCII:
      if (std::any_of(view.begin(), view.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }))
        return std::nullopt;
      return QString::fromLatin1(view);
    case QVStringEncoding::ISOLatin1:
      return QString::fromLatin1(view);
  }
  return std::nullopt;
}

// ---- Tests ----

bool stringContainsString(const QString& receiver, const QString& text) {
  return !rangeOfString(receiver, text, 0, wholeRange(receiver)).isNotFound();
}

bool stringContainsCaseInsensitiveString(const QString& receiver, const QString& text) {
  return !rangeOfString(receiver, text, QVStringOptions::CaseInsensitive, wholeRange(receiver)).isNotFound();
}

bool stringContainsCharactersFromString(const QString& receiver, const QString& characters) {
  return stringContainsCharactersFromSet(receiver, QVCharacterSet::withCharactersInString(characters));
}

bool stringContainsCharactersFromSet(const QString& receiver, const QVCharacterSet& set) {
  for (qsizetype i = 0, units = 1; i < receiver.size(); i += units)
    if (set.contains(codePointAt(receiver, i, &units))) return true;
  return false;
}

bool hasCaseInsensitivePrefix(const QString& receiver, const QString& text) {
  if (text.isEmpty() || receiver.size() < text.size()) return false;
  return receiver.startsWith(text, Qt::CaseInsensitive);
}

bool hasCaseInsensitiveSuffix(const QString& receiver, const QString& text) {
  if (text.isEmpty() || receiver.size() < text.size()) return false;
  return receiver.endsWith(text, Qt::CaseInsensitive);
}

bool stringEndsWithString(const QString& receiver, const QString& text) {
  const QVRange found = rangeOfString(receiver, text, 0, wholeRange(receiver));
  return !found.isNotFound() && found.end() == receiver.size();
}

bool stringBeginsWithTwoNumbers(const QString& receiver) {
  const QVCharacterSet skipped = QVCharacterSet::whitespaceAndNewline();
  qsizetype position = 0;
  auto scanInteger = [&]() {
    qsizetype units = 1;
    while (position < receiver.size() && skipped.contains(codePointAt(receiver, position, &units))) position += units;
    qsizetype p = position;
    if (p < receiver.size() && (receiver.at(p) == u'+' || receiver.at(p) == u'-')) ++p;
    const qsizetype digitsStart = p;
    while (p < receiver.size() && receiver.at(p) >= u'0' && receiver.at(p) <= u'9') ++p;
    if (p == digitsStart) return false;
    position = p;
    return true;
  };
  return scanInteger() && scanInteger();
}

// ---- Ranges and markers ----

QVRange rangeOfString(const QString& receiver, const QString& text, unsigned options, QVRange range) {
  const QVRange within = clampedRange(receiver, range);
  if (text.isEmpty() || text.size() > within.length) return QVRange::notFound();
  const Qt::CaseSensitivity cs = (options & QVStringOptions::CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
  const QStringView span = QStringView(receiver).mid(within.location, within.length);
  qsizetype index = -1;
  if (options & QVStringOptions::Anchored) {
    if (options & QVStringOptions::Backwards) {
      if (span.endsWith(text, cs)) index = span.size() - text.size();
    } else if (span.startsWith(text, cs)) {
      index = 0;
    }
  } else if (options & QVStringOptions::Backwards) {
    index = span.lastIndexOf(text, span.size() - text.size(), cs);
  } else {
    index = span.indexOf(text, 0, cs);
  }
  if (index < 0) return QVRange::notFound();
  return QVRange{within.location + index, text.size()};
}

QVRange rangeFromString(const QString& receiver, const std::optional<QString>& left,
                        const std::optional<QString>& right, unsigned options, QVRange range) {
  const QVRange within = clampedRange(receiver, range);
  qint64 start = within.location;
  qint64 searchFrom = within.location;
  if (left) {
    const QVRange found = rangeOfString(receiver, *left, options, within);
    if (found.isNotFound()) return QVRange::notFound();
    start = found.location;
    searchFrom = found.end();
  }
  qint64 end = within.end();
  if (right) {
    const QVRange found = rangeOfString(receiver, *right, options, QVRange{searchFrom, within.end() - searchFrom});
    if (found.isNotFound()) return QVRange::notFound();
    end = found.end();
  }
  return QVRange{start, end - start};
}

QVRange rangeFromString(const QString& receiver, const std::optional<QString>& left,
                        const std::optional<QString>& right, unsigned options) {
  return rangeFromString(receiver, left, right, options, wholeRange(receiver));
}

QVRange rangeFromString(const QString& receiver, const std::optional<QString>& left,
                        const std::optional<QString>& right) {
  return rangeFromString(receiver, left, right, 0, wholeRange(receiver));
}

std::optional<QString> bracketedStringWithLeftBracket(const QString& receiver, const QString& left,
                                                      const QString& right, bool caseSensitive) {
  const unsigned options = caseSensitive ? 0u : unsigned(QVStringOptions::CaseInsensitive);
  const QVRange span = rangeFromString(receiver, left, right, options);
  if (span.isNotFound()) return std::nullopt;
  return receiver.mid(span.location + left.size(), span.length - left.size() - right.size());
}

QString replaceAllTextBetweenString(const QString& receiver, const QString& left, const QString& right,
                                    const QVariantMap* dictionary, unsigned options, QVRange range) {
  const QVRange within = clampedRange(receiver, range);
  QString result = receiver.left(within.location);
  qint64 position = within.location;
  const qint64 end = within.end();
  while (position < end) {
    const QVRange span = rangeFromString(receiver, left, right, options, QVRange{position, end - position});
    if (span.isNotFound()) break;
    result += QStringView(receiver).mid(position, span.location - position);
    const QString key = receiver.mid(span.location + left.size(), span.length - left.size() - right.size());
    if (dictionary == nullptr) {
      result += key;
    } else {
      const auto entry = dictionary->constFind(key);
      if (entry != dictionary->constEnd()) result += textualDescription(entry.value());
    }
    position = span.end();
  }
  result += QStringView(receiver).mid(position, end - position);
  result += QStringView(receiver).mid(end);
  return result;
}

QString replaceAllTextBetweenString(const QString& receiver, const QString& left, const QString& right,
                                    const QVariantMap* dictionary, unsigned options) {
  return replaceAllTextBetweenString(receiver, left, right, dictionary, options, wholeRange(receiver));
}

QString replaceAllTextBetweenString(const QString& receiver, const QString& left, const QString& right,
                                    const QVariantMap* dictionary) {
  return replaceAllTextBetweenString(receiver, left, right, dictionary, 0, wholeRange(receiver));
}

QString textualDescription(const QVariant& value) {
  char buffer[64];
  switch (value.typeId()) {
    case QMetaType::UnknownType:
      return QString();
    case QMetaType::Double: {
      const auto written = std::to_chars(std::begin(buffer), std::end(buffer), value.toDouble());
      return QString::fromLatin1(buffer, written.ptr - buffer);
    }
    case QMetaType::Float: {
      const auto written = std::to_chars(std::begin(buffer), std::end(buffer), value.toFloat());
      return QString::fromLatin1(buffer, written.ptr - buffer);
    }
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
      return value.toString();
  }
}

// ---- Transformations ----

QString stringByReplacingSpaceWithUnderscore(const QString& receiver) {
  QString result = receiver;
  return result.replace(u' ', u'_');
}

std::optional<QString> stringByAddingURLEscapesUsingEncoding(const QString& receiver, QVStringEncoding encoding) {
  const std::optional<QByteArray> bytes = encodedBytes(receiver, encoding);
  if (!bytes) return std::nullopt;
  if (std::all_of(bytes->begin(), bytes->end(), [](char b) { return isURLSafeByte(static_cast<unsigned char>(b)); }))
    return receiver;
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString result;
  result.reserve(bytes->size() * 3);
  for (char b : *bytes) {
    const auto byte = static_cast<unsigned char>(b);
    if (isURLSafeByte(byte)) {
      result += QChar(byte);
    } else {
      result += u'%';
      result += QChar(kHex[byte >> 4]);
      result += QChar(kHex[byte & 0x0F]);
    }
  }
  return result;
}

QStringList splitLines(const QString& receiver) {
  QStringList lines;
  qsizetype start = 0;
  qsizetype i = 0;
  while (i < receiver.size()) {
    const char16_t c = receiver.at(i).unicode();
    if (c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      lines.append(receiver.mid(start, i - start));
      if (c == u'\r' && i + 1 < receiver.size() && receiver.at(i + 1) == u'\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < receiver.size()) lines.append(receiver.mid(start));
  return lines;
}

QString stringByRemovingWhitespace(const QString& receiver) {
  return stringByRemovingCharactersFromSet(receiver, QVCharacterSet::whitespace());
}

QString stringByRemovingNewline(const QString& receiver) {
  return stringByRemovingCharactersFromSet(receiver, QVCharacterSet::newline());
}

QString stringByRemovingWhitespaceAndNewline(const QString& receiver) {
  return stringByRemovingCharactersFromSet(receiver, QVCharacterSet::whitespaceAndNewline());
}

QString stringByRemovingCharactersFromSet(const QString& receiver, const QVCharacterSet& set) {
  if (!stringContainsCharactersFromSet(receiver, set)) return receiver;
  QString result = receiver;
  removeCharactersInSet(result, set);
  return result;
}

QString addSpacesToStringWithInterval(const QString& receiver, qint64 interval, bool removeOldWhitespaces) {
  QString result = removeOldWhitespaces ? stringByRemovingWhitespace(receiver) : receiver;
  if (interval < 1 || result.size() < 2) return result;
  // Inserting from the end keeps the positions still to be visited where they were.
  for (qint64 position = (result.size() - 1) / interval * interval; position >= interval; position -= interval)
    result.insert(position, u' ');
  return result;
}

QString convertLineBreaksToMac(const QString& receiver) {
  QString result = receiver;
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
  result.replace(u'\n', u'\r');
  return result;
}

QString capitalizedStringFirstWordOnly(const QString& receiver) {
  if (receiver.isEmpty()) return receiver;
  qsizetype units = 1;
  const char32_t first = codePointAt(receiver, 0, &units);
  const char32_t title = QChar::toTitleCase(first);
  QString capital;
  if (title != first) {
    capital = QString::fromUcs4(&title, 1);
  } else {
    // Characters without a one-to-one title case ("ß", ligatures) expand: the first letter of the
    // upper-case form stays capital, the rest is lower case ("Ss").
    const QString upper = receiver.left(units).toUpper();
    qsizetype upperUnits = 1;
    codePointAt(upper, 0, &upperUnits);
    capital = upper.left(upperUnits) + upper.mid(upperUnits).toLower();
  }
  return capital + receiver.mid(units);
}

QString uncapitalizedStringFirstWordOnly(const QString& receiver) {
  qsizetype prefix = receiver.size();
  for (qsizetype i = 0; i < receiver.size(); ++i) {
    const char16_t c = receiver.at(i).unicode();
    if (c == u' ' || c > 0x60) {
      prefix = i + 1;
      break;
    }
  }
  return receiver.left(prefix).toLower() + receiver.mid(prefix);
}

QString bindString(const QString& receiver) {
  if (receiver.isEmpty()) return QStringLiteral("");
  qsizetype units = 1;
  codePointAt(receiver, 0, &units);
  return stringByRemovingWhitespace(receiver.left(units).toLower() + receiver.mid(units));
}

// ---- Removal in place ----

void removeCharactersInSet(QString& receiver, const QVCharacterSet& set) {
  QString kept;
  kept.reserve(receiver.size());
  for (qsizetype i = 0, units = 1; i < receiver.size(); i += units) {
    if (!set.contains(codePointAt(receiver, i, &units))) kept += QStringView(receiver).mid(i, units);
  }
  if (kept.size() != receiver.size()) receiver = kept;
}

// ---- Paths ----

QString stringByExpandingTildeInPath(const QString& path) {
  if (!path.startsWith(u'~')) return path;
  qsizetype slash = path.indexOf(u'/');
  if (slash < 0) slash = path.size();
  QString home = homeFolderOfUser(path.mid(1, slash - 1));
  if (home.isEmpty()) return path;
  while (home.size() > 1 && home.endsWith(u'/')) home.chop(1);
  QStringView rest = QStringView(path).mid(slash);
  if (home == u"/" && rest.startsWith(u'/')) rest = rest.mid(1);
  return home + rest.toString();
}

std::optional<QString> absolutePathFromBaseDirPath(const QString& receiver, const QString& base) {
  if (receiver.startsWith(u'~')) return stringByExpandingTildeInPath(receiver);
  // An absolute path needs no base; appending it to one would name a different file.
  if (receiver.startsWith(u'/')) return receiver;
  QStringList components = pathComponents(stringByExpandingTildeInPath(base));
  if (!receiver.startsWith(u'.')) return pathFromComponents(components + pathComponents(receiver));
  for (const QString& component : pathComponents(receiver)) {
    if (component == u"..") {
      if (components.isEmpty() || (components.size() == 1 && components.first() == u"/")) return std::nullopt;
      components.removeLast();
    } else if (component != u".") {
      components.append(component);
    }
  }
  const QString path = pathFromComponents(components);
  return path.isEmpty() ? QStringLiteral(".") : path;
}

QString relativePathFromBaseDirPath(const QString& receiver, const QString& base) {
  const QString path = stringByExpandingTildeInPath(receiver);
  const QString folder = stringByExpandingTildeInPath(base);
  // No chain of ".." leads from a relative folder to an absolute path or back.
  if (path.startsWith(u'/') != folder.startsWith(u'/')) return path;
  const QStringList pathParts = pathComponents(path);
  const QStringList folderParts = pathComponents(folder);
  qsizetype common = 0;
  while (common < pathParts.size() && common < folderParts.size() && pathParts[common] == folderParts[common]) ++common;
  QStringList result;
  for (qsizetype i = common; i < folderParts.size(); ++i) result.append(QStringLiteral(".."));
  result += pathParts.mid(common);
  return result.isEmpty() ? QStringLiteral(".") : result.join(u'/');
}

namespace {

bool isXMLCharacter(char16_t c) {
  if (c == u'\t' || c == u'\n' || c == u'\r') return true;
  return c >= 0x20 && c != 0xFFFE && c != 0xFFFF;
}

// XML character data escapes the three markup characters; attribute values (and one-line
// fragments) also the quotes and the line-break characters, as character references.
bool needsXMLEscape(char16_t u, bool attribute) {
  if (u == u'&' || u == u'<' || u == u'>') return true;
  if (attribute && (u == u'"' || u == u'\'' || u == u'\n' || u == u'\r' || u == u'\t')) return true;
  return !isXMLCharacter(u);
}

QString escapedForXML(const QString& receiver, bool attribute) {
  // Most texts (names, numbers, times) need no escape and are answered as they are, unchanged.
  if (!receiver.isNull() &&
      std::none_of(receiver.begin(), receiver.end(), [attribute](QChar c) { return needsXMLEscape(c.unicode(), attribute); }))
    return receiver;
  QString result;
  result.reserve(receiver.size() + 8);
  for (const QChar c : receiver) {
    const char16_t u = c.unicode();
    if (u == u'&') {
      result += QLatin1String("&amp;");
    } else if (u == u'<') {
      result += QLatin1String("&lt;");
    } else if (u == u'>') {
      result += QLatin1String("&gt;");
    } else if (attribute && u == u'"') {
      result += QLatin1String("&quot;");
    } else if (attribute && u == u'\'') {
      result += QLatin1String("&apos;");
    } else if (attribute && (u == u'\n' || u == u'\r' || u == u'\t')) {
      result += QStringLiteral("&#%1;").arg(int(u));
    } else if (isXMLCharacter(u)) {
      result += c;
    }
  }
  return result;
}

}  // namespace

QString stringByEscapingXMLText(const QString& receiver) { return escapedForXML(receiver, false); }

QString stringByEscapingXMLAttribute(const QString& receiver) { return escapedForXML(receiver, true); }

QString stringByEscapingJSONString(const QString& receiver) {
  if (!receiver.isNull() && std::none_of(receiver.begin(), receiver.end(), [](QChar c) {
        return c.unicode() < 0x20 || c == u'"' || c == u'\\';
      }))
    return receiver;
  QString result;
  result.reserve(receiver.size() + 8);
  for (const QChar c : receiver) {
    switch (c.unicode()) {
      case '"':
        result += QLatin1String("\\\"");
        break;
      case '\\':
        result += QLatin1String("\\\\");
        break;
      case '\b':
        result += QLatin1String("\\b");
        break;
      case '\f':
        result += QLatin1String("\\f");
        break;
      case '\n':
        result += QLatin1String("\\n");
        break;
      case '\r':
        result += QLatin1String("\\r");
        break;
      case '\t':
        result += QLatin1String("\\t");
        break;
      default:
        if (c.unicode() < 0x20)
          result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          result += c;
    }
  }
  return result;
}

QString stringByEscapingHTML(const QString& receiver) {
  QString result;
  result.reserve(receiver.size() + 8);
  for (const QChar c : receiver) {
    switch (c.unicode()) {
      case '&':
        result += QLatin1String("&amp;");
        break;
      case '<':
        result += QLatin1String("&lt;");
        break;
      case '>':
        result += QLatin1String("&gt;");
        break;
      case '"':
        result += QLatin1String("&quot;");
        break;
      case '\'':
        result += QLatin1String("&#39;");
        break;
      default:
        result += c;
    }
  }
  return result;
}

}  // namespace QVString
