// The checks a station's position passes before it replaces the site fields: whole decimal
// numbers only, each in its range.

#include <gtest/gtest.h>

#include "Agents/SitePosition.h"

namespace {

TEST(SitePosition, OnlyWholeDecimalNumbersInRangePass) {
  struct Case {
    const char* text;
    bool latitude;
    bool longitude;
    bool meters;
    bool elevationText;
  };
  const Case cases[] = {
      {"41.95", true, true, true, true},
      {" -87.65 ", true, true, true, true},
      {"+90", true, true, true, true},
      {".5", true, true, true, true},
      {"-90.0001", false, true, true, true},
      {"180", false, true, true, true},
      {"-180.01", false, false, true, true},
      {"8999", false, false, true, true},      // metres; as feet (a bare WU number) also in range
      {"9001", false, false, false, true},     // 2744 m as feet
      {"-501", false, false, false, true},     // -153 m as feet
      {"29600", false, false, false, false},   // beyond the highest ground in feet too
      {"656 ft", false, false, false, true},
      {"656ft", false, false, false, true},
      {"120 M", false, false, false, true},
      {"9100 m", false, false, false, false},
      {"656 feet", false, false, false, false},
      {"ft", false, false, false, false},
      {"", false, false, false, false},
      {"N/A", false, false, false, false},
      {"41.9N", false, false, false, false},
      {"41,9", false, false, false, false},
      {"1e2", false, false, false, false},
      {"nan", false, false, false, false},
      {"inf", false, false, false, false},
      {"0x10", false, false, false, false},
      {"1 2", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(SitePosition::isLatitude(text), c.latitude);
    EXPECT_EQ(SitePosition::isLongitude(text), c.longitude);
    EXPECT_EQ(SitePosition::isElevationInMeters(text), c.meters);
    EXPECT_EQ(SitePosition::isElevationText(text), c.elevationText);
  }
}

}  // namespace
