// The Signature Series agent: the 600 Series agent with its own identity, its own demonstration
// station and the snow total hidden on a new site only.

#include <gtest/gtest.h>

#include "CXProperty.h"
#include "KeyedArchiver.h"
#include "NetworkStationTestSupport.h"
#include "WeatherHawkSignatureSeries/WeatherHawkSignatureAgent.h"

namespace {

class WeatherHawkSignatureTest : public NetworkStationFixture {};

TEST_F(WeatherHawkSignatureTest, ANewSiteHasItsOwnIdentityAndHidesTheSnowTotal) {
  WeatherHawkSignatureAgent* agent = makeAgent<WeatherHawkSignatureAgent>();
  EXPECT_EQ(agent->agentName(), QStringLiteral("WeatherHawk Signature Series"));
  EXPECT_EQ(agent->stationName(), QStringLiteral("WeatherHawk Signature Series"));
  EXPECT_EQ(agent->stationImage(), QStringLiteral("WeatherHawkSignature"));
  EXPECT_EQ(agent->viewControllerClass(), QStringLiteral("WeatherHawk600ViewController"));
  EXPECT_EQ(agent->logComponent(), QStringLiteral("WeatherHawk 600 Series"));
  EXPECT_EQ(agent->stationAddress(), QStringLiteral("weatherhawk-signature-demo.invalid"));
  EXPECT_FALSE(agent->propertyForKey("yearSnow")->visible());

  // Afterwards the archive keeps what the user chose.
  agent->propertyForKey("yearSnow")->setVisible(true);
  KeyedUnarchiver coder(KeyedArchiver::archivedData(*agent));
  std::unique_ptr<WeatherHawkSignatureAgent> decoded = coder.decodeRoot<WeatherHawkSignatureAgent>();
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->propertyForKey("yearSnow")->visible());
  EXPECT_EQ(decoded->stationAddress(), QStringLiteral("weatherhawk-signature-demo.invalid"));
}

}  // namespace
