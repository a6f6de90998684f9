// The Davis agent's conversation with the scripted console over a real TCP connection on
// 127.0.0.1: the bytes of a first and a later connection, the live record into the properties
// and the site database, the wake-up retries, the settings commands and the poll timer.

#include <QTimer>
#include <algorithm>
#include <optional>

#include "CXProperty.h"
#include "Clock.h"
#include "DavisAgentTestSupport.h"
#include "TimerClock.h"
#include "WeatherConverter.h"

using namespace std::chrono_literals;
using davis_test::waitForPostedWork;
using davis_test::waitUntil;
using testing_support::expectNothingWithin;

namespace {

class DavisAgentTest : public DavisAgentFixture {
 protected:
  double value(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key))->value(); }
  bool isValid(const char* key) const { return agent_->propertyForKey(QString::fromLatin1(key))->isValid(); }
  int activePollTimers() const {
    const QList<ClockTimer*> timers = agent_->findChildren<ClockTimer*>();
    return int(std::count_if(timers.begin(), timers.end(), [](const ClockTimer* t) { return t->isActive(); }));
  }
};

const QByteArray kWakeUp("\x1b\n");

TEST_F(DavisAgentTest, FirstConnectionAsksTheConsoleAndLaterOnesOnlyReadTheLiveRecord) {
  struct Case {
    QByteArray firmware;
    QByteArray liveRequest;
    QStringList liveStatuses;
  };
  const QStringList loop2 = {"Requesting LOOP and LPS data.", "LOOP data received.", "LPS data received.",
                             "Data received from station."};
  const QStringList loopOnly = {"Requesting LOOP data.", "LOOP data received.", "Data received from station."};
  const Case cases[] = {{"1.90", "LPS 3 2\n", loop2}, {"1.80", "LOOP 1\n", loopOnly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware.toStdString());
    TearDown();
    SetUp();
    attachAgentToConsole();
    movePollsByHand();
    console().setFirmwareVersion(c.firmware);
    agent_->setPollInterval(1.0);

    ASSERT_TRUE(runTransactions(1));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(console().received(), kWakeUp + "NVER\nVER\nWRD\x12\x4d\nEEBRD 2B 03\n" + c.liveRequest);
    EXPECT_EQ(takeStatuses(), QStringList({"Getting station's attention (attempt 1 of 3).", "Station awake.",
                                           "Getting firmware version.", "Firmware version " + c.firmware + ".",
                                           "Getting firmware version date.", "Firmware version date Apr 24 2002.",
                                           "Getting station type.", "Station type: Vantage Pro 1 or 2.",
                                           "Getting station setup.", "Station setup read."}) +
                                  c.liveStatuses);
    EXPECT_EQ(agent_->stationType(), QStringLiteral("Vantage Pro 1 or 2"));

    console().clearReceived();
    ASSERT_TRUE(runTransactions(2));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(console().received(), kWakeUp + c.liveRequest);
    EXPECT_EQ(takeStatuses(), QStringList({"Getting station's attention (attempt 1 of 3).", "Station awake."}) +
                                  c.liveStatuses);
    EXPECT_EQ(agent_->successfulTransactions(), 2u);
    EXPECT_EQ(agent_->failedTransactions(), 0u);
    EXPECT_EQ(agent_->wakeupCount(), 0);
  }
}

TEST_F(DavisAgentTest, LoopAndLoop2ValuesLandInThePropertiesAndTheDatabase) {
  attachAgentToConsole();
  FakeVantageReading reading;
  reading.barometricTrend = -60;
  reading.extraTemperatures[0] = 160;
  reading.extraHumidities[1] = 55;
  reading.rainRateClicks = 10;
  reading.dayRainClicks = 100;
  reading.yearRainClicks = 1234;
  reading.uvIndexTenths = 55;
  reading.solarRadiation = 640;
  reading.soilMoistures[0] = 20;
  reading.leafWetnesses[0] = 7;
  reading.transmitterBatteryBits = 0x05;
  reading.forecastIcons = 6;
  console().setReading(reading);
  // A day total that went down starts today's extremes afresh.
  agent_->propertyForKey("dayRain")->setValue(2.0);

  ASSERT_TRUE(runTransactions(1));
  ASSERT_EQ(agent_->successfulTransactions(), 1u);

  struct Expected {
    const char* key;
    double value;
  };
  const Expected expected[] = {
      {"relativeBarometricPressure", 30.057},
      {"indoorTemperature", 82.2},
      {"indoorHumidity", 42},
      {"outdoorTemperature", 78.3},
      {"outdoorHumidity", 59},
      {"windSpeed", 2},
      {"windDirection", 174},
      {"extraTemperature1", 70},
      {"extraHumidity2", 55},
      {"rainRate", 0.1},
      {"dayRain", 1.0},
      {"yearRain", 12.34},
      {"uvIndex", 5.5},
      {"solarRadiation", 640},
      {"soilMoisture1", WeatherConverter::centibarsToInchesOfMercury(20)},
      {"leafWetness1", 7},
      {"transmitterBatteryStatus", 5},
      {"consoleBatteryVoltage", 4.98046875},
      // From LOOP2.
      {"tenMinuteAverageWindSpeed", 1.6},
      {"twoMinuteAverageWindSpeed", 1.7},
      {"tenMinuteWindGust", 3},
      {"tenMinuteWindGustDirection", 179},
      {"windChill", 78},
      {"absoluteBarometricPressure", 29.989},
      // Computed.
      {"outdoorDewPoint", WeatherConverter::dewPointFromTemperature(78.3, 59)},
      {"indoorHeatIndex", WeatherConverter::heatIndexFromTemperature(82.2, 42)},
      {"emc", WeatherConverter::emcFromTemperature(82.2, 42)},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.key);
    ASSERT_TRUE(isValid(e.key));
    EXPECT_NEAR(value(e.key), e.value, 1e-6);
  }
  EXPECT_EQ(agent_->propertyForKey("barometricTrend")->stringValue(), QStringLiteral("Falling rapidly"));
  EXPECT_EQ(agent_->propertyForKey("forecast")->stringValue(), QStringLiteral("Partly Cloudy"));
  // Dashed sensors are left alone: THSW (LOOP2 dash) and the second extra temperature.
  EXPECT_FALSE(isValid("thswIndex"));
  EXPECT_FALSE(isValid("extraTemperature2"));
  EXPECT_FALSE(agent_->sensorStatus(1));
  EXPECT_TRUE(agent_->sensorStatus(2));
  EXPECT_FALSE(agent_->sensorStatus(3));
  EXPECT_TRUE(agent_->sensorStatus(8));
  EXPECT_NEAR(agent_->propertyForKey("dayRain")->maxValueToday()->value(), 1.0, 1e-9);
  EXPECT_EQ(agent_->lastLOOP(), console().loopPacket());
  EXPECT_EQ(agent_->lastLOOP2(), console().loop2Packet());
  EXPECT_FALSE(agent_->report().isEmpty());

  // The push runs after the handler; one row per valid property, at the reading's time.
  const QString now = QString::number(fixedNow().toSecsSinceEpoch());
  ASSERT_TRUE(waitUntil([&] { return !storedRows("outdoorTemperature").isEmpty(); }));
  EXPECT_EQ(storedRows("outdoorTemperature"), QStringList{now + "=78.3"});
  EXPECT_EQ(storedRows("forecast"), QStringList{now + "=Partly Cloudy"});
  EXPECT_EQ(storedRows("absoluteBarometricPressure"), QStringList{now + "=29.989"});
  EXPECT_TRUE(storedRows("thswIndex").isEmpty());
}

TEST_F(DavisAgentTest, WithoutLoop2TheWindChillIsComputedAndTheLoopAverageKept) {
  attachAgentToConsole();
  console().setFirmwareVersion("1.80");
  ASSERT_TRUE(runTransactions(1));
  EXPECT_FALSE(agent_->supportsLPS());
  EXPECT_NEAR(value("windChill"), WeatherConverter::windChillFromTemperature(78.3, 2), 1e-9);
  EXPECT_NEAR(value("tenMinuteAverageWindSpeed"), 2.0, 1e-9);
  EXPECT_FALSE(isValid("absoluteBarometricPressure"));
  EXPECT_FALSE(agent_->propertyForKey("absoluteBarometricPressure")->visible());
}

TEST_F(DavisAgentTest, DashedLoop2WindSetsNothing) {
  attachAgentToConsole();
  console().setReading(FakeVantageReading::withoutAnemometer());
  ASSERT_TRUE(runTransactions(1));
  ASSERT_EQ(agent_->successfulTransactions(), 1u);
  const QString now = QString::number(fixedNow().toSecsSinceEpoch());
  ASSERT_TRUE(waitUntil([&] { return !storedRows("outdoorTemperature").isEmpty(); }));
  for (const char* key : {"tenMinuteAverageWindSpeed", "twoMinuteAverageWindSpeed", "tenMinuteWindGust",
                          "tenMinuteWindGustDirection", "windDirection", "windChill"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(isValid(key));
    EXPECT_TRUE(storedRows(QString::fromLatin1(key)).isEmpty());
  }
  // The console reads a lost wind as calm.
  EXPECT_EQ(storedRows("windSpeed"), QStringList{now + "=0"});
}

TEST_F(DavisAgentTest, RainClickSizeComesFromTheConsole) {
  const double inchesPerMm = 1.0 / 25.4;
  const struct {
    const char* name;
    std::optional<DavisProtocol::RainCollector> consoleCollector;  // none: EEBRD unanswered
    bool rainTipInMM;
    double dayRainInches;  // for 100 clicks
  } cases[] = {
      {"0.01 in collector, setting says 0.2 mm", DavisProtocol::RainCollector::HundredthInch, true, 1.0},
      {"0.2 mm collector, setting says 0.01 in", DavisProtocol::RainCollector::TwoTenthsMillimeter, false,
       20 * inchesPerMm},
      {"0.1 mm collector", DavisProtocol::RainCollector::TenthMillimeter, true, 10 * inchesPerMm},
      {"console not asked: the setting", std::nullopt, true, 20 * inchesPerMm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    attachAgentToConsole();
    movePollsByHand();
    agent_->setPollInterval(1.0);
    agent_->setRainTipInMM(c.rainTipInMM);
    if (c.consoleCollector) {
      console().setRainCollector(*c.consoleCollector);
    } else {
      console().setAnswersEepromReads(false);
      timeOutReadsQuicklyDuring(QStringLiteral("Getting station setup."));
    }
    FakeVantageReading reading;
    reading.dayRainClicks = 100;
    console().setReading(reading);
    ASSERT_TRUE(runTransactions(c.consoleCollector ? 1 : DavisAgent::kConsoleSetupAttempts + 1));
    ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 1; }));
    EXPECT_NEAR(value("dayRain"), c.dayRainInches, 1e-6);
    EXPECT_EQ(agent_->rainCollector(), c.consoleCollector.value_or(DavisProtocol::RainCollector::TwoTenthsMillimeter));
    // Asked once per start when answered; unanswered, at the next connections until the third
    // time-out.
    EXPECT_EQ(console().commandLines().count("EEBRD 2B 03"),
              c.consoleCollector ? 1 : DavisAgent::kConsoleSetupAttempts);
  }
}

TEST_F(DavisAgentTest, BadLoopCrcIsReportedAndNothingIsStored) {
  attachAgentToConsole();
  console().corruptCrc(FakeVantageEngine::Message::LoopPacket, FakeVantageEngine::CrcFault::Once);
  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->status(), QStringLiteral("Bad CRC (packet disregarded)."));
  EXPECT_FALSE(isValid("outdoorTemperature"));
  EXPECT_TRUE(storedRows("outdoorTemperature").isEmpty());
}

TEST_F(DavisAgentTest, SilentConsoleGetsThreeAttemptsThenOneFailure) {
  attachAgentToConsole();
  agent_->setReadTimeout(0.3);
  console().setSilent(true);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() >= 1; }));
  // No further attempts until the next poll, a minute away: once the third has ended, a fourth
  // would follow at once. No event marks that none will: a bounded wait of two read time-outs.
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_TRUE(expectNothingWithin(600ms, [&] { return connectionCount() > 3 || agent_->failedTransactions() > 1; }));
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
  EXPECT_EQ(connectionCount(), 3);
  EXPECT_EQ(agent_->wakeupCount(), 0);

  QList<QPair<QString, double>> attempts;
  for (const auto& shown : statusesWithProgress())
    if (shown.first.startsWith(QLatin1String("Getting station's attention"))) attempts.append(shown);
  const QList<QPair<QString, double>> expected = {{"Getting station's attention (attempt 1 of 3).", 0.1},
                                                  {"Getting station's attention (attempt 2 of 3).", 0.2},
                                                  {"Getting station's attention (attempt 3 of 3).", 0.3}};
  ASSERT_EQ(attempts.size(), expected.size());
  for (qsizetype i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(attempts[i].first, expected[i].first);
    EXPECT_NEAR(attempts[i].second, expected[i].second, 1e-9);
  }
  EXPECT_EQ(agent_->status(), QStringLiteral("Read operation timed out"));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
}

TEST_F(DavisAgentTest, NverAnsweredWithOkAloneIsAskedAgainOnANewConnection) {
  attachAgentToConsole();
  // The version line that never comes.
  timeOutReadsQuicklyDuring(QStringLiteral("Getting firmware version."));
  auto cut = std::make_shared<bool>(false);
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(), [this, cut](const QString& status) {
    if (!*cut && status == QLatin1String("Getting firmware version.")) {
      *cut = true;
      console().dropFromNextAnswer(6);  // "1.90\n\r"
    }
  });
  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(console().commandLines().count("NVER"), 2);
  EXPECT_EQ(connectionCount(), 2);
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->firmwareVersion(), QStringLiteral("1.90"));
  EXPECT_TRUE(takeStatuses().contains("Getting station's attention (attempt 2 of 3)."));
}

TEST_F(DavisAgentTest, SettingsCommandsSendTheirExactTextsAndStopTheAgent) {
  struct Case {
    const char* name;
    std::function<void(DavisAgent&)> request;
    QByteArray command;
    std::function<bool(const FakeVantageSettings&)> consoleTookIt;
  };
  const Case cases[] = {
      {"year rain",
       [](DavisAgent& a) {
         a.setYearRainToSend("12.34");
         a.sendYearRainToStation();
       },
       "PUTRAIN 1234\n", [](const FakeVantageSettings& s) { return s.yearRainClicks == 1234; }},
      {"year ET",
       [](DavisAgent& a) {
         a.setYearETToSend("5.5");
         a.sendYearETToStation();
       },
       "PUTET 550\n", [](const FakeVantageSettings& s) { return s.yearETHundredths == 550; }},
      {"barometer",
       [](DavisAgent& a) {
         a.setBarometerToSend("29.92");
         a.setSiteElevation(QStringLiteral("1000 ft"));
         a.sendBaroElevToStation();
       },
       "BAR=29920 1000\n",
       [](const FakeVantageSettings& s) { return s.barometerThousandths == 29920 && s.elevationFeet == 1000; }},
      {"lamp on", [](DavisAgent& a) { a.turnLampOn(); }, "LAMPS 1\n",
       [](const FakeVantageSettings& s) { return s.lampsOn == true; }},
      {"lamp off", [](DavisAgent& a) { a.turnLampOff(); }, "LAMPS 0\n",
       [](const FakeVantageSettings& s) { return s.lampsOn == false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    attachAgentToConsole();
    c.request(*agent_);
    ASSERT_TRUE(agent_->isRunning());
    // The console's answer ends the run the request started.
    ASSERT_TRUE(waitUntil([&] { return !agent_->isRunning(); }));
    EXPECT_EQ(console().received(), kWakeUp + "NVER\nVER\nWRD\x12\x4d\nEEBRD 2B 03\n" + c.command);
    EXPECT_TRUE(c.consoleTookIt(console().settings()));
    EXPECT_EQ(agent_->status(), QStringLiteral("Agent stopped."));
    EXPECT_EQ(agent_->failedTransactions(), 0u);
    EXPECT_FALSE(agent_->sendYearRain() || agent_->sendYearET() || agent_->sendBarometer() ||
                 agent_->sendLampState0() || agent_->sendLampState1());
  }
}

TEST_F(DavisAgentTest, BarometerIsSetWhetherTheConsoleAnswersAckOrTheOkLine) {
  for (const auto answer : {FakeVantageEngine::BarAnswer::Ack, FakeVantageEngine::BarAnswer::OkLine}) {
    SCOPED_TRACE(answer == FakeVantageEngine::BarAnswer::Ack ? "ACK" : "OK line");
    TearDown();
    SetUp();
    attachAgentToConsole();
    console().setBarAnswer(answer);
    agent_->setBarometerToSend(QStringLiteral("30.01"));
    agent_->setSiteElevation(QStringLiteral("120 ft"));
    agent_->sendBaroElevToStation();
    ASSERT_TRUE(waitUntil([&] { return !agent_->isRunning(); }));
    EXPECT_EQ(console().settings().barometerThousandths, 30010);
    const QStringList statuses = takeStatuses();
    EXPECT_TRUE(statuses.contains("Barometer value set."));
    EXPECT_FALSE(statuses.contains("Read operation timed out"));
    EXPECT_EQ(agent_->failedTransactions(), 0u);
    EXPECT_EQ(agent_->status(), QStringLiteral("Agent stopped."));
  }
}

TEST_F(DavisAgentTest, SettingsRequestOnARunningAgentKeepsItPolling) {
  struct Case {
    const char* name;
    std::function<void(DavisAgent&)> request;
    QByteArray command;
  };
  const Case cases[] = {
      {"year rain",
       [](DavisAgent& a) {
         a.setYearRainToSend("12.34");
         a.sendYearRainToStation();
       },
       "PUTRAIN 1234"},
      {"year ET",
       [](DavisAgent& a) {
         a.setYearETToSend("5.5");
         a.sendYearETToStation();
       },
       "PUTET 550"},
      {"barometer",
       [](DavisAgent& a) {
         a.setBarometerToSend("29.92");
         a.sendBaroElevToStation();
       },
       "BAR=29920 0"},
      {"lamp on", [](DavisAgent& a) { a.turnLampOn(); }, "LAMPS 1"},
      {"lamp off", [](DavisAgent& a) { a.turnLampOff(); }, "LAMPS 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    attachAgentToConsole();
    movePollsByHand();
    agent_->setPollInterval(1.0);
    ASSERT_TRUE(runTransactions(1));
    c.request(*agent_);
    ASSERT_TRUE(waitUntilPolling([&] { return console().commandLines().contains(c.command); }));
    // Collection goes on: later connections read the live record again.
    const quint64 before = agent_->successfulTransactions();
    ASSERT_TRUE(waitUntilPolling([&] { return agent_->successfulTransactions() >= before + 2; }));
    EXPECT_TRUE(agent_->isRunning());
    EXPECT_EQ(activePollTimers(), 1);
    EXPECT_EQ(console().commandLines().count(c.command), 1);
    EXPECT_EQ(agent_->failedTransactions(), 0u);
    // The console was asked what it is once, at the start.
    EXPECT_EQ(console().commandLines().count("NVER"), 1);
  }
}

TEST_F(DavisAgentTest, UnansweredYearRainStopsTheAgent) {
  attachAgentToConsole();
  auto silenced = std::make_shared<bool>(false);
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(), [this, silenced](const QString& status) {
    if (!*silenced && status == QLatin1String("Sending PUTRAIN command.")) {
      *silenced = true;
      console().setSilent(true);
    }
  });
  timeOutReadsQuicklyDuring(QStringLiteral("Sending PUTRAIN command."));
  agent_->setYearRainToSend(QStringLiteral("1"));
  agent_->sendYearRainToStation();
  ASSERT_TRUE(waitUntil([&] { return !agent_->isRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return console().received().endsWith("PUTRAIN 100\n"); }))
      << console().received().toStdString();
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_TRUE(console().received().endsWith("PUTRAIN 100\n"));
  EXPECT_EQ(agent_->status(), QStringLiteral("Agent stopped."));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Red"));
  EXPECT_FALSE(agent_->sendYearRain());
}

TEST_F(DavisAgentTest, SettingsActionWithoutAUsableNumberSendsNothingAndSaysWhy) {
  struct Case {
    std::function<void(DavisAgent&)> request;
    QString status;
  };
  const Case cases[] = {
      {[](DavisAgent& a) {
         a.setYearRainToSend("");
         a.sendYearRainToStation();
       },
       "Year rain not sent to station: no value entered."},
      {[](DavisAgent& a) {
         a.setYearRainToSend("twelve");
         a.sendYearRainToStation();
       },
       "Year rain not sent to station: \"twelve\" is not a number."},
      {[](DavisAgent& a) {
         a.setYearETToSend("  ");
         a.sendYearETToStation();
       },
       "Year evapotranspiration not sent to station: no value entered."},
      {[](DavisAgent& a) { a.sendBaroElevToStation(); }, "Barometer not sent to station: no value entered."},
      {[](DavisAgent& a) {
         a.setBarometerToSend("40");
         a.sendBaroElevToStation();
       },
       "Barometer not sent to station: 40 inHg is out of the console's range."},
      {[](DavisAgent& a) {
         a.setArchiveInterval(7);
         a.sendArchiveIntervalToStation();
       },
       "Archive interval not sent to station: the console keeps 1, 5, 10, 15, 30, 60 or 120 minutes, not 7."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.toStdString());
    TearDown();
    SetUp();
    attachAgentToConsole();
    c.request(*agent_);
    // Refused on the spot: no connection is under way, and none reaches the console later.
    EXPECT_FALSE(agent_->isUsingConnection());
    ASSERT_TRUE(waitForPostedWork());
    EXPECT_TRUE(expectNothingWithin(50ms, [&] { return connectionCount() > 0 || agent_->isUsingConnection(); }));
    EXPECT_FALSE(agent_->isRunning());
    EXPECT_EQ(connectionCount(), 0);
    EXPECT_EQ(agent_->status(), c.status);
    EXPECT_FALSE(agent_->sendYearRain() || agent_->sendYearET() || agent_->sendBarometer());
  }
}

TEST_F(DavisAgentTest, SetperIsTakenWhetherTheConsoleAnswersOkOrABareAck) {
  for (const auto answer : {FakeVantageEngine::SetperAnswer::OkLine, FakeVantageEngine::SetperAnswer::BareAck}) {
    SCOPED_TRACE(answer == FakeVantageEngine::SetperAnswer::OkLine ? "OK line" : "bare ACK");
    TearDown();
    SetUp();
    attachAgentToConsole();
    console().setSetperAnswer(answer);
    agent_->setObtainArchive(true);
    agent_->setSendArchiveInterval(true);
    agent_->setArchiveInterval(5);

    ASSERT_TRUE(runTransactions(1));
    ASSERT_TRUE(waitUntilIdle());
    // The answer is read whole: the empty log's header and the live record follow cleanly on
    // the same connection.
    EXPECT_EQ(console().received(), kWakeUp + "NVER\nVER\nWRD\x12\x4d\nEEBRD 2B 03\nDMPAFT\n" + QByteArray(6, '\0') +
                                        "SETPER 5\nLPS 3 2\n");
    EXPECT_EQ(console().settings().archiveIntervalMinutes, 5);
    EXPECT_TRUE(agent_->archiveIntervalSuccessfullySet());
    EXPECT_EQ(agent_->successfulTransactions(), 1u);
    EXPECT_EQ(agent_->failedTransactions(), 0u);
    const QStringList statuses = takeStatuses();
    EXPECT_TRUE(statuses.contains("Archive interval set."));
    EXPECT_TRUE(statuses.contains("No archived pages in memory."));
  }
}

TEST_F(DavisAgentTest, SettimeWritesTheLocalClockThenTheLiveRecordFollows) {
  attachAgentToConsole();
  agent_->setSyncTimeToMac(true);
  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(waitUntilIdle());
  // 15:00 UTC is 10:00 in Chicago on 14 March 2024.
  const QByteArray block = *DavisProtocol::settimeBlock({2024, 3, 14, 10, 0, 0});
  EXPECT_EQ(console().received(), kWakeUp + "NVER\nVER\nWRD\x12\x4d\nEEBRD 2B 03\nSETTIME\n" + block + "LPS 3 2\n");
  const DavisProtocol::ConsoleTime set = console().consoleTime();
  EXPECT_EQ(QList<int>({set.year, set.month, set.day, set.hour, set.minute, set.second}),
            QList<int>({2024, 3, 14, 10, 0, 0}));
  EXPECT_TRUE(agent_->timeSuccessfullySynced());
  EXPECT_TRUE(takeStatuses().contains("Current time sent to station."));
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
}

TEST_F(DavisAgentTest, PollTimerRunsAtThePollInterval) {
  const std::pair<double, int> cases[] = {{3.0, 2500}, {3.0000001, 3000}, {10.0, 10000}};
  attachAgentToConsole();
  for (const auto& [seconds, milliseconds] : cases) {
    SCOPED_TRACE(seconds);
    agent_->setPollInterval(seconds);
    ASSERT_FALSE(agent_->start());
    ASSERT_NE(agent_->pollTimer(), nullptr);
    EXPECT_EQ(agent_->pollTimer()->interval(), milliseconds);
    agent_->stop();
    EXPECT_EQ(agent_->pollTimer(), nullptr);
  }
}

TEST_F(DavisAgentTest, StartingARunningAgentLeavesOnePollTimer) {
  attachAgentToConsole();
  movePollsByHand();
  agent_->setPollInterval(1.0);
  EXPECT_EQ(activePollTimers(), 0);
  ASSERT_FALSE(agent_->start());
  ASSERT_FALSE(agent_->start());
  ASSERT_FALSE(agent_->start());
  EXPECT_EQ(activePollTimers(), 1);
  // One connection per tick: three seconds make four (with the one at start).
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_TRUE(waitUntilIdle());
    TimerClock::advance(1000ms);
  }
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(connectionCount(), 4);
  agent_->stop();
  ASSERT_TRUE(waitUntil([&] { return activePollTimers() == 0; }));
  EXPECT_EQ(activePollTimers(), 0);
}

}  // namespace
