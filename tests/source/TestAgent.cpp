#include "TestAgent.h"

namespace {

const ArchivableRegistration<TestAgent> kRegistration(QStringLiteral("TestAgent"));

}  // namespace

const QString TestAgent::kAgentName = QStringLiteral("Test Station");
const QString TestAgent::kAgentDescription = QStringLiteral("A station that exists only in tests.");
const QString TestAgent::kCwopStationCode = QStringLiteral("99");

void TestAgent::initCommon() {
  WeatherAgent::initCommon();
  ++initCommonCalls;
  setCwopStationCode(kCwopStationCode);
  setStationName(agentName());
  setStationImage(agentImage());
}

bool TestAgent::initWithDB(DBManager* db) {
  WeatherAgent::initWithDB(db);
  if (properties_ == Properties::Standard) createProperties(nullptr);
  setupScripting();
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

void TestAgent::encodeWithCoder(KeyedArchiver& coder) const {
  WeatherAgent::encodeWithCoder(coder);
  encodeProperties(coder);
}

void TestAgent::initWithCoder(KeyedUnarchiver& coder) {
  WeatherAgent::initWithCoder(coder);
  createProperties(&coder);
  setupScripting();
  decodePlugInManager(coder);
}

void TestAgent::createProperties(KeyedUnarchiver* coder) {
  std::vector<std::unique_ptr<CXProperty>> fresh;
  fresh.push_back(CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"),
                                                       QStringLiteral("Outdoor Temperature")));
  fresh.push_back(CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Outdoor Humidity")));
  fresh.push_back(CXProperty::pressurePropertyNamed(QStringLiteral("barometer"), QStringLiteral("Barometer")));
  fresh.push_back(CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed")));
  fresh.push_back(CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Day Rain")));
  fresh.push_back(CXProperty::stringPropertyNamed(QStringLiteral("forecast"), QStringLiteral("Forecast")));
  for (auto& property : fresh) {
    if (coder)
      decodeProperty(*coder, std::move(property));
    else
      addProperty(std::move(property));
  }
}

QList<CXProperty*> TestAgent::addExtraProperties(int count) {
  QList<CXProperty*> added;
  const int first = int(properties().size());
  for (int i = 0; i < count; ++i) {
    const QString key = QStringLiteral("extra%1").arg(first + i);
    added.append(setProperty(CXProperty::temperaturePropertyNamed(key, QStringLiteral("Extra %1").arg(first + i))));
  }
  return added;
}

OptionalError TestAgent::start() {
  ++startCalls;
  return WeatherAgent::start();
}

OptionalError TestAgent::stop() {
  ++stopCalls;
  return WeatherAgent::stop();
}

QList<CXProperty*> TestAgent::temperatureProperties() const {
  return outdoorTemperature() ? QList<CXProperty*>{outdoorTemperature()} : QList<CXProperty*>{};
}
QList<CXProperty*> TestAgent::rainProperties() const {
  return dayRain() ? QList<CXProperty*>{dayRain()} : QList<CXProperty*>{};
}
QList<CXProperty*> TestAgent::windProperties() const {
  return windSpeed() ? QList<CXProperty*>{windSpeed()} : QList<CXProperty*>{};
}
QList<CXProperty*> TestAgent::humidityProperties() const {
  return outdoorHumidity() ? QList<CXProperty*>{outdoorHumidity()} : QList<CXProperty*>{};
}
