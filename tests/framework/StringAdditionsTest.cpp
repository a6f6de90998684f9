#include "QuorvaneStringAdditions.h"

#include <gtest/gtest.h>

#include "QtTestPrinters.h"

#include <ostream>

#include <QDir>
#include <functional>

namespace {

using namespace QVString;

// ---- Template substitution ----

struct TemplateCase {
  const char* name;
  QString text;
  std::optional<QVariantMap> dictionary;  // nullopt: no dictionary at all
  QString expected;
};

void PrintTo(const TemplateCase& c, std::ostream* os) {
  *os << c.name;
}

class StringTemplate : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(StringTemplate, ReplacesMarkedKeys) {
  const TemplateCase& c = GetParam();
  const QVariantMap* dictionary = c.dictionary ? &*c.dictionary : nullptr;
  EXPECT_EQ(replaceAllTextBetweenString(c.text, "%%", "%%", dictionary), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTemplate,
    ::testing::Values(
        TemplateCase{"NumberValue", "T=%%outdoorTemperature%% F", QVariantMap{{"outdoorTemperature", 71.3}},
                     "T=71.3 F"},
        TemplateCase{"WholeNumberPrintsWithoutFraction", "T=%%t%%", QVariantMap{{"t", 10.0}}, "T=10"},
        TemplateCase{"MissingEntryVanishes", "T=%%outdoorTemperature%% F", QVariantMap{}, "T= F"},
        TemplateCase{"NoDictionaryKeepsKey", "T=%%outdoorTemperature%% F", std::nullopt, "T=outdoorTemperature F"},
        TemplateCase{"LoneOpeningMarkerKept", "a %%open and the rest", QVariantMap{{"open", 1}},
                     "a %%open and the rest"},
        TemplateCase{"AdjacentMarkers", "%%a%%%%b%%", QVariantMap{{"a", 1}, {"b", "x"}}, "1x"},
        TemplateCase{"ValuesNotSearchedAgain", "[%%a%%]", QVariantMap{{"a", "%%b%%"}, {"b", "no"}}, "[%%b%%]"},
        TemplateCase{"TextValue", "%%name%%!", QVariantMap{{"name", "Hilltop"}}, "Hilltop!"},
        TemplateCase{"NoMarkers", "plain", QVariantMap{{"a", 1}}, "plain"},
        TemplateCase{"Empty", "", QVariantMap{{"a", 1}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringTemplateOptions, EmptyDelimiterLeavesTextUnchanged) {
  const QVariantMap dictionary{{"a", 1}};
  EXPECT_EQ(replaceAllTextBetweenString("x%%a%%y", "", "%%", &dictionary), "x%%a%%y");
  EXPECT_EQ(replaceAllTextBetweenString("x%%a%%y", "%%", "", &dictionary), "x%%a%%y");
}

TEST(StringTemplateOptions, CaseInsensitiveSearchFindsMixedCaseMarkers) {
  const QVariantMap dictionary{{"a", 1}};
  EXPECT_EQ(replaceAllTextBetweenString("x<k>a</K>y", "<K>", "</k>", &dictionary, QVStringOptions::CaseInsensitive),
            "x1y");
  EXPECT_EQ(replaceAllTextBetweenString("x<k>a</K>y", "<K>", "</k>", &dictionary, 0), "x<k>a</K>y");
}

TEST(StringTemplateOptions, OnlyTheRangeIsSubstituted) {
  const QVariantMap dictionary{{"a", 1}};
  EXPECT_EQ(replaceAllTextBetweenString("%%a%% %%a%% %%a%%", "%%", "%%", &dictionary, 0, QVRange{6, 5}),
            "%%a%% 1 %%a%%");
  // A marker cut by the range's end is not one.
  EXPECT_EQ(replaceAllTextBetweenString("%%a%%", "%%", "%%", &dictionary, 0, QVRange{0, 4}), "%%a%%");
}

TEST(StringTemplateOptions, RangeOutsideTheTextIsCutToIt) {
  const QVariantMap dictionary{{"a", 1}};
  EXPECT_EQ(replaceAllTextBetweenString("x%%a%%", "%%", "%%", &dictionary, 0, QVRange{-5, 1000}), "x1");
  EXPECT_EQ(replaceAllTextBetweenString("x%%a%%", "%%", "%%", &dictionary, 0, QVRange::notFound()), "x%%a%%");
}

TEST(StringTextualDescription, NumbersPrintInShortestForm) {
  EXPECT_EQ(textualDescription(71.3), "71.3");
  EXPECT_EQ(textualDescription(10.0), "10");
  EXPECT_EQ(textualDescription(-0.25), "-0.25");
  EXPECT_EQ(textualDescription(QVariant::fromValue(71.3f)), "71.3");
  EXPECT_EQ(textualDescription(42), "42");
  EXPECT_EQ(textualDescription(true), "1");
  EXPECT_EQ(textualDescription(QVariant()), "");
}

// ---- Ranges and brackets ----

struct RangeCase {
  const char* name;
  QString text;
  std::optional<QString> left;
  std::optional<QString> right;
  unsigned options;
  QVRange expected;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

class StringRangeFromString : public ::testing::TestWithParam<RangeCase> {};

TEST_P(StringRangeFromString, FindsDelimitedSpan) {
  const RangeCase& c = GetParam();
  const QVRange found = rangeFromString(c.text, c.left, c.right, c.options);
  EXPECT_EQ(found.location, c.expected.location);
  EXPECT_EQ(found.length, c.expected.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringRangeFromString,
    ::testing::Values(RangeCase{"BothDelimiters", "x[ab]y", "[", "]", 0, {1, 4}},
                      RangeCase{"NoLeftStartsAtRangeStart", "x[ab]y", std::nullopt, "]", 0, {0, 5}},
                      RangeCase{"NoRightEndsAtRangeEnd", "x[ab]y", "[", std::nullopt, 0, {1, 5}},
                      RangeCase{"RightMissing", "x[aby", "[", "]", 0, QVRange::notFound()},
                      RangeCase{"LeftMissing", "xab]y", "[", "]", 0, QVRange::notFound()},
                      RangeCase{"RightOnlyBeforeLeft", "]x[", "[", "]", 0, QVRange::notFound()},
                      RangeCase{"EmptyDelimiterNeverMatches", "x[ab]y", "", "]", 0, QVRange::notFound()},
                      RangeCase{"CaseSensitiveByDefault", "xBEGINaendy", "begin", "END", 0, QVRange::notFound()},
                      RangeCase{
                          "CaseInsensitive", "xBEGINaendy", "begin", "END", QVStringOptions::CaseInsensitive, {1, 9}},
                      RangeCase{"Backwards", "[a][b]", "[", "]", QVStringOptions::Backwards, {3, 3}},
                      RangeCase{"AnchoredMisses", "x[a]", "[", "]", QVStringOptions::Anchored, QVRange::notFound()},
                      RangeCase{"AnchoredHits", "[a]", "[", std::nullopt, QVStringOptions::Anchored, {0, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringRangeWithin, SearchesOnlyTheGivenRange) {
  EXPECT_EQ(rangeFromString("[a] [b]", "[", "]", 0, QVRange{1, 6}), (QVRange{4, 3}));
  EXPECT_TRUE(rangeFromString("[a] [b]", "[", "]", 0, QVRange{4, 2}).isNotFound());
  EXPECT_EQ(rangeFromString("[a]", "[", "]", 0, QVRange{-3, 100}), (QVRange{0, 3}));
}

TEST(StringBracketed, TextBetweenBrackets) {
  EXPECT_EQ(bracketedStringWithLeftBracket("x[ab]y", "[", "]", true), QString("ab"));
  EXPECT_EQ(bracketedStringWithLeftBracket("x[]y", "[", "]", true), QString(""));
  EXPECT_EQ(bracketedStringWithLeftBracket("x[aby", "[", "]", true), std::nullopt);
  EXPECT_EQ(bracketedStringWithLeftBracket("xab]y", "[", "]", true), std::nullopt);
  EXPECT_EQ(bracketedStringWithLeftBracket("<TD>7</td>", "<td>", "</TD>", false), QString("7"));
  EXPECT_EQ(bracketedStringWithLeftBracket("<TD>7</td>", "<td>", "</TD>", true), std::nullopt);
}

// ---- Tests on text ----

using Predicate = std::function<bool(const QString&, const QString&)>;

struct PredicateCase {
  const char* name;
  Predicate predicate;
  QString receiver;
  QString argument;
  bool expected;
};

void PrintTo(const PredicateCase& c, std::ostream* os) {
  *os << c.name;
}

class StringPredicates : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(StringPredicates, Answer) {
  const PredicateCase& c = GetParam();
  EXPECT_EQ(c.predicate(c.receiver, c.argument), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringPredicates,
    ::testing::Values(PredicateCase{"EndsWithFirstOccurrenceOnly", stringEndsWithString, "a.log.log", ".log", false},
                      PredicateCase{"EndsWith", stringEndsWithString, "a.log", ".log", true},
                      PredicateCase{"EndsWithAbsent", stringEndsWithString, "a.txt", ".log", false},
                      PredicateCase{"SuffixIgnoringCase", hasCaseInsensitiveSuffix, "file.dat", "DAT", true},
                      PredicateCase{"SuffixNotThere", hasCaseInsensitiveSuffix, "data.txt", "DAT", false},
                      PredicateCase{"SuffixLongerThanReceiver", hasCaseInsensitiveSuffix, "at", "DAT", false},
                      PredicateCase{"PrefixIgnoringCase", hasCaseInsensitivePrefix, "ABCdef", "abc", true},
                      PredicateCase{"PrefixLongerThanReceiver", hasCaseInsensitivePrefix, "ab", "abc", false},
                      PredicateCase{"EmptyPrefixIsNo", hasCaseInsensitivePrefix, "ab", "", false},
                      PredicateCase{"Contains", stringContainsString, "rain rate", "n r", true},
                      PredicateCase{"ContainsIsCaseSensitive", stringContainsString, "Rain", "rain", false},
                      PredicateCase{"ContainsEmptyIsNo", stringContainsString, "Rain", "", false},
                      PredicateCase{"ContainsIgnoringCase", stringContainsCaseInsensitiveString, "Rain", "rAIN", true},
                      PredicateCase{"ContainsCharacters", stringContainsCharactersFromString, "12.5", ",.", true},
                      PredicateCase{"ContainsNoneOfCharacters", stringContainsCharactersFromString, "125", ",.", false},
                      PredicateCase{"ContainsCharacterOutsideBasicPlane", stringContainsCharactersFromString,
                                    QString::fromUtf8("a\xF0\x9F\x8C\xA7"), QString::fromUtf8("\xF0\x9F\x8C\xA7"),
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringCharacterSets, WhitespaceAndNewlineSets) {
  EXPECT_TRUE(stringContainsCharactersFromSet("a\tb", QVCharacterSet::whitespace()));
  EXPECT_TRUE(stringContainsCharactersFromSet(QString::fromUtf8("a\u00A0b"), QVCharacterSet::whitespace()));
  EXPECT_FALSE(stringContainsCharactersFromSet("a\nb", QVCharacterSet::whitespace()));
  EXPECT_TRUE(stringContainsCharactersFromSet("a\nb", QVCharacterSet::newline()));
  EXPECT_TRUE(stringContainsCharactersFromSet(QString(QChar(0x2028)), QVCharacterSet::newline()));
  EXPECT_FALSE(stringContainsCharactersFromSet("a b", QVCharacterSet::newline()));
  EXPECT_TRUE(stringContainsCharactersFromSet("a b\n", QVCharacterSet::whitespaceAndNewline()));
}

struct TwoNumbersCase {
  QString text;
  bool expected;
};

void PrintTo(const TwoNumbersCase& c, std::ostream* os) {
  *os << '"' << c.text.toStdString() << '"';
}

class StringBeginsWithTwoNumbers : public ::testing::TestWithParam<TwoNumbersCase> {};

TEST_P(StringBeginsWithTwoNumbers, Scans) {
  EXPECT_EQ(stringBeginsWithTwoNumbers(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringBeginsWithTwoNumbers,
                         ::testing::Values(TwoNumbersCase{"12 34 x", true}, TwoNumbersCase{"1-2", true},
                                           TwoNumbersCase{" \n-5\t+6", true}, TwoNumbersCase{"12 x", false},
                                           TwoNumbersCase{"x 12 34", false}, TwoNumbersCase{"12", false},
                                           TwoNumbersCase{"- 1 2", false}, TwoNumbersCase{"", false}));

// ---- StringTransformations ----

using Transformation = std::function<QString(const QString&)>;

struct TransformationCase {
  const char* name;
  Transformation transform;
  QString input;
  QString expected;
};

void PrintTo(const TransformationCase& c, std::ostream* os) {
  *os << c.name;
}

class StringTransformations : public ::testing::TestWithParam<TransformationCase> {};

TEST_P(StringTransformations, Give) {
  const TransformationCase& c = GetParam();
  EXPECT_EQ(c.transform(c.input), c.expected);
}

QString spaced(const QString& text, qint64 interval, bool strip) {
  return addSpacesToStringWithInterval(text, interval, strip);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTransformations,
    ::testing::Values(
        TransformationCase{"BindUnitName", bindString, "Miles Per Hour", "milesPerHour"},
        TransformationCase{"BindRemovesTabs", bindString, "Light\tGray", "lightGray"},
        TransformationCase{"BindOneWord", bindString, "Fahrenheit", "fahrenheit"},
        TransformationCase{"BindEmpty", bindString, "", ""},
        TransformationCase{"Capitalize", capitalizedStringFirstWordOnly, "wind speed", "Wind speed"},
        TransformationCase{"CapitalizeExpands", capitalizedStringFirstWordOnly, QString::fromUtf8("\u00DFx"), "Ssx"},
        TransformationCase{"CapitalizeEmpty", capitalizedStringFirstWordOnly, "", ""},
        TransformationCase{"UncapitalizeUpToFirstLowerCase", uncapitalizedStringFirstWordOnly, "URLString",
                           "urlstring"},
        TransformationCase{"UncapitalizeUpToBlank", uncapitalizedStringFirstWordOnly, "AB CD", "ab CD"},
        TransformationCase{"UncapitalizeWholeText", uncapitalizedStringFirstWordOnly, "ABC", "abc"},
        TransformationCase{"UncapitalizeWord", uncapitalizedStringFirstWordOnly, "Miles Per", "miles Per"},
        TransformationCase{"LineBreaksToCR", convertLineBreaksToMac, "a\r\nb\nc\rd", "a\rb\rc\rd"},
        TransformationCase{"Underscores", stringByReplacingSpaceWithUnderscore, "a b  c", "a_b__c"},
        TransformationCase{"RemoveWhitespace", stringByRemovingWhitespace, " a\tb \n", "ab\n"},
        TransformationCase{"RemoveNewline", stringByRemovingNewline, "a\r\nb c\n", "ab c"},
        TransformationCase{"RemoveBoth", stringByRemovingWhitespaceAndNewline, " a\r\n\tb ", "ab"},
        TransformationCase{"SpacesEvery2", [](const QString& s) { return spaced(s, 2, false); }, "ABCDE", "AB CD E"},
        TransformationCase{"SpacesEvery4", [](const QString& s) { return spaced(s, 4, false); }, "ABCDEFGH",
                           "ABCD EFGH"},
        TransformationCase{"SpacesEmpty", [](const QString& s) { return spaced(s, 2, false); }, "", ""},
        TransformationCase{"SpacesAfterStripping", [](const QString& s) { return spaced(s, 2, true); }, "AB C D E",
                           "AB CD E"},
        TransformationCase{"SpacesKeepOldWhitespace", [](const QString& s) { return spaced(s, 3, false); }, "A BC",
                           "A B C"},
        TransformationCase{"SpacesIntervalBelowOne", [](const QString& s) { return spaced(s, 0, false); }, "ABC",
                           "ABC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringRemoveCharacters, InPlaceAndByCopy) {
  const QVCharacterSet digits = QVCharacterSet::withCharactersInString("0123456789");
  QString text = "a12b3c";
  removeCharactersInSet(text, digits);
  EXPECT_EQ(text, "abc");

  const QString untouched = "abc";
  EXPECT_EQ(stringByRemovingCharactersFromSet(untouched, digits), "abc");
  // A character outside the basic plane is one character of the set, not two halves.
  const QString rain = QString::fromUtf8("r\xF0\x9F\x8C\xA7n");
  EXPECT_EQ(stringByRemovingCharactersFromSet(rain, QVCharacterSet::withCharactersInString(rain.mid(1, 2))), "rn");
}

struct LinesCase {
  const char* name;
  QString text;
  QStringList expected;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

class StringSplitLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(StringSplitLines, Splits) {
  EXPECT_EQ(splitLines(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringSplitLines,
    ::testing::Values(LinesCase{"AllTerminators",
                                QString("a\nb\rc\r\nd") + QChar(0x85) + "e" + QChar(0x2028) + "f" + QChar(0x2029) + "g",
                                QStringList{"a", "b", "c", "d", "e", "f", "g"}},
                      LinesCase{"FinalTerminatorAddsNoLine", "a\nb\n", QStringList{"a", "b"}},
                      LinesCase{"EmptyLineKept", "a\n\nb", QStringList{"a", "", "b"}},
                      LinesCase{"CRLFIsOneBreak", "a\r\n\r\nb", QStringList{"a", "", "b"}},
                      LinesCase{"NoTerminator", "abc", QStringList{"abc"}}, LinesCase{"Empty", "", QStringList{}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bytes and URL escapes ----

struct BytesCase {
  const char* name;
  QByteArray bytes;
  QVStringEncoding encoding;
  std::optional<QString> expected;
};

void PrintTo(const BytesCase& c, std::ostream* os) {
  *os << c.name;
}

class StringWithBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(StringWithBytes, Decodes) {
  const BytesCase& c = GetParam();
  EXPECT_EQ(stringWithBytes(c.bytes.constData(), c.bytes.size(), c.encoding), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringWithBytes,
                         ::testing::Values(BytesCase{"Utf8",
                                                     "24.5\xC2\xB0"
                                                     "C",
                                                     QVStringEncoding::UTF8, QString::fromUtf8("24.5\u00B0C")},
                                           BytesCase{"Utf8Invalid", "24\xC2", QVStringEncoding::UTF8, std::nullopt},
                                           BytesCase{"Utf8Overlong", "\xC0\xAF", QVStringEncoding::UTF8, std::nullopt},
                                           BytesCase{"Ascii", "LOOP", QVStringEncoding::ASCII, QString("LOOP")},
                                           BytesCase{"AsciiHighByte", "LO\x80P", QVStringEncoding::ASCII, std::nullopt},
                                           BytesCase{"Latin1", "24\xB0", QVStringEncoding::ISOLatin1,
                                                     QString::fromUtf8("24\u00B0")},
                                           BytesCase{"EmbeddedNulKept", QByteArray("a\0b", 3), QVStringEncoding::ASCII,
                                                     QString::fromLatin1("a\0b", 3)},
                                           BytesCase{"Empty", "", QVStringEncoding::UTF8, QString("")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringWithBytesInput, BadPointerOrLengthGivesNothing) {
  EXPECT_EQ(stringWithBytes(nullptr, 4, QVStringEncoding::UTF8), std::nullopt);
  EXPECT_EQ(stringWithBytes("abc", -1, QVStringEncoding::UTF8), std::nullopt);
  EXPECT_EQ(stringWithBytes(nullptr, 0, QVStringEncoding::UTF8), QString(""));
}

TEST(StringURLEscapes, EscapesAllButTheURLCharacters) {
  EXPECT_EQ(stringByAddingURLEscapesUsingEncoding("Hilltop Farm #2 100%", QVStringEncoding::UTF8),
            QString("Hilltop%20Farm%20%232%20100%25"));
  const QString kept = "az-_.!~*'()09;/?:@&=+$,AZ";
  EXPECT_EQ(stringByAddingURLEscapesUsingEncoding(kept, QVStringEncoding::UTF8), kept);
  EXPECT_EQ(stringByAddingURLEscapesUsingEncoding(QString::fromUtf8("\u00B0\"<>"), QVStringEncoding::UTF8),
            QString("%C2%B0%22%3C%3E"));
  EXPECT_EQ(stringByAddingURLEscapesUsingEncoding(QString::fromUtf8("\u00B0"), QVStringEncoding::ISOLatin1),
            QString("%B0"));
}

TEST(StringURLEscapes, CharacterTheEncodingCannotWriteGivesNothing) {
  EXPECT_EQ(stringByAddingURLEscapesUsingEncoding(QString::fromUtf8("\u00B0"), QVStringEncoding::ASCII), std::nullopt);
  EXPECT_EQ(stringByAddingURLEscapesUsingEncoding(QString::fromUtf8("\u20AC"), QVStringEncoding::ISOLatin1),
            std::nullopt);
  EXPECT_EQ(stringByAddingURLEscapesUsingEncoding(QString(QChar(0xD800)), QVStringEncoding::UTF8), std::nullopt);
}

// ---- Paths ----

struct PathCase {
  const char* name;
  QString path;
  QString base;
  std::optional<QString> expected;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class StringAbsolutePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(StringAbsolutePath, Resolves) {
  const PathCase& c = GetParam();
  EXPECT_EQ(absolutePathFromBaseDirPath(c.path, c.base), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringAbsolutePath,
    ::testing::Values(
        PathCase{"UpOneFolder", "../Pictures/bg.png", "/Users/u/Documents", QString("/Users/u/Pictures/bg.png")},
        PathCase{"AboveRoot", "..", "/", std::nullopt}, PathCase{"AboveRootLater", "../../../..", "/a/b", std::nullopt},
        PathCase{"DotSkipped", "./bg.png", "/Users/u", QString("/Users/u/bg.png")},
        PathCase{"DownAndUp", "./a/../b", "/x", QString("/x/b")}, PathCase{"UpToRoot", "..", "/a", QString("/")},
        PathCase{"PlainNameAppended", "bg.png", "/Users/u/Documents", QString("/Users/u/Documents/bg.png")},
        PathCase{"AppendedToRoot", "bg.png", "/", QString("/bg.png")},
        PathCase{"AbsoluteStays", "/opt/bg.png", "/Users/u", QString("/opt/bg.png")}),
    [](const auto& info) { return std::string(info.param.name); });

class StringRelativePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(StringRelativePath, Relates) {
  const PathCase& c = GetParam();
  EXPECT_EQ(relativePathFromBaseDirPath(c.path, c.base), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringRelativePath,
                         ::testing::Values(PathCase{"SiblingFolder", "/Users/u/Pictures/bg.png", "/Users/u/Documents",
                                                    QString("../Pictures/bg.png")},
                                           PathCase{"Itself", "/Users/u/Documents", "/Users/u/Documents", QString(".")},
                                           PathCase{"Inside", "/a/b/c.png", "/a", QString("b/c.png")},
                                           PathCase{"Parent", "/a", "/a/b/c", QString("../..")},
                                           PathCase{"FromRoot", "/a/b", "/", QString("a/b")},
                                           PathCase{"TrailingSlashIgnored", "/a/b/", "/a/", QString("b")},
                                           PathCase{"RelativeBoth", "x/y", "x/z", QString("../y")},
                                           PathCase{"AbsoluteAgainstRelative", "/a/b", "x", QString("/a/b")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringPathsWithTilde, TildeIsTheHomeFolder) {
  const QString home = QDir::homePath();
  EXPECT_EQ(absolutePathFromBaseDirPath("~/Pictures/bg.png", "/elsewhere"), home + "/Pictures/bg.png");
  EXPECT_EQ(absolutePathFromBaseDirPath("bg.png", "~/Documents"), home + "/Documents/bg.png");
  EXPECT_EQ(relativePathFromBaseDirPath(home + "/Pictures/bg.png", "~/Documents"), "../Pictures/bg.png");
  EXPECT_EQ(stringByExpandingTildeInPath("~"), home);
  EXPECT_EQ(stringByExpandingTildeInPath("~no-such-user-here/x"), "~no-such-user-here/x");
  EXPECT_EQ(stringByExpandingTildeInPath("/a/~"), "/a/~");
}

}  // namespace
