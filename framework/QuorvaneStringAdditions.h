#pragma once
// Small stateless text helpers used throughout the application: strings made from raw station
// bytes, containment tests, ranges between delimiters, the "%%key%%" template substitution of the
// FTP upload, key stems formed from unit names (bindString) and paths relative to a base folder.
//
// Positions and lengths count UTF-16 units, as QString does. Every function leaves its receiver
// (the first argument) unchanged, except removeCharactersInSet, which edits it in place.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>
#include <limits>
#include <optional>

// A span of UTF-16 units. "Not found" is the location INT64_MAX with length 0.
struct QVRange {
  qint64 location = 0;
  qint64 length = 0;

  static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();
  static constexpr QVRange notFound() { return QVRange{kNotFound, 0}; }
  constexpr bool isNotFound() const { return location == kNotFound; }
  constexpr qint64 end() const { return location + length; }
  friend constexpr bool operator==(const QVRange&, const QVRange&) = default;
};

// Search options (QVStringOptions::CaseInsensitive | QVStringOptions::Backwards), passed as
// unsigned; the values match the comparison flags of stored settings.
struct QVStringOptions {
  enum : unsigned {
    CaseInsensitive = 1,
    // Accepted for compatibility: every search already compares UTF-16 units one by one.
    Literal = 2,
    Backwards = 4,
    Anchored = 8,
  };
};

enum class QVStringEncoding {
  UTF8,
  ASCII,
  ISOLatin1,
};

// A set of Unicode code points. The built-in sets:
// whitespace is the space separators (category Zs, which holds the blank) plus the tab;
// newline is U+000A to U+000D, U+0085, U+2028 and U+2029.
class QVCharacterSet {
 public:
  QVCharacterSet() = default;

  static QVCharacterSet whitespace();
  static QVCharacterSet newline();
  static QVCharacterSet whitespaceAndNewline();
  // The code points of the text (a surrogate pair counts as one character).
  static QVCharacterSet withCharactersInString(const QString& characters);

  QVCharacterSet united(const QVCharacterSet& other) const;
  bool contains(char32_t codePoint) const;

 private:
  enum Builtin : unsigned { kWhitespace = 1, kNewline = 2 };
  unsigned builtins_ = 0;
  QSet<char32_t> members_;
};

namespace QVString {

// Construction. nullopt when the bytes are not valid in the encoding (or the pointer is null
// while the length is not 0, or the length is negative).
std::optional<QString> stringWithBytes(const char* bytes, qint64 length, QVStringEncoding encoding);

// Tests. An empty text never occurs in a receiver.
bool stringContainsString(const QString& receiver, const QString& text);
bool stringContainsCaseInsensitiveString(const QString& receiver, const QString& text);
bool stringContainsCharactersFromString(const QString& receiver, const QString& characters);
bool stringContainsCharactersFromSet(const QString& receiver, const QVCharacterSet& set);
bool hasCaseInsensitivePrefix(const QString& receiver, const QString& text);
bool hasCaseInsensitiveSuffix(const QString& receiver, const QString& text);
// True when the first occurrence of the text ends the receiver.
bool stringEndsWithString(const QString& receiver, const QString& text);
// Two integers at the start ("12 34 x", "1-2"): blanks and line breaks may precede each, a sign
// may open each.
bool stringBeginsWithTwoNumbers(const QString& receiver);

// The first occurrence of text within range, searched with options; notFound() when there is
// none or the text is empty.
QVRange rangeOfString(const QString& receiver, const QString& text, unsigned options, QVRange range);

// From the first left delimiter within range to the end of the first right delimiter after it,
// both included. A missing (nullopt) left starts the result at the range's start, a missing right
// ends it at the range's end; a delimiter that is given but not found gives notFound().
// A range reaching outside the receiver is cut to the receiver.
QVRange rangeFromString(const QString& receiver, const std::optional<QString>& left,
                        const std::optional<QString>& right, unsigned options, QVRange range);
QVRange rangeFromString(const QString& receiver, const std::optional<QString>& left,
                        const std::optional<QString>& right, unsigned options);
QVRange rangeFromString(const QString& receiver, const std::optional<QString>& left,
                        const std::optional<QString>& right);

// The text between the first left bracket and the first right bracket after it; nullopt when
// either is missing. Both searches ignore case unless caseSensitive.
std::optional<QString> bracketedStringWithLeftBracket(const QString& receiver, const QString& left,
                                                      const QString& right, bool caseSensitive);

// Template substitution: every span "<left>key<right>" is replaced by the textual description of
// dictionary[key] (nothing when the key has no entry); with a null dictionary by the key itself.
// Substituted values are not searched again. A range reaching outside the receiver is cut to it.
QString replaceAllTextBetweenString(const QString& receiver, const QString& left, const QString& right,
                                    const QVariantMap* dictionary, unsigned options, QVRange range);
QString replaceAllTextBetweenString(const QString& receiver, const QString& left, const QString& right,
                                    const QVariantMap* dictionary, unsigned options);
QString replaceAllTextBetweenString(const QString& receiver, const QString& left, const QString& right,
                                    const QVariantMap* dictionary);

// How a dictionary value reads in a template: texts as they are, numbers in their shortest
// round-trip form (71.3 reads "71.3", 10.0 reads "10"), booleans as "1"/"0".
QString textualDescription(const QVariant& value);

// Transformations.
QString stringByReplacingSpaceWithUnderscore(const QString& receiver);
// Percent-escapes (upper-case hex, bytes in the encoding) everything but ASCII letters, digits,
// the marks -_.!~*'() and the reserved ;/?:@&=+$, characters. nullopt when a character cannot be
// written in the encoding.
std::optional<QString> stringByAddingURLEscapesUsingEncoding(const QString& receiver, QVStringEncoding encoding);
// Lines without terminators (LF, CR, CR LF, U+0085, U+2028, U+2029); a final terminator starts no
// extra line. An empty receiver has no lines.
QStringList splitLines(const QString& receiver);
QString stringByRemovingWhitespace(const QString& receiver);
QString stringByRemovingNewline(const QString& receiver);
QString stringByRemovingWhitespaceAndNewline(const QString& receiver);
QString stringByRemovingCharactersFromSet(const QString& receiver, const QVCharacterSet& set);
// A blank before every position that is a positive multiple of interval ("ABCDE", 2 gives
// "AB CD E"); the receiver is first stripped of whitespace when removeOldWhitespaces. An interval
// below 1 inserts nothing.
QString addSpacesToStringWithInterval(const QString& receiver, qint64 interval, bool removeOldWhitespaces = false);
// CR LF and LF both become CR.
QString convertLineBreaksToMac(const QString& receiver);
QString capitalizedStringFirstWordOnly(const QString& receiver);
// Lower-cases the leading characters up to and including the first blank or character above 0x60.
QString uncapitalizedStringFirstWordOnly(const QString& receiver);
// The key stem of a unit or colour name: first character lower-cased, whitespace removed
// ("Miles Per Hour" gives "milesPerHour"). An empty receiver gives an empty text.
QString bindString(const QString& receiver);

// Escaping for texts written into documents (site names, property texts, anything a station or
// the network supplied), so that no such text can add markup or end a string early. Texts
// without special characters come back unchanged.
// XML character data: "&", "<" and ">" as entity references; the control characters XML 1.0
// cannot carry (below U+0020 but tab, line feed and carriage return; U+FFFE, U+FFFF) dropped.
QString stringByEscapingXMLText(const QString& receiver);
// XML attribute values and one-line fragments: as above, and also the quotation mark and the
// apostrophe as entities and tab, line feed and carriage return as character references, so the
// text reads back unchanged and holds no raw line break.
QString stringByEscapingXMLAttribute(const QString& receiver);
// The content of a JSON string: quotation mark, backslash and every control character escaped.
QString stringByEscapingJSONString(const QString& receiver);
// HTML text and attribute values: "&", "<", ">", quotation mark and apostrophe as references.
QString stringByEscapingHTML(const QString& receiver);

// Removal in place.
void removeCharactersInSet(QString& receiver, const QVCharacterSet& set);

// Paths. A leading "~" or "~user" stands for that home folder.
// The receiver made absolute against the base folder: "~..." expands, an absolute receiver stays
// as it is, "name/..." is appended to the base, and "./..", "../.." are resolved against the base's
// components; nullopt when ".." would climb above the root.
std::optional<QString> absolutePathFromBaseDirPath(const QString& receiver, const QString& base);
// The receiver relative to the base folder ("../Pictures/bg.png"), "." when both are the same.
QString relativePathFromBaseDirPath(const QString& receiver, const QString& base);
// "~" and "~user" at the start replaced by the home folder; otherwise the path unchanged.
QString stringByExpandingTildeInPath(const QString& path);

}  // namespace QVString
