// The brands the Fine Offset console is sold under: each a class of its own with its name,
// description, image and pane, the Fine Offset identity and properties, and its class kept when
// a site is saved and reopened.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "AmbientWeather/AmbientWeatherAgent.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "Maplin/MaplinAgent.h"
#include "NationalGeographic256NC/NG256NCAgent.h"
#include "Services/CredentialStore.h"
#include "TyconPowerSystems/TyconAgent.h"
#include "Weatherwise/WeatherwiseAgent.h"

namespace {

// One row of expected texts per brand. The factory hands back a fresh agent on each call, typed as
// the shared base class, so both loops below can run the same checks without naming the concrete
// type.
struct Brand {
  const char* className;
  std::function<std::unique_ptr<FineOffsetAgent>()> make;
  const char* name;
  const char* image;
  const char* pane;
};

// Both loops walk this table, so a row added here is checked for its identity and for its way
// through an archive. Four rows share one picture name; the last has its own.
const Brand kBrands[] = {
    {"AmbientWeatherAgent", [] { return std::make_unique<AmbientWeatherAgent>(); }, "Ambient Weather Station Family",
     "FineOffset", "AmbientWeatherViewController"},
    {"WeatherwiseAgent", [] { return std::make_unique<WeatherwiseAgent>(); }, "Weatherwise Solar Pro", "FineOffset",
     "WeatherwiseViewController"},
    {"MaplinAgent", [] { return std::make_unique<MaplinAgent>(); }, "Maplin N96GY/N96FY", "FineOffset",
     "MaplinViewController"},
    {"TyconAgent", [] { return std::make_unique<TyconAgent>(); }, "Tycon TP1080WC", "FineOffset", "TyconViewController"},
    {"NG256NCAgent", [] { return std::make_unique<NG256NCAgent>(); }, "National Geographic 256NC", "NG256NC",
     "NG256NCViewController"},
};

// Gives each test a credential file and a database inside a temporary directory. A fatal failure
// in SetUp skips the test body but still runs TearDown, which copes with a db_ that was not made
// yet.
class FineOffsetRebadgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The shared store is replaced before the database and the agents exist, so they are created
    // with the file-backed one in place.
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("c.json"))));
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->writeToPath(dir_.filePath(QStringLiteral("weather.db"))), 0);
  }
  void TearDown() override {
    // The database goes first, while the store and the directory holding its file are still there.
    db_.reset();
    CredentialStore::setShared(nullptr);
  }
  // Declared before db_ so that it is destroyed after it: QTemporaryDir deletes its directory when
  // it goes.
  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
};

TEST_F(FineOffsetRebadgesTest, EachBrandIsTheFineOffsetConsoleUnderItsOwnName) {
  for (const Brand& brand : kBrands) {
    // Adds the class name to failure messages, which would otherwise not tell which turn of the
    // loop failed.
    SCOPED_TRACE(brand.className);
    std::unique_ptr<FineOffsetAgent> agent = brand.make();
    ASSERT_TRUE(agent->initWithDB(db_.get()));
    EXPECT_EQ(agent->archiveClassName(), brand.className);
    EXPECT_EQ(agent->agentName(), brand.name);
    EXPECT_EQ(agent->stationName(), brand.name);
    EXPECT_EQ(agent->agentImage(), brand.image);
    EXPECT_EQ(agent->stationImage(), brand.image);
    EXPECT_EQ(agent->viewControllerClass(), brand.pane);
    EXPECT_FALSE(agent->agentDescription().contains(QStringLiteral("Mac")));
    // One brand's description is worded without "computer", so its class is let through here; the
    // other four must contain the word.
    EXPECT_TRUE(agent->agentDescription().contains(QStringLiteral("computer")) ||
                QString::fromLatin1(brand.className) == "WeatherwiseAgent");
    // The USB identity is the same for all five, so the ids cannot tell the brands apart; the
    // class has to carry that.
    EXPECT_EQ(agent->vendorID(), 0x1941);
    EXPECT_EQ(agent->productID(), 0x8021);
    EXPECT_EQ(agent->cwopStationCode(), "2");
    // The saved-site test expects the same 16 among the archived properties, so the two counts
    // change together.
    EXPECT_EQ(agent->properties().size(), 16);
    EXPECT_EQ(agent->instrumentWindowClasses(), QStringList{"FineOffsetInstrumentWindowController"});
    EXPECT_TRUE(ClassRegistry::instance().registeredNames().contains(QString::fromLatin1(brand.className)));
  }
}

TEST_F(FineOffsetRebadgesTest, ASavedSiteKeepsItsBrandWhenReopened) {
  for (const Brand& brand : kBrands) {
    SCOPED_TRACE(brand.className);
    std::unique_ptr<FineOffsetAgent> agent = brand.make();
    ASSERT_TRUE(agent->initWithDB(db_.get()));
    // 1.25 and 41.0 are exact in binary, which lets the checks after reopening compare with plain
    // equality.
    agent->setTotalRainAtStartOfDay(1.25);
    agent->propertyForKey(QStringLiteral("outdoorTemperature"))->setValue(41.0);
    const QByteArray document = KeyedArchiver::archivedData(*agent);

    KeyedUnarchiver unarchiver(document);
    // Only the base class is named here, so the brand can come from nowhere but the archive.
    std::unique_ptr<WeatherAgent> reopened = unarchiver.decodeRoot<WeatherAgent>();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->archiveClassName(), brand.className);
    EXPECT_EQ(reopened->agentName(), brand.name);
    EXPECT_EQ(reopened->viewControllerClass(), brand.pane);
    // The cast gives access to the console's own accessors; ownership stays with reopened.
    auto* fineOffset = dynamic_cast<FineOffsetAgent*>(reopened.get());
    ASSERT_NE(fineOffset, nullptr);
    EXPECT_EQ(fineOffset->totalRainAtStartOfDay(), 1.25);
    // The interval was not set on this agent, so this is the value an untouched one reopens with.
    EXPECT_EQ(fineOffset->recordingIntervalInMinutes(), 1);
    EXPECT_EQ(fineOffset->propertyForKey(QStringLiteral("outdoorTemperature"))->value(), 41.0);
    EXPECT_EQ(fineOffset->archivedProperties().size(), 16);
    // initWithDB is not called on the reopened agent, so decoding alone must leave it with a
    // manager.
    EXPECT_NE(fineOffset->plugInManager(), nullptr);
  }
}

// Stores a zero interval and checks it after a trip through the archive. It uses the plain agent,
// whose own name must come back too.
TEST_F(FineOffsetRebadgesTest, ARecordingIntervalOfZeroReadsAsOneMinute) {
  FineOffsetAgent agent;
  ASSERT_TRUE(agent.initWithDB(db_.get()));
  agent.setRecordingIntervalInMinutes(0);
  KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(agent));
  std::unique_ptr<FineOffsetAgent> reopened = unarchiver.decodeRoot<FineOffsetAgent>();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->recordingIntervalInMinutes(), 1);
  EXPECT_EQ(reopened->agentName(), "Fine Offset Weather Station");
}

}  // namespace
