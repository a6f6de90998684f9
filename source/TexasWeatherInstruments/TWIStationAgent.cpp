#include "TWIStationAgent.h"

#include "QVLog.h"

void TWIStationAgent::initCommon() {
  HTTPStationAgent::initCommon();
  initStationIdentity(QStringLiteral("47"));
}

bool TWIStationAgent::initWithDB(DBManager* db) {
  if (!HTTPStationAgent::initWithDB(db)) return false;
  setServerAddress(newSiteServerAddress());
  completeNewSite(db);
  return true;
}

void TWIStationAgent::encodeWithCoder(KeyedArchiver& coder) const {
  HTTPStationAgent::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("serverAddress"), serverAddress_);
  encodeProperties(coder);
}

void TWIStationAgent::initWithCoder(KeyedUnarchiver& coder) {
  HTTPStationAgent::initWithCoder(coder);
  setServerAddress(coder.decodeString(QStringLiteral("serverAddress"), newSiteServerAddress()));
  completeDecodedSite(coder);
}

void TWIStationAgent::setServerAddress(const QString& address) {
  if (serverAddress_ == address) return;
  serverAddress_ = address;
  emit serverAddressChanged(address);
}

QList<CXProperty*> TWIStationAgent::temperatureProperties() const {
  return {live("temperature1"), live("temperature2"), live("temperature3")};
}
QList<CXProperty*> TWIStationAgent::rainProperties() const { return {live("dayRain"), live("monthRain")}; }
QList<CXProperty*> TWIStationAgent::windProperties() const { return {live("windSpeed")}; }
QList<CXProperty*> TWIStationAgent::humidityProperties() const { return {live("humidity")}; }

void TWIStationAgent::pollWillStart() {
  queueStep({QStringLiteral("Requesting data from server"), std::nullopt, 0.33, QVLog::kInfo, Count::None});
}

void TWIStationAgent::pollDidFail(const Error& error) {
  queueStep({QStringLiteral("HTTP connection failed! Error - %1").arg(error.localizedDescription()), kLedOrange, 1.0,
             QVLog::kError, Count::Failure});
}

void TWIStationAgent::reportUnreadableDocument() {
  queueStep({QStringLiteral("The server's answer is not a readable station document"), kLedOrange, 1.0, QVLog::kError,
             Count::Failure});
}

void TWIStationAgent::completeReading(const QString& text) {
  logDocument(text);
  queueStep({QStringLiteral("Data received"), kLedGreen, 1.0, -1, Count::Success});
  push();
  setReport(reporter_.generateReport(*this));
}
