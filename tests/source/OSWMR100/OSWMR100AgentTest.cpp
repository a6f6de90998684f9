// The WMR100 agent against the simulated console: the start report, every packet type into the
// properties and the site database, one set of sensor channels for both temperature packets, the
// day's rain from the running total (also after a start and across midnight), a bad checksum
// refused, packets cut into reports of any split, lost reports and stray bytes in the stream,
// unplug and re-plug, the archive.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "FakeWMR100.h"
#include "OSWMR100/OSWMR100Agent.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "WeatherConverter.h"

namespace {

using namespace std::chrono_literals;

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

class OSWMR100AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QVLog::setLogStandardError(false);
    Clock::setFixed(QDateTime(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC));
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("c.json"))));
    USBAgent::setHIDDeviceManagerFactoryForTesting([this] { return bus_.makeManager(); });
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->writeToPath(dir_.filePath(QStringLiteral("weather.db"))), 0);
    agent_ = std::make_unique<OSWMR100Agent>();
    ASSERT_TRUE(agent_->initWithDB(db_.get()));
    ASSERT_FALSE(agent_->start().has_value());
    // The manager's report of the consoles attached at the start goes first.
    ASSERT_TRUE(testing_support::waitForPostedWork());
  }
  void TearDown() override {
    // Also after a SetUp that stopped before the agent was made.
    if (agent_) agent_->stop();
    agent_.reset();
    db_.reset();
    USBAgent::setHIDDeviceManagerFactoryForTesting({});
    CredentialStore::setShared(nullptr);
    Clock::reset();
  }

  FakeWMR100& plug() { return bus_.plug(std::make_unique<FakeWMR100>()); }
  // Sends the packets and runs until they and the updates that follow them are through.
  void deliver(FakeWMR100& console, const QList<QByteArray>& packets, const QList<int>& splits = {7}) {
    console.send(packets, splits);
    ASSERT_TRUE(testing_support::waitUntil([&] { return console.idle(); }));
    ASSERT_TRUE(testing_support::waitForPostedWork());
  }
  double value(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key))->value(); }
  bool valid(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key))->isValid(); }
  int rows(const char* table) const {
    DBManager reader;
    if (reader.openDatabase(dir_.filePath(QStringLiteral("weather.db"))) != 0) return -1;
    int count = 0;
    reader.executeSQL(QStringLiteral("SELECT time FROM %1").arg(DBManager::quotedIdentifier(QString::fromLatin1(table))),
                      [&count](const DBRowReader&) {
                        ++count;
                        return true;
                      });
    return count;
  }

  QTemporaryDir dir_;
  ScriptedUSBBus bus_;
  std::unique_ptr<DBManager> db_;
  std::unique_ptr<OSWMR100Agent> agent_;
};

TEST_F(OSWMR100AgentTest, NewSiteAndArchive) {
  EXPECT_EQ(agent_->properties().size(), 44);
  EXPECT_EQ(agent_->properties().first()->propertyName(), "absoluteBarometricPressure");
  EXPECT_EQ(agent_->properties().last()->propertyName(), "uvIndex");
  EXPECT_FALSE(agent_->propertyForKey(QStringLiteral("extraTemperature4"))->visible());
  EXPECT_TRUE(agent_->propertyForKey(QStringLiteral("rainSensorPower"))->visible());
  EXPECT_EQ(agent_->cwopStationCode(), "232");
  EXPECT_EQ(agent_->stationName(), "Oregon Scientific WMR100");
  EXPECT_EQ(agent_->vendorID(), 0x0FDE);
  EXPECT_EQ(agent_->productID(), 0xCA01);
  for (const CXProperty* p : agent_->properties()) EXPECT_TRUE(db_->tableExists(p->propertyName()));

  agent_->propertyForKey(QStringLiteral("extraHumidity3"))->setValue(55.0);
  KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(*agent_));
  std::unique_ptr<OSWMR100Agent> decoded = unarchiver.decodeRoot<OSWMR100Agent>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->properties().size(), 44);
  EXPECT_EQ(decoded->propertyForKey(QStringLiteral("extraHumidity3"))->value(), 55.0);
  EXPECT_NE(decoded->plugInManager(), nullptr);
}

TEST_F(OSWMR100AgentTest, EveryPacketTypeReachesItsProperties) {
  FakeWMR100& console = plug();
  EXPECT_EQ(console.startReports, 1);
  ASSERT_EQ(console.outputReports.size(), 1u);
  EXPECT_EQ(console.outputReports[0].reportID, 0);
  EXPECT_EQ(agent_->status(), "Station plugged into USB");

  deliver(console, {
                       FakeWMR100::packet(0x42, hex("0165802800000000")),        // outdoor -10.1 C, 40 %
                       FakeWMR100::packet(0x42, hex("00d2002d00000000")),        // indoor 21.0 C, 45 %
                       FakeWMR100::packet(0x42, hex("04c8001e00000000")),        // channel 4: extra 3
                       FakeWMR100::packet(0x44, hex("026400")),                // water channel 2: extra 1
                       FakeWMR100::packet(0x46, hex("f943f603")),                // 1017 / 1014 hPa, sunny
                       FakeWMR100::packet(0x48, hex("010023010f0000")),          // 22 deg
                       FakeWMR100::packet(0x41, hex("0c0005006400d2040000000000")),
                   });
  EXPECT_NEAR(value("outdoorTemperature"), WeatherConverter::celsiusToFahrenheit(-10.1), 1e-9);
  EXPECT_EQ(value("outdoorHumidity"), 40.0);
  EXPECT_TRUE(valid("outdoorDewPoint"));
  EXPECT_NEAR(value("indoorTemperature"), WeatherConverter::celsiusToFahrenheit(21.0), 1e-9);
  EXPECT_TRUE(valid("indoorHeatIndex"));
  EXPECT_NEAR(value("extraTemperature3"), WeatherConverter::celsiusToFahrenheit(20.0), 1e-9);
  EXPECT_EQ(value("extraHumidity3"), 30.0);
  EXPECT_NEAR(value("extraTemperature1"), WeatherConverter::celsiusToFahrenheit(10.0), 1e-9);
  EXPECT_FALSE(valid("extraTemperature2"));
  EXPECT_NEAR(value("absoluteBarometricPressure"), WeatherConverter::millibarsToInchesOfMercury(1017), 1e-9);
  EXPECT_NEAR(value("relativeBarometricPressure"), WeatherConverter::millibarsToInchesOfMercury(1014), 1e-9);
  EXPECT_EQ(agent_->propertyForKey(QStringLiteral("forecast"))->stringValue(), "Sunny");
  EXPECT_EQ(value("windDirection"), 22.0);
  EXPECT_NEAR(value("windGust"), WeatherConverter::metersPerSecondToMilesPerHour(0x123 / 10.0), 1e-9);
  EXPECT_NEAR(value("windSpeed"), WeatherConverter::metersPerSecondToMilesPerHour(0xF0 / 10.0), 1e-9);
  EXPECT_TRUE(valid("windChill"));
  EXPECT_DOUBLE_EQ(value("rainRate"), 0.12);
  EXPECT_DOUBLE_EQ(value("hourRain"), 0.05);
  // The first total of a new site begins its day (1.00 in is the last 24 hours, not the day).
  EXPECT_DOUBLE_EQ(value("dayRain"), 0.0);
  EXPECT_DOUBLE_EQ(value("totalRain"), 12.34);
  EXPECT_EQ(agent_->successfulTransactions(), 7u);
  EXPECT_EQ(agent_->status(), "Receiving RAIN data.");
  EXPECT_EQ(rows("outdoorTemperature"), 1);
  EXPECT_EQ(rows("totalRain"), 1);
  EXPECT_EQ(rows("extraTemperature1"), 1);
  EXPECT_FALSE(agent_->report().isEmpty());

  // UV and clock packets: UV goes out with the next push; neither counts as a transaction.
  deliver(console, {FakeWMR100::packet(0x47, hex("0007")), FakeWMR100::packet(0x60, hex("00000000000000000000").first(8))});
  EXPECT_EQ(value("uvIndex"), 7.0);
  EXPECT_EQ(agent_->successfulTransactions(), 7u);
  EXPECT_EQ(agent_->status(), "Receiving CLOCK data.");
  EXPECT_EQ(rows("uvIndex"), 0);
  deliver(console, {FakeWMR100::packet(0x44, hex("026400"))});
  EXPECT_EQ(rows("uvIndex"), 1);

  // The 5-byte UV packet (index in byte 2) some consoles send: the index, and the packet after it.
  deliver(console, {hex("0047054c00"), FakeWMR100::packet(0x44, hex("026e00"))});
  EXPECT_EQ(value("uvIndex"), 5.0);
  EXPECT_NEAR(value("extraTemperature1"), WeatherConverter::celsiusToFahrenheit(11.0), 1e-9);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->successfulTransactions(), 9u);
  EXPECT_EQ(rows("uvIndex"), 2);
}

// A five-byte UV packet counts when it arrives: the console may send nothing more for a while,
// and the index stored with the next push is dated at its packet, not at the packet after it.
TEST_F(OSWMR100AgentTest, AFiveByteUVPacketCountsWhenItArrivesNotWhenTheNextPacketDoes) {
  FakeWMR100& console = plug();
  const QDateTime arrived = Clock::now();
  deliver(console, {hex("0047054c00")});
  EXPECT_EQ(value("uvIndex"), 5.0);
  EXPECT_EQ(agent_->propertyForKey(QStringLiteral("uvIndex"))->time(), std::optional<QDateTime>(arrived));
  Clock::setFixed(arrived.addSecs(25));
  deliver(console, {FakeWMR100::packet(0x42, hex("0165802800000000"))});
  EXPECT_EQ(rows("uvIndex"), 1);
  DBManager reader;
  ASSERT_EQ(reader.openDatabase(dir_.filePath(QStringLiteral("weather.db"))), 0);
  QList<qint64> times;
  reader.executeSQL(QStringLiteral("SELECT time FROM \"uvIndex\""), [&times](const DBRowReader& row) {
    times.append(row.integerValue(0));
    return true;
  });
  EXPECT_EQ(times, QList<qint64>{arrived.toSecsSinceEpoch()});
}

TEST_F(OSWMR100AgentTest, BothTemperaturePacketsShareOneSetOfChannels) {
  FakeWMR100& console = plug();
  // A humidity sensor on channel 3 and a water sensor on channel 2 are two sensors, two slots.
  deliver(console, {FakeWMR100::packet(0x42, hex("0332002800000000")),   // 5.0 C, 40 %
                    FakeWMR100::packet(0x44, hex("025a00"))});           // 9.0 C
  EXPECT_NEAR(value("extraTemperature2"), WeatherConverter::celsiusToFahrenheit(5.0), 1e-9);
  EXPECT_EQ(value("extraHumidity2"), 40.0);
  EXPECT_NEAR(value("extraTemperature1"), WeatherConverter::celsiusToFahrenheit(9.0), 1e-9);
  // The same channel from either packet is the same sensor's slot.
  deliver(console, {FakeWMR100::packet(0x44, hex("036400"))});           // 10.0 C on channel 3
  EXPECT_NEAR(value("extraTemperature2"), WeatherConverter::celsiusToFahrenheit(10.0), 1e-9);
  EXPECT_EQ(value("extraHumidity2"), 40.0);
  EXPECT_NEAR(value("extraTemperature1"), WeatherConverter::celsiusToFahrenheit(9.0), 1e-9);
  EXPECT_FALSE(valid("extraTemperature3"));
}

TEST_F(OSWMR100AgentTest, DayRainIsTheTotalsRiseSinceTheDayBegan) {
  // Rain packets with a total in hundredths of an inch (and 2.00 in as the last 24 hours).
  const auto rain = [](int hundredths) {
    QByteArray data = hex("00000000c8000000000000000000");
    data[6] = char(hundredths & 0xFF);
    data[7] = char(hundredths >> 8);
    return FakeWMR100::packet(0x41, data.first(13));
  };
  FakeWMR100& console = plug();
  deliver(console, {rain(1234)});
  EXPECT_DOUBLE_EQ(value("dayRain"), 0.0);
  Clock::advance(60);
  deliver(console, {rain(1240)});
  EXPECT_DOUBLE_EQ(value("dayRain"), 0.06);
  EXPECT_DOUBLE_EQ(value("totalRain"), 12.40);
  // The total reset on the console: the day's rain so far stays.
  Clock::advance(60);
  deliver(console, {rain(3)});
  EXPECT_DOUBLE_EQ(value("dayRain"), 0.09);

  // A start later that day goes on from what the site stored.
  agent_->stop();
  agent_.reset();
  Clock::advance(600);
  agent_ = std::make_unique<OSWMR100Agent>();
  ASSERT_TRUE(agent_->initWithDB(db_.get()));
  ASSERT_FALSE(agent_->start().has_value());
  ASSERT_TRUE(testing_support::waitForPostedWork());
  deliver(console, {rain(5)});
  EXPECT_DOUBLE_EQ(value("dayRain"), 0.11);

  // The next day begins at the first total after midnight.
  Clock::setFixed(QDateTime(QDate(2024, 3, 15), QTime(0, 1), Qt::UTC));
  deliver(console, {rain(7)});
  EXPECT_DOUBLE_EQ(value("dayRain"), 0.0);
  Clock::advance(60);
  deliver(console, {rain(10)});
  EXPECT_DOUBLE_EQ(value("dayRain"), 0.03);
}

TEST_F(OSWMR100AgentTest, ALostReportOrStrayBytesCostNoOtherPacket) {
  FakeWMR100& console = plug();
  const QList<QByteArray> packets{FakeWMR100::packet(0x42, hex("0164002800000000")),
                                  FakeWMR100::packet(0x48, hex("0300300a040000")),
                                  FakeWMR100::packet(0x42, hex("0065002800000000"))};
  // The second report (in the middle of the first packet) is lost.
  console.lostReports = {1};
  deliver(console, packets);
  EXPECT_EQ(agent_->successfulTransactions(), 2u);
  EXPECT_EQ(value("windDirection"), 67.0);
  EXPECT_NEAR(value("indoorTemperature"), WeatherConverter::celsiusToFahrenheit(10.1), 1e-9);
  EXPECT_FALSE(valid("outdoorTemperature"));

  // Two stray bytes before every packet, the second one a packet type.
  console.strayBeforeEachPacket = QByteArray("\x00\x41", 2);
  deliver(console, packets);
  EXPECT_EQ(agent_->successfulTransactions(), 5u);
  EXPECT_NEAR(value("outdoorTemperature"), WeatherConverter::celsiusToFahrenheit(10.0), 1e-9);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
}

TEST_F(OSWMR100AgentTest, BadChecksumIsRefusedAndTheNextPacketCounts) {
  FakeWMR100& console = plug();
  deliver(console, {FakeWMR100::withBadChecksum(FakeWMR100::packet(0x42, hex("0165802800000000"))),
                    FakeWMR100::packet(0x42, hex("0164002800000000"))});
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_NEAR(value("outdoorTemperature"), WeatherConverter::celsiusToFahrenheit(10.0), 1e-9);
  EXPECT_EQ(rows("outdoorTemperature"), 1);
}

TEST_F(OSWMR100AgentTest, RainTotalPastTheLimitDropsThePacket) {
  FakeWMR100& console = plug();
  deliver(console, {FakeWMR100::packet(0x41, hex("0c0005006400c7990000000000"))});
  EXPECT_EQ(agent_->status(), "Receiving RAIN data.");
  EXPECT_FALSE(valid("rainRate"));
  EXPECT_FALSE(valid("totalRain"));
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
}

TEST_F(OSWMR100AgentTest, PacketsSplitAcrossReportsOfAnySplit) {
  const QList<QList<int>> splits{{1}, {2}, {3, 5}, {7, 1, 4}, {6}};
  FakeWMR100& console = plug();
  int tenths = 100;
  for (const QList<int>& split : splits) {
    ++tenths;
    QByteArray data = hex("0100002800000000");
    data[1] = char(tenths & 0xFF);
    deliver(console, {FakeWMR100::packet(0x48, hex("0300300a0400")  + hex("00")),
                      FakeWMR100::packet(0x42, data)},
            split);
    EXPECT_NEAR(value("outdoorTemperature"), WeatherConverter::celsiusToFahrenheit(tenths / 10.0), 1e-9);
    EXPECT_EQ(value("windDirection"), 67.0);
  }
  EXPECT_EQ(agent_->successfulTransactions(), 2u * splits.size());
  EXPECT_EQ(agent_->failedTransactions(), 0u);
}

TEST_F(OSWMR100AgentTest, UnplugAndPlugInAgain) {
  FakeWMR100& first = plug();
  // Half a packet, then the console goes.
  const QByteArray packet = FakeWMR100::packet(0x42, hex("0165802800000000"));
  first.sendReport(QByteArray(1, char(5)) + packet.first(5) + QByteArray(2, '\0'));
  ASSERT_TRUE(testing_support::waitUntil([&] { return first.idle(); }));
  bus_.unplug(first);
  EXPECT_FALSE(agent_->devicePluggedIn());
  EXPECT_EQ(agent_->status(), "Station unplugged from USB");

  FakeWMR100& second = plug();
  EXPECT_TRUE(agent_->devicePluggedIn());
  EXPECT_EQ(second.startReports, 1);
  deliver(second, {FakeWMR100::packet(0x42, hex("0164002800000000"))});
  EXPECT_NEAR(value("outdoorTemperature"), WeatherConverter::celsiusToFahrenheit(10.0), 1e-9);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
}

}  // namespace

namespace {

// The site on a small disk of its own, which the test fills and empties again.
using OSWMR100FullDiskTest = OnSmallDisk<OSWMR100AgentTest>;

TEST_F(OSWMR100FullDiskTest, ReadingsThatCannotBeStoredAreShownUntilOneGoesInAgain) {
  FakeWMR100& console = plug();
  deliver(console, {FakeWMR100::packet(0x42, hex("0165802800000000"))});  // outdoor -10.1 C
  EXPECT_EQ(agent_->status(), "Receiving TEMPERATURE data.");
  EXPECT_EQ(agent_->ledStatus(), "LED-Green");
  ASSERT_EQ(rows("outdoorTemperature"), 1);

  disk_.fill();
  Clock::advance(60);
  deliver(console, {FakeWMR100::packet(0x42, hex("0166802800000000"))});  // -10.2 C
  EXPECT_EQ(agent_->status(), "Readings are not being stored (database or disk is full). Receiving TEMPERATURE data.");
  EXPECT_EQ(agent_->ledStatus(), "LED-Orange");
  deliver(console, {FakeWMR100::packet(0x42, hex("0167802800000000"))});  // -10.3 C
  EXPECT_EQ(agent_->ledStatus(), "LED-Orange");

  disk_.makeRoom();
  Clock::advance(60);
  deliver(console, {FakeWMR100::packet(0x42, hex("0168802800000000"))});  // -10.4 C
  EXPECT_EQ(agent_->status(), "Receiving TEMPERATURE data.");
  EXPECT_EQ(agent_->ledStatus(), "LED-Green");
  EXPECT_EQ(rows("outdoorTemperature"), 2);
  EXPECT_NEAR(value("outdoorTemperature"), WeatherConverter::celsiusToFahrenheit(-10.4), 1e-9);
}

}  // namespace
