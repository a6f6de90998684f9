#include "TextNumber.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct DoubleCase {
  const char* text;
  double expected;
  bool ok;
};

std::ostream& operator<<(std::ostream& os, const DoubleCase& c) {
  return os << '"' << c.text << '"';
}

const DoubleCase kDoubleCases[] = {
    {"29.921", 29.921, true}, {"  -3.5abc", -3.5, true}, {"\t\r\n 12", 12.0, true}, {"+7", 7.0, true},
    {".5", 0.5, true},        {"-.5", -0.5, true},       {"5.", 5.0, true},         {"1e3", 1000.0, true},
    {"1E+2", 100.0, true},    {"1.5e-3x", 0.0015, true}, {"1e", 1.0, true},         {"1e+", 1.0, true},
    {"1,5", 1.0, true},       {"0x1A", 0.0, true},       {"abc", 0.0, false},       {"", 0.0, false},
    {"   ", 0.0, false},      {"-", 0.0, false},         {"+-5", 0.0, false},       {".", 0.0, false},
    {"inf", 0.0, false},      {"-infinity", 0.0, false}, {"nan", 0.0, false},       {"NAN(1)", 0.0, false},
    {"1e999", kInf, true},    {"-1e999", -kInf, true},   {"1e-999", 0.0, true},
};

class LeadingDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(LeadingDoubleTest, ReadsTheLeadingNumber) {
  const DoubleCase& c = GetParam();
  bool ok = !c.ok;
  const double value = leadingDouble(QString::fromLatin1(c.text), &ok);
  EXPECT_EQ(ok, c.ok);
  if (std::isinf(c.expected))
    EXPECT_EQ(value, c.expected);
  else
    EXPECT_DOUBLE_EQ(value, c.expected);

  // The byte form reads the same.
  bool bytesOk = !c.ok;
  EXPECT_EQ(leadingDouble(QByteArray(c.text), &bytesOk), value);
  EXPECT_EQ(bytesOk, c.ok);
}

INSTANTIATE_TEST_SUITE_P(Texts, LeadingDoubleTest, ::testing::ValuesIn(kDoubleCases));

TEST(LeadingDouble, OkMayBeOmitted) {
  EXPECT_DOUBLE_EQ(leadingDouble(QStringLiteral("2.5")), 2.5);
  EXPECT_EQ(leadingDouble(QStringLiteral("x")), 0.0);
}

TEST(LeadingDouble, HugeMantissaOverflowsToInfinityOfItsSign) {
  const std::string ones = "1" + std::string(400, '0');
  EXPECT_EQ(leadingDouble(QString::fromStdString(ones)), kInf);
  EXPECT_EQ(leadingDouble(QString::fromStdString("-" + ones)), -kInf);
  // Still far too large after the negative exponent.
  EXPECT_EQ(leadingDouble(QString::fromStdString(ones + "e-10")), kInf);
  // A tiny fraction with a huge positive exponent is an ordinary number.
  EXPECT_DOUBLE_EQ(leadingDouble(QString::fromStdString("0." + std::string(9, '0') + "1e12")), 100.0);
  // Tiny values with long exponents underflow to zero, keeping the sign.
  const double negativeZero = leadingDouble(QString::fromStdString("-0." + std::string(400, '0') + "1"));
  EXPECT_EQ(negativeZero, 0.0);
  EXPECT_TRUE(std::signbit(negativeZero));
  EXPECT_EQ(leadingDouble(QStringLiteral("1e-99999999999999999999")), 0.0);
  EXPECT_EQ(leadingDouble(QStringLiteral("1e99999999999999999999")), kInf);
}

TEST(LeadingDouble, StopsAtTheEndOfAByteSlice) {
  // A slice of a larger buffer: the digits after its end must not be read.
  const char buffer[] = "12345";
  EXPECT_DOUBLE_EQ(leadingDouble(QByteArray::fromRawData(buffer, 2)), 12.0);
  const char exponent[] = "1e5";
  EXPECT_DOUBLE_EQ(leadingDouble(QByteArray::fromRawData(exponent, 2)), 1.0);
}

TEST(LeadingDouble, NonLatinCharactersEndTheNumber) {
  bool ok = false;
  EXPECT_DOUBLE_EQ(leadingDouble(QStringLiteral("21.5\u00b0F"), &ok), 21.5);
  EXPECT_TRUE(ok);
  EXPECT_EQ(leadingDouble(QStringLiteral("\u0661\u0662"), &ok), 0.0);  // Arabic-Indic digits
  EXPECT_FALSE(ok);
}

// The user's locale must never turn "1,5" into one and a half or break "1.5".
class GermanLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLocale_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    previousNumeric_ = current ? current : "C";
    cLocaleSwitched_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, previousNumeric_.c_str());
    QLocale::setDefault(previousLocale_);
  }

  QLocale previousLocale_;
  std::string previousNumeric_;
  bool cLocaleSwitched_ = false;
};

TEST_F(GermanLocaleTest, CommaIsNotADecimalSeparator) {
  if (!cLocaleSwitched_) RecordProperty("note", "de_DE.UTF-8 not installed; only the Qt locale is German");
  bool ok = false;
  EXPECT_DOUBLE_EQ(leadingDouble(QStringLiteral("1,5"), &ok), 1.0);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(leadingDouble(QStringLiteral("1.5")), 1.5);
  EXPECT_EQ(leadingInteger(QStringLiteral("1,5")), 1);
  EXPECT_DOUBLE_EQ(leadingDouble(QByteArray("-29,92")), -29.0);
  EXPECT_EQ(printfFormatted("%.2f", 29.92), QStringLiteral("29.92"));
}

struct IntegerCase {
  const char* text;
  long long expected;
  bool ok;
};

std::ostream& operator<<(std::ostream& os, const IntegerCase& c) {
  return os << '"' << c.text << '"';
}

const IntegerCase kIntegerCases[] = {
    {"7", 7, true},
    {" 42 dB", 42, true},
    {"7.9", 7, true},
    {"-7.9", -7, true},
    {"1e3", 1000, true},
    {"warning", 0, false},
    {"", 0, false},
    {"nan", 0, false},
    {"1e999", std::numeric_limits<long long>::max(), true},
    {"-1e999", std::numeric_limits<long long>::min(), true},
    {"9223372036854775807", std::numeric_limits<long long>::max(), true},
    {"-9223372036854775808", std::numeric_limits<long long>::min(), true},
    {"4611686018427387904", 4611686018427387904LL, true},  // 2^62, exact as a double
};

class LeadingIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(LeadingIntegerTest, ReadsTheIntegerPart) {
  const IntegerCase& c = GetParam();
  bool ok = !c.ok;
  EXPECT_EQ(leadingInteger(QString::fromLatin1(c.text), &ok), c.expected);
  EXPECT_EQ(ok, c.ok);
}

INSTANTIATE_TEST_SUITE_P(Texts, LeadingIntegerTest, ::testing::ValuesIn(kIntegerCases));

// Numbers written as C's printf writes them: the exact binary value rounded, an exact half to
// the even neighbour, and the format's width and sign rules.
struct PrintfCase {
  const char* format;
  double value;
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const PrintfCase& c) {
  return os << c.format << " of " << c.value;
}

const PrintfCase kPrintfCases[] = {
    {"%.0f", 202.5, "202"},  // exact halves go to the even neighbour
    {"%.0f", 22.5, "22"},    {"%.0f", 23.5, "24"},   {"%.0f", 0.5, "0"},       {"%.0f", -2.5, "-2"},
    {"%.1f", 0.25, "0.2"},   {"%.1f", 0.35, "0.3"},  // 0.35 is a little below its text
    {"%.2f", 1.005, "1.00"}, {"%.1f", 70.55, "70.5"}, {"%.1f", 3.0, "3.0"},    {"%03.0f", 7.0, "007"},
    {"%03.0f", -5.0, "-05"}, {"%05.0f", 10132.0, "10132"}, {"%02.0f", 45.4, "45"}, {"%.0f", -0.4, "-0"},
};

class PrintfFormattedTest : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(PrintfFormattedTest, WritesAsCsPrintfInTheCLocale) {
  const PrintfCase& c = GetParam();
  EXPECT_EQ(printfFormatted(c.format, c.value), QString::fromLatin1(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Numbers, PrintfFormattedTest, ::testing::ValuesIn(kPrintfCases));

}  // namespace
