// The agent window and the panes bind to the agent's fields one by one: every field is a Qt
// property whose own change signal fires when that field changes, and only then; the grouped
// signals keep firing for their callers. The upload services and their share switches, one per
// row of the services' table, are Qt properties of the agent under their archive keys, told by
// the keyed signals serviceChanged and shareSwitchChanged.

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
  // Connects the agent's signals to the one slot by index, so a signal added to WeatherAgent is
  // recorded without a change here. The slot takes no arguments, which lets signals with different
  // parameters share it. The connections end when the recorder is destroyed, so its lifetime marks
  // the span being observed.
  explicit AgentSignalRecorder(WeatherAgent& agent) {
    const QMetaObject& meta = WeatherAgent::staticMetaObject;
    // The slot is looked up by its text signature, so renaming record() or giving it parameters
    // means changing this string as well; a failed lookup gives -1 and the compiler can't notice.
    const int slot = metaObject()->indexOfSlot("record()");
    // Starting at methodOffset leaves out signals inherited from the base classes, such as
    // destroyed. Signals declared in a class derived from WeatherAgent are left out too, because
    // the static meta-object of WeatherAgent is used.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
      // The meta-object lists slots and invokable methods alongside signals, and only signals can
      // be connected from.
      if (meta.method(i).methodType() != QMetaMethod::Signal) continue;
      QMetaObject::connect(&agent, i, this, slot);
    }
  }
  // A multiset keeps repeats, so a signal that fires twice fails a comparison that expects it
  // once. The order of emission is not kept.
  std::multiset<std::string> fired;

 public slots:
  // sender() and senderSignalIndex() give a result only while the slot runs because of a signal.
  // Called directly, record() would dereference a null sender.
  void record() { fired.insert(sender()->metaObject()->method(senderSignalIndex()).name().toStdString()); }
};

namespace {

// Does nothing on either command. The tests need only a handler whose address differs from the
// null reference the agent starts with, so that setting it counts as a change.
class NobodyScripts : public AgentScriptingHandler {
 public:
  void handleStartScriptCommand() override {}
  void handleStopScriptCommand() override {}
};

// Swaps a service for a new one of the same class, because setService refuses a class that doesn't
// belong to the row. The function returns void since ASSERT_TRUE requires it, and a failed
// assertion leaves this function but not the calling test.
template <typename Service>
void replaceWithFresh(TestAgent& agent, const char* archiveKey) {
  // The new service is created while the agent still holds the old one, so their addresses differ.
  // The caller relies on this when it checks that the property reads a new value.
  auto fresh = std::make_unique<Service>();
  // The service is tied to its agent before ownership moves, as fresh is empty after the call to
  // setService.
  fresh->initWithAgent(&agent);
  ASSERT_TRUE(agent.setService(QLatin1String(archiveKey), std::move(fresh)));
}

// The fields of the agent in their order; every one but agentCode is observable.
// The services and their switches (the rows of the services' table) come below.
const char* const kObservableFields[] = {"status",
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

// Works on the meta-object alone and needs no agent. It ties three things together for each listed
// name: a readable property, a notify signal, and the naming rule that status is told by
// statusChanged.
TEST(WeatherAgentPropertiesTest, EveryObservableFieldIsAPropertyWithItsOwnSignal) {
  const QMetaObject& meta = WeatherAgent::staticMetaObject;
  std::set<std::string> signalsSeen;
  for (const char* field : kObservableFields) {
    SCOPED_TRACE(field);
    const int index = meta.indexOfProperty(field);
    // indexOfProperty gives -1 for an unknown name, and the checks below would then look at an
    // invalid property, so the test stops here.
    ASSERT_GE(index, 0);
    const QMetaProperty property = meta.property(index);
    EXPECT_TRUE(property.isReadable());
    // Without a notify signal there is no name to compare, which makes this an assertion that ends
    // the test.
    ASSERT_TRUE(property.hasNotifySignal());
    const std::string signal = property.notifySignal().name().toStdString();
    EXPECT_EQ(signal, std::string(field) + "Changed");
    // insert reports false in second when the name is already in the set. That catches two fields
    // told by one signal, and also a field listed twice in the array.
    EXPECT_TRUE(signalsSeen.insert(signal).second) << "shared with another field";
  }
  // A negative index means agentCode is not registered as a property at all, so a binding can't
  // reach it by name.
  EXPECT_LT(meta.indexOfProperty("agentCode"), 0);
}

using WeatherAgentObservationTest = AgentFixture;

// The seven services in their order, each under its archive key and switch key, readable and (the
// switches) writable by those names, told by the keyed signals.
TEST_F(WeatherAgentObservationTest, EachServiceAndItsSwitchIsAPropertyOfTheAgentByItsKeys) {
  // This list and the two below run in parallel: index i means the same service in all three, as
  // with wbService, shareViaWB and WBServiceController at index 1. They are written out by hand so
  // that they check the table's content and order instead of repeating it.
  const QStringList serviceKeys{"wuService",  "wbService",   "weathercloudService", "wowService",
                                "pwsService", "cwopService", "ftpService"};
  const QStringList shareKeys{"shareViaWU",  "shareViaWB",   "shareViaWeathercloud", "shareViaWOW",
                              "shareViaPWS", "shareViaCWOP", "shareViaFTP"};
  const QStringList classes{"WUServiceController",  "WBServiceController",   "WeathercloudServiceController",
                            "WOWServiceController", "PWSServiceController",  "CWOPServiceController",
                            "FTPServiceController"};
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  // The loop indexes rows and services up to 6, so both sizes are asserted before it starts. An
  // eighth service needs the three lists and these counts extended.
  ASSERT_EQ(rows.size(), 7u);
  WeatherAgent& agent = *agent_;
  // As a binding reaches it: by name, through QObject.
  QObject& object = agent;
  const QList<UploadService*> services = agent.services();
  ASSERT_EQ(services.size(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(serviceKeys[i].toStdString());
    EXPECT_EQ(rows[size_t(i)].archiveKey, serviceKeys[i]);
    EXPECT_EQ(rows[size_t(i)].shareKey, shareKeys[i]);
    EXPECT_EQ(rows[size_t(i)].className, classes[i]);
    // A null service would be dereferenced by the next check, so the test stops here.
    ASSERT_TRUE(services[i]);
    EXPECT_EQ(services[i]->archiveClassName(), classes[i]);
    // One service is reached in three ways, by position, by archive key and by property name, and
    // each must give the same pointer.
    EXPECT_EQ(agent.service(serviceKeys[i]), services[i]);
    EXPECT_EQ(agent.property(serviceKeys[i].toLatin1()).value<QObject*>(), services[i]);
    // A switch has to start off, or setting it to true further down would change nothing and no
    // signal would be recorded.
    EXPECT_EQ(agent.property(shareKeys[i].toLatin1()), QVariant(false));

    // Created anew for each service, after the reads above, so it holds only what the one switch
    // change fires.
    AgentSignalRecorder recorder(agent);
    QStringList told;
    // The recorder keeps names only, so this second connection captures the arguments: which key
    // was told and with which state.
    const QMetaObject::Connection heard = QObject::connect(
        &agent, &WeatherAgent::shareSwitchChanged, [&](const QString& key, bool on) {
          told << key + (on ? "=on" : "=off");
        });
    // Set by its name as a binding sets it, the switch itself changes.
    object.setProperty(shareKeys[i].toLatin1(), true);
    // The write by name is checked against the keyed getter and the positional list, which shows
    // that the property is not a separate copy of the state.
    EXPECT_TRUE(agent.shareSwitch(shareKeys[i]));
    EXPECT_EQ(agent.shareSwitches()[i], true);
    EXPECT_EQ(told, QStringList{shareKeys[i] + "=on"});
    // One change fires the keyed signal and the grouped signal once each. This comparison must
    // come before the switch is turned off, because that adds further emissions to the recorder.
    EXPECT_EQ(recorder.fired, (std::multiset<std::string>{"shareSwitchChanged", "sharingChanged"}));
    // Leaves the switch off, so the agent goes into the next round with this switch as it found
    // it.
    agent.setShareSwitch(shareKeys[i], false);
    EXPECT_EQ(agent.property(shareKeys[i].toLatin1()), QVariant(false));
    // The lambda refers to told, which ends with this round of the loop. Left connected, it would
    // write to a destroyed list when the next switch changes.
    QObject::disconnect(heard);
    // A service's own property is read only.
    object.setProperty(serviceKeys[i].toLatin1(), QVariant::fromValue<QObject*>(nullptr));
    EXPECT_EQ(agent.property(serviceKeys[i].toLatin1()).value<QObject*>(), services[i]);
  }
  // A service of another row's class is refused.
  auto stranger = std::make_unique<WBServiceController>();
  stranger->initWithAgent(&agent);
  // A refusal returns false and leaves the service in place, which the next line checks against
  // the pointer taken at the start.
  EXPECT_FALSE(agent.setService(QStringLiteral("wuService"), std::move(stranger)));
  EXPECT_EQ(agent.service(QStringLiteral("wuService")), services[0]);
  // The typed lookup finds a service by its class without a key; the first and the last row are
  // checked.
  EXPECT_EQ(agent.service<WUServiceController>(), services[0]);
  EXPECT_EQ(agent.service<FTPServiceController>(), services[6]);
}

// Each change in turn on one agent: the signals it fires, and the field read through the
// property system afterwards differs from before.
TEST_F(WeatherAgentObservationTest, EachChangeFiresTheSignalsOfTheFieldsItChanges) {
  QObject delegate;
  QObject document;
  NobodyScripts window;
  DBManager otherDatabase;
  // One minute after the fixed clock, so that it differs from a date field that was filled from
  // that clock.
  const QDateTime later = fixedNow().addSecs(60);

  struct Change {
    // Serves as the property name to read before and after the change, and as the label of the row
    // in a failure message.
    const char* field;
    std::function<void(TestAgent&)> change;
    // The complete set of expected signals: one too many fails just as one missing does.
    std::multiset<std::string> fired;
  };
  // The rows run in order on one agent and build on each other, so moving one can change what it
  // fires. With 3 successes, the first failure raises the total from 3 to 4 and all the count
  // signals fire; setting 1 failure again leaves the fields alone and fires only
  // transactionsChanged. A new row has to set a value that differs from the current one, which is
  // why ftpSendXML, ftpSendJSON and sendDeltas are set to false.
  const std::vector<Change> changes = {
      {"wuService",
       [](TestAgent& a) { replaceWithFresh<WUServiceController>(a, "wuService"); },
       {"serviceChanged", "servicesChanged"}},
      {"wbService",
       [](TestAgent& a) { replaceWithFresh<WBServiceController>(a, "wbService"); },
       {"serviceChanged", "servicesChanged"}},
      {"weathercloudService",
       [](TestAgent& a) { replaceWithFresh<WeathercloudServiceController>(a, "weathercloudService"); },
       {"serviceChanged", "servicesChanged"}},
      {"wowService",
       [](TestAgent& a) { replaceWithFresh<WOWServiceController>(a, "wowService"); },
       {"serviceChanged", "servicesChanged"}},
      {"pwsService",
       [](TestAgent& a) { replaceWithFresh<PWSServiceController>(a, "pwsService"); },
       {"serviceChanged", "servicesChanged"}},
      {"cwopService",
       [](TestAgent& a) { replaceWithFresh<CWOPServiceController>(a, "cwopService"); },
       {"serviceChanged", "servicesChanged"}},
      {"ftpService",
       [](TestAgent& a) { replaceWithFresh<FTPServiceController>(a, "ftpService"); },
       {"serviceChanged", "servicesChanged"}},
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
      {"shareViaWU", [](TestAgent& a) { a.setShareSwitch(QStringLiteral("shareViaWU"), true); }, {"shareSwitchChanged", "sharingChanged"}},
      {"shareViaWB", [](TestAgent& a) { a.setShareSwitch(QStringLiteral("shareViaWB"), true); }, {"shareSwitchChanged", "sharingChanged"}},
      {"shareViaWeathercloud",
       [](TestAgent& a) { a.setShareSwitch(QStringLiteral("shareViaWeathercloud"), true); },
       {"shareSwitchChanged", "sharingChanged"}},
      {"shareViaWOW", [](TestAgent& a) { a.setShareSwitch(QStringLiteral("shareViaWOW"), true); }, {"shareSwitchChanged", "sharingChanged"}},
      {"shareViaPWS", [](TestAgent& a) { a.setShareSwitch(QStringLiteral("shareViaPWS"), true); }, {"shareSwitchChanged", "sharingChanged"}},
      {"shareViaCWOP", [](TestAgent& a) { a.setShareSwitch(QStringLiteral("shareViaCWOP"), true); }, {"shareSwitchChanged", "sharingChanged"}},
      {"shareViaFTP", [](TestAgent& a) { a.setShareSwitch(QStringLiteral("shareViaFTP"), true); }, {"shareSwitchChanged", "sharingChanged"}},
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
    // Reading an unknown name gives an invalid variant, so a misspelt field stops the test here
    // instead of passing unnoticed.
    ASSERT_TRUE(before.isValid());
    // Connected just before the change and destroyed at the end of the round, so signals from one
    // row can't be counted in another.
    AgentSignalRecorder recorder(*agent_);
    c.change(*agent_);
    EXPECT_EQ(recorder.fired, c.fired);
    // Where the field's own signal fired, the property reads the new value.
    if (c.fired.count(std::string(c.field) + "Changed") || c.fired.count("serviceChanged") ||
        c.fired.count("shareSwitchChanged")) {
      // Service and switch rows get here through their keyed signals, as there is no
      // wuServiceChanged. The totalTransactions row expects only transactionsChanged and skips
      // this check, since its total stays at 4.
      EXPECT_NE(agent_->property(c.field), before);
    }
  }
  // otherDatabase and window are locals that end with this test body, while the agent belongs to
  // the fixture and lives on. Both references are therefore taken back before the locals go.
  agent_->setDb(db_.get());
  agent_->setAgentWindowControllerScriptingReference(nullptr);
}

// Text can be absent or empty, and a binding must be able to tell the two apart: nullopt reads as
// a null string, while an empty string reads as empty but not null.
TEST_F(WeatherAgentObservationTest, SiteTextsAndDatesWithoutAValueReadAsNull) {
  agent_->setSiteName(std::nullopt);
  agent_->setSiteLongitude(QStringLiteral(""));
  EXPECT_TRUE(agent_->property("siteName").toString().isNull());
  EXPECT_FALSE(agent_->property("siteLongitude").toString().isNull());
  EXPECT_TRUE(agent_->property("siteLongitude").toString().isEmpty());
  // Checked before the date is set below: a date without a value reads as a null QDateTime, not as
  // some default moment.
  EXPECT_TRUE(agent_->property("lastPushTime").toDateTime().isNull());
  agent_->setLastPushTime(fixedNow());
  EXPECT_EQ(agent_->property("lastPushTime").toDateTime(), fixedNow());
}

}  // namespace

#include "WeatherAgentObservationTest.moc"
