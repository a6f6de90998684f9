#pragma once
// What the upload tests share: a station with a fixed set of readings, a fixed clock and version,
// an in-memory credential store, a web server on 127.0.0.1 that plays the upload service (its
// answers may come late), a reader of the request targets it receives, a fixture around one
// service, and the cases of the services' replies.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CXProperty.h"
#include "LocalHTTPServer.h"
#include "Clock.h"
#include "QuietAgent.h"
#include "ServiceTestSupport.h"
#include "Services/ServiceController.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "WeatherConverter.h"

namespace upload_test {

// A station without a transport whose readings the test sets.
class StationAgent : public QuietAgent {
 public:
  // Adds the property (or takes the one the agent has under its key) and, unless `value` is
  // none, gives it that value in its storage unit; without a value it stays invalid.
  CXProperty* reading(std::unique_ptr<CXProperty> property, std::optional<double> value) {
    CXProperty* added = addProperty(std::move(property));
    if (value) added->setValue(*value);
    return added;
  }
  CXProperty* temperature(const char* key, std::optional<double> fahrenheit) {
    return reading(CXProperty::temperaturePropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)),
                   fahrenheit);
  }
  CXProperty* velocity(const char* key, std::optional<double> milesPerHour) {
    return reading(CXProperty::velocityPropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)), milesPerHour);
  }
  CXProperty* humidity(const char* key, std::optional<double> percent) {
    return reading(CXProperty::humidityPropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)), percent);
  }
  CXProperty* length(const char* key, std::optional<double> inches) {
    return reading(CXProperty::lengthPropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)), inches);
  }
  CXProperty* pressure(const char* key, std::optional<double> inchesOfMercury) {
    return reading(CXProperty::pressurePropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)),
                   inchesOfMercury);
  }
  CXProperty* direction(const char* key, std::optional<double> degrees) {
    return reading(CXProperty::directionPropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)), degrees);
  }
  CXProperty* radiation(const char* key, std::optional<double> wattsPerSquareMeter) {
    return reading(CXProperty::radiationPropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)),
                   wattsPerSquareMeter);
  }
  CXProperty* number(const char* key, std::optional<double> value) {
    return reading(CXProperty::propertyNamed(QString::fromLatin1(key), QString::fromLatin1(key), 0.0, 20.0), value);
  }

  // The readings every service test starts from, chosen so that each service's units give round
  // texts (21.37 °C, 3.0 m/s, 1013.2 hPa).
  void addStandardReadings() {
    temperature("outdoorTemperature", WeatherConverter::celsiusToFahrenheit(21.37));  // 70.5 °F
    temperature("outdoorDewPoint", 50.2);                                             // 10.1 °C
    temperature("indoorTemperature", 71.3);                                           // 21.8 °C
    temperature("indoorDewPoint", 45.0);                                              // 7.2 °C
    temperature("outdoorHeatIndex", 70.0);                                            // 21.1 °C
    temperature("indoorHeatIndex", 71.0);                                             // 21.7 °C
    direction("windDirection", 270.0);
    velocity("windSpeed", WeatherConverter::metersPerSecondToMilesPerHour(3.0));  // 6.7 mph
    velocity("windGust", 12.3);                                                   // 5.5 m/s
    humidity("outdoorHumidity", 55.4);
    humidity("indoorHumidity", 40.6);
    length("rainRate", 0.05);  // 1.27 mm
    length("dayRain", 0.12);   // 3.048 mm
    length("monthRain", 1.5);
    length("yearRain", 10.25);
    length("dayEvapotranspiration", 0.02);                                                            // 0.508 mm
    pressure("relativeBarometricPressure", WeatherConverter::hectopascalsToInchesOfMercury(1013.2));  // 29.92 inHg
    radiation("solarRadiation", 850.4);
    number("uvIndex", 3.4);
  }
};

// The tests' local web server playing an upload service. It records each request's target (path
// and query as sent) and answers after `replyDelayMs` with `status` and `body`, or never
// (`hang`), or misbehaves: drops the connection without an answer, or answers with bytes that
// are not HTTP and closes.
class UploadServer {
 public:
  enum class Misbehaviour { None, Drop, Garbage };

  int status = 200;
  QByteArray body;
  int replyDelayMs = 0;
  bool hang = false;
  Misbehaviour misbehaviour = Misbehaviour::None;
  std::vector<QByteArray> targets;

  UploadServer() {
    server_.requestBody = testing_support::HttpBody::Ignore;
    server_.respond = [this](const testing_support::LocalHTTPServer::Request& request) {
      using Reply = testing_support::LocalHTTPServer::Reply;
      targets.push_back(request.target);
      Reply reply;
      if (hang) {
        reply.action = Reply::Action::Hang;
      } else if (misbehaviour == Misbehaviour::Drop) {
        reply.action = Reply::Action::Close;
      } else if (misbehaviour == Misbehaviour::Garbage) {
        reply.action = Reply::Action::Raw;
        reply.raw = "<html>upstream busy</html>\r\n";
      } else {
        reply.status = status;
        reply.body = body;
        reply.delayMs = replyDelayMs;
      }
      return reply;
    };
  }

  QString host() const { return server_.address(); }

 private:
  testing_support::LocalHTTPServer server_;
};

// The parts of a request target: the path and the query items in their order, names and values
// as sent (still percent-encoded).
struct RequestTarget {
  QByteArray path;
  QList<QPair<QByteArray, QByteArray>> items;

  explicit RequestTarget(const QByteArray& target) {
    const qsizetype question = target.indexOf('?');
    path = target.left(question);
    if (question < 0) return;
    for (const QByteArray& item : target.mid(question + 1).split('&')) {
      const qsizetype equals = item.indexOf('=');
      items.append({item.left(equals), equals < 0 ? QByteArray() : item.mid(equals + 1)});
    }
  }

  QList<QByteArray> names() const {
    QList<QByteArray> result;
    for (const auto& item : items) result << item.first;
    return result;
  }
  bool has(const QByteArray& name) const { return names().contains(name); }
  // The value of the first item called `name`, as sent.
  QByteArray raw(const QByteArray& name) const {
    for (const auto& item : items)
      if (item.first == name) return item.second;
    return {};
  }
  // The same, percent-decoded ("+" stays a plus: the services read it as the protocol says).
  QByteArray decoded(const QByteArray& name) const { return QByteArray::fromPercentEncoding(raw(name)); }
};

using QueryTable = QList<QPair<QByteArray, QByteArray>>;

// 5 March 2024, 07:08:09 UTC: every field of the time stamps differs.
inline QDateTime fixedNow() {
  return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
}

inline const QString kVersion = QStringLiteral("2.1");
inline const QString kAgentUuid = QStringLiteral("5E0C9B1A-0000-4000-8000-0000000000AA");
// A credential with every character that has a meaning in a query or path.
inline const QString kAwkwardSecret = QStringLiteral("p&ss#w%rd+1 /=?");

// The timers' clock in the test's hands (TimerClock::setManual()) for the life of the object:
// a service's send timer then starts no cycle of its own while a test runs one.
class ManualTimers {
 public:
  ManualTimers() { TimerClock::setManual(); }
  ~ManualTimers() { TimerClock::reset(); }
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;
};

class UploadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = MemoryCredentialStore::install();
    Clock::setFixed(fixedNow());
    previousVersion_ = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(kVersion);
    agent_.setUuid(kAgentUuid);
    agent_.setLastPushTime(fixedNow().addSecs(-5));
  }
  void TearDown() override {
    services_.clear();
    for (const QString& key : hostKeys_) UserDefaults::standard().removeValue(key);
    QCoreApplication::setApplicationVersion(previousVersion_);
    CredentialStore::setShared(nullptr);
    Clock::reset();
  }

  // A service of type T on the test's agent, its host pointed at the test's server.
  template <typename T>
  T* makeService(const QString& hostKey) {
    return static_cast<T*>(addService(std::make_unique<T>(), hostKey));
  }
  ServiceController* addService(std::unique_ptr<ServiceController> service, const QString& hostKey) {
    UserDefaults::standard().setValue(hostKey, server_.host());
    hostKeys_ << hostKey;
    service->initWithAgent(&agent_);
    services_.push_back(std::move(service));
    return services_.back().get();
  }

  // Starts the service and waits for its first cycle to end (progress 1.0).
  bool runFirstCycle(ServiceController& service) {
    service.start();
    return testing_support::waitUntil([&] { return service.progress() == 1.0; });
  }

  QByteArray lastTarget() const { return server_.targets.empty() ? QByteArray() : server_.targets.back(); }

  MemoryCredentialStore* store_ = nullptr;
  StationAgent agent_;
  UploadServer server_;
  std::vector<std::unique_ptr<ServiceController>> services_;
  QStringList hostKeys_;
  QString previousVersion_;
};

// A fixture around one service of type T: the test's SetUp() makes it with makeTheService() and
// gives it its settings.
template <typename T>
class ServiceUploadFixture : public UploadFixture {
 protected:
  void makeTheService(const QString& hostKey) { service_ = makeService<T>(hostKey); }

  // Runs the first cycle; answers the target of the one request it sent.
  QByteArray sentTarget() {
    EXPECT_TRUE(runFirstCycle(*service_));
    EXPECT_EQ(server_.targets.size(), 1u);
    return lastTarget();
  }
  RequestTarget sentRequest() { return RequestTarget(sentTarget()); }

  T* service_ = nullptr;
};

// `sent` holds the `expected` items and no others, in their order. A failure names the item's
// index after `what` ("field", "segment"); a difference in number shows the whole `target`.
template <typename Item>
void expectSameInOrder(const QList<Item>& sent, const QList<Item>& expected, const char* what,
                       const QByteArray& target) {
  ASSERT_EQ(sent.size(), expected.size()) << target.constData();
  for (qsizetype i = 0; i < expected.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << what << " " << i;
}

// A reply of the service's server and what the service makes of it: a success or a failure, and
// the status shown.
struct ReplyCase {
  const char* name;
  QByteArray body;
  bool success;
  QString status;
};

inline void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

// Names each instantiated case after the `name` of its parameter.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// A fixture of a service's tests (a ServiceUploadFixture) whose server answers the first cycle
// with the reply the parameter gives.
template <typename Fixture, typename Case = ReplyCase>
class ReplyFixture : public Fixture, public ::testing::WithParamInterface<Case> {
 protected:
  // Runs the first cycle with the parameter's reply; false when the cycle does not end.
  bool runAnsweredCycle() {
    this->server_.body = this->GetParam().body;
    return this->runFirstCycle(*this->service_);
  }

  // The status the case names, one success or one failure as the case says, and the indicator
  // that goes with it.
  void expectVerdict() const {
    const ReplyCase& reply = this->GetParam();
    EXPECT_EQ(this->service_->status(), reply.status);
    EXPECT_EQ(this->service_->successfulTransactions(), reply.success ? 1u : 0u);
    EXPECT_EQ(this->service_->failedTransactions(), reply.success ? 0u : 1u);
    EXPECT_EQ(this->service_->ledStatus(), reply.success ? "LED-Green" : "LED-Orange");
  }
};

}  // namespace upload_test
