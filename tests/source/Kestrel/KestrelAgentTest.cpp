// The Kestrel agent on a real site database, talking to a scripted meter on a real
// pseudo-terminal through its serial bridge: the S exchange of every poll, the first exchange
// with D, B and A, archive rows only from the twins a log line set, a meter that never answers,
// the emulation port, and the agent's settings, archive and site dictionary.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>

#include "Agents/LogClearTiming.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "FakeKestrelMeter.h"
#include "Kestrel/KestrelAgent.h"
#include "Kestrel/KestrelProtocol.h"
#include "Kestrel/KestrelSerialBridge.h"
#include "QVSerialManager.h"
#include "Services/CredentialStore.h"
#include "SmallDisk.h"
#include "StoredRows.h"
#include "TestSupport.h"
#include "TimerClock.h"

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace {

const QString kPortName = QStringLiteral("cirrolux-kestrel-pty");

qint64 meterSeconds(const QDateTime& at) {
  return at.toSecsSinceEpoch() - 946684800;
}

class KestrelAgentTest : public ::testing::Test {
 protected:
  static QDateTime fixedNow() { return QDateTime(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC); }

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Clock::setFixed(fixedNow());
    CredentialStore::setShared(
        std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
    db_ = std::make_unique<DBManager>();
    ASSERT_EQ(db_->writeToPath(databasePath()), 0);
    agent_ = std::make_unique<KestrelAgent>();
    ASSERT_TRUE(agent_->initWithDB(db_.get()));
    agent_->setReadTimeout(1.0);
  }

  void TearDown() override {
    if (agent_) agent_->stop();
    agent_.reset();
    QVSerialManager::unregisterPortForTesting(kPortName);
    db_.reset();
    CredentialStore::setShared(nullptr);
    Clock::reset();
  }

  void useMeter(FakeKestrelMeter& meter) {
    ASSERT_TRUE(meter.open());
    QVSerialManager::registerPortForTesting(kPortName, meter.slavePath());
    useSerialPort(kPortName);
  }

  void useSerialPort(const QString& portName) {
    agent_->setConnectionType(agent_->serialConnectionName());
    agent_->setPortName(portName);
    agent_->setBridgeIPPort(testing_support::freeTcpPort());
  }

  CXProperty& property(const char* key) const { return *agent_->propertyForKey(QString::fromLatin1(key)); }

  QString databasePath() const { return dir_.filePath(QStringLiteral("weather.db")); }
  QStringList storedRows(const QString& table) const { return stored_rows::texts(databasePath(), table); }

  QTemporaryDir dir_;
  std::unique_ptr<DBManager> db_;
  std::unique_ptr<KestrelAgent> agent_;
};

const QDateTime kSnapshotTime(QDate(2012, 10, 13), QTime(16, 0, 1), Qt::UTC);

QList<QByteArray> snapshotListing() {
  return {"DT,TP,RH,MO",
          "s,\xB0"
          "F,%,-",
          QByteArray::number(meterSeconds(kSnapshotTime)) + ",68.5,45.0,0"};
}

TEST_F(KestrelAgentTest, NewSiteHasTheMetersSettings) {
  ASSERT_EQ(agent_->properties().size(), 21);
  EXPECT_EQ(agent_->properties().first()->propertyName(), QStringLiteral("airVelocity"));
  EXPECT_EQ(agent_->properties().last()->propertyName(), QStringLiteral("relativeAirDensity"));
  EXPECT_EQ(agent_->archivedProperties().size(), 21);
  for (const CXProperty* live : agent_->properties()) {
    EXPECT_TRUE(db_->tableExists(live->propertyName()));
    const CXProperty* twin = agent_->archivedTwin(live->propertyName());
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin, live);
    EXPECT_EQ(twin->kind(), live->kind());
  }
  EXPECT_EQ(agent_->connectionTypes(), QStringList({"Bluetooth Serial Port"}));
  EXPECT_EQ(agent_->connectionType(), QStringLiteral("Bluetooth Serial Port"));
  EXPECT_EQ(agent_->baudRate(), 9600u);
  EXPECT_EQ(agent_->connectTimeout(), 2.0);
  EXPECT_EQ(agent_->cwopStationCode(), QStringLiteral("??"));
  EXPECT_EQ(agent_->stationName(), QStringLiteral("Kestrel 4000 Family"));
  EXPECT_TRUE(agent_->rainProperties().isEmpty());
  EXPECT_EQ(property("altitude").unitCode(), QStringLiteral("ft"));
}

// The poll timer runs on the system's clock: a busy machine may let a tick come before the test
// has looked at the exchange before it. Each exchange is one S, whatever number of them ran.
TEST_F(KestrelAgentTest, EveryPollIsOneSnapshotExchange) {
  FakeKestrelMeter meter;
  meter.setSnapshot(snapshotListing());
  useMeter(meter);
  agent_->setPollInterval(1.0);
  const auto onlySnapshots = [&] {
    return meter.commands() == QList<QByteArray>(qsizetype(agent_->successfulTransactions()), "S");
  };
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 1 && !agent_->isUsingConnection(); }, 10s));
  EXPECT_TRUE(onlySnapshots()) << meter.commands().join(' ').toStdString();
  EXPECT_NEAR(property("temperature").value(), 68.5, 1e-9);
  EXPECT_EQ(property("temperature").time(), kSnapshotTime);
  EXPECT_NEAR(property("humidity").value(), 45.0, 1e-9);
  EXPECT_EQ(property("humidity").time(), kSnapshotTime);
  EXPECT_FALSE(agent_->firstPoll());
  EXPECT_EQ(agent_->status(), QStringLiteral("Processed real-time record."));
  EXPECT_EQ(agent_->headerFields(), QStringList({"DT", "TP", "RH", "MO"}));
  EXPECT_EQ(agent_->unitFields(), QStringList({"s", "\u00B0F", "%", "-"}));
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows, QStringList(rows.size(), QStringLiteral("%1=68.5").arg(kSnapshotTime.toSecsSinceEpoch())));

  // The next tick: S again, nothing else. No exchange is under way, so the next one begins after
  // the meter's new snapshot.
  meter.setSnapshot({"TP,RH",
                     "\xB0"
                     "C,%",
                     "20.0,50.5"});
  const quint64 before = agent_->successfulTransactions();
  ASSERT_TRUE(
      waitUntil([&] { return agent_->successfulTransactions() > before && !agent_->isUsingConnection(); }, 10s));
  EXPECT_TRUE(onlySnapshots()) << meter.commands().join(' ').toStdString();
  EXPECT_NEAR(property("temperature").value(), 68.0, 1e-9);
  EXPECT_NEAR(property("humidity").value(), 50.5, 1e-9);  // the last column
  EXPECT_EQ(agent_->failedTransactions(), 0u);
}

// A log the program does not clear, and why, stays in the status through the snapshots that
// follow, until a later download decides again.
TEST_F(KestrelAgentTest, ALogKeptForWantOfItsIntervalIsSaidInTheStatusThroughLaterPolls) {
  FakeKestrelMeter meter;
  // One record tells no interval.
  meter.startLogging(60, 1);
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setPollInterval(1.0);
  ASSERT_FALSE(agent_->start());
  const QString notice =
      QStringLiteral("The meter's memory is not cleared: its clock or its logging interval is not known.");
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 3 && !agent_->isUsingConnection(); }, 20s));
  EXPECT_EQ(agent_->standingNotice(), notice);
  ASSERT_TRUE(
      waitUntil([&] { return agent_->status() == QStringLiteral("Processed real-time record. ") + notice; }, 10s))
      << agent_->status().toStdString();
  EXPECT_EQ(meter.clears(), 0);
}

TEST_F(KestrelAgentTest, FirstExchangeSetsTheClockReadsTheLogClearsItThenTakesTheSnapshot) {
  FakeKestrelMeter meter;
  const QDateTime first(QDate(2024, 3, 14), QTime(12, 0), Qt::UTC);
  const QDateTime second = first.addSecs(600);
  // The second log record's temperature is in a unit the table does not know: that record holds
  // humidity and pressure only, not a copy of the first record's temperature.
  meter.setLog({"DT,TP,RH,BP",
                "s,\xB0"
                "F,%,hPa",
                QByteArray::number(meterSeconds(first)) + ",50.0,60.0,1013.2",
                QByteArray::number(meterSeconds(second)) + ",51.0,61.0,1013.4"});
  meter.setSnapshot(snapshotListing());
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setSyncTimeToMac(true);
  agent_->setPollInterval(1.5);
  QList<QByteArray> logUnits = meter.log();
  logUnits[1] = "s,yd,%,hPa";
  meter.setLog(logUnits);

  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 1; }, 10s));
  // The snapshot after the log tells the meter's clock before the clear.
  EXPECT_EQ(meter.commands(),
            QList<QByteArray>({"D" + QByteArray::number(meterSeconds(fixedNow())), "B", "S", "A", "S"}));
  EXPECT_EQ(meter.clockSeconds(), meterSeconds(fixedNow()));
  EXPECT_TRUE(meter.log().isEmpty());
  EXPECT_TRUE(agent_->archiveObtained());
  EXPECT_FALSE(agent_->firstPoll());

  const QString t1 = QString::number(first.toSecsSinceEpoch());
  const QString t2 = QString::number(second.toSecsSinceEpoch());
  // No temperature row for either log record (unknown unit), then the snapshot's.
  EXPECT_EQ(storedRows(QStringLiteral("temperature")),
            QStringList({QStringLiteral("%1=68.5").arg(kSnapshotTime.toSecsSinceEpoch())}));
  EXPECT_EQ(storedRows(QStringLiteral("humidity")),
            QStringList({QStringLiteral("%1=45").arg(kSnapshotTime.toSecsSinceEpoch()), t1 + "=60", t2 + "=61"}));
  const QStringList pressure = storedRows(QStringLiteral("relativeBarometricPressure"));
  ASSERT_EQ(pressure.size(), 2);
  EXPECT_TRUE(pressure[0].startsWith(t1 + "=29.91"));
  EXPECT_TRUE(pressure[1].startsWith(t2 + "=29.92"));
  // The live properties saw only the snapshot.
  EXPECT_FALSE(property("relativeBarometricPressure").isValid());

  // The second exchange of the run: S only.
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 2; }, 10s));
  EXPECT_EQ(meter.commands().mid(5), QList<QByteArray>({"S"}));
  EXPECT_EQ(agent_->failedTransactions(), 0u);
}

TEST_F(KestrelAgentTest, ArchiveRecordsHoldOnlyWhatTheirLineSet) {
  agent_->setObtainArchive(true);
  const QDateTime first(QDate(2024, 3, 14), QTime(12, 0), Qt::UTC);
  const auto line = [](const QByteArray& text) { return text + "\r\n"; };
  agent_->processData(line("DT,TP,RH"));
  agent_->processData(
      line("s,\xB0"
           "F,%"));
  agent_->processData(line(QByteArray::number(meterSeconds(first)) + ",50.0,60.0"));
  // Temperature dashed in the second record.
  agent_->processData(line(QByteArray::number(meterSeconds(first.addSecs(300))) + ",---,61.0"));
  EXPECT_EQ(storedRows(QStringLiteral("temperature")),
            QStringList({QString::number(first.toSecsSinceEpoch()) + "=50"}));
  EXPECT_EQ(storedRows(QStringLiteral("humidity")).size(), 2);
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
}

TEST_F(KestrelAgentTest, AnUnknownUnitMovesTheLiveTimeAndKeepsTheValue) {
  const QDateTime earlier = fixedNow().addSecs(-3600);
  property("temperature").setValue(50.0, earlier);
  const auto line = [](const QByteArray& text) { return text + "\r\n"; };
  agent_->processData(line("TP,AL"));
  agent_->processData(line("yd,m"));
  agent_->processData(line("60.0,100"));
  EXPECT_EQ(property("temperature").value(), 50.0);
  EXPECT_EQ(property("temperature").time(), fixedNow());
  // The last column, in metres, is held in feet.
  EXPECT_NEAR(property("altitude").value(), 328.08399, 1e-4);
}

TEST_F(KestrelAgentTest, AMeterThatNeverAnswersEndsTheExchangeAndTheNextStartsOver) {
  FakeKestrelMeter meter;
  meter.setSilent(true);
  useMeter(meter);
  agent_->setSyncTimeToMac(true);
  agent_->setReadTimeout(0.3);
  agent_->setPollInterval(1.0);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 1; }, 10s));
  EXPECT_TRUE(agent_->firstPoll());
  ASSERT_TRUE(waitUntil([&] { return meter.commands().size() >= 2; }, 10s));
  // The clock command again: the first listing of the run has not ended.
  EXPECT_TRUE(meter.commands()[1].startsWith('D'));
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
}

TEST_F(KestrelAgentTest, EmulationPortAnswersOnlyTheFirstCommandAndTheExchangeFails) {
  useSerialPort(KestrelAgent::kEmulationSerialPortName);
  agent_->setReadTimeout(0.3);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 1; }, 10s));
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
}

TEST(KestrelSerialBridgeEmulation, AnswersTheFirstCommandOnly) {
  KestrelSerialBridge bridge;
  bridge.initWithSerialDevice(SerialBridge::kEmulationPortName, {}, 0);
  ASSERT_FALSE(bridge.start());
  QTcpSocket client;
  ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
  bridge.expectClient(QStringLiteral("127.0.0.1"), client.localPort());
  client.connectToHost(QHostAddress(QHostAddress::LocalHost), bridge.listenSocket()->localPort());
  ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5s));
  client.write("S\r");
  ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() >= 3; }, 5s));
  EXPECT_EQ(client.readAll(), QByteArray("OK\r"));
  client.write("S\r");
  // No answer to the second: nothing marks that none will come, so a bounded wait.
  EXPECT_TRUE(testing_support::expectNothingWithin(300ms, [&] { return client.bytesAvailable() > 0; }));
  EXPECT_EQ(client.bytesAvailable(), 0);
}

TEST_F(KestrelAgentTest, ArchiveKeepsTheSettingsAndDecodesTwinsWhenPresent) {
  agent_->setObtainArchive(true);
  agent_->setSyncTimeToMac(true);
  property("temperature").setValue(55.5);
  QJsonDocument document = QJsonDocument::fromJson(KeyedArchiver::archivedData(*agent_));
  QJsonObject top = document.object();
  QJsonArray objects = top.value(QStringLiteral("$objects")).toArray();
  for (qsizetype i = 0; i < objects.size(); ++i) {
    QJsonObject object = objects[i].toObject();
    if (object.value(QStringLiteral("$class")).toString() != QLatin1String("KestrelAgent")) continue;
    EXPECT_TRUE(object.contains(QStringLiteral("obtainArchive")));
    EXPECT_TRUE(object.contains(QStringLiteral("airVelocity")));
    EXPECT_FALSE(object.contains(QStringLiteral("archivedTemperature")));
    // An older document that also held a twin: the temperature object serves as one.
    object.insert(QStringLiteral("archivedTemperature"), object.value(QStringLiteral("temperature")));
    object.remove(QStringLiteral("temperature"));
    objects[i] = object;
  }
  top.insert(QStringLiteral("$objects"), objects);
  KeyedUnarchiver unarchiver(QJsonDocument(top).toJson());
  std::unique_ptr<KestrelAgent> decoded = unarchiver.decodeRoot<KestrelAgent>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->obtainArchive());
  EXPECT_FALSE(decoded->clearArchive());
  EXPECT_TRUE(decoded->syncTimeToMac());
  EXPECT_EQ(decoded->connectionTypes(), QStringList({"Bluetooth Serial Port"}));
  EXPECT_EQ(decoded->properties().size(), 21);
  EXPECT_FALSE(decoded->propertyForKey("temperature")->isValid());
  ASSERT_NE(decoded->archivedTwin("temperature"), nullptr);
  EXPECT_NEAR(decoded->archivedTwin("temperature")->value(), 55.5, 1e-9);
  EXPECT_NE(decoded->plugInManager(), nullptr);
}

TEST_F(KestrelAgentTest, SiteDictionary) {
  property("altitude").setValue(1000.0);
  property("airFlow").setValue(250.0);
  property("evaporationRate").setValue(12.0);
  property("compassTrueDirection").setValue(271.0);
  const QVariantMap site = agent_->siteDictionary();
  EXPECT_EQ(site.value("airVelocity_Name").toString(), QStringLiteral("Air Velocity"));
  EXPECT_TRUE(site.contains("airVelocity_Unit"));
  EXPECT_FALSE(site.contains("airFlow_Unit"));
  EXPECT_TRUE(site.contains("airFlow_CubicMetersPerHour"));
  EXPECT_EQ(site.value("evaporationRate").toString().toDouble(), 12.0);
  EXPECT_EQ(site.value("compassTrueDirection_Degrees").toString(), QStringLiteral("271"));
  // 1000 ft in the length units of the templates.
  EXPECT_EQ(site.value("altitude_Inches").toString(), QStringLiteral("12000.00"));
  EXPECT_EQ(site.value("altitude_Kilometers").toString(), QStringLiteral("0.30"));
  EXPECT_EQ(site.value("altitude_Unit").toString(), QStringLiteral("ft"));
  EXPECT_TRUE(site.value("densityAltitude_Inches").toString().isEmpty());
}

// The meter keeps its own clock (an hour behind or ahead of the computer's) and logs a record
// every five minutes; between two runs the agent takes snapshots for minutes. Each run's log
// listing holds the whole log unless it was cleared.
class KestrelRestartTest : public KestrelAgentTest, public ::testing::WithParamInterface<int> {
 protected:
  QDateTime meterNow() const { return Clock::now().addSecs(GetParam()); }
  void logUntil(FakeKestrelMeter& meter) {
    if (!nextRecord_.isValid()) nextRecord_ = meterNow().addSecs(-3 * 3600);
    QList<QByteArray> log = meter.log();
    if (log.isEmpty())
      log = {"DT,TP,RH",
             "s,\xB0"
             "F,%"};
    while (nextRecord_ <= meterNow()) {
      const double value = 40.0 + double(logged_.size()) / 10.0;
      log.append(QByteArray::number(meterSeconds(nextRecord_)) + "," + QByteArray::number(value, 'f', 1) + ",50.0");
      logged_.append(QStringLiteral("%1=%2").arg(nextRecord_.toSecsSinceEpoch()).arg(value));
      nextRecord_ = nextRecord_.addSecs(300);
    }
    meter.setLog(log);
  }
  // The current readings, stamped by the meter's clock (between two of its log records).
  void snapshotNow(FakeKestrelMeter& meter, double temperature) {
    meter.setSnapshot({"DT,TP,RH,MO",
                       "s,\xB0"
                       "F,%,-",
                       QByteArray::number(meterSeconds(meterNow().addSecs(17))) + "," +
                           QByteArray::number(temperature, 'f', 1) + ",45.0,0"});
  }
  bool runUntilLogRead() {
    if (agent_->start()) return false;
    return waitUntil([&] { return agent_->archiveObtained() && !agent_->isUsingConnection(); }, 10s);
  }
  void expectEveryRecordOnce() {
    const QStringList rows = storedRows(QStringLiteral("temperature"));
    QStringList times;
    for (const QString& r : rows) times.append(r.section(QLatin1Char('='), 0, 0));
    EXPECT_EQ(QSet<QString>(times.begin(), times.end()).size(), times.size()) << rows.join(' ').toStdString();
    for (const QString& expected : logged_) EXPECT_EQ(rows.count(expected), 1) << expected.toStdString();
  }

  QDateTime nextRecord_;
  QStringList logged_;
};

TEST_P(KestrelRestartTest, ASecondStartAfterLivePollingStoresEveryRecordLoggedInBetweenOnce) {
  FakeKestrelMeter meter;
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setPollInterval(0.3);
  logUntil(meter);
  snapshotNow(meter, 70.0);
  ASSERT_TRUE(runUntilLogRead());
  EXPECT_TRUE(agent_->archiveSuccessfullyObtained());
  for (int i = 0; i < 6; ++i) {
    Clock::advance(60.0);
    logUntil(meter);
    snapshotNow(meter, 80.0 + i);
    const quint64 before = agent_->successfulTransactions();
    ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() > before; }, 10s));
  }
  agent_->stop();
  Clock::advance(600.0);
  logUntil(meter);
  ASSERT_TRUE(runUntilLogRead());
  expectEveryRecordOnce();
}

TEST_P(KestrelRestartTest, ACutListingOrALostClearThenARestartStoresNothingTwice) {
  FakeKestrelMeter meter;
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setClearTimeout(0.5);
  agent_->setPollInterval(60.0);
  logUntil(meter);
  snapshotNow(meter, 70.0);
  // The first listing stops after its code line, unit line and ten records.
  meter.cutNextLogAfter(12);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 1 && !agent_->isUsingConnection(); }, 10s));
  EXPECT_EQ(storedRows(QStringLiteral("temperature")).size(), 10);
  agent_->stop();

  // Then the whole listing, whose clear is lost.
  Clock::advance(300.0);
  logUntil(meter);
  meter.setClearLost(true);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 2 && !agent_->isUsingConnection(); }, 10s));
  EXPECT_EQ(meter.clears(), 0);
  agent_->stop();

  Clock::advance(900.0);
  logUntil(meter);
  meter.setClearLost(false);
  ASSERT_TRUE(runUntilLogRead());
  EXPECT_EQ(meter.clears(), 1);
  expectEveryRecordOnce();
}

TEST_P(KestrelRestartTest, AStoreThatFailsClearsNothingAndSaysSo) {
  FakeKestrelMeter meter;
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setPollInterval(60.0);
  logUntil(meter);
  snapshotNow(meter, 70.0);
  QStringList statuses;
  QObject listening;  // goes before the list does
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, &listening,
                   [&statuses](const QString& status) { statuses.append(status); });
  ASSERT_TRUE(db_->executeSQL(QStringLiteral("PRAGMA query_only = 1"), CXPropertyList()).isOK());
  ASSERT_TRUE(runUntilLogRead());
  EXPECT_FALSE(meter.commands().contains("A"));
  EXPECT_EQ(meter.clears(), 0);
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const QString& status) {
    return status.startsWith(QStringLiteral("Archived records could not be stored"));
  }));
  EXPECT_GE(agent_->failedTransactions(), 1u);
  EXPECT_TRUE(storedRows(QStringLiteral("temperature")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(MeterClock, KestrelRestartTest, ::testing::Values(-3600, 3600),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 0 ? std::string("AnHourBehind") : std::string("AnHourAhead");
                         });

// The site on a small disk of its own, which the test fills and empties again.
using KestrelFullDiskTest = OnSmallDisk<KestrelRestartTest>;

TEST_P(KestrelFullDiskTest, ADiskFullDuringTheListingIsShownUntilALaterPollStoresTheLogAndThenLiveReadings) {
  FakeKestrelMeter meter;
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setPollInterval(0.3);
  logUntil(meter);
  snapshotNow(meter, 70.0);
  int listings = 0;
  // The disk fills while the meter sends its log.
  meter.onCommand = [&](const QByteArray& command) {
    if (command == "B" && ++listings == 1) disk_.fill();
  };
  ASSERT_FALSE(agent_->start());
  const QString archiveProblem =
      QStringLiteral("Archived records could not be stored (database or disk is full); the station's memory is kept.");
  ASSERT_TRUE(waitUntil([&] { return agent_->status().startsWith(archiveProblem); }, 10s))
      << agent_->status().toStdString();
  // Later polls ask for the log again; meanwhile the status keeps saying what is wrong, and the
  // meter keeps its memory.
  ASSERT_TRUE(waitUntil([&] { return listings >= 3 && !agent_->isUsingConnection(); }, 10s));
  EXPECT_TRUE(agent_->status().startsWith(archiveProblem)) << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_EQ(meter.clears(), 0);
  EXPECT_TRUE(storedRows(QStringLiteral("temperature")).isEmpty());

  // Room again: a poll stores the whole log, and only then is the meter cleared.
  disk_.makeRoom();
  ASSERT_TRUE(waitUntil([&] { return meter.clears() == 1; }, 10s));
  expectEveryRecordOnce();
  EXPECT_TRUE(agent_->archiveSuccessfullyObtained());
  ASSERT_TRUE(waitUntil([&] { return agent_->status() == QStringLiteral("Processed real-time record."); }, 10s))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));

  // Full again while live readings come: each poll says they are not being stored.
  disk_.fill();
  Clock::advance(60.0);
  snapshotNow(meter, 71.5);
  const QString liveProblem = QStringLiteral("Readings are not being stored (database or disk is full).");
  ASSERT_TRUE(
      waitUntil([&] { return agent_->status() == liveProblem + QStringLiteral(" Processed real-time record."); }, 10s))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  // Meanwhile the meter logs records, which only its log holds.
  Clock::advance(600.0);
  logUntil(meter);
  const int listingsAtRoom = listings;
  const int clearsAtRoom = meter.clears();
  disk_.makeRoom();
  Clock::advance(60.0);
  snapshotNow(meter, 72.5);
  const QString row = QStringLiteral("%1=72.5").arg(meterNow().addSecs(17).toSecsSinceEpoch());
  ASSERT_TRUE(waitUntil([&] { return storedRows(QStringLiteral("temperature")).contains(row); }, 10s));
  ASSERT_TRUE(waitUntil([&] { return agent_->status() == QStringLiteral("Processed real-time record."); }, 10s))
      << agent_->status().toStdString();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  // Live rows go in again: the next poll asks for what the meter logged meanwhile, once, and
  // stores it once.
  ASSERT_TRUE(waitUntil([&] { return meter.clears() > clearsAtRoom && !agent_->isUsingConnection(); }, 10s));
  EXPECT_EQ(listings, listingsAtRoom + 1);
  expectEveryRecordOnce();
}

INSTANTIATE_TEST_SUITE_P(MeterClock, KestrelFullDiskTest, ::testing::Values(0),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("Right"); });

// A meter that logs every minute by itself, whose clear takes it 8 s and erases what it logs
// meanwhile; the log is asked for a number of seconds after one of its records, and listed in
// its seconds. Every record the meter logged up to the clear is stored once before the clear,
// whatever the logging moment falls on; a log that tells no interval is not cleared.
struct KestrelClearCase {
  const char* name;
  int second;             // after the meter's last record, when the poll begins
  double listingSeconds;  // how long the meter takes to list its log
  qint64 meterAheadSeconds;
  int recordsHeld;
  int listings;  // "B" before the clear (or the end)
  bool cleared;
};

void PrintTo(const KestrelClearCase& c, std::ostream* os) {
  *os << c.name;
}

// The agent's waits run on the test's clock, which moves with the date's.
class KestrelClearTimingTest : public testing_support::WithManualTimers<KestrelAgentTest>,
                               public ::testing::WithParamInterface<KestrelClearCase> {};

TEST_P(KestrelClearTimingTest, TheLogIsClearedOnlyWhenNoRecordItLogsGoesWithIt) {
  const KestrelClearCase& c = GetParam();
  FakeKestrelMeter meter;
  meter.setClockOffset(c.meterAheadSeconds);
  meter.startLogging(60, c.recordsHeld);
  Clock::advance(c.second);
  meter.setListingSeconds(c.listingSeconds);
  meter.setClearSeconds(8.0);
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setPollInterval(600.0);
  QStringList waits;
  const QMetaObject::Connection listening =
      QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(), [&](const QString& status) {
        if (status.startsWith(QStringLiteral("Waiting"))) waits.append(status);
      });
  const auto stopListening = qScopeGuard([&] { QObject::disconnect(listening); });
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(testing_support::runMovingTheClocks([&] {
    return agent_->successfulTransactions() == 1 && !agent_->isUsingConnection();
  })) << agent_->status().toStdString();

  EXPECT_EQ(meter.commands().count("B"), c.listings);
  EXPECT_EQ(meter.clears(), c.cleared ? 1 : 0);
  // A wait names a record the meter logs, by the time the meter stamps it (its clock ahead or not).
  const QList<FakeKestrelMeter::Record> logged = meter.logged();
  int named = 0;
  for (const QString& status : waits) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("record of (\\d\\d:\\d\\d:\\d\\d)")).match(status);
    if (!match.hasMatch()) continue;
    ++named;
    const QTime named = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const auto& r) {
      return r.time.toLocalTime().time() == named;
    })) << status.toStdString();
  }
  if (c.meterAheadSeconds != 0) {
    EXPECT_GE(named, 1);
  }
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  const QList<FakeKestrelMeter::Record> mustBeStored = c.cleared ? meter.erased() : meter.logged();
  ASSERT_GE(mustBeStored.size(), c.recordsHeld);
  for (const FakeKestrelMeter::Record& record : mustBeStored) {
    const QString expected = QStringLiteral("%1=%2").arg(record.time.toSecsSinceEpoch()).arg(record.temperature);
    EXPECT_EQ(rows.count(expected), 1) << expected.toStdString() << " in " << rows.join(' ').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    LoggingMoments, KestrelClearTimingTest,
    ::testing::Values(KestrelClearCase{"FarFromALoggingMoment", 10, 2.0, 0, 10, 1, true},
                      KestrelClearCase{"ARecordFallsDueDuringTheClear", 45, 2.0, 0, 10, 2, true},
                      KestrelClearCase{"ARecordIsLoggedWhileTheLogIsListed", 55, 6.0, 0, 10, 2, true},
                      KestrelClearCase{"TheMetersClockRunsAhead", 45, 2.0, 1830, 10, 2, true},
                      KestrelClearCase{"ALogOfOneRecordTellsNoInterval", 10, 2.0, 0, 1, 1, false}),
    [](const ::testing::TestParamInfo<KestrelClearCase>& info) { return std::string(info.param.name); });

// A meter logging every minute whose log of 1,500 records takes 180 s to list at 9600 baud, so
// records fall due while it is listed: the meter tells no count, so the newest record listed
// must be its latest when the snapshot after the listing reads its clock, and no record may fall
// due from then until the clear ends; a listing that must be repeated is timed to end just after
// one of the meter's own moments. Whether the meter's listing holds what it logs while listing
// decides whether that ever holds; every record it logged is stored once or still in its log,
// and a wait names only a record of the meter's own series still to come.
struct KestrelLongListingCase {
  const char* name;
  int second;  // after the meter's last record, when the poll begins
  bool listingHoldsRecordsLoggedMeanwhile;
  bool cleared;
  int listings;  // "B" of the start
  int recordsHeld = 40;
  // Records a clear may take unstored: a log whose listing misses what is logged meanwhile is
  // cleared before it can fill, losing at most what it logged during its last listing.
  int mayLose = 0;
};

void PrintTo(const KestrelLongListingCase& c, std::ostream* os) {
  *os << c.name;
}

class KestrelLongListingTest : public testing_support::WithManualTimers<KestrelAgentTest>,
                               public ::testing::WithParamInterface<KestrelLongListingCase> {};

TEST_P(KestrelLongListingTest, AListingLongerThanTheLogIntervalIsClearedInItsStartAndLosesNothing) {
  const KestrelLongListingCase& c = GetParam();
  FakeKestrelMeter meter;
  meter.startLogging(60, c.recordsHeld);
  Clock::advance(c.second);
  meter.setListingSeconds(180.0);
  meter.setListingHoldsRecordsLoggedMeanwhile(c.listingHoldsRecordsLoggedMeanwhile);
  meter.setClearSeconds(8.0);
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setPollInterval(900.0);
  QList<QPair<QString, QDateTime>> waits;
  const QMetaObject::Connection listening =
      QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(), [&](const QString& status) {
        if (status.startsWith(QStringLiteral("Waiting"))) waits.append({status, Clock::now().toLocalTime()});
      });
  // The agent outlives this test body (it stops in TearDown).
  const auto stopListening = qScopeGuard([&] { QObject::disconnect(listening); });
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(testing_support::runMovingTheClocks([&] {
    return agent_->successfulTransactions() == 1 && !agent_->isUsingConnection();
  })) << agent_->status().toStdString();

  EXPECT_EQ(meter.commands().count("B"), c.listings);
  EXPECT_EQ(meter.clears(), c.cleared ? 1 : 0);
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  const QList<FakeKestrelMeter::Record> erased = meter.erased();
  int lost = 0;
  for (const FakeKestrelMeter::Record& record : meter.logged()) {
    const QString expected = QStringLiteral("%1=%2").arg(record.time.toSecsSinceEpoch()).arg(record.temperature);
    const bool gone = std::any_of(erased.begin(), erased.end(), [&](const auto& r) { return r.time == record.time; });
    // Erased by the clear: stored once; otherwise stored once or still in the meter's log.
    EXPECT_LE(rows.count(expected), 1) << expected.toStdString();
    if (gone && rows.count(expected) == 0) ++lost;
  }
  EXPECT_LE(lost, c.mayLose);
  // Besides the records, the live snapshot's row (71.5 F).
  if (c.cleared) {
    EXPECT_EQ(rows.size(), erased.size() - lost + 1) << rows.join(' ').toStdString();
  }
  // A forced clear says so where the user looks, and keeps saying it.
  if (c.mayLose > 0) {
    EXPECT_TRUE(agent_->status().endsWith(agent_->standingNotice())) << agent_->status().toStdString();
    EXPECT_TRUE(agent_->standingNotice().startsWith(QStringLiteral("The meter's log was cleared before it could fill")))
        << agent_->standingNotice().toStdString();
  }
  // A full log records nothing while it is listed: it is cleared at once.
  if (c.recordsHeld >= KestrelAgent::kLogCapacity) {
    EXPECT_TRUE(waits.isEmpty());
  }
  const QList<FakeKestrelMeter::Record> logged = meter.logged();
  int named = 0;
  for (const auto& [status, shownAt] : waits) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("record of (\\d\\d:\\d\\d:\\d\\d)")).match(status);
    if (!match.hasMatch()) continue;
    ++named;
    const QDateTime at(shownAt.date(), QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss")),
                       shownAt.timeZone());
    EXPECT_GT(at, shownAt) << status.toStdString();
    // A moment the meter logs at.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const auto& r) { return r.time == at; }))
        << status.toStdString();
  }
  // A listing timed after a record still to come waits for that one.
  if (c.cleared && c.listings > 1) { EXPECT_GE(named, 1); }
}

INSTANTIATE_TEST_SUITE_P(
    ListingOf180Seconds, KestrelLongListingTest,
    ::testing::Values(KestrelLongListingCase{"EndsWellBeforeTheNextRecord", 10, true, true, 1},
                      KestrelLongListingCase{"EndsTooNearTheNextRecordForTheClear", 45, true, true, 2},
                      // A listing of the log as it stood at its start never holds all of it: with
                      // room for less than two days, it is cleared after its last listing.
                      KestrelLongListingCase{"TheListingMissesWhatIsLoggedMeanwhile", 10, false, true,
                                             LogClearTiming::kMostListingsBeforeAClear, 40, 4},
                      KestrelLongListingCase{"AFullLogListedAsItStood", 45, false, true, 1, 2000},
                      KestrelLongListingCase{"AFullLogListedToItsEnd", 45, true, true, 1, 2000}),
    [](const ::testing::TestParamInfo<KestrelLongListingCase>& info) { return std::string(info.param.name); });

TEST(KestrelProtocolUnits, AirFlowAirDensityAndEvaporationRateReachStorageUnits) {
  using namespace KestrelProtocol;
  struct Case {
    const char* unit;
    double value;
    double stored;
  } cases[] = {
      {"cfm", 120.0, 120.0},       {"m3/hr", 100.0, 58.8578}, {"m\xC2\xB3/hr", 100.0, 58.8578},
      {"m3/m", 1.0, 35.3147},      {"m3/s", 1.0, 2118.88},    {"L/s", 10.0, 21.1888},
      {"lb/ft3", 0.0752, 0.0752},  {"kg/m3", 1.2, 0.074913},  {"lb/ft2/hr", 0.15, 0.15},
      {"kg/m2/hr", 1.0, 0.204816},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const std::optional<double> stored = toStorageUnits(c.value, QString::fromUtf8(c.unit));
    ASSERT_TRUE(stored);
    EXPECT_NEAR(*stored, c.stored, 1e-3 * std::max(1.0, c.stored));
  }
}

// Log lines of the meter at `times` (UTC), each with a temperature and humidity of its own.
QList<QByteArray> logLines(const QList<QDateTime>& times, double firstTemperature) {
  QList<QByteArray> lines{"DT,TP,RH",
                          "s,\xB0"
                          "F,%"};
  for (qsizetype i = 0; i < times.size(); ++i)
    lines.append(QByteArray::number(meterSeconds(times.at(i))) + "," +
                 QByteArray::number(firstTemperature + double(i), 'f', 1) + "," +
                 QByteArray::number(20.0 + firstTemperature / 10.0 + double(i), 'f', 1));
  return lines;
}

TEST_F(KestrelAgentTest, RecordsLoggedAfterTheClockWasSetBackAreStoredOnceEachWithItsOwnValues) {
  const QDateTime t(QDate(2024, 3, 14), QTime(15, 0), Qt::UTC);
  const auto times = [&t](std::initializer_list<int> minutes) {
    QList<QDateTime> list;
    for (const int minute : minutes) list.append(t.addSecs(60 * minute));
    return list;
  };
  const struct {
    const char* name;
    bool programSetsTheClock;  // with clear after download: the meter then holds only the new lines
    QList<QDateTime> before, after;
    QList<qint64> movedBySecond;  // of the new records, onto a stored one's time
  } cases[] = {
      {"the program sets a clock an hour ahead, clears, and the agent starts again",
       true,
       times({60, 70, 80}),
       times({10, 60, 70, 80}),
       {0, 1, 1, 1}},
      {"the owner sets it back ten minutes", false, times({0, 10, 20}), times({10, 20, 30}), {1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FakeKestrelMeter meter;
    useMeter(meter);
    meter.setSnapshot(snapshotListing());
    meter.setLog(logLines(c.before, 40.0));
    agent_->setObtainArchive(true);
    agent_->setClearArchive(c.programSetsTheClock);
    agent_->setSyncTimeToMac(c.programSetsTheClock);
    agent_->setPollInterval(60.0);
    const auto downloadOnce = [&] {
      return !agent_->start() &&
             waitUntil([&] { return agent_->archiveObtained() && !agent_->isUsingConnection(); }, 10s);
    };
    ASSERT_TRUE(downloadOnce());
    agent_->stop();
    EXPECT_EQ(meter.commands().contains("D" + QByteArray::number(meterSeconds(fixedNow()))), c.programSetsTheClock);
    EXPECT_EQ(meter.clears(), c.programSetsTheClock ? 1 : 0);

    QList<QByteArray> log = logLines(c.after, 70.0);
    if (!c.programSetsTheClock) log = logLines(c.before, 40.0) + log.mid(2);
    meter.setLog(log);
    ASSERT_TRUE(downloadOnce());
    agent_->stop();

    QStringList expected;
    for (qsizetype i = 0; i < c.before.size(); ++i)
      expected.append(QStringLiteral("%1=%2").arg(c.before[i].toSecsSinceEpoch()).arg(40.0 + double(i)));
    for (qsizetype i = 0; i < c.after.size(); ++i)
      expected.append(
          QStringLiteral("%1=%2").arg(c.after[i].toSecsSinceEpoch() + c.movedBySecond[i]).arg(70.0 + double(i)));
    // The snapshot's row, stored live.
    expected.append(QStringLiteral("%1=68.5").arg(kSnapshotTime.toSecsSinceEpoch()));
    std::sort(expected.begin(), expected.end());
    QStringList stored = storedRows(QStringLiteral("temperature"));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    // Cleared only after every record it held was stored.
    EXPECT_EQ(meter.clears(), c.programSetsTheClock ? 2 : 0);
  }
}

}  // namespace

namespace {

// A week of daily starts of a meter logging every minute, each start listing its log (180 s at
// 9600 baud), reading its clock and clearing it by the rule. A listing that holds what is logged
// meanwhile loses nothing; one that holds the log as it stood when it began loses at most the
// records of one listing per clear made before the log could fill; no start finds the log full,
// and a log full at the first start is cleared at once.
struct KestrelWeekCase {
  const char* name;
  bool listingHoldsRecordsLoggedMeanwhile;
  int recordsHeld;
};

void PrintTo(const KestrelWeekCase& c, std::ostream* os) {
  *os << c.name;
}

class KestrelWeekTest : public testing_support::WithManualTimers<KestrelAgentTest>,
                        public ::testing::WithParamInterface<KestrelWeekCase> {};

TEST_P(KestrelWeekTest, AWeekOfDailyStartsLosesAtMostOneListingPerForcedClearAndNeverFills) {
  const KestrelWeekCase& c = GetParam();
  FakeKestrelMeter meter;
  meter.startLogging(60, c.recordsHeld);
  Clock::advance(17.0);
  meter.setListingSeconds(180.0);
  meter.setListingHoldsRecordsLoggedMeanwhile(c.listingHoldsRecordsLoggedMeanwhile);
  meter.setClearSeconds(8.0);
  useMeter(meter);
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setPollInterval(900.0);
  int forced = 0;
  for (int day = 0; day < 7; ++day) {
    SCOPED_TRACE(day);
    const quint64 before = agent_->successfulTransactions();
    ASSERT_FALSE(agent_->start());
    ASSERT_TRUE(testing_support::runMovingTheClocks([&] {
      return agent_->successfulTransactions() > before && !agent_->isUsingConnection();
    })) << agent_->status().toStdString();
    if (agent_->standingNotice().contains(QStringLiteral("cleared before it could fill"))) ++forced;
    if (c.listingHoldsRecordsLoggedMeanwhile) {
      EXPECT_EQ(meter.clears(), day + 1) << agent_->status().toStdString();
    }
    agent_->stop();
    Clock::advance(86400.0 + 13.0);
  }
  QHash<QString, int> stored;
  for (const QString& row : storedRows(QStringLiteral("temperature"))) ++stored[row];
  QSet<QDateTime> erased;
  for (const FakeKestrelMeter::Record& record : meter.erased()) erased.insert(record.time);
  // The log's data lines begin with the meter's seconds from 2000-01-01 UTC.
  QSet<QDateTime> held;
  for (const QByteArray& line : meter.log().mid(2))
    held.insert(QDateTime::fromSecsSinceEpoch(946684800 + line.split(',').value(0).toLongLong(), Qt::UTC));
  int lost = 0;
  int neverRecorded = 0;
  for (const FakeKestrelMeter::Record& record : meter.logged()) {
    const QString expected = QStringLiteral("%1=%2").arg(record.time.toSecsSinceEpoch()).arg(record.temperature);
    EXPECT_LE(stored.value(expected), 1) << expected.toStdString();
    if (erased.contains(record.time) && stored.value(expected) == 0) ++lost;
    if (!erased.contains(record.time) && !held.contains(record.time)) ++neverRecorded;
  }
  // Only a log full at the first start records nothing, while that start lists it.
  EXPECT_LE(neverRecorded, c.recordsHeld >= KestrelAgent::kLogCapacity ? 4 : 0);
  if (c.listingHoldsRecordsLoggedMeanwhile) {
    EXPECT_EQ(lost, 0);
  }
  // Records logged during one listing of 180 s and its clock reading: four at most.
  EXPECT_LE(lost, 4 * forced) << forced << " forced clears";
}

INSTANTIATE_TEST_SUITE_P(DailyStarts, KestrelWeekTest,
                         ::testing::Values(KestrelWeekCase{"ListedToItsEndFrom1500Records", true, 1500},
                                           KestrelWeekCase{"ListedToItsEndFromAFullLog", true, 2000},
                                           KestrelWeekCase{"ListedAsItStoodFrom1500Records", false, 1500},
                                           KestrelWeekCase{"ListedAsItStoodFromAFullLog", false, 2000}),
                         [](const ::testing::TestParamInfo<KestrelWeekCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
