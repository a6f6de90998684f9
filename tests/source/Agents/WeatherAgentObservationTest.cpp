// The agent window and the panes bind to the agent's fields one by one: every field is a Qt
// property whose own change signal fires when that field changes, and only then; the grouped
// signals keep firing for their callers.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <functional>
#include <set>
#include <string>

#include "AgentTestSupport.h"
#include "Clock.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "Services/CWOPServiceController.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"

// Records the name of every signal of the agent that fires, once per emission.
class AgentSignalRecorder : public QObject {
  Q_OBJECT
 public:
  explicit AgentSignalRecorder(WeatherAgent& agent) {
    const QMetaObject& meta = WeatherAgent::staticMetaObject;
    const int slot = metaObject()->indexOfSlot("record()");
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      if (meta.method(i).methodType() != QMetaMethod::Signal) continue;
      QMetaObject::connect(&agent, i, this, slot);
    }
  }
  std::multiset<std::string> fired;

 public slots:
  void record() { fired.insert(sender()->metaObject()->method(senderSignalIndex()).name().toStdString()); }
};

namespace {

class NobodyScripts : public AgentScriptingHandler {
 public:
  void handleStartScriptCommand() override {}
  void handleStopScriptCommand() override {}
};

template <typename Service>
void replaceWithFresh(TestAgent& agent, void (WeatherAgent::*setter)(std::unique_ptr<Service>)) {
  auto fresh = std::make_unique<Service>();
  fresh->initWithAgent(&agent);
  (agent.*setter)(std::move(fresh));
}

// The fields of the agent in their order; every one but agentCode is observable.
const char* const kObservableFields[] = {"wuService",
                                         "wbService",
                                         "weathercloudService",
                                         "wowService",
                                         "pwsService",
                                         "cwopService",
                                         "ftpService",
                                         "status",
                                         "ledStatus",
                                         "successfulTransactions",
                                         "failedTransactions",
                                         "totalTransactions",
                                         "percentSuccessfulTransactions",
                                         "lastSuccessfulTransaction",
                                         "lastFailedTransaction",
                                         "progress",
                                         "lastPushTime",
                                         "isRunning",
                                         "delegate",
                                         "stationName",
                                         "stationImage",
                                         "archiveSuccessfullyObtained",
                                         "properties",
                                         "weatherProperties",
                                         "propertiesDictionary",
                                         "shareViaWU",
                                         "shareViaWB",
                                         "shareViaWeathercloud",
                                         "shareViaWOW",
                                         "shareViaPWS",
                                         "shareViaCWOP",
                                         "shareViaFTP",
                                         "ftpSendInstruments",
                                         "ftpSendXML",
                                         "ftpSendJSON",
                                         "siteName",
                                         "siteLocation",
                                         "siteLongitude",
                                         "siteLatitude",
                                         "siteElevation",
                                         "pollInterval",
                                         "isPolling",
                                         "startOnWake",
                                         "db",
                                         "report",
                                         "minMaxResetTime",
                                         "scriptingContainer",
                                         "agentWindowControllerScriptingReference",
                                         "sendDeltas",
                                         "startTime",
                                         "stopTime",
                                         "firstDataReceived",
                                         "uuid",
                                         "plugInManager",
                                         "archiveDownloadMode",
                                         "cwopStationCode"};

TEST(WeatherAgentPropertiesTest, EveryObservableFieldIsAPropertyWithItsOwnSignal) {
  const QMetaObject& meta = WeatherAgent::staticMetaObject;
  std::set<std::string> signalsSeen;
  for (const char* field : kObservableFields) {
    SCOPED_TRACE(field);
    const int index = meta.indexOfProperty(field);
    ASSERT_GE(index, 0);
    const QMetaProperty property = meta.property(index);
    EXPECT_TRUE(property.isReadable());
    ASSERT_TRUE(property.hasNotifySignal());
    const std::string signal = property.notifySignal().name().toStdString();
    EXPECT_EQ(signal, std::string(field) + "Changed");
    EXPECT_TRUE(signalsSeen.insert(signal).second) << "shared with another field";
  }
  EXPECT_LT(meta.indexOfProperty("agentCode"), 0);
}

using WeatherAgentObservationTest = AgentFixture;

// Each change in turn on one agent: the signals it fires, and the field read through the
// property system afterwards differs from before.
TEST_F(WeatherAgentObservationTest, EachChangeFiresTheSignalsOfTheFieldsItChanges) {
  QObject delegate;
  QObject document;
  NobodyScripts window;
  DBManager otherDatabase;
  const QDateTime later = fixedNow().addSecs(60);

  struct Change {
    const char* field;
    std::function<void(TestAgent&)> change;
    std::multiset<std::string> fired;
  };
  const std::vector<Change> changes = {
      {"wuService",
       [](TestAgent& a) { replaceWithFresh(a, &WeatherAgent::setWuService); },
       {"wuServiceChanged", "servicesChanged"}},
      {"wbService",
       [](TestAgent& a) { replaceWithFresh(a, &WeatherAgent::setWbService); },
       {"wbServiceChanged", "servicesChanged"}},
      {"weathercloudService",
       [](TestAgent& a) { replaceWithFresh(a, &WeatherAgent::setWeathercloudService); },
       {"weathercloudServiceChanged", "servicesChanged"}},
      {"wowService",
       [](TestAgent& a) { replaceWithFresh(a, &WeatherAgent::setWowService); },
       {"wowServiceChanged", "servicesChanged"}},
      {"pwsService",
       [](TestAgent& a) { replaceWithFresh(a, &WeatherAgent::setPwsService); },
       {"pwsServiceChanged", "servicesChanged"}},
      {"cwopService",
       [](TestAgent& a) { replaceWithFresh(a, &WeatherAgent::setCwopService); },
       {"cwopServiceChanged", "servicesChanged"}},
      {"ftpService",
       [](TestAgent& a) { replaceWithFresh(a, &WeatherAgent::setFtpService); },
       {"ftpServiceChanged", "servicesChanged"}},
      {"status", [](TestAgent& a) { a.setStatus(QStringLiteral("Polling.")); }, {"statusChanged"}},
      {"ledStatus", [](TestAgent& a) { a.setLedStatus(QStringLiteral("LED-Orange")); }, {"ledStatusChanged"}},
      {"successfulTransactions",
       [](TestAgent& a) { a.setSuccessfulTransactions(3); },
       {"successfulTransactionsChanged", "totalTransactionsChanged", "percentSuccessfulTransactionsChanged",
        "transactionsChanged"}},
      {"failedTransactions",
       [](TestAgent& a) { a.setFailedTransactions(1); },
       {"failedTransactionsChanged", "totalTransactionsChanged", "percentSuccessfulTransactionsChanged",
        "transactionsChanged"}},
      // The same counts again: nothing of the fields changes.
      {"totalTransactions", [](TestAgent& a) { a.setFailedTransactions(1); }, {"transactionsChanged"}},
      {"lastSuccessfulTransaction",
       [&](TestAgent& a) { a.setLastSuccessfulTransaction(later); },
       {"lastSuccessfulTransactionChanged", "transactionsChanged"}},
      {"lastFailedTransaction",
       [&](TestAgent& a) { a.setLastFailedTransaction(later); },
       {"lastFailedTransactionChanged", "transactionsChanged"}},
      {"progress", [](TestAgent& a) { a.setProgress(0.5); }, {"progressChanged"}},
      {"lastPushTime", [&](TestAgent& a) { a.setLastPushTime(later); }, {"lastPushTimeChanged"}},
      {"isRunning", [](TestAgent& a) { a.setIsRunning(true); }, {"isRunningChanged"}},
      {"delegate", [&](TestAgent& a) { a.setDelegate(&delegate); }, {"delegateChanged"}},
      {"stationName", [](TestAgent& a) { a.setStationName(QStringLiteral("Other")); }, {"stationNameChanged"}},
      {"stationImage", [](TestAgent& a) { a.setStationImage(QStringLiteral("Other")); }, {"stationImageChanged"}},
      {"archiveSuccessfullyObtained",
       [](TestAgent& a) { a.setArchiveSuccessfullyObtained(true); },
       {"archiveSuccessfullyObtainedChanged"}},
      {"properties",
       [](TestAgent& a) { a.addExtraProperties(1); },
       {"propertiesChanged", "weatherPropertiesChanged", "propertiesDictionaryChanged"}},
      {"shareViaWU", [](TestAgent& a) { a.setShareViaWU(true); }, {"shareViaWUChanged", "sharingChanged"}},
      {"shareViaWB", [](TestAgent& a) { a.setShareViaWB(true); }, {"shareViaWBChanged", "sharingChanged"}},
      {"shareViaWeathercloud",
       [](TestAgent& a) { a.setShareViaWeathercloud(true); },
       {"shareViaWeathercloudChanged", "sharingChanged"}},
      {"shareViaWOW", [](TestAgent& a) { a.setShareViaWOW(true); }, {"shareViaWOWChanged", "sharingChanged"}},
      {"shareViaPWS", [](TestAgent& a) { a.setShareViaPWS(true); }, {"shareViaPWSChanged", "sharingChanged"}},
      {"shareViaCWOP", [](TestAgent& a) { a.setShareViaCWOP(true); }, {"shareViaCWOPChanged", "sharingChanged"}},
      {"shareViaFTP", [](TestAgent& a) { a.setShareViaFTP(true); }, {"shareViaFTPChanged", "sharingChanged"}},
      {"ftpSendInstruments",
       [](TestAgent& a) { a.setFtpSendInstruments(true); },
       {"ftpSendInstrumentsChanged", "sharingChanged"}},
      {"ftpSendXML", [](TestAgent& a) { a.setFtpSendXML(false); }, {"ftpSendXMLChanged", "sharingChanged"}},
      {"ftpSendJSON", [](TestAgent& a) { a.setFtpSendJSON(false); }, {"ftpSendJSONChanged", "sharingChanged"}},
      {"siteName", [](TestAgent& a) { a.setSiteName(QStringLiteral("Hill")); }, {"siteNameChanged", "siteChanged"}},
      {"siteLocation",
       [](TestAgent& a) { a.setSiteLocation(QStringLiteral("Top")); },
       {"siteLocationChanged", "siteChanged"}},
      {"siteLongitude",
       [](TestAgent& a) { a.setSiteLongitude(QStringLiteral("-1.5")); },
       {"siteLongitudeChanged", "siteChanged"}},
      {"siteLatitude",
       [](TestAgent& a) { a.setSiteLatitude(QStringLiteral("51.2")); },
       {"siteLatitudeChanged", "siteChanged"}},
      {"siteElevation",
       [](TestAgent& a) { a.setSiteElevation(QStringLiteral("120 ft")); },
       {"siteElevationChanged", "siteChanged"}},
      {"pollInterval", [](TestAgent& a) { a.setPollInterval(30.0); }, {"pollIntervalChanged"}},
      {"isPolling", [](TestAgent& a) { a.setIsPolling(true); }, {"isPollingChanged"}},
      {"startOnWake", [](TestAgent& a) { a.setStartOnWake(true); }, {"startOnWakeChanged"}},
      {"db", [&](TestAgent& a) { a.setDb(&otherDatabase); }, {"dbChanged"}},
      {"report", [](TestAgent& a) { a.setReport(QStringLiteral("Fine.")); }, {"reportChanged"}},
      {"minMaxResetTime", [&](TestAgent& a) { a.setMinMaxResetTime(later); }, {"minMaxResetTimeChanged"}},
      {"scriptingContainer", [&](TestAgent& a) { a.setScriptingContainer(&document); }, {"scriptingContainerChanged"}},
      {"agentWindowControllerScriptingReference",
       [&](TestAgent& a) { a.setAgentWindowControllerScriptingReference(&window); },
       {"agentWindowControllerScriptingReferenceChanged"}},
      {"sendDeltas", [](TestAgent& a) { a.setSendDeltas(false); }, {"sendDeltasChanged"}},
      {"startTime", [&](TestAgent& a) { a.setStartTime(later); }, {"startTimeChanged"}},
      {"stopTime", [&](TestAgent& a) { a.setStopTime(later); }, {"stopTimeChanged"}},
      {"firstDataReceived", [](TestAgent& a) { a.setFirstDataReceived(true); }, {"firstDataReceivedChanged"}},
      {"uuid", [](TestAgent& a) { a.setUuid(WeatherAgent::generateUUID()); }, {"uuidChanged"}},
      {"plugInManager",
       [](TestAgent& a) { a.setPlugInManager(std::make_unique<CXPlugInManager>()); },
       {"plugInManagerChanged"}},
      {"archiveDownloadMode", [](TestAgent& a) { a.setArchiveDownloadMode(true); }, {"archiveDownloadModeChanged"}},
      {"cwopStationCode", [](TestAgent& a) { a.setCwopStationCode(QStringLiteral("XX")); }, {"cwopStationCodeChanged"}},
  };

  for (const Change& c : changes) {
    SCOPED_TRACE(c.field);
    const QVariant before = agent_->property(c.field);
    ASSERT_TRUE(before.isValid());
    AgentSignalRecorder recorder(*agent_);
    c.change(*agent_);
    EXPECT_EQ(recorder.fired, c.fired);
    // Where the field's own signal fired, the property reads the new value.
    if (c.fired.count(std::string(c.field) + "Changed")) {
      EXPECT_NE(agent_->property(c.field), before);
    }
  }
  agent_->setDb(db_.get());
  agent_->setAgentWindowControllerScriptingReference(nullptr);
}

TEST_F(WeatherAgentObservationTest, SiteTextsAndDatesWithoutAValueReadAsNull) {
  agent_->setSiteName(std::nullopt);
  agent_->setSiteLongitude(QStringLiteral(""));
  EXPECT_TRUE(agent_->property("siteName").toString().isNull());
  EXPECT_FALSE(agent_->property("siteLongitude").toString().isNull());
  EXPECT_TRUE(agent_->property("siteLongitude").toString().isEmpty());
  EXPECT_TRUE(agent_->property("lastPushTime").toDateTime().isNull());
  agent_->setLastPushTime(fixedNow());
  EXPECT_EQ(agent_->property("lastPushTime").toDateTime(), fixedNow());
}

}  // namespace

#include "WeatherAgentObservationTest.moc"
