// The USB HID transport with a scripted bus behind the device interface: plugging and
// unplugging, the report size check, input and output reports, manager failures, stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "Agents/USBAgent.h"
#include "QVLog.h"
#include "ServiceTestSupport.h"
#include "TestSupport.h"
#include "USBTestSupport.h"

namespace {

using ::testing::ElementsAre;
using testing_support::waitUntil;

// The smallest driver: it records the reports it gets and can stop the agent from inside one.
class RecordingUSBAgent : public StubUSBAgent {
 public:
  RecordingUSBAgent() {
    setVendorID(0x1941);
    setProductID(0x8021);
  }

  void incomingDataCallback(const QByteArray& report) override {
    USBAgent::incomingDataCallback(report);
    reports << report;
    if (stopOnReport) stop();
  }

  QList<QByteArray> reports;
  bool stopOnReport = false;
};

class USBAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    previousLogLevel_ = QVLog::sharedLog()->logLevel();
    QVLog::sharedLog()->setLogLevel(QVLog::kDebug);
    USBAgent::setHIDDeviceManagerFactoryForTesting([this] { return bus_.makeManager(); });
    agent_ = std::make_unique<RecordingUSBAgent>();
    agent_->initCommon();
  }
  void TearDown() override {
    agent_.reset();
    USBAgent::setHIDDeviceManagerFactoryForTesting({});
    QVLog::sharedLog()->setLogLevel(previousLogLevel_);
  }

  void start() {
    ASSERT_FALSE(agent_->start().has_value());
    ASSERT_NE(bus_.openManager, nullptr);
  }

  bool logged(int level, const QString& message) const {
    return std::any_of(log_.lines.begin(), log_.lines.end(),
                       [&](const LogRecorder::Line& line) { return line.level == level && line.message == message; });
  }

  // Every devicePluggedInChanged from now on.
  std::shared_ptr<QList<bool>> recordPluggedIn() {
    auto values = std::make_shared<QList<bool>>();
    QObject::connect(agent_.get(), &USBAgent::devicePluggedInChanged, [values](bool on) { *values << on; });
    return values;
  }

  void expectPluggedIn() const {
    EXPECT_TRUE(agent_->devicePluggedIn());
    EXPECT_EQ(agent_->status(), "Station plugged into USB");
    EXPECT_EQ(agent_->ledStatus(), "LED-Green");
    EXPECT_EQ(agent_->progress(), 0.0);
  }
  void expectUnplugged() const {
    EXPECT_FALSE(agent_->devicePluggedIn());
    EXPECT_EQ(agent_->status(), "Station unplugged from USB");
    EXPECT_EQ(agent_->ledStatus(), "LED-Orange");
    EXPECT_EQ(agent_->progress(), 1.0);
  }

  ScriptedUSBBus bus_;  // outlives the agent, as the hardware does
  LogRecorder log_;
  std::unique_ptr<RecordingUSBAgent> agent_;
  int previousLogLevel_ = QVLog::kDebug;
};

// ---- plugging and unplugging -------------------------------------------------------------------

TEST_F(USBAgentTest, StationPluggedInAfterStartIsOpenedAndShownPluggedIn) {
  start();
  EXPECT_EQ(bus_.openedVendorID, 0x1941);
  EXPECT_EQ(bus_.openedProductID, 0x8021);
  EXPECT_FALSE(agent_->devicePluggedIn());

  const auto pluggedIn = recordPluggedIn();
  ScriptedHIDDevice& station = bus_.plug(8);

  expectPluggedIn();
  EXPECT_TRUE(station.isOpen());
  EXPECT_TRUE(station.hasInputReportHandler());
  EXPECT_EQ(agent_->device(), &station);
  EXPECT_EQ(*pluggedIn, QList<bool>({true}));
  EXPECT_TRUE(logged(QVLog::kInfo, "Station plugged into USB #USBAgent"));
}

TEST_F(USBAgentTest, StationAttachedBeforeStartIsReportedLikeANewOne) {
  ScriptedHIDDevice& station = bus_.plug(8);
  start();
  ASSERT_TRUE(waitUntil([&] { return agent_->devicePluggedIn(); }));
  expectPluggedIn();
  EXPECT_TRUE(station.isOpen());
}

TEST_F(USBAgentTest, UnplugShowsTheUnpluggedStateAndReplugWorksAgain) {
  start();
  ScriptedHIDDevice& first = bus_.plug(8);
  const auto pluggedIn = recordPluggedIn();

  bus_.unplug(first);
  expectUnplugged();
  EXPECT_EQ(agent_->device(), nullptr);
  EXPECT_TRUE(logged(QVLog::kInfo, "Station unplugged from USB #USBAgent"));
  EXPECT_EQ(*pluggedIn, QList<bool>({false}));

  ScriptedHIDDevice& second = bus_.plug(8);
  expectPluggedIn();
  second.replay(QByteArray("\x01\x02", 2));
  EXPECT_THAT(agent_->reports, ElementsAre(QByteArray("\x01\x02", 2)));
}

// While one station is in use another matching device is left alone; it takes over when the
// first one goes.
TEST_F(USBAgentTest, SecondMatchingDeviceIsIgnoredUntilTheFirstIsUnplugged) {
  start();
  ScriptedHIDDevice& first = bus_.plug(8);
  ScriptedHIDDevice& second = bus_.plug(8);
  EXPECT_EQ(agent_->device(), &first);
  EXPECT_EQ(second.opens, 0);
  EXPECT_TRUE(logged(QVLog::kWarning,
                     "Ignoring the matching USB device /dev/hidraw-scripted1: the station at "
                     "/dev/hidraw-scripted0 is in use #USBAgent"));

  bus_.unplug(first);
  EXPECT_EQ(agent_->device(), &second);
  expectPluggedIn();
  second.replay(QByteArray("\x07", 1));
  EXPECT_THAT(agent_->reports, ElementsAre(QByteArray("\x07", 1)));
}

TEST_F(USBAgentTest, UnpluggingAnIgnoredDeviceLeavesTheStationInUse) {
  start();
  ScriptedHIDDevice& first = bus_.plug(8);
  ScriptedHIDDevice& second = bus_.plug(8);
  bus_.unplug(second);
  EXPECT_EQ(agent_->device(), &first);
  expectPluggedIn();
}

// ---- the input report size ---------------------------------------------------------------------

struct ReportSizeCase {
  int maxInputReportBytes;
  bool registered;
};

class USBAgentReportSizeTest : public USBAgentTest, public ::testing::WithParamInterface<ReportSizeCase> {};

TEST_P(USBAgentReportSizeTest, OnlySizesFromOneTo128RegisterForReports) {
  start();
  ScriptedHIDDevice& station = bus_.plug(GetParam().maxInputReportBytes);
  EXPECT_TRUE(agent_->devicePluggedIn());
  EXPECT_EQ(agent_->progress(), 0.0);
  EXPECT_EQ(station.hasInputReportHandler(), GetParam().registered);
  station.replay(QByteArray(8, '\x5a'));
  if (GetParam().registered) {
    EXPECT_EQ(agent_->status(), "Station plugged into USB");
    EXPECT_EQ(agent_->ledStatus(), "LED-Green");
    EXPECT_EQ(agent_->reports.size(), 1);
  } else {
    EXPECT_EQ(agent_->status(), "Station plugged into USB but failed to register callback");
    EXPECT_EQ(agent_->ledStatus(), "LED-Orange");
    EXPECT_TRUE(agent_->reports.isEmpty());
    EXPECT_TRUE(logged(QVLog::kError, "Station plugged into USB but failed to register callback #USBAgent"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, USBAgentReportSizeTest,
                         ::testing::Values(ReportSizeCase{0, false}, ReportSizeCase{1, true}, ReportSizeCase{8, true},
                                           ReportSizeCase{128, true}, ReportSizeCase{129, false}),
                         [](const ::testing::TestParamInfo<ReportSizeCase>& info) {
                           return "Size" + std::to_string(info.param.maxInputReportBytes);
                         });

// A node the user may not open (no udev rule) must not look like a working station.
TEST_F(USBAgentTest, DeviceThatCannotBeOpenedIsShownAsFailed) {
  ScriptedHIDDevice& station = bus_.plug(8);
  station.openResult = EACCES;
  start();
  ASSERT_TRUE(waitUntil([&] { return agent_->devicePluggedIn(); }));

  EXPECT_EQ(agent_->status(), "Station plugged into USB but failed to register callback");
  EXPECT_EQ(agent_->ledStatus(), "LED-Orange");
  EXPECT_FALSE(station.hasInputReportHandler());
  EXPECT_TRUE(logged(QVLog::kError, "Failed to open /dev/hidraw-scripted0: 0xD #USBAgent"));
}

// ---- input and output reports ------------------------------------------------------------------

TEST_F(USBAgentTest, InputReportsReachTheDriverWithExactlyTheirBytes) {
  start();
  ScriptedHIDDevice& station = bus_.plug(8);
  const QList<QByteArray> reports = {QByteArray::fromHex("0001020304050607"), QByteArray::fromHex("00"),
                                     QByteArray::fromHex("ff00ff00")};
  for (const QByteArray& report : reports) station.replay(report);

  EXPECT_EQ(agent_->reports, reports);
  EXPECT_TRUE(logged(QVLog::kDebug, "Received USB data: <00010203 04050607> #USBAgent"));
  EXPECT_TRUE(logged(QVLog::kDebug, "Received USB data: <00> #USBAgent"));
}

TEST_F(USBAgentTest, OutputReportGoesOutWithReportIDZero) {
  start();
  ScriptedHIDDevice& station = bus_.plug(8);
  const quint8 command[8] = {0x20, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00, 0x00};

  EXPECT_EQ(agent_->sendReport(command, 8), 0);

  ASSERT_EQ(station.outputReports.size(), 1u);
  EXPECT_EQ(station.outputReports[0].reportID, 0);
  EXPECT_EQ(station.outputReports[0].bytes, QByteArray::fromHex("2000080100000000"));
  EXPECT_TRUE(logged(QVLog::kDebug, "Sending USB data: <20000801 00000000> #USBAgent"));
  EXPECT_FALSE(log_.contains("IOHIDDeviceSetReport"));
}

struct FailedOutputCase {
  const char* name;
  bool attached;
  int deviceResult;
  int expectedCode;
  const char* expectedText;
};

class USBAgentFailedOutputTest : public USBAgentTest, public ::testing::WithParamInterface<FailedOutputCase> {};

TEST_P(USBAgentFailedOutputTest, FailureIsReturnedAndLogged) {
  start();
  if (GetParam().attached) bus_.plug(8).outputResult = GetParam().deviceResult;
  const quint8 command[8] = {0xa1, 0x00, 0x00, 0x20, 0xa1, 0x00, 0x00, 0x20};

  EXPECT_EQ(agent_->sendReport(command, 8), GetParam().expectedCode);
  EXPECT_TRUE(logged(QVLog::kError, QStringLiteral("IOHIDDeviceSetReport: %1 #USBAgent").arg(GetParam().expectedText)));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, USBAgentFailedOutputTest,
    ::testing::Values(FailedOutputCase{"DeviceError", true, EIO, EIO, "0x5"},
                      FailedOutputCase{"HeldByAnotherProgram", true, EBUSY, EBUSY,
                                       "this exclusive access device has already been opened."},
                      FailedOutputCase{"NoDeviceAttached", false, 0, ENODEV, "0x13"}),
    [](const ::testing::TestParamInfo<FailedOutputCase>& info) { return std::string(info.param.name); });

TEST_F(USBAgentTest, MissingReportBytesAreRefusedWithoutSending) {
  start();
  ScriptedHIDDevice& station = bus_.plug(8);
  EXPECT_EQ(agent_->sendReport(nullptr, 8), EINVAL);
  EXPECT_EQ(agent_->sendReport(nullptr, -1), EINVAL);
  EXPECT_TRUE(station.outputReports.empty());
}

// ---- manager failures --------------------------------------------------------------------------

struct ManagerFailureCase {
  const char* name;
  bool creationFails;
  int openResult;
  const char* expectedLine;
};

class USBAgentManagerFailureTest : public USBAgentTest, public ::testing::WithParamInterface<ManagerFailureCase> {};

TEST_P(USBAgentManagerFailureTest, IsLoggedAndTheAgentRunsWithoutADevice) {
  bus_.managerCreationFails = GetParam().creationFails;
  bus_.managerOpenResult = GetParam().openResult;
  bus_.plug(8);
  ASSERT_FALSE(agent_->start().has_value());
  // Whatever the failed manager left queued has run: still no device.
  ASSERT_TRUE(testing_support::waitForPostedWork());

  EXPECT_TRUE(agent_->isRunning());
  EXPECT_FALSE(agent_->devicePluggedIn());
  EXPECT_TRUE(logged(QVLog::kError, GetParam().expectedLine));
  EXPECT_EQ(bus_.managersCreated, bus_.managersDestroyed);
  EXPECT_EQ(agent_->sendReport(reinterpret_cast<const quint8*>("\x01"), 1), ENODEV);
  EXPECT_FALSE(agent_->stop().has_value());
  EXPECT_EQ(agent_->ledStatus(), "LED-Red");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, USBAgentManagerFailureTest,
    ::testing::Values(ManagerFailureCase{"CannotCreate", true, 0, "Failed to create an IOHID Manager #USBAgent"},
                      ManagerFailureCase{"CannotOpen", false, ENOMEM, "Failed to open the IOHID Manager: 0xC #USBAgent"},
                      ManagerFailureCase{"HeldExclusively", false, EBUSY,
                                         "Failed to open the IOHID Manager: this exclusive access device has already "
                                         "been opened. #USBAgent"}),
    [](const ::testing::TestParamInfo<ManagerFailureCase>& info) { return std::string(info.param.name); });

// ---- stop --------------------------------------------------------------------------------------

TEST_F(USBAgentTest, StopTearsDownAndClearsDevicePluggedInBeforeTheRedLight) {
  start();
  ScriptedHIDDevice& station = bus_.plug(8);
  QStringList events;
  QObject receiver;
  QObject::connect(agent_.get(), &USBAgent::devicePluggedInChanged, &receiver,
                   [&](bool on) { events << QStringLiteral("pluggedIn=%1").arg(on); });
  QObject::connect(agent_.get(), &WeatherAgent::ledStatusChanged, &receiver, [&](const QString& led) { events << led; });

  ASSERT_FALSE(agent_->stop().has_value());

  EXPECT_EQ(events, QStringList({"pluggedIn=0", "LED-Red"}));
  EXPECT_FALSE(agent_->devicePluggedIn());
  EXPECT_FALSE(agent_->isRunning());
  EXPECT_EQ(agent_->device(), nullptr);
  EXPECT_FALSE(station.isOpen());
  EXPECT_EQ(bus_.managerCloses, 1);
  EXPECT_EQ(bus_.managersDestroyed, 1);
  station.replay(QByteArray("\x01", 1));
  EXPECT_TRUE(agent_->reports.isEmpty());
}

TEST_F(USBAgentTest, StartWhileRunningKeepsTheOneManager) {
  start();
  ASSERT_FALSE(agent_->start().has_value());
  EXPECT_EQ(bus_.managersCreated, 1);
}

TEST_F(USBAgentTest, DriverMayStopTheAgentWhileHandlingAReport) {
  start();
  ScriptedHIDDevice& station = bus_.plug(8);
  agent_->stopOnReport = true;
  station.replay(QByteArray("\x01", 1));
  EXPECT_FALSE(agent_->isRunning());
  EXPECT_EQ(agent_->reports.size(), 1);
  // The manager outlives the report it was stopped in, and goes on the next turn of the loop.
  EXPECT_TRUE(waitUntil([&] { return bus_.managersDestroyed == 1; }));
}

TEST_F(USBAgentTest, DestroyingARunningAgentStopsIt) {
  start();
  ScriptedHIDDevice& station = bus_.plug(8);
  agent_.reset();
  EXPECT_FALSE(station.isOpen());
  EXPECT_EQ(bus_.managersDestroyed, 1);
}

// The settings pane sets the value it finds to have its sub-pane chosen.
TEST_F(USBAgentTest, SettingDevicePluggedInAlwaysNotifies) {
  const auto pluggedIn = recordPluggedIn();
  agent_->setDevicePluggedIn(false);
  agent_->setDevicePluggedIn(false);
  EXPECT_EQ(*pluggedIn, QList<bool>({false, false}));
}

struct ResultTextCase {
  const char* name;
  int code;
  const char* text;
};

class USBAgentResultTextTest : public ::testing::TestWithParam<ResultTextCase> {};

TEST_P(USBAgentResultTextTest, NamesTheCode) { EXPECT_EQ(USBAgent::stringForIOReturn(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Codes, USBAgentResultTextTest,
                         ::testing::Values(ResultTextCase{"ExclusiveAccess", EBUSY,
                                                          "this exclusive access device has already been opened."},
                                           ResultTextCase{"IOError", EIO, "0x5"}, ResultTextCase{"NoDevice", ENODEV, "0x13"},
                                           ResultTextCase{"Other", 255, "0xFF"}),
                         [](const ::testing::TestParamInfo<ResultTextCase>& info) { return std::string(info.param.name); });

}  // namespace
