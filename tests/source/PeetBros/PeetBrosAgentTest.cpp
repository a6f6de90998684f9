// The ULTIMETER agent on a real site database, reading a scripted station through a local
// network-to-serial adapter and through its serial bridge on a real pseudo-terminal: the opening
// command, the record modes into properties and stored rows, bad lines, the reconnection
// pauses on a hand-driven clock, the no-data watchdog, the emulation port, and the agent's
// settings, archive and site dictionary.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <map>

#include <unistd.h>

#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "FakeUltimeter.h"
#include "PeetBros/PeetBrosAgent.h"
#include "PeetBros/PeetBrosSerialBridge.h"
#include "QVSerialManager.h"
#include "Services/CredentialStore.h"
#include "SmallDisk.h"
#include "StoredRows.h"
#include "TestSupport.h"
#include "TimerClock.h"
#include "WeatherConverter.h"

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace {

const QList<int> kLoggerFields = {100, 0x0080, -20, 291, 10156, 700, 450, 400, 75, 900};

// A clock that moves only when the test says so: the agent's reconnection pauses wait on it.
class ManualClock {
 public:
  PeetBrosAgent::Scheduler scheduler() {
    return [this](double seconds, std::function<void()> action) { pending_.push_back({now_ + seconds, std::move(action)}); };
  }
  bool hasPending() const { return !pending_.empty(); }
  double nextDue() const { return pending_.front().due; }
  double now() const { return now_; }
  // Moves to the earliest pause's end and runs it.
  void runNext() {
    auto next = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) { return a.due < b.due; });
    Pending taken = std::move(*next);
    pending_.erase(next);
    now_ = taken.due;
    taken.action();
  }

 private:
  struct Pending {
    double due;
    std::function<void()> action;
  };
  double now_ = 0.0;
  std::vector<Pending> pending_;
};

class PeetBrosAgentTest : public ::testing::Test {
 protected:
  static QDateTime fixedNow() { return QDateTime(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC); }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Clock::setFixed(fixedNow());
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->writeToPath(databasePath()), 0);
    agent_ = std::make_unique<PeetBrosAgent>();
    ASSERT_TRUE(agent_->initWithDB(db_.get()));
    QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(),
                     [this](const QString& status) { statuses_.append(status); });
  }

  void TearDown() override {
    if (agent_) agent_->stop();
    agent_.reset();
    db_.reset();
    CredentialStore::setShared(nullptr);
    Clock::reset();
  }

  void useAdapter(quint16 port) {
    agent_->setConnectionType(agent_->ipConnectionName());
    agent_->setNetworkAddress(QStringLiteral("127.0.0.1:%1").arg(port));
  }

  void useSerialPort(const QString& portName) {
    agent_->setConnectionType(agent_->serialConnectionName());
    agent_->setPortName(portName);
    agent_->setBridgeIPPort(testing_support::freeTcpPort());
  }

  double value(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key))->value(); }
  bool valid(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key))->isValid(); }

  QString databasePath() const { return dir_.filePath(QStringLiteral("weather.db")); }
  QStringList storedRows(const QString& table) const {
    return stored_rows::texts(databasePath(), table);
  }

  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  std::unique_ptr<PeetBrosAgent> agent_;
  QStringList statuses_;
};

TEST_F(PeetBrosAgentTest, NewSiteHasTheStationsSettings) {
  QStringList keys;
  for (const CXProperty* property : agent_->properties()) {
    keys.append(property->propertyName());
    EXPECT_TRUE(property->visible());
    EXPECT_TRUE(db_->tableExists(property->propertyName()));
  }
  EXPECT_EQ(keys, QStringList({"relativeBarometricPressure", "indoorTemperature", "indoorHumidity", "indoorDewPoint",
                               "outdoorTemperature", "outdoorHumidity", "outdoorDewPoint", "windSpeed",
                               "oneMinuteAverageWindSpeed", "fiveMinuteAverageWindSpeed", "windDirection", "windChill",
                               "outdoorHeatIndex", "indoorHeatIndex", "dayRain", "totalRain"}));
  EXPECT_EQ(agent_->propertyForKey("oneMinuteAverageWindSpeed")->name(), QStringLiteral("1 Minute Average Wind Speed"));
  EXPECT_EQ(agent_->connectionTypes(), QStringList({"USB-to-Serial Adapter", "Network-to-Serial Adapter"}));
  EXPECT_EQ(agent_->connectionType(), QStringLiteral("USB-to-Serial Adapter"));
  EXPECT_EQ(agent_->baudRate(), 2400u);
  EXPECT_EQ(agent_->writeTimeout(), 2.0);
  EXPECT_EQ(agent_->cwopStationCode(), QStringLiteral("10"));
  EXPECT_EQ(agent_->stationName(), QStringLiteral("Peet Bros. ULTIMETER"));
  EXPECT_EQ(agent_->instrumentWindowClasses(), QStringList({"PeetBrosInstrumentWindowController"}));
  EXPECT_FALSE(agent_->syncTime());
  EXPECT_NE(agent_->plugInManager(), nullptr);
  EXPECT_EQ(agent_->rainProperties().size(), 2);
}

TEST_F(PeetBrosAgentTest, ArchiveKeepsSettingsAndPropertiesAndFillsInMissingOnes) {
  agent_->setSyncTime(true);
  agent_->setRainInTenthsOfMillimeter(true);
  agent_->setPortName(QStringLiteral("ttyUSB3"));
  agent_->processLine(FakeUltimeter::dataLoggerLine(kLoggerFields));
  ASSERT_NEAR(value("outdoorTemperature"), -2.0, 1e-9);

  QJsonDocument document = QJsonDocument::fromJson(KeyedArchiver::archivedData(*agent_));
  QJsonObject top = document.object();
  QJsonArray objects = top.value(QStringLiteral("$objects")).toArray();
  bool edited = false;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    QJsonObject object = objects[i].toObject();
    if (object.value(QStringLiteral("$class")).toString() != QLatin1String("PeetBrosAgent")) continue;
    for (const char* k : {"syncTime", "rainInTenthsOfMillimeter", "totalRain", "windChill", "outdoorTemperature"})
      EXPECT_TRUE(object.contains(QLatin1String(k))) << k;
    // A document written before the day rain existed.
    object.remove(QStringLiteral("dayRain"));
    objects[i] = object;
    edited = true;
  }
  ASSERT_TRUE(edited);
  top.insert(QStringLiteral("$objects"), objects);
  KeyedUnarchiver unarchiver(QJsonDocument(top).toJson());
  std::unique_ptr<PeetBrosAgent> decoded = unarchiver.decodeRoot<PeetBrosAgent>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->syncTime());
  EXPECT_TRUE(decoded->rainInTenthsOfMillimeter());
  EXPECT_EQ(decoded->portName(), QStringLiteral("ttyUSB3"));
  EXPECT_EQ(decoded->baudRate(), 2400u);
  EXPECT_EQ(decoded->properties().size(), 16);
  EXPECT_NEAR(decoded->propertyForKey("outdoorTemperature")->value(), -2.0, 1e-9);
  ASSERT_NE(decoded->propertyForKey("dayRain"), nullptr);
  EXPECT_FALSE(decoded->propertyForKey("dayRain")->isValid());
  EXPECT_EQ(decoded->properties().at(14)->propertyName(), QStringLiteral("dayRain"));
  EXPECT_NE(decoded->plugInManager(), nullptr);
}

TEST_F(PeetBrosAgentTest, StreamOfRecordsThroughTheAdapterReachesTheDatabase) {
  FakeUltimeter station;
  ASSERT_TRUE(station.listen());
  useAdapter(station.port());
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return station.hasClient(); }, 5s));

  const QByteArray packet = FakeUltimeter::line("$ULTW", {300, 0x0040, 655, 1234, 10132, 5, 0, 0, 876, 75, 900});
  QByteArray complete = QByteArray("&CR&") + QByteArray(448, '0') + "\r\n";
  complete.replace(24, 4, "FFEC");  // -2.0 F outside
  complete.replace(8, 4, "FF40");   // after a direction calibration
  station.send({FakeUltimeter::dataLoggerLine(kLoggerFields), packet,
                FakeUltimeter::dataLoggerLine(kLoggerFields).replace(12, 1, "G"), QByteArray("noise\r\n"), complete});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 3 && station.idle(); }, 10s));
  // The last line is taken; what it queued has run.
  ASSERT_TRUE(testing_support::waitForPostedWork());

  EXPECT_EQ(station.received(), QByteArray(">I\r"));
  EXPECT_EQ(agent_->successfulTransactions(), 3u);
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->status(), QStringLiteral("Complete Record Mode packet received"));
  EXPECT_TRUE(statuses_.contains(QStringLiteral("Data Logger Mode packet received")));
  EXPECT_TRUE(statuses_.contains(QStringLiteral("Packet Mode packet received")));
  EXPECT_EQ(agent_->progress(), 1.0);
  EXPECT_FALSE(agent_->report().isEmpty());

  EXPECT_NEAR(value("outdoorTemperature"), -2.0, 1e-9);
  EXPECT_NEAR(value("windDirection"), 64 / 255.0 * 360.0, 1e-9);
  // The packet gave rain and humidity; the complete record's zeros followed.
  EXPECT_NEAR(value("outdoorHumidity"), 0.0, 1e-9);
  EXPECT_TRUE(valid("outdoorDewPoint") || std::isnan(WeatherConverter::dewPointFromTemperature(-2.0, 0.0)));
  EXPECT_TRUE(valid("windChill"));
  EXPECT_TRUE(valid("indoorHeatIndex"));
  EXPECT_FALSE(valid("fiveMinuteAverageWindSpeed"));

  // Outdoor temperature stored as it changed: -2.0 (data logger), 65.5 (packet), -2.0 again.
  const qint64 t = fixedNow().toSecsSinceEpoch();
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")),
            QStringList({QStringLiteral("%1=-2").arg(t), QStringLiteral("%1=65.5").arg(t),
                         QStringLiteral("%1=-2").arg(t)}));
  EXPECT_EQ(storedRows(QStringLiteral("totalRain")).size(), 3);
}

TEST_F(PeetBrosAgentTest, PacketModeLeavesTheWindAlone) {
  agent_->processLine(FakeUltimeter::dataLoggerLine(kLoggerFields));
  const double wind = value("windSpeed");
  agent_->processLine(PeetBrosProtocol::emulationLine());
  EXPECT_EQ(agent_->successfulTransactions(), 2u);
  EXPECT_EQ(value("windSpeed"), wind);
  EXPECT_NEAR(value("windDirection"), 128 / 255.0 * 360.0, 1e-9);
  EXPECT_EQ(value("outdoorTemperature"), 0.0);
  EXPECT_EQ(value("relativeBarometricPressure"), 0.0);
}

TEST_F(PeetBrosAgentTest, MetricRainGaugeIsReadInTenthsOfAMillimeter) {
  agent_->setRainInTenthsOfMillimeter(true);
  agent_->processLine(FakeUltimeter::dataLoggerLine(kLoggerFields + QList<int>{254}));
  EXPECT_NEAR(value("dayRain"), 1.0, 1e-9);
  EXPECT_NEAR(value("totalRain"), WeatherConverter::millimetersToInches(29.1), 1e-9);
}

TEST_F(PeetBrosAgentTest, BytesWithoutALineEndAreDroppedAndTheStreamGoesOn) {
  FakeUltimeter station;
  ASSERT_TRUE(station.listen());
  useAdapter(station.port());
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return station.hasClient(); }, 5s));
  station.send({QByteArray(3000, 'A'), FakeUltimeter::dataLoggerLine(kLoggerFields)});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 1; }, 10s));
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_TRUE(agent_->isUsingConnection());
}

TEST_F(PeetBrosAgentTest, ReconnectionPausesDoubleUpToAMinuteAndALineResetsThem) {
  ManualClock clock;
  agent_->setReconnectScheduler(clock.scheduler());
  const quint16 port = testing_support::freeTcpPort();
  useAdapter(port);  // nobody listens there yet: every attempt is refused
  ASSERT_FALSE(agent_->start());

  QList<double> attempts;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(waitUntil([&] { return clock.hasPending(); }, 5s)) << i;
    attempts.append(clock.nextDue());
    clock.runNext();
  }
  EXPECT_EQ(attempts, QList<double>({5, 15, 35, 75, 135, 195}));
  ASSERT_TRUE(waitUntil([&] { return clock.hasPending(); }, 5s));
  EXPECT_EQ(clock.nextDue() - clock.now(), 60.0);
  EXPECT_GE(agent_->failedTransactions(), 6u);

  // The station comes back; its first line puts the pause back to 5 s.
  FakeUltimeter station;
  ASSERT_TRUE(station.listen(port));
  clock.runNext();
  ASSERT_TRUE(waitUntil([&] { return station.hasClient(); }, 5s));
  station.send({FakeUltimeter::dataLoggerLine(kLoggerFields)});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 1; }, 5s));
  EXPECT_FALSE(clock.hasPending());
  station.dropClient();
  ASSERT_TRUE(waitUntil([&] { return clock.hasPending(); }, 5s));
  EXPECT_EQ(clock.nextDue() - clock.now(), 5.0);

  // A stop cancels the pause: no connection follows.
  agent_->stop();
  const int connections = station.connectionCount();
  clock.runNext();
  // A connection would be under way from the pause's end on (the clock is the test's), and what
  // that queued has run.
  EXPECT_FALSE(agent_->isUsingConnection());
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(station.connectionCount(), connections);
  EXPECT_FALSE(agent_->isUsingConnection());
}

TEST_F(PeetBrosAgentTest, ASilentLinkShowsNoDataAndStaysOpen) {
  FakeUltimeter station;
  ASSERT_TRUE(station.listen());
  useAdapter(station.port());
  agent_->setNoDataTimeout(0.3);
  // The failures counted when "no data" is first shown: a busy machine may let the next period
  // pass before the test looks.
  std::optional<quint64> failuresAtFirstNoData;
  QObject receiver;
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, &receiver, [&](const QString& status) {
    if (status == PeetBrosAgent::kNoDataStatus && !failuresAtFirstNoData)
      failuresAtFirstNoData = agent_->failedTransactions();
  });
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return failuresAtFirstNoData.has_value(); }, 5s));
  EXPECT_EQ(agent_->status(), QStringLiteral("no data from station"));
  EXPECT_EQ(failuresAtFirstNoData, 1u);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_TRUE(agent_->isUsingConnection());
  EXPECT_TRUE(station.hasClient());
  EXPECT_EQ(station.connectionCount(), 1);

  // Still silent: one more failure per period, never a new connection.
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 2; }, 5s));
  EXPECT_EQ(station.connectionCount(), 1);

  station.send({FakeUltimeter::dataLoggerLine(kLoggerFields)});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 1; }, 5s));
  EXPECT_EQ(agent_->status(), QStringLiteral("Data Logger Mode packet received"));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
}

// A link that stays silent past the silent-link time-out is given up and opened again: a network
// adapter that vanished without closing the connection is found again.
TEST_F(PeetBrosAgentTest, ALinkSilentForTooLongIsOpenedAgain) {
  FakeUltimeter station;
  ASSERT_TRUE(station.listen());
  useAdapter(station.port());
  QList<double> pauses;
  agent_->setReconnectScheduler([&](double seconds, std::function<void()> action) {
    pauses.append(seconds);
    // The link opened again stays: a busy machine could otherwise give it up too before the
    // test has looked at it.
    agent_->setSilentLinkTimeout(PeetBrosAgent::kSilentLinkTimeoutSeconds);
    QTimer::singleShot(20, agent_.get(), std::move(action));
  });
  agent_->setNoDataTimeout(0.2);
  agent_->setSilentLinkTimeout(0.5);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return station.connectionCount() == 2; }, 5s));
  EXPECT_EQ(pauses, QList<double>({5.0}));
  // "No data" at 0.2 s and 0.4 s, given up at 0.5 s; a busy machine may look first at 0.5 s, and
  // the link given up counts as a failure too. That "no data" repeats while the link stays
  // open is ASilentLinkShowsNoDataAndStaysOpen's.
  EXPECT_GE(agent_->failedTransactions(), 1u);
  EXPECT_TRUE(statuses_.contains(PeetBrosAgent::kNoDataStatus));
  ASSERT_TRUE(waitUntil([&] { return station.hasClient(); }, 5s));
  station.send({FakeUltimeter::dataLoggerLine(kLoggerFields)});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 1; }, 5s));
}

// The station's serial line through the bridge, with a port that other programs take and an
// adapter that is unplugged and plugged in again. The port's path is a link, as a USB adapter's
// device keeps its path when it comes back.
class PeetBrosSerialRecoveryTest : public PeetBrosAgentTest {
 protected:
  void SetUp() override {
    PeetBrosAgentTest::SetUp();
    ASSERT_TRUE(links_.isValid());
    devicePath_ = links_.filePath(QStringLiteral("ttyULTIMETER"));
    QVSerialManager::registerPortForTesting(kPortName, devicePath_);
    useSerialPort(kPortName);
    agent_->setReconnectScheduler([this](double seconds, std::function<void()> action) {
      pauses_.append(seconds);
      QTimer::singleShot(20, agent_.get(), std::move(action));
    });
  }
  void TearDown() override {
    PeetBrosAgentTest::TearDown();
    QVSerialManager::unregisterPortForTesting(kPortName);
  }

  bool plugIn(FakeUltimeter& station) {
    if (!station.openPty()) return false;
    const QByteArray link = QFile::encodeName(devicePath_);
    ::unlink(link.constData());
    return ::symlink(QFile::encodeName(station.slavePath()).constData(), link.constData()) == 0;
  }

  // One data logger record with this outdoor temperature (0.1 F) at this clock time; true once
  // it is stored.
  bool recordStored(FakeUltimeter& station, int temperatureTenths, int atSecond) {
    Clock::setFixed(fixedNow().addSecs(atSecond));
    QList<int> fields = kLoggerFields;
    fields[2] = temperatureTenths;
    const QString row = QStringLiteral("%1=%2").arg(fixedNow().addSecs(atSecond).toSecsSinceEpoch()).arg(temperatureTenths / 10.0);
    // Resent until it arrives: the agent may still be between two attempts.
    return waitUntil(
        [&] {
          if (station.idle()) station.send({FakeUltimeter::dataLoggerLine(fields)});
          return storedRows(QStringLiteral("outdoorTemperature")).contains(row);
        },
        10s);
  }

  static inline const QString kPortName = QStringLiteral("cirrolux-ultimeter-link");
  QTemporaryDir links_;
  QString devicePath_;
  QList<double> pauses_;
};

TEST_F(PeetBrosSerialRecoveryTest, PortBusyAtStartIsReportedAndTakenOnceFree) {
  FakeUltimeter station;
  ASSERT_TRUE(plugIn(station));
  auto otherProgram = std::make_unique<QVSerialPort>(devicePath_);
  ASSERT_TRUE(otherProgram->openPort(this));

  ASSERT_FALSE(agent_->start());
  // The pause before the next attempt and the failure's count arrive apart: wait for both.
  ASSERT_TRUE(waitUntil([&] { return pauses_.size() >= 3 && agent_->failedTransactions() >= 3u; }, 10s));
  EXPECT_TRUE(statuses_.contains(QStringLiteral("Serial Port Already In Use"))) << statuses_.join(" | ").toStdString();
  EXPECT_FALSE(statuses_.contains(QStringLiteral("Read operation timed out")));
  EXPECT_GE(agent_->failedTransactions(), 3u);
  EXPECT_EQ(pauses_.mid(0, 3), QList<double>({5.0, 10.0, 20.0}));
  EXPECT_EQ(agent_->successfulTransactions(), 0u);

  otherProgram.reset();
  ASSERT_TRUE(recordStored(station, 655, 10));
  EXPECT_EQ(agent_->status(), QStringLiteral("Data Logger Mode packet received"));
  EXPECT_TRUE(station.received().startsWith(">I\r"));
}

TEST_F(PeetBrosSerialRecoveryTest, UnpluggedAdapterIsReadAgainOnceItIsBack) {
  FakeUltimeter station;
  ASSERT_TRUE(plugIn(station));
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(recordStored(station, 601, 1));

  // Unplugged: the line hangs up and the device's path is gone.
  station.closePty();
  ::unlink(QFile::encodeName(devicePath_).constData());
  ASSERT_TRUE(waitUntil([&] { return pauses_.size() >= 3; }, 10s));
  EXPECT_TRUE(statuses_.contains(QStringLiteral("The serial port %1 was disconnected.").arg(kPortName)))
      << statuses_.join(" | ").toStdString();
  // While it is away, each attempt finds no device to open (the status between two attempts says
  // that the next one is under way).
  EXPECT_TRUE(statuses_.contains(QStringLiteral("Failed To Open Port"))) << statuses_.join(" | ").toStdString();
  EXPECT_TRUE(agent_->isRunning());

  ASSERT_TRUE(plugIn(station));
  ASSERT_TRUE(recordStored(station, 602, 2));
  ASSERT_TRUE(recordStored(station, 603, 3));
  EXPECT_EQ(storedRows(QStringLiteral("outdoorTemperature")).size(), 3);
}

TEST_F(PeetBrosAgentTest, SerialPortThroughTheBridgeWithTheClockSet) {
  FakeUltimeter station;
  ASSERT_TRUE(station.openPty());
  const QString portName = QStringLiteral("cirrolux-ultimeter-pty");
  QVSerialManager::registerPortForTesting(portName, station.slavePath());
  useSerialPort(portName);
  agent_->setSyncTime(true);
  ASSERT_FALSE(agent_->start());
  // 14 March 2024, 15:00 UTC: day 73 counted from 0, minute 900.
  const QByteArray opening(">A00730900\r>U2024\r>I\r");
  ASSERT_TRUE(waitUntil([&] { return station.received() == opening; }, 5s)) << station.received().toStdString();
  station.send({FakeUltimeter::dataLoggerLine(kLoggerFields + QList<int>{12, 85})});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 1; }, 5s));
  EXPECT_NEAR(value("oneMinuteAverageWindSpeed"), WeatherConverter::kilometersPerHourToMilesPerHour(8.5), 1e-9);
  EXPECT_NEAR(value("dayRain"), 0.12, 1e-9);
  agent_->stop();
  QVSerialManager::unregisterPortForTesting(portName);
}

TEST_F(PeetBrosAgentTest, EmulationPortSendsPacketRecordsThatArePushed) {
  useSerialPort(PeetBrosAgent::kEmulationSerialPortName);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 2; }, 10s));
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->status(), QStringLiteral("Packet Mode packet received"));
  EXPECT_EQ(value("outdoorTemperature"), 0.0);
  EXPECT_FALSE(valid("windSpeed"));
}

// The emulation's stream, seen from a client the bridge serves: identical packet records, the
// next one a second after the last, not back to back. The pause runs on the test's clock, so
// neither a slow reader nor a busy machine moves a line into or out of it.
TEST(PeetBrosSerialBridgeEmulation, RepeatsTheCannedRecordOnceASecond) {
  TimerClock::setManual();
  const auto systemClock = qScopeGuard([] { TimerClock::reset(); });
  PeetBrosSerialBridge bridge;
  bridge.initWithSerialDevice(SerialBridge::kEmulationPortName, {}, 0);
  ASSERT_FALSE(bridge.start());
  QTcpSocket client;
  ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
  bridge.expectClient(QStringLiteral("127.0.0.1"), client.localPort());
  client.connectToHost(QHostAddress(QHostAddress::LocalHost), bridge.listenSocket()->localPort());
  const QByteArray line = PeetBrosProtocol::emulationLine();
  ASSERT_EQ(line.size(), 53);
  ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() >= line.size(); }));
  EXPECT_EQ(client.read(line.size()), line);
  // Once the line is written, the bridge waits a second for the next.
  ASSERT_TRUE(waitUntil([] { return TimerClock::untilNextTimer() == 1000ms; }));
  // Nothing more until that second is over: a bounded wait, as nothing marks that no line comes.
  testing_support::moveTimersBy(999ms);
  EXPECT_TRUE(testing_support::expectNothingWithin(100ms, [&] { return client.bytesAvailable() > 0; }));
  EXPECT_EQ(client.bytesAvailable(), 0);
  testing_support::moveTimersBy(1ms);
  ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() >= line.size(); }));
  EXPECT_EQ(client.readAll(), line);
}

TEST_F(PeetBrosAgentTest, SiteDictionaryNamesEveryPropertyInItsUnits) {
  agent_->processLine(FakeUltimeter::dataLoggerLine(kLoggerFields + QList<int>{12}));
  const QVariantMap site = agent_->siteDictionary();
  EXPECT_EQ(site.value("relativeBarometricPressure_Name").toString(), QStringLiteral("Barometric Pressure (Relative)"));
  EXPECT_TRUE(site.contains("relativeBarometricPressure_Millibars"));
  EXPECT_EQ(site.value("outdoorTemperature_Fahrenheit").toString(), QStringLiteral("-2.0"));
  EXPECT_EQ(site.value("outdoorTemperature_Celsius").toString(), QStringLiteral("-18.9"));
  EXPECT_EQ(site.value("windDirection_Degrees").toString(), QStringLiteral("181"));
  EXPECT_FALSE(site.contains("windDirection_Unit"));
  EXPECT_TRUE(site.contains("windSpeed_Knots"));
  EXPECT_EQ(site.value("dayRain_Inches").toString(), QStringLiteral("0.12"));
  EXPECT_TRUE(site.contains("dayRain_Millimeters"));
  EXPECT_TRUE(site.value("fiveMinuteAverageWindSpeed_MilesPerHour").toString().isEmpty());
  EXPECT_FALSE(site.value("outdoorTemperature_Time").toString().isEmpty());
}

}  // namespace

namespace {

// The site on a small disk of its own, which the test fills and empties again.
class PeetBrosFullDiskTest : public OnSmallDisk<PeetBrosAgentTest> {
 protected:
  // A data logger line whose outdoor temperature is `tenths` of a degree F.
  static QByteArray lineWithOutdoorTemperature(int tenths) {
    QList<int> fields = kLoggerFields;
    fields[2] = tenths;
    return FakeUltimeter::dataLoggerLine(fields);
  }
};

TEST_F(PeetBrosFullDiskTest, ReadingsThatCannotBeStoredAreShownUntilOneGoesInAgain) {
  FakeUltimeter station;
  ASSERT_TRUE(station.listen());
  useAdapter(station.port());
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return station.hasClient(); }, 5s));
  station.send({lineWithOutdoorTemperature(-20)});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 1; }, 10s));
  const QString received = agent_->status();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  ASSERT_EQ(storedRows(QStringLiteral("outdoorTemperature")).size(), 1);

  disk_.fill();
  Clock::advance(60);
  station.send({lineWithOutdoorTemperature(-30), lineWithOutdoorTemperature(-40)});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 3; }, 10s));
  EXPECT_EQ(agent_->status(), QStringLiteral("Readings are not being stored (database or disk is full). ") + received);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));

  disk_.makeRoom();
  Clock::advance(60);
  station.send({lineWithOutdoorTemperature(-50)});
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 4; }, 10s));
  EXPECT_EQ(agent_->status(), received);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  const QStringList rows = storedRows(QStringLiteral("outdoorTemperature"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows.last(), QStringLiteral("%1=-5").arg(Clock::now().toSecsSinceEpoch()));
}

}  // namespace
