#include "IPPortFormatter.h"

#include <gtest/gtest.h>

#include "QtTestPrinters.h"

#include <ostream>

namespace {

struct PartialCase {
  QString proposed;
  bool admitted;
  bool beep;
};

void PrintTo(const PartialCase& c, std::ostream* os) {
  *os << '"' << c.proposed.toStdString() << '"';
}

class IPPortFormatterPartial : public ::testing::TestWithParam<PartialCase> {};

TEST_P(IPPortFormatterPartial, AdmitsOnlyPortNumbers) {
  const PartialCase& c = GetParam();
  IPPortFormatter formatter;
  bool beep = !c.beep;
  EXPECT_EQ(formatter.isPartialStringValid(c.proposed, &beep), c.admitted) << c.proposed.toStdString();
  EXPECT_EQ(beep, c.beep) << c.proposed.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, IPPortFormatterPartial,
                         ::testing::Values(PartialCase{"123456", false, true},  // six characters
                                           PartialCase{"a1", false, true},      // not a digit first
                                           PartialCase{"80a", false, true},     // not a digit later
                                           PartialCase{" 80", false, true}, PartialCase{"-1", false, true},
                                           PartialCase{"70000", false, false},  // too large, no beep
                                           PartialCase{"65536", false, false}, PartialCase{"", true, false},
                                           PartialCase{"0", true, false}, PartialCase{"8000", true, false},
                                           PartialCase{"65535", true, false}, PartialCase{"00080", true, false}));

TEST(IPPortFormatterPartialBeep, NoBeepPointerIsFine) {
  IPPortFormatter formatter;
  EXPECT_FALSE(formatter.isPartialStringValid("a", nullptr));
  EXPECT_TRUE(formatter.isPartialStringValid("22", nullptr));
}

TEST(IPPortFormatterValues, NumbersGiveDecimalTextAndTextsStay) {
  IPPortFormatter formatter;
  EXPECT_EQ(formatter.stringForObjectValue(8000), "8000");
  EXPECT_EQ(formatter.stringForObjectValue(8000.0), "8000");
  EXPECT_EQ(formatter.stringForObjectValue(QVariant::fromValue<quint16>(65535)), "65535");
  EXPECT_EQ(formatter.stringForObjectValue(QString("80")), "80");
  EXPECT_EQ(formatter.stringForObjectValue(QVariant()), "");
  EXPECT_EQ(formatter.getObjectValue("8080"), QVariant(QString("8080")));
}

}  // namespace
