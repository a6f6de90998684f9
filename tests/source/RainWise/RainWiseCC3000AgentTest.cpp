// The CC-3000 agent against the scripted logger on 127.0.0.1: the set-up sequence and the later
// polls byte for byte, the current record into properties and rows, the memory query and the
// download branches into archive rows with their record times, refused lines, a cut-off download,
// the column header, and the firmware upload.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <optional>

#include "CXProperty.h"
#include "Clock.h"
#include "FakeCC3000Logger.h"
#include "KeyedArchiver.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWiseTestSupport.h"
#include "TimerClock.h"
#include "WeatherConverter.h"

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace {

const QByteArray kSetUp = QByteArrayLiteral(
    "\x03"
    "ECHO=OFF\rLOGINT=15\rUNITS=ENGLISH\rHEADER\r");

class CC3000AgentTest : public RainWiseAgentFixture<RainWiseCC3000Agent, FakeCC3000Logger> {
 protected:
  // Records every 15 minutes up to 10:45 local time, today.
  static QList<FakeCC3000Record> records(int count) {
    QList<FakeCC3000Record> list;
    const QDateTime last = QDateTime(QDate(2024, 3, 14), QTime(10, 45));
    for (int i = 0; i < count; ++i) {
      FakeCC3000Record record;
      record.time = last.addSecs(qint64(i - count + 1) * 900);
      record.reading.temperature = 50.0 + i;
      record.reading.humidity = 60 + i;
      record.reading.windDirection = 10 * i;
      list.append(record);
    }
    return list;
  }
  static QStringList expectedTemperatureRows(const QList<FakeCC3000Record>& list) {
    QStringList rows;
    for (const FakeCC3000Record& record : list)
      if (!record.message) rows.append(QStringLiteral("%1=%2").arg(epoch(record.time)).arg(record.reading.temperature));
    return rows;
  }
};

TEST_F(CC3000AgentTest, FirstPollSetsUpTheLoggerAndTheSecondAsksOnlyForTheCurrentRecord) {
  agent_->setSyncTimeToMac(true);
  agent_->setPollInterval(1.0);
  ASSERT_TRUE(runTransactions(*agent_, 1));
  ASSERT_TRUE(waitUntilIdle(*agent_));
  EXPECT_TRUE(thenOnly(logger_.received(),
                       "\x03"
                       "ECHO=OFF\rLOGINT=15\rTIME=2024/03/14 11:00:00\rUNITS=ENGLISH\rHEADER\rNOW\r",
                       "NOW\r"))
      << logger_.received().toStdString();
  EXPECT_EQ(logger_.loggingInterval(), 15);
  EXPECT_EQ(logger_.clockSetTo(), QStringLiteral("2024/03/14 11:00:00"));

  logger_.clearReceived();
  const quint64 before = agent_->totalTransactions();
  ASSERT_TRUE(runTransactions(*agent_, before + 1));
  ASSERT_TRUE(waitUntilIdle(*agent_));
  EXPECT_TRUE(thenOnly(logger_.received(), "NOW\r", "NOW\r")) << logger_.received().toStdString();
  EXPECT_EQ(agent_->successfulTransactions(), agent_->totalTransactions());
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->status(), QStringLiteral("Data received."));
  EXPECT_EQ(agent_->progress(), 1.0);
}

TEST_F(CC3000AgentTest, CurrentRecordFillsThePropertiesAndTheirTables) {
  ASSERT_TRUE(runTransactions(*agent_, 1));
  ASSERT_TRUE(waitUntilIdle(*agent_));
  const FakeCC3000Reading r;
  const std::pair<const char*, double> expected[] = {
      {"temperature", r.temperature},
      {"humidity", r.humidity},
      {"relativeBarometricPressure", r.pressure},
      {"windDirection", r.windDirection - 1.0},
      {"windSpeed", r.windSpeed},
      {"windGust", r.windGust},
      {"dayRain", r.rain},
      {"stationBattery", r.stationBattery},
      {"indoorTemperature", r.indoorTemperature},
      {"dewPoint", WeatherConverter::dewPointFromTemperature(r.temperature, r.humidity)},
      {"heatIndex", WeatherConverter::heatIndexFromTemperature(r.temperature, r.humidity)},
      {"windChill", WeatherConverter::windChillFromTemperature(r.temperature, r.windSpeed)},
  };
  const qint64 now = epoch(fixedNow());
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    const CXProperty* property = agent_->propertyForKey(QString::fromLatin1(key));
    ASSERT_TRUE(property->isValid());
    EXPECT_NEAR(property->value(), value, 1e-9);
    const QStringList rows = storedRows(QString::fromLatin1(key));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("%1=").arg(now))) << rows.first().toStdString();
  }
  EXPECT_TRUE(agent_->report().contains(QStringLiteral("The outdoor temperature is")));
}

// The steps of the set-up sequence that the settings choose.
TEST_F(CC3000AgentTest, SettingsChooseTheSetUpSteps) {
  struct Case {
    const char* name;
    bool syncTime;
    qint64 interval;
    QByteArray expected;
  } cases[] = {
      {"clock and interval", true, 30,
       "\x03"
       "ECHO=OFF\rLOGINT=30\rTIME=2024/03/14 11:00:00\rUNITS=ENGLISH\rHEADER\rNOW\r"},
      {"no clock", false, 15,
       "\x03"
       "ECHO=OFF\rLOGINT=15\rUNITS=ENGLISH\rHEADER\rNOW\r"},
      {"no interval", false, 0,
       "\x03"
       "ECHO=OFF\rUNITS=ENGLISH\rHEADER\rNOW\r"},
      {"clock, no interval", true, 0,
       "\x03"
       "ECHO=OFF\rTIME=2024/03/14 11:00:00\rUNITS=ENGLISH\rHEADER\rNOW\r"},
  };
  quint64 transactions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->stop();
    logger_.clearReceived();
    agent_->setSyncTimeToMac(c.syncTime);
    agent_->setLoggingInterval(c.interval);
    ASSERT_TRUE(runTransactions(*agent_, ++transactions));
    ASSERT_TRUE(waitUntilIdle(*agent_));
    EXPECT_EQ(logger_.received(), c.expected);
  }
}

TEST_F(CC3000AgentTest, DownloadStoresRecordsUnderTheirTimesAndTheNextPollAsksOnlyNow) {
  QList<FakeCC3000Record> log = records(6);
  log[2].message = true;
  logger_.setRecords(log);
  agent_->setPollInterval(1.0);
  ASSERT_TRUE(downloadOnce());
  EXPECT_TRUE(thenOnly(logger_.received(), kSetUp + "MEM\rDOWNLOAD\r", "NOW\r")) << logger_.received().toStdString();
  EXPECT_EQ(storedRows(QStringLiteral("temperature")), expectedTemperatureRows(log));
  EXPECT_EQ(storedRows(QStringLiteral("humidity")).size(), 5);
  EXPECT_EQ(storedRows(QStringLiteral("windChill")).size(), 5);
  // The archive gives no gust, rain or battery.
  EXPECT_TRUE(storedRows(QStringLiteral("windGust")).isEmpty());
  EXPECT_TRUE(storedRows(QStringLiteral("dayRain")).isEmpty());
  // An archive direction is stored as sent (the last record's is 50).
  EXPECT_TRUE(storedRows(QStringLiteral("windDirection")).last().endsWith(QStringLiteral("=50")));
  EXPECT_EQ(agent_->status(), QStringLiteral("Download complete."));
  EXPECT_EQ(agent_->numberOfRecords(), 6);
  EXPECT_EQ(agent_->currentRecord(), 6);
  EXPECT_TRUE(statuses_.contains(QStringLiteral("Downloading record 6 of 6")));
  EXPECT_FALSE(agent_->archiveDownloadMode());
  EXPECT_EQ(logger_.memoryClears(), 0);

  // The next poll, begun once the test has looked.
  logger_.clearReceived();
  ASSERT_TRUE(waitUntil([&] { return !logger_.received().isEmpty() && !agent_->isUsingConnection(); }));
  EXPECT_TRUE(thenOnly(logger_.received(), "NOW\r", "NOW\r")) << logger_.received().toStdString();
}

// A memory the program does not clear, and why, stays in the status through the live polls that
// follow, until a later download decides again.
TEST_F(CC3000AgentTest, AMemoryKeptForWantOfTheLoggersClockIsSaidInTheStatusThroughLaterPolls) {
  logger_.setRecords(records(3));
  // The program does not set the clock, and the NOW that would tell it fails its checksum.
  logger_.setNowChecksumCorrupt(true);
  agent_->setClearArchive(true);
  agent_->setPollInterval(0.2);
  ASSERT_TRUE(downloadOnce());
  const QString notice = QStringLiteral("The logger's clock could not be read; it keeps its memory.");
  EXPECT_EQ(agent_->standingNotice(), notice);
  logger_.setNowChecksumCorrupt(false);
  const quint64 before = agent_->successfulTransactions();
  ASSERT_TRUE(
      waitUntil([&] { return agent_->successfulTransactions() >= before + 3 && !agent_->isUsingConnection(); }));
  EXPECT_EQ(agent_->status(), QStringLiteral("Data received. ") + notice);
  EXPECT_EQ(logger_.memoryClears(), 0);
}

TEST_F(CC3000AgentTest, ClearingAfterTheDownloadEndsOnItsAcknowledgement) {
  logger_.setRecords(records(3));
  agent_->setClearArchive(true);
  // Half a minute after the logger's 11:00 record: the next falls due at 11:15.
  Clock::advance(30.0);
  ASSERT_TRUE(downloadOnce());
  // The program has not set the logger's clock: a NOW line tells it before the clear, and a
  // memory query after the listing shows the memory holds only what was listed.
  EXPECT_EQ(logger_.received(), kSetUp + "MEM\rDOWNLOAD\rNOW\rMEM\rMEM=CLEAR\r");
  EXPECT_EQ(logger_.memoryClears(), 1);
  EXPECT_EQ(storedRows(QStringLiteral("temperature")).size(), 3);
  EXPECT_FALSE(statuses_.contains(QStringLiteral("Download complete.")));
  EXPECT_TRUE(agent_->obtainRealTimeRecordOnly());
}

TEST_F(CC3000AgentTest, AnEmptyMemoryOrARefusedQuerySkipsTheDownload) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "ERROR" : "no records");
    agent_->stop();
    logger_.clearReceived();
    logger_.setMemoryAnswersError(refuse);
    // A refusal must end the step at once, not after the read time-out.
    agent_->setReadTimeout(30.0);
    agent_->setObtainArchive(true);
    const quint64 before = agent_->successfulTransactions();
    ASSERT_TRUE(runTransactions(*agent_, 0));
    ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() > before; }, 10s));
    EXPECT_EQ(logger_.received(), kSetUp + "MEM\rNOW\r");
    // Nothing to fetch is a fetched archive; a refusal is asked again at the next start.
    EXPECT_EQ(agent_->archiveSuccessfullyObtained(), !refuse);
  }
}

TEST_F(CC3000AgentTest, RefusedLinesAreNotStored) {
  QList<FakeCC3000Record> log = records(5);
  logger_.setRecords(log);
  logger_.garbleRecordTime(3, "2024/13/45 99:99");
  ASSERT_TRUE(downloadOnce());
  QList<FakeCC3000Record> kept = log;
  kept.removeAt(3);
  EXPECT_EQ(storedRows(QStringLiteral("temperature")), expectedTemperatureRows(kept));
  // The refused line still counts towards the listing.
  EXPECT_EQ(agent_->currentRecord(), 5);
  EXPECT_EQ(agent_->unreadableTimeLines(), 1u);
}

TEST_F(CC3000AgentTest, ARecordRefusedForItsChecksumIsAskedForAgain) {
  const QList<FakeCC3000Record> log = records(5);
  logger_.setRecords(log);
  logger_.corruptRecordChecksum(1);
  agent_->setClearArchive(true);
  agent_->setObtainArchive(true);
  agent_->setPollInterval(0.2);
  // Away from the logger's logging moments, so the clear need not wait for one.
  Clock::advance(30.0);
  // What the first listing left, taken as the next one is asked for: the poll timer runs on the
  // system's clock, so a busy machine may begin that poll (and use up the record's retries)
  // before the test looks. From the second listing on, the line comes through.
  struct AfterFirstListing {
    QStringList rows;
    int clears;
    bool obtained;
    quint64 badChecksumLines;
    quint64 failed;
  };
  std::optional<AfterFirstListing> afterFirst;
  int downloads = 0;
  logger_.onCommand = [&](const QByteArray& command) {
    if (command != "DOWNLOAD" || ++downloads != 2) return;
    afterFirst = AfterFirstListing{storedRows(QStringLiteral("temperature")), logger_.memoryClears(),
                                   agent_->archiveSuccessfullyObtained(), agent_->badChecksumLines(),
                                   agent_->failedTransactions()};
    logger_.corruptRecordChecksum(-1);
  };
  // The logger outlives this test body.
  const auto forget = qScopeGuard([this] { logger_.onCommand = nullptr; });
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return afterFirst.has_value(); }, 15s));
  // Nothing after the refused record, and the memory kept for the next listing.
  EXPECT_EQ(afterFirst->rows, expectedTemperatureRows(log.mid(0, 1)));
  EXPECT_EQ(afterFirst->clears, 0);
  EXPECT_FALSE(afterFirst->obtained);
  EXPECT_EQ(afterFirst->badChecksumLines, 1u);
  EXPECT_GE(afterFirst->failed, 1u);

  // The line came through this time: the rest is stored once, and only then is memory cleared.
  ASSERT_TRUE(waitUntil([&] { return agent_->archiveSuccessfullyObtained() && logger_.memoryClears() == 1; }, 15s));
  EXPECT_EQ(logger_.commands().count("DOWNLOAD"), 2);
  // The live reading that follows on the same connection may be stored by now, at its own time.
  QStringList archived = storedRows(QStringLiteral("temperature"));
  const QString liveRow = QString::number(Clock::now().toSecsSinceEpoch()) + QLatin1Char('=');
  archived.removeIf([&](const QString& row) { return row.startsWith(liveRow); });
  EXPECT_EQ(archived, expectedTemperatureRows(log));
}

TEST_F(CC3000AgentTest, ARecordThatNeverPassesIsGivenUpAfterItsRetries) {
  const QList<FakeCC3000Record> log = records(4);
  logger_.setRecords(log);
  logger_.corruptRecordChecksum(1);
  agent_->setObtainArchive(true);
  agent_->setPollInterval(0.2);
  ASSERT_TRUE(runTransactions(*agent_, 1));
  ASSERT_TRUE(waitUntil([&] { return agent_->archiveSuccessfullyObtained(); }, 15s));
  EXPECT_EQ(logger_.commands().count("DOWNLOAD"), RainWiseAgent::kListingRetriesForARefusedRecord);
  QList<FakeCC3000Record> kept = log;
  kept.removeAt(1);
  EXPECT_EQ(storedRows(QStringLiteral("temperature")), expectedTemperatureRows(kept));
}

TEST_F(CC3000AgentTest, AFirstListingLineRightAfterTheMemoryReplyIsKept) {
  // The memory reply is read up to its CR; its LF then leads the first listing line.
  logger_.setListingStartsWithLineEnd(false);
  const QList<FakeCC3000Record> log = records(3);
  logger_.setRecords(log);
  ASSERT_TRUE(downloadOnce());
  EXPECT_EQ(storedRows(QStringLiteral("temperature")), expectedTemperatureRows(log));
}

TEST_F(CC3000AgentTest, ADownloadCutOffAndAskedForAgainStoresNoRecordTwice) {
  const QList<FakeCC3000Record> log = records(8);
  logger_.setRecords(log);
  logger_.dropNextDownloadAfter(3);
  agent_->setObtainArchive(true);
  agent_->setPollInterval(1.0);
  ASSERT_TRUE(runTransactions(*agent_, 1));
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  // The records that came before the link dropped are kept.
  EXPECT_EQ(storedRows(QStringLiteral("temperature")), expectedTemperatureRows(log.mid(0, 3)));
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());

  logger_.clearReceived();
  ASSERT_TRUE(waitUntil([&] { return agent_->archiveSuccessfullyObtained(); }, 15s));
  ASSERT_TRUE(waitUntilIdle(*agent_));
  EXPECT_TRUE(
      logger_.received().startsWith("\x03"
                                    "ECHO=OFF\r"));
  EXPECT_EQ(storedRows(QStringLiteral("temperature")), expectedTemperatureRows(log));
  EXPECT_EQ(agent_->alreadyStoredRecords(), 3u);
}

TEST_F(CC3000AgentTest, ColumnsFollowTheLoggersHeader) {
  logger_.setExtraTemperatureColumns(2);
  FakeCC3000Reading reading;
  reading.indoorTemperature = 66.5;
  reading.extraTemperature = -3.5;
  logger_.setReading(reading);
  QList<FakeCC3000Record> log = records(2);
  for (FakeCC3000Record& record : log) record.reading = reading;
  logger_.setRecords(log);
  ASSERT_TRUE(downloadOnce());
  EXPECT_EQ(agent_->columnLayout().indoorTemperature, 13);
  ASSERT_EQ(storedRows(QStringLiteral("indoorTemperature")).size(), 2);
  EXPECT_TRUE(storedRows(QStringLiteral("indoorTemperature")).first().endsWith(QStringLiteral("=66.5")));

  agent_->stop();
  agent_->setObtainArchive(false);
  ASSERT_TRUE(runTransactions(*agent_, 1));
  ASSERT_TRUE(waitUntilIdle(*agent_));
  EXPECT_DOUBLE_EQ(agent_->indoorTemperature()->value(), 66.5);
  EXPECT_DOUBLE_EQ(agent_->temperature()->value(), reading.temperature);
}

TEST_F(CC3000AgentTest, CurrentRecordsThatCannotBeUsed) {
  struct Case {
    const char* name;
    std::function<void(FakeCC3000Logger&)> misbehave;
    QString status;
    quint64 failed;
  } cases[] = {
      {"no data yet", [](FakeCC3000Logger& l) { l.setHasData(false); }, QStringLiteral("NO DATA"), 0},
      {"bad checksum", [](FakeCC3000Logger& l) { l.setNowChecksumCorrupt(true); },
       QStringLiteral("Bad checksum in data from logger (record disregarded)."), 1},
      {"ten fields", [](FakeCC3000Logger& l) { l.truncateNowLine(10); }, QStringLiteral("Exception processing data"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCC3000Logger logger;
    FakeLoggerServer server(logger);
    ASSERT_TRUE(server.listen());
    c.misbehave(logger);
    RainWiseCC3000Agent agent;
    ASSERT_TRUE(agent.initWithDB(db_.get()));
    attach(agent, server);
    ASSERT_TRUE(runTransactions(agent, 0));
    ASSERT_TRUE(waitUntil([&] { return logger.received().endsWith("NOW\r"); }));
    ASSERT_TRUE(waitUntil([&] { return !agent.isUsingConnection() && agent.progress() == 1.0; }));
    EXPECT_TRUE(agent.status().startsWith(c.status)) << agent.status().toStdString();
    EXPECT_EQ(agent.failedTransactions(), c.failed);
    EXPECT_EQ(agent.successfulTransactions(), 0u);
    EXPECT_FALSE(agent.temperature()->isValid());
    EXPECT_TRUE(agent.obtainRealTimeRecordOnly());
    agent.stop();
  }
  EXPECT_TRUE(storedRows(QStringLiteral("temperature")).isEmpty());
}

TEST_F(CC3000AgentTest, ASilentLoggerFailsTheExchangeAndTheNextPollStartsOver) {
  logger_.setSilent(true);
  agent_->setPollInterval(1.0);
  ASSERT_TRUE(runTransactions(*agent_, 1));
  // Each exchange fails (a busy machine may have begun the next by now).
  EXPECT_GE(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  logger_.setSilent(false);
  logger_.clearReceived();
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 1; }, 15s));
  EXPECT_TRUE(
      logger_.received().startsWith("\x03"
                                    "ECHO=OFF\r"));
}

TEST_F(CC3000AgentTest, ALinkClosedDuringAPauseIsAFailedExchange) {
  logger_.setDropOnEndOfText(true);
  ASSERT_TRUE(runTransactions(*agent_, 1));
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_FALSE(agent_->isUsingConnection());
  EXPECT_TRUE(agent_->status().contains(QStringLiteral("closed"))) << agent_->status().toStdString();
}

// ---- Firmware ----

class ScriptedChooser : public FirmwareFileChooser {
 public:
  std::optional<QString> file;
  bool confirm = true;
  QList<qint64> confirmedSizes;
  std::optional<QString> chooseFirmwareFile() override { return file; }
  bool confirmFirmwareFile(const QString&, qint64 size) override {
    confirmedSizes.append(size);
    return confirm;
  }
};

TEST_F(CC3000AgentTest, FirmwareUploadRunsItsSequenceWithProgressUpTo95Percent) {
  const QByteArray image = QByteArray(64 * 1024, '\0') + QByteArray("firmware end");
  const QString path = dir_.filePath(QStringLiteral("cc3000.bin"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(image);
  file.close();
  logger_.setExpectedFirmwareSize(image.size());

  ASSERT_TRUE(runTransactions(*agent_, 1));
  ASSERT_TRUE(waitUntilIdle(*agent_));
  logger_.clearReceived();
  progressSteps_.clear();
  ScriptedChooser chooser;
  chooser.file = path;
  agent_->setFirmwareFileChooser(&chooser);
  agent_->performFirmwareUpgrade();
  ASSERT_EQ(chooser.confirmedSizes, QList<qint64>{image.size()});
  EXPECT_TRUE(agent_->upgradingFirmware());
  ASSERT_TRUE(waitUntil([&] { return agent_->status() == QStringLiteral("Firmware upgrade complete."); }, 15s));
  ASSERT_TRUE(waitUntilIdle(*agent_));

  EXPECT_EQ(logger_.received(), QByteArray("REBOOT\r\x1b"
                                           "1") +
                                    image);
  EXPECT_EQ(logger_.firmwareImage(), image);
  EXPECT_FALSE(agent_->upgradingFirmware());
  EXPECT_EQ(agent_->progress(), 1.0);
  ASSERT_FALSE(progressSteps_.isEmpty());
  for (qsizetype i = 0; i + 1 < progressSteps_.size(); ++i) EXPECT_LE(progressSteps_[i].second, 0.95);
  EXPECT_TRUE(
      statuses_.contains(QStringLiteral("%1 bytes uploaded. Waiting for upgrade to complete.").arg(image.size())));

  // The following poll is a poll again.
  logger_.clearReceived();
  agent_->stop();
  ASSERT_TRUE(runTransactions(*agent_, 2));
  ASSERT_TRUE(waitUntilIdle(*agent_));
  EXPECT_TRUE(
      logger_.received().startsWith("\x03"
                                    "ECHO=OFF\r"));
}

TEST_F(CC3000AgentTest, FirmwareFilesThatAreRefusedSendNothing) {
  const QString big = dir_.filePath(QStringLiteral("big.bin"));
  const QString empty = dir_.filePath(QStringLiteral("empty.bin"));
  const QString good = dir_.filePath(QStringLiteral("good.bin"));
  for (const auto& [path, size] : {std::pair{big, RainWiseCC3000Agent::kMaxFirmwareBytes + 1},
                                   std::pair{empty, qint64(0)}, std::pair{good, qint64(100)}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
  }
  struct Case {
    const char* name;
    QString path;
    bool confirm;
    int confirmations;
  } cases[] = {
      {"too large", big, true, 0},
      {"empty", empty, true, 0},
      {"missing", dir_.filePath(QStringLiteral("none.bin")), true, 0},
      {"declined", good, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChooser chooser;
    chooser.file = c.path;
    chooser.confirm = c.confirm;
    agent_->setFirmwareFileChooser(&chooser);
    agent_->performFirmwareUpgrade();
    EXPECT_EQ(chooser.confirmedSizes.size(), c.confirmations);
    EXPECT_FALSE(agent_->upgradingFirmware());
    EXPECT_FALSE(agent_->isUsingConnection());
  }
  // Refused on the spot, with no connection under way: what the refusals queued has run, and no
  // connection can reach the logger.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_FALSE(agent_->isUsingConnection());
  EXPECT_EQ(server_.connectionCount(), 0);
  // A poll holding the link: the upload is refused at once, not left for a later poll.
  ASSERT_TRUE(runTransactions(*agent_, 0));
  EXPECT_TRUE(agent_->upgradeFirmwareFromFile(good).has_value());
  EXPECT_FALSE(agent_->upgradingFirmware());
}

// ---- Site and archive ----

TEST_F(CC3000AgentTest, ArchiveKeepsSettingsAndAnOlderDocumentSendsNoInterval) {
  agent_->setObtainArchive(true);
  agent_->setClearArchive(true);
  agent_->setSyncTimeToMac(true);
  agent_->setLoggingInterval(5);
  agent_->temperature()->setValue(61.0);
  const QByteArray data = KeyedArchiver::archivedData(*agent_);
  {
    KeyedUnarchiver unarchiver(data);
    std::unique_ptr<RainWiseCC3000Agent> decoded = unarchiver.decodeRoot<RainWiseCC3000Agent>();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->obtainArchive());
    EXPECT_TRUE(decoded->clearArchive());
    EXPECT_TRUE(decoded->syncTimeToMac());
    EXPECT_EQ(decoded->loggingInterval(), 5);
    EXPECT_DOUBLE_EQ(decoded->temperature()->value(), 61.0);
    EXPECT_EQ(decoded->properties().size(), 12);
    EXPECT_EQ(decoded->archivedProperties().size(), 12);
    EXPECT_EQ(decoded->firmwareVersion(), RainWiseCC3000Agent::kFirmwarePlaceholder);
  }
  // The same document without its interval and without one of its properties.
  QJsonObject top = QJsonDocument::fromJson(data).object();
  QJsonArray objects = top.value(QStringLiteral("$objects")).toArray();
  QJsonObject root = objects.at(0).toObject();
  root.remove(QStringLiteral("loggingInterval"));
  root.remove(QStringLiteral("windGust"));
  root.insert(QStringLiteral("obtainArchive"), false);
  objects.replace(0, root);
  top.insert(QStringLiteral("$objects"), objects);
  KeyedUnarchiver unarchiver(QJsonDocument(top).toJson());
  std::unique_ptr<RainWiseCC3000Agent> older = unarchiver.decodeRoot<RainWiseCC3000Agent>();
  ASSERT_TRUE(older);
  EXPECT_EQ(older->loggingInterval(), 0);
  ASSERT_TRUE(older->windGust());
  older->setDb(db_.get());
  attach(*older, server_);
  older->setSyncTimeToMac(false);
  ASSERT_TRUE(runTransactions(*older, 1));
  ASSERT_TRUE(waitUntilIdle(*older));
  EXPECT_EQ(logger_.received(), QByteArray("\x03"
                                           "ECHO=OFF\rUNITS=ENGLISH\rHEADER\rNOW\r"));
  older->stop();
}

TEST_F(CC3000AgentTest, DriverFactsAndSiteDictionary) {
  EXPECT_EQ(agent_->agentName(), QStringLiteral("RainWise CC-3000"));
  EXPECT_EQ(agent_->viewControllerClass(), QStringLiteral("RainWiseCC3000ViewController"));
  EXPECT_EQ(agent_->instrumentWindowClasses(), QStringList{QStringLiteral("RainWiseCC3000InstrumentWindowController")});
  EXPECT_EQ(agent_->cwopStationCode(), QStringLiteral("20"));
  EXPECT_EQ(agent_->baudRate(), 115200u);
  EXPECT_EQ(agent_->loggingInterval(), 15);
  RainWiseCC3000Agent fresh;
  ASSERT_TRUE(fresh.initWithDB(db_.get()));
  EXPECT_EQ(fresh.connectionType(), fresh.serialConnectionName());
  EXPECT_EQ(agent_->temperatureProperties(), (QList<CXProperty*>{agent_->temperature(), agent_->indoorTemperature()}));
  QStringList keys;
  for (const CXProperty* property : agent_->properties()) keys.append(property->propertyName());
  EXPECT_EQ(keys, (QStringList{"relativeBarometricPressure", "indoorTemperature", "temperature", "dewPoint",
                               "heatIndex", "humidity", "windSpeed", "windChill", "windGust", "windDirection",
                               "dayRain", "stationBattery"}));

  agent_->temperature()->setValue(50.0);
  const QVariantMap site = agent_->siteDictionary();
  EXPECT_EQ(site.value(QStringLiteral("temperature_Fahrenheit")).toString(),
            agent_->temperature()->stringValueForUnit(QStringLiteral("Fahrenheit")));
  EXPECT_EQ(site.value(QStringLiteral("temperature_Name")).toString(), QStringLiteral("Temperature"));
  EXPECT_TRUE(site.contains(QStringLiteral("windGust_Knots")));
  EXPECT_TRUE(site.value(QStringLiteral("windGust_Knots")).toString().isEmpty());
  EXPECT_TRUE(site.contains(QStringLiteral("dayRain_Millimeters")));
  EXPECT_FALSE(site.contains(QStringLiteral("windDirection_Unit")));
  EXPECT_FALSE(site.contains(QStringLiteral("stationBattery_Unit")));
  EXPECT_TRUE(site.contains(QStringLiteral("stationBattery_Volts")));
}

TEST(CC3000PortChoice, PrefersTheLoggersOwnUSBAdapter) {
  const auto vendors = [](const QString& name) -> std::optional<quint16> {
    if (name == QLatin1String("ttyUSB1")) return 0x0403;
    if (name == QLatin1String("ttyUSB0")) return 0x10C4;
    return std::nullopt;
  };
  struct Case {
    QStringList names;
    QString expected;
  } cases[] = {
      {{"ttyS0", "ttyUSB0", "ttyUSB1"}, "ttyUSB1"},
      {{"ttyS0", "ttyUSB0"}, "ttyUSB0"},
      {{"ttyS0", "ttyACM0"}, "ttyS0"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RainWiseCC3000Agent::preferredPortName(c.names, vendors), c.expected);
  EXPECT_FALSE(RainWiseCC3000Agent::usbVendorIdOfPort(QStringLiteral("../../etc")).has_value());
}

}  // namespace

namespace {

// A logger that logs every minute by itself, whose clear takes it 13 s and erases what it logs
// meanwhile; the download's listing begins at a second of the minute of the case's, and lasts
// its seconds. Every record the logger logged up to the clear is stored once before the clear,
// whatever the logging moment falls on.
struct ClearCase {
  const char* name;
  int second;             // of 11:00, when the poll begins (the computer's clock)
  double listingSeconds;  // how long the logger takes to list its memory
  bool programSetsTheClock;
  qint64 loggerAheadSeconds;  // the logger's own clock, when the program does not set it
  int tails;                  // listings of the newest records (DOWNLOAD=n) after the whole one
};

void PrintTo(const ClearCase& c, std::ostream* os) {
  *os << c.name;
}

// The listings of the logger's newest records ("DOWNLOAD=n").
int tailListings(const QList<QByteArray>& commands) {
  return int(std::count_if(commands.begin(), commands.end(),
                           [](const QByteArray& command) { return command.startsWith("DOWNLOAD="); }));
}

// The agent's waits run on the test's clock, which moves with the date's.
class CC3000ClearTimingTest : public testing_support::WithManualTimers<CC3000AgentTest>,
                              public ::testing::WithParamInterface<ClearCase> {};

TEST_P(CC3000ClearTimingTest, TheMemoryIsClearedOnlyWhenNoRecordItLogsGoesWithIt) {
  const ClearCase& c = GetParam();
  Clock::setFixed(QDateTime(QDate(2024, 3, 14), QTime(11, 0, c.second)));
  logger_.setClockOffset(c.loggerAheadSeconds);
  logger_.startLogging(1, 10);
  logger_.setListingSeconds(c.listingSeconds);
  logger_.setClearSeconds(13.0);
  agent_->setLoggingInterval(1);
  agent_->setSyncTimeToMac(c.programSetsTheClock);
  agent_->setClearArchive(true);
  agent_->setObtainArchive(true);
  ASSERT_TRUE(runTransactions(*agent_, 0));
  ASSERT_TRUE(runMovingTheClocks([&] { return logger_.memoryClears() == 1 && !agent_->isUsingConnection(); }))
      << agent_->status().toStdString();

  EXPECT_EQ(logger_.commands().count("DOWNLOAD"), 1);
  EXPECT_EQ(tailListings(logger_.commands()), c.tails);
  EXPECT_EQ(logger_.commands().contains("NOW"), !c.programSetsTheClock);
  ASSERT_GE(logger_.erased().size(), 10);
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  for (const QString& erased : expectedTemperatureRows(logger_.erased()))
    EXPECT_EQ(rows.count(erased), 1) << erased.toStdString() << " in " << rows.join(' ').toStdString();
  EXPECT_EQ(rows.size(), logger_.erased().size());
}

INSTANTIATE_TEST_SUITE_P(LoggingMoments, CC3000ClearTimingTest,
                         ::testing::Values(ClearCase{"FarFromALoggingMoment", 20, 2.0, true, 0, 0},
                                           ClearCase{"ARecordFallsDueDuringTheClear", 45, 2.0, true, 0, 1},
                                           ClearCase{"ARecordIsLoggedWhileTheMemoryIsListed", 57, 6.0, true, 0, 1},
                                           ClearCase{"TheLoggersClockReadFromNOWRunsAhead", 10, 2.0, false, 40, 1},
                                           ClearCase{"TheLoggersClockReadFromNOWRunsBehind", 50, 2.0, false, -40, 0}),
                         caseName<ClearCase>);

}  // namespace

namespace {

// Records of the logger's memory at `times` (local), each with values of its own from `first`.
QList<FakeCC3000Record> recordsAt(const QList<QTime>& times, double firstTemperature) {
  QList<FakeCC3000Record> list;
  for (qsizetype i = 0; i < times.size(); ++i) {
    FakeCC3000Record record;
    record.time = QDateTime(QDate(2024, 3, 14), times.at(i));
    record.reading.temperature = firstTemperature + double(i);
    record.reading.humidity = 30 + int(firstTemperature) % 20 + int(i);
    record.reading.windDirection = 5 * int(i) + 100;
    list.append(record);
  }
  return list;
}

TEST_F(CC3000AgentTest, RecordsLoggedAfterTheClockWasSetBackAreStoredOnceEachWithItsOwnValues) {
  const struct {
    const char* name;
    bool programSetsTheClock;  // with clear after download: the logger holds only the new records
    QList<FakeCC3000Record> before;
    QList<FakeCC3000Record> after;  // logged once the clock was set back
    QList<qint64> movedBySecond;    // the new records whose time holds a stored one
  } cases[] = {
      {"the program sets a clock an hour ahead, clears, and the agent starts again",
       true,
       recordsAt({QTime(11, 0), QTime(11, 15), QTime(11, 30), QTime(11, 45)}, 40.0),
       recordsAt({QTime(11, 15), QTime(11, 30), QTime(11, 45), QTime(12, 0)}, 70.0),
       {1, 1, 1, 0}},
      {"the owner sets it back ten minutes",
       false,
       recordsAt({QTime(10, 0), QTime(10, 15), QTime(10, 30), QTime(10, 45)}, 40.0),
       recordsAt({QTime(10, 45), QTime(11, 0)}, 70.0),
       {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Away from the logger's logging moments, so a clear need not wait for one.
    Clock::advance(30.0);
    // The logger outlives the cases.
    logger_.clearReceived();
    const int clearsBefore = logger_.memoryClears();
    logger_.setRecords(c.before);
    agent_->setSyncTimeToMac(c.programSetsTheClock);
    agent_->setClearArchive(c.programSetsTheClock);
    ASSERT_TRUE(downloadOnce());
    EXPECT_EQ(logger_.received().contains("TIME="), c.programSetsTheClock);
    EXPECT_EQ(logger_.memoryClears() - clearsBefore, c.programSetsTheClock ? 1 : 0);
    ASSERT_EQ(storedRows(QStringLiteral("temperature")), expectedTemperatureRows(c.before));

    logger_.setRecords(c.programSetsTheClock ? c.after : c.before + c.after);
    makeAgent();
    agent_->setClearArchive(c.programSetsTheClock);
    ASSERT_TRUE(downloadOnce());

    QStringList expected = expectedTemperatureRows(c.before);
    for (qsizetype i = 0; i < c.after.size(); ++i)
      expected.append(
          QStringLiteral("%1=%2").arg(epoch(c.after[i].time) + c.movedBySecond[i]).arg(c.after[i].reading.temperature));
    std::sort(expected.begin(), expected.end());
    QStringList stored = storedRows(QStringLiteral("temperature"));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(storedRows(QStringLiteral("humidity")).size(), c.before.size() + c.after.size());
    // Cleared only after every record it held was stored.
    EXPECT_EQ(logger_.memoryClears() - clearsBefore, c.programSetsTheClock ? 2 : 0);
  }
}

}  // namespace

namespace {

// A logger at one minute whose whole memory takes 51 s to list (7,000 records at 115200 baud),
// so a logging moment always falls while it is listed: the memory is counted after the listing
// and cleared when the count equals what was listed; the records a count shows beyond it are
// listed alone (DOWNLOAD=n, the newest n) and counted again, and a count that must be repeated
// is timed to follow a moment's record. The logger logs on its own clock meanwhile; whether its
// listing holds what it logs while listing or not, every record it logged is stored once before
// the clear, and a wait names only a record still to come.
struct LongListingCase {
  const char* name;
  int second;  // after 11:00, when the poll begins
  bool listingHoldsRecordsLoggedMeanwhile;
  bool cleared;
  int tails;               // DOWNLOAD=n of the start
  int loggerMinutes = 1;   // the logger's own interval
  qint64 intervalSet = 1;  // LOGINT the program sends (none for 0: an older document)
  int recordsHeld = 300;
  double listingSeconds = 51.0;
};

void PrintTo(const LongListingCase& c, std::ostream* os) {
  *os << c.name;
}

class CC3000LongListingTest : public testing_support::WithManualTimers<CC3000AgentTest>,
                              public ::testing::WithParamInterface<LongListingCase> {};

TEST_P(CC3000LongListingTest, AListingLongerThanTheIntervalIsClearedInItsStartAndLosesNothing) {
  const LongListingCase& c = GetParam();
  // A memory of more than a month begins after the change to summer time (the fake's records
  // are stamped by the local clock, which has no face in the hour skipped).
  const QDate day = c.recordsHeld > 300 ? QDate(2024, 4, 25) : QDate(2024, 3, 14);
  Clock::setFixed(QDateTime(day, QTime(11, 0)).addSecs(c.second));
  logger_.startLogging(c.loggerMinutes, c.recordsHeld);
  logger_.setListingSeconds(c.listingSeconds);
  logger_.setListingHoldsRecordsLoggedMeanwhile(c.listingHoldsRecordsLoggedMeanwhile);
  logger_.setClearSeconds(13.0);
  agent_->setLoggingInterval(c.intervalSet);
  agent_->setSyncTimeToMac(true);
  agent_->setClearArchive(true);
  agent_->setObtainArchive(true);
  const ShownWaits waits(*agent_, logger_);
  ASSERT_TRUE(runTransactions(*agent_, 0));
  ASSERT_TRUE(runMovingTheClocks([&] {
    return (logger_.memoryClears() == 1 || agent_->obtainRealTimeRecordOnly()) && !agent_->isUsingConnection();
  })) << agent_->status().toStdString();

  EXPECT_EQ(logger_.memoryClears(), c.cleared ? 1 : 0);
  EXPECT_EQ(logger_.commands().count("DOWNLOAD"), 1);
  EXPECT_EQ(tailListings(logger_.commands()), c.tails);
  // A full memory records nothing while it is listed; any other never fills.
  const bool full = c.recordsHeld >= RainWiseCC3000Agent::kMemoryRecords;
  if (!full) {
    EXPECT_TRUE(logger_.notRecorded().isEmpty());
  }
  const QStringList rows = storedRows(QStringLiteral("temperature"));
  QHash<QString, int> stored;
  for (const QString& row : rows) ++stored[row];
  QSet<QDateTime> held;
  for (const FakeCC3000Record& record : logger_.records()) held.insert(record.time);
  QSet<QDateTime> notRecorded;
  for (const FakeCC3000Record& record : logger_.notRecorded()) notRecorded.insert(record.time);
  for (const FakeCC3000Record& record : logger_.logged()) {
    if (notRecorded.contains(record.time)) continue;
    const QString expected = expectedTemperatureRows({record}).value(0);
    // Stored once, or (a memory kept) still in the memory.
    if (!held.contains(record.time)) {
      EXPECT_EQ(stored.value(expected), 1) << expected.toStdString();
    }
    EXPECT_LE(stored.value(expected), 1) << expected.toStdString();
  }
  // The record a wait names is one the logger logs, later than the moment the wait is shown.
  const int namedWaits = waits.expectNamedRecordsStillToCome(c.loggerMinutes);
  if (c.loggerMinutes > 1) { EXPECT_GE(namedWaits, 1); }
}

INSTANTIATE_TEST_SUITE_P(
    ListingOf51Seconds, CC3000LongListingTest,
    ::testing::Values(LongListingCase{"EndsWellBeforeTheNextMoment", 20, true, true, 0},
                      LongListingCase{"EndsJustBeforeAMoment", 2, true, true, 1},
                      LongListingCase{"EndsTooNearTheNextMomentForTheClear", 50, true, true, 1},
                      // A listing of the memory as it stood at its start misses what is logged
                      // meanwhile: the newest records listed again hold it.
                      LongListingCase{"TheListingMissesWhatIsLoggedMeanwhile", 20, false, true, 1},
                      LongListingCase{"TheListingMissesTheRecordsOfItsSixMinutes", 20, false, true, 2, 1, 1, 44000,
                                      320.0},
                      // A full memory logs nothing: it is cleared at once, whatever falls due.
                      LongListingCase{"AFullMemoryListedAsItStood", 50, false, true, 0, 1, 1, 49834, 363.0},
                      // Without an interval of the program's, the records' own
                      // times tell it: the wait names the logger's record of
                      // 11:05, not a minute it logs nothing at.
                      LongListingCase{"TheRecordsTellTheLoggersOwnInterval", 240, true, true, 1, 5, 0}),
    caseName<LongListingCase>);

}  // namespace
