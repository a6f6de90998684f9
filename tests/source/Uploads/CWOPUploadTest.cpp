// CWOP reports over APRS-IS against a local server on 127.0.0.1: the login line and the weather
// report byte for byte, the pauses of the exchange (on the timers' clock, which the tests move),
// its failures, the skip rule, and a stop in the middle of a connection. The report's fields are checked on the packet
// builder directly, table-driven.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "Services/APRSCallSign.h"
#include "Services/CWOPServiceController.h"
#include "TimerClock.h"
#include "UploadTestSupport.h"

namespace {

using namespace upload_test;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing_support::spinFor;
using testing_support::waitUntil;

// An APRS-IS server: greets with a banner, takes CRLF-terminated lines, answers the login (or
// answers and hangs up), and notes when things happened. A silent server sends nothing at all:
// whatever the server sends after the login counts as its answer.
class APRSServer {
 public:
  enum class Login { Answer, Silent, AnswerThenClose };
  Login login = Login::Answer;
  // After the login the server reads nothing more until resume(): what the service sends then
  // stays with the systems between the two ends, and a large report cannot get out.
  bool holdAfterLogin = false;
  QList<QByteArray> lines;
  int connections = 0;
  bool loginAnswered = false;
  int reports = 0;
  bool closed = false;
  // The reports that had arrived when the service hung up.
  int reportsAtClose = -1;

  APRSServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
    });
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
  quint16 port() const { return server_.serverPort(); }
  void resume() {
    holding_ = false;
    if (!held_) return;
    held_->setReadBufferSize(0);
    readLines(held_, heldBuffer_);
  }

 private:
  void accept(QTcpSocket* socket) {
    ++connections;
    socket->setParent(&server_);
    if (login != Login::Silent) socket->write("# aprsc 2.1.14 test server\r\n");
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
      closed = true;
      reportsAtClose = reports;
      socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      if (!holding_) readLines(socket, buffer);
    });
  }
  void readLines(QTcpSocket* socket, const std::shared_ptr<QByteArray>& buffer) {
    // Only the bytes just read can end a line (a large report arrives in many pieces).
    qsizetype from = std::max<qsizetype>(0, buffer->size() - 1);
    buffer->append(socket->readAll());
    qsizetype end;
    while ((end = buffer->indexOf("\r\n", from)) >= 0) {
      from = 0;
      const QByteArray line = buffer->left(end + 2);
      buffer->remove(0, end + 2);
      lines << line;
      if (lines.size() == 1) {
        answerLogin(socket);
        if (holdAfterLogin) {
          holding_ = true;
          held_ = socket;
          heldBuffer_ = buffer;
          socket->setReadBufferSize(1024);
          return;
        }
      } else {
        ++reports;
      }
    }
  }
  void answerLogin(QTcpSocket* socket) {
    if (login == Login::Silent) return;
    socket->write("# logresp CW0001 unverified, server TEST\r\n");
    loginAnswered = true;
    if (login == Login::AnswerThenClose) socket->disconnectFromHost();
  }

  QTcpServer server_;
  bool holding_ = false;
  QPointer<QTcpSocket> held_;
  std::shared_ptr<QByteArray> heldBuffer_;
};

// The login answer's limit in these tests (on the system's clock, as the socket reads); the pauses
// wait on the timers' clock, which the tests move.
constexpr double kResponseSeconds = 0.5;
constexpr std::chrono::milliseconds kPause(500);

class CWOPUploadTest : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    agent_.setSiteLatitude(QStringLiteral("37.5"));
    agent_.setSiteLongitude(QStringLiteral("-122.25"));
    service_ = std::make_unique<CWOPServiceController>();
    service_->initWithAgent(&agent_);
    service_->setServer(aprs_.address());
    service_->setNumber(QStringLiteral("CW0001"));
    service_->setStationCode(QStringLiteral("99"));
    // The server's three seconds shortened; kResponseSeconds itself is checked below.
    service_->setResponseSeconds(kResponseSeconds);
    QObject::connect(service_.get(), &ServiceController::statusChanged, [this](const QString& s) { statuses_ << s; });
  }
  void TearDown() override {
    service_.reset();
    UploadFixture::TearDown();
  }

  // Runs the event loop until pred() holds, moving the timers' clock over each pause of the
  // exchange once the service has started it (never as far as the next cycle's timer).
  static bool runThroughPauses(const std::function<bool()>& pred) {
    QDeadlineTimer deadline(30s);
    while (!deadline.hasExpired()) {
      if (waitUntil(pred, 50ms)) return true;
      const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer();
      if (next && *next <= kPause) TimerClock::advance(*next);
    }
    return pred();
  }
  bool cycleEnded() {
    return runThroughPauses([&] { return service_->progress() == 1.0; });
  }
  static bool aPauseWaits() {
    const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer();
    return next && *next <= CWOPServiceController::kResponseSeconds * 1000ms;
  }

  // The service's send timer waits on the test's clock too: no cycle starts but the tests' own.
  ManualTimers manualTimers_;
  APRSServer aprs_;
  std::unique_ptr<CWOPServiceController> service_;
  QStringList statuses_;
};

const QByteArray kLogin = "user CW0001 pass -1 vers cirrolux 2.1\r\n";
const QByteArray kStandardReport =
    "CW0001>APRS,TCPIP*:@050708z3730.00N/12215.00W_270/007g012t070P012h55b10132L850cx99\r\n";

TEST_F(CWOPUploadTest, ALoginAndOneReportThenTheServiceHangsUpWithOneSuccess) {
  agent_.addStandardReadings();
  LogRecorder log;
  service_->start();
  ASSERT_TRUE(cycleEnded());
  ASSERT_TRUE(runThroughPauses([&] { return service_->successfulTransactions() == 1; }));

  EXPECT_EQ(aprs_.lines, (QList<QByteArray>{kLogin, kStandardReport}));
  EXPECT_EQ(statuses_, (QStringList{QStringLiteral("Connected to the server 127.0.0.1:%1").arg(aprs_.port()),
                                    "Sending login string.", "Sending weather data.", "Disconnected from server."}));
  EXPECT_EQ(service_->failedTransactions(), 0u);
  EXPECT_EQ(service_->lastSuccessfulTransaction(), fixedNow());
  EXPECT_EQ(service_->ledStatus(), "LED-Green");

  EXPECT_EQ(aprs_.reportsAtClose, 1);

  EXPECT_TRUE(log.contains("Sending login string: user CW0001 pass -1 vers cirrolux 2.1 #CWOP"));
  EXPECT_TRUE(log.contains("Sending data string: " + QString::fromLatin1(kStandardReport.trimmed()) + " #CWOP"));
  EXPECT_TRUE(log.contains("Disconnected from server. #CWOP"));
}

struct FailureCase {
  const char* name;
  APRSServer::Login login;
  bool serverListens;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class CWOPFailureTest : public CWOPUploadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CWOPFailureTest, ACycleThatDoesNotDeliverTheReportIsOneFailure) {
  aprs_.login = GetParam().login;
  if (!GetParam().serverListens) {
    // A port on which nobody listens any more.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    service_->setServer(QStringLiteral("127.0.0.1:%1").arg(port));
  }
  LogRecorder log;
  service_->start();
  ASSERT_TRUE(cycleEnded());
  ASSERT_TRUE(waitUntil([&] { return service_->failedTransactions() == 1; }));
  // No second failure and no report: a bounded wait for what must not come.
  spinFor(200ms);

  EXPECT_EQ(service_->status(), "Disconnected from server with error.");
  EXPECT_EQ(service_->failedTransactions(), 1u);
  EXPECT_EQ(service_->successfulTransactions(), 0u);
  EXPECT_EQ(service_->lastFailedTransaction(), fixedNow());
  EXPECT_EQ(service_->ledStatus(), "LED-Orange");
  EXPECT_LE(aprs_.lines.size(), 1) << "no report after a failed login";
  bool errorLogged = false;
  for (const auto& line : log.lines)
    errorLogged |= line.level == 3 && line.message == "Disconnected from server with error. #CWOP";
  EXPECT_TRUE(errorLogged);
}

INSTANTIATE_TEST_SUITE_P(Failures, CWOPFailureTest,
                         ::testing::Values(FailureCase{"NoAnswerToTheLogin", APRSServer::Login::Silent, true},
                                           FailureCase{"ServerHangsUpBeforeTheReport",
                                                       APRSServer::Login::AnswerThenClose, true},
                                           FailureCase{"ConnectionRefused", APRSServer::Login::Answer, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server gets its pause after its login answer, and another once the report is out: three
// seconds each unless changed, counted on the timers' clock.
TEST_F(CWOPUploadTest, TheServerGetsThreeSecondsAfterItsLoginAnswerAndAfterTheReport) {
  EXPECT_EQ(CWOPServiceController().responseSeconds(), 3.0);
  service_->setResponseSeconds(CWOPServiceController::kResponseSeconds);
  agent_.addStandardReadings();
  service_->start();
  ASSERT_TRUE(waitUntil([&] { return aprs_.loginAnswered && aPauseWaits(); }));
  EXPECT_EQ(TimerClock::untilNextTimer(), std::optional(3000ms));
  TimerClock::advance(2999ms);
  // The report must not go out before the pause has ended: a bounded wait.
  EXPECT_TRUE(testing_support::expectNothingWithin(200ms, [&] { return aprs_.lines.size() > 1; }));
  TimerClock::advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return aprs_.reports == 1; }));

  ASSERT_TRUE(waitUntil([&] { return aPauseWaits(); }));
  EXPECT_EQ(TimerClock::untilNextTimer(), std::optional(3000ms));
  TimerClock::advance(2999ms);
  // No hang-up before the second pause has ended: a bounded wait.
  EXPECT_TRUE(testing_support::expectNothingWithin(200ms, [&] { return aprs_.closed; }));
  TimerClock::advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return aprs_.closed && service_->successfulTransactions() == 1; }));
  EXPECT_EQ(aprs_.lines, (QList<QByteArray>{kLogin, kStandardReport}));
}

TEST_F(CWOPUploadTest, NoPushSinceTheLastSuccessOpensNoConnection) {
  service_->setLastSuccessfulTransaction(fixedNow().addSecs(-1));
  agent_.setLastPushTime(fixedNow().addSecs(-2));
  LogRecorder log;
  service_->start();
  // No connection must be opened: a bounded wait for one that must not come.
  spinFor(300ms);
  EXPECT_EQ(aprs_.connections, 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 7);
  EXPECT_EQ(log.lines[0].message, "Weather data hasn't changed since last Transaction -- not Transactioning. #CWOP");
}

TEST_F(CWOPUploadTest, AStopDuringTheConnectionEndsItWithoutCountingIt) {
  agent_.addStandardReadings();
  service_->start();
  ASSERT_TRUE(waitUntil([&] { return aprs_.loginAnswered; }));
  service_->stop();
  ASSERT_TRUE(waitUntil([&] { return aprs_.closed; }));
  // No report must follow the stop, past the moment it would have gone out: a bounded wait.
  TimerClock::advance(2 * kPause);
  spinFor(200ms);

  EXPECT_EQ(aprs_.lines, QList<QByteArray>{kLogin});
  EXPECT_EQ(service_->status(), "Service stopped.");
  EXPECT_EQ(service_->ledStatus(), "LED-Red");
  EXPECT_EQ(service_->progress(), 0.0);
  EXPECT_EQ(service_->totalTransactions(), 0u);
}

// A station whose driver sets its station-kind code as it starts up, before its services exist.
class CodedStation : public StationAgent {
 public:
  static inline const QString kCode = QStringLiteral("47");
  void initCommon() override {
    StationAgent::initCommon();
    setCwopStationCode(kCode);
  }
};

// The site's own CWOP service, made with the site, ends its report with the code the driver set.
TEST_F(CWOPUploadTest, ASitesOwnServiceReportsItsDriversStationCode) {
  CodedStation station;
  ASSERT_TRUE(station.initWithDB(nullptr));
  station.setUuid(kAgentUuid);
  station.setLastPushTime(fixedNow().addSecs(-5));
  station.setSiteLatitude(QStringLiteral("37.5"));
  station.setSiteLongitude(QStringLiteral("-122.25"));
  station.addStandardReadings();
  CWOPServiceController* own = station.service<CWOPServiceController>();
  ASSERT_TRUE(own);
  own->setServer(aprs_.address());
  own->setNumber(QStringLiteral("CW0001"));
  own->setResponseSeconds(kResponseSeconds);
  own->start();
  ASSERT_TRUE(runThroughPauses([&] { return own->successfulTransactions() == 1; }));
  own->stop();
  QByteArray report = kStandardReport;
  report.replace("cx99\r\n", "cx" + CodedStation::kCode.toLatin1() + "\r\n");
  EXPECT_EQ(aprs_.lines, (QList<QByteArray>{kLogin, report}));
}

// The pause before the hang-up follows the report's leaving, however long that takes: a server
// that takes the report slowly still gets all of it before the service hangs up.
TEST_F(CWOPUploadTest, TheHangUpWaitsUntilTheReportIsOut) {
  agent_.addStandardReadings();
  // A report larger than the systems between the two ends hold.
  const QByteArray code(8 * 1024 * 1024, '7');
  service_->setStationCode(QString::fromLatin1(code));
  aprs_.holdAfterLogin = true;
  service_->start();
  ASSERT_TRUE(runThroughPauses([&] { return statuses_.contains(QStringLiteral("Sending weather data.")); }));
  // While the server holds the report it cannot be out: no hang-up however far the clock moves
  // (a bounded wait for what must not happen).
  TimerClock::advance(2 * kPause);
  EXPECT_TRUE(testing_support::expectNothingWithin(200ms, [&] { return aprs_.closed; }));
  aprs_.resume();
  ASSERT_TRUE(cycleEnded());
  ASSERT_TRUE(runThroughPauses([&] { return service_->successfulTransactions() == 1; }));
  EXPECT_EQ(service_->failedTransactions(), 0u);
  ASSERT_EQ(aprs_.lines.size(), 2);
  EXPECT_EQ(aprs_.lines[0], kLogin);
  EXPECT_TRUE(aprs_.lines[1].endsWith("cx" + code + "\r\n"));
  EXPECT_EQ(aprs_.reportsAtClose, 1) << "the hang-up comes after the report";
}

// ---- the report ---------------------------------------------------------------------------------

struct ReportCase {
  const char* name;
  std::function<void(StationAgent&)> readings;
  QByteArray weather;  // the report between the position and the station code
};

void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

class CWOPReportTest : public CWOPUploadTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CWOPReportTest, WeatherFields) {
  GetParam().readings(agent_);
  const QByteArray header = "CW0001>APRS,TCPIP*:@050708z3730.00N/12215.00W";
  EXPECT_EQ(service_->weatherPacket(), header + GetParam().weather + "cx99\r\n");
}

auto humidity(double percent) {
  return [percent](StationAgent& a) { a.humidity("outdoorHumidity", percent); };
}
auto solar(double watts) {
  return [watts](StationAgent& a) { a.radiation("solarRadiation", watts); };
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CWOPReportTest,
    ::testing::Values(
        ReportCase{"Standard", [](StationAgent& a) { a.addStandardReadings(); }, "_270/007g012t070P012h55b10132L850"},
        ReportCase{"NothingKnown", [](StationAgent&) {}, "_000/000g000t..."},
        ReportCase{"MinusFiveDegrees", [](StationAgent& a) { a.temperature("outdoorTemperature", -5.0); },
                   "_000/000g000t-05"},
        ReportCase{"JustBelowZeroIsZero", [](StationAgent& a) { a.temperature("outdoorTemperature", -0.3); },
                   "_000/000g000t000"},
        ReportCase{"TemperatureFallsBackToTemperature1", [](StationAgent& a) { a.temperature("temperature1", 50.2); },
                   "_000/000g000t050"},
        ReportCase{"AnInvalidFirstKeyHidesTheNext",
                   [](StationAgent& a) {
                     a.temperature("outdoorTemperature", std::nullopt);
                     a.temperature("temperature", 50.0);
                   },
                   "_000/000g000t..."},
        ReportCase{"TenMinuteGust", [](StationAgent& a) { a.velocity("tenMinuteWindGust", 20.4); }, "_000/000g020t..."},
        ReportCase{"DirectionRoundsUpTo360", [](StationAgent& a) { a.direction("windDirection", 359.6); },
                   "_360/000g000t..."},
        // Exact halves go to the even neighbour, as printf's "%03.0f" writes them.
        ReportCase{"HalfDegreeDirections",
                   [](StationAgent& a) {
                     a.direction("windDirection", 202.5);
                     a.velocity("windSpeed", 22.5);
                     a.velocity("windGust", 23.5);
                   },
                   "_202/022g024t..."},
        ReportCase{"HalfHumidity", humidity(22.5), "_000/000g000t...h22"},
        ReportCase{"DayRainInHundredths", [](StationAgent& a) { a.length("dayRain", 0.12); }, "_000/000g000t...P012"},
        ReportCase{"PressureInTenthsOfAMillibar",
                   [](StationAgent& a) {
                     a.pressure("relativeBarometricPressure", WeatherConverter::millibarsToInchesOfMercury(1013.2));
                   },
                   "_000/000g000t...b10132"},
        ReportCase{"Humidity100", humidity(100.0), "_000/000g000t...h00"},
        ReportCase{"Humidity99Point6RoundsTo100", humidity(99.6), "_000/000g000t...h00"},
        ReportCase{"Humidity99Point4", humidity(99.4), "_000/000g000t...h99"},
        ReportCase{"Humidity45Point4", humidity(45.4), "_000/000g000t...h45"},
        ReportCase{"HumidityNearZeroIsTheLowestHumidity", humidity(0.2), "_000/000g000t...h01"},
        ReportCase{"Solar850", solar(850.0), "_000/000g000t...L850"},
        ReportCase{"Solar999Point4", solar(999.4), "_000/000g000t...L999"},
        ReportCase{"Solar999Point6RoundsTo1000", solar(999.6), "_000/000g000t...l000"},
        ReportCase{"Solar1085", solar(1085.0), "_000/000g000t...l085"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PositionCase {
  const char* name;
  const char* latitude;
  const char* longitude;
  QByteArray position;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
  *os << c.name;
}

class CWOPPositionTest : public CWOPUploadTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(CWOPPositionTest, DegreesMinutesAndHundredths) {
  agent_.setSiteLatitude(QString::fromLatin1(GetParam().latitude));
  agent_.setSiteLongitude(QString::fromLatin1(GetParam().longitude));
  EXPECT_EQ(service_->weatherPacket(),
            "CW0001>APRS,TCPIP*:@050708z" + GetParam().position + "_000/000g000t...cx99\r\n");
}

INSTANTIATE_TEST_SUITE_P(Positions, CWOPPositionTest,
                         ::testing::Values(PositionCase{"NorthWest", "37.5", "-122.25", "3730.00N/12215.00W"},
                                           PositionCase{"SouthEast", "-33.8688", "151.2093", "3352.13S/15112.56E"},
                                           PositionCase{"TenthsOfADegree", "45.3", "-0.5", "4518.00N/00030.00W"},
                                           PositionCase{"RoundedNotCutOff", "45.299999", "7.999999",
                                                        "4518.00N/00800.00E"},
                                           // 179°59.995' and more round to 180°, which APRS
                                           // parsers refuse: kept at the last hundredth.
                                           PositionCase{"RoundedUpToTheEdges", "89.99992", "-179.99992",
                                                        "8959.99N/17959.99W"},
                                           PositionCase{"JustBelowTheEdges", "-89.99983", "179.99983",
                                                        "8959.99S/17959.99E"},
                                           PositionCase{"TypedAtThePolesAndTheDateLine", "-90", "180",
                                                        "8959.99S/17959.99E"},
                                           PositionCase{"PastTheEdges", "90.5", "-181",
                                                        "8959.99N/17959.99W"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The station number is the report's APRS source: what APRS-IS takes is sent (in upper case, as
// calls are on the air); anything else opens no connection, and the status says why.
struct StationIDCase {
  const char* typed;
  APRSCallSign::Form form;
  const char* sent;    // the source of the report, for a valid ID
  const char* reason;  // a part of the reason, for an invalid one
};

const StationIDCase kStationIDs[] = {
    {"CW1234", APRSCallSign::Form::Valid, "CW1234", nullptr},
    {"DW5678", APRSCallSign::Form::Valid, "DW5678", nullptr},
    {"EW0042", APRSCallSign::Form::Valid, "EW0042", nullptr},
    {"K1ABC-13", APRSCallSign::Form::Valid, "K1ABC-13", nullptr},
    {"ew0042", APRSCallSign::Form::Valid, "EW0042", nullptr},
    {"CW123456-", APRSCallSign::Form::Unfinished, nullptr, "an SSID after"},
    {"", APRSCallSign::Form::Unfinished, nullptr, "is missing"},
    {"CW1234567", APRSCallSign::Form::Valid, "CW1234567", nullptr},
    {"CW12345678", APRSCallSign::Form::Invalid, nullptr, "more than 9 characters"},
    {"CW_1234", APRSCallSign::Form::Invalid, nullptr, "not \"_\""},
    {"CW 1234", APRSCallSign::Form::Invalid, nullptr, "not U+0020"},
    {"CWÄ123", APRSCallSign::Form::Invalid, nullptr, "not \"Ä\""},
    {"CW1-2-3", APRSCallSign::Form::Invalid, nullptr, "one \"-\""},
    {"-CW1234", APRSCallSign::Form::Invalid, nullptr, "one \"-\""},
};

TEST(APRSCallSignTest, TakesWhatAPRSISTakesAndSaysWhyItRefuses) {
  for (const StationIDCase& c : kStationIDs) {
    const APRSCallSign::Check check = APRSCallSign::check(QString::fromUtf8(c.typed));
    EXPECT_EQ(check.form, c.form) << c.typed;
    if (c.reason) {
      EXPECT_THAT(check.reason.toStdString(), HasSubstr(c.reason)) << c.typed;
      EXPECT_THAT(check.reason.toStdString(), HasSubstr("The station ID")) << c.typed;
    } else {
      EXPECT_TRUE(check.reason.isEmpty()) << c.typed;
    }
  }
}

TEST_F(CWOPUploadTest, OnlyAStationIDThatAPRSISTakesIsSent) {
  agent_.addStandardReadings();
  for (const StationIDCase& c : kStationIDs) {
    SCOPED_TRACE(c.typed);
    const int connections = aprs_.connections;
    const quint64 failures = service_->failedTransactions();
    const quint64 successes = service_->successfulTransactions();
    service_->setNumber(QString::fromUtf8(c.typed));
    service_->setLastSuccessfulTransaction(std::nullopt);
    aprs_.lines.clear();
    service_->setProgress(0.0);
    service_->start();
    if (c.sent) {
      ASSERT_TRUE(runThroughPauses([&] { return service_->successfulTransactions() == successes + 1; }));
      ASSERT_EQ(aprs_.lines.size(), 2);
      EXPECT_TRUE(aprs_.lines[0].startsWith(QByteArray("user ") + c.sent + " pass -1 ")) << aprs_.lines[0].data();
      EXPECT_TRUE(aprs_.lines[1].startsWith(QByteArray(c.sent) + ">APRS,TCPIP*:@")) << aprs_.lines[1].data();
    } else {
      ASSERT_TRUE(waitUntil([&] { return service_->failedTransactions() == failures + 1; }, 15s));
      EXPECT_THAT(service_->status().toStdString(), HasSubstr(c.reason));
      EXPECT_TRUE(service_->status().startsWith(QStringLiteral("Not sent: The station ID")));
      EXPECT_EQ(service_->ledStatus(), "LED-Orange");
      EXPECT_EQ(service_->progress(), 1.0);
      // No connection may follow: a bounded wait for what must not come.
      EXPECT_TRUE(testing_support::expectNothingWithin(200ms, [&] { return aprs_.connections > connections; }));
    }
    service_->stop();
  }
}

TEST_F(CWOPUploadTest, ALineBreakInTheNumberCannotStartASecondLine) {
  service_->setNumber(QStringLiteral("CW0001\r\nuser X pass 1"));
  const QByteArray line = service_->loginLine();
  EXPECT_EQ(line.count("\r\n"), 1);
  EXPECT_TRUE(line.endsWith("\r\n"));
  EXPECT_EQ(service_->weatherPacket().count("\r\n"), 1);
}

}  // namespace
