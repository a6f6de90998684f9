// The agent's fields for a new site, its keyed archive, the keys of older documents, property
// registration and the serial port list.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "AgentTestSupport.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "QVSerialManager.h"
#include "Services/CWOPServiceController.h"
#include "Services/CredentialStore.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/ServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "TestSupport.h"

namespace {

using testing_support::waitUntil;

const QRegularExpression kUuidForm(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

class WeatherAgentArchiveTest : public AgentFixture {
 protected:
  // An archive whose root is a TestAgent holding `keys`, as an older version may have written it.
  static QByteArray archiveWithKeys(const QJsonObject& keys) {
    QJsonObject agent = keys;
    agent.insert(QStringLiteral("$class"), QStringLiteral("TestAgent"));
    const QJsonObject document{{QStringLiteral("$archiver"), QStringLiteral("CirroluxKeyedArchive")},
                               {QStringLiteral("$version"), 1},
                               {QStringLiteral("$top"), QJsonObject{{QStringLiteral("root"), QJsonObject{{"$ref", 0}}}}},
                               {QStringLiteral("$objects"), QJsonArray{agent}}};
    return QJsonDocument(document).toJson();
  }

  static std::unique_ptr<TestAgent> decode(const QByteArray& archive) {
    KeyedUnarchiver unarchiver(archive);
    EXPECT_TRUE(unarchiver.isValid()) << unarchiver.errorString().toStdString();
    return unarchiver.decodeRoot<TestAgent>();
  }

  static std::unique_ptr<TestAgent> decodeKeys(const QJsonObject& keys) { return decode(archiveWithKeys(keys)); }
};

TEST_F(WeatherAgentArchiveTest, ANewSiteStartsWithTheDefaults) {
  EXPECT_EQ(agent_->initCommonCalls, 1);
  EXPECT_EQ(agent_->agentCode(), "AGNT");
  EXPECT_EQ(agent_->pollInterval(), 10.0);
  EXPECT_FALSE(agent_->ftpSendInstruments());
  EXPECT_TRUE(agent_->ftpSendXML());
  EXPECT_TRUE(agent_->ftpSendJSON());
  EXPECT_FALSE(agent_->service<FTPServiceController>()->sendInstruments());
  EXPECT_TRUE(agent_->service<FTPServiceController>()->sendXML());
  EXPECT_TRUE(agent_->service<FTPServiceController>()->sendJSON());
  EXPECT_TRUE(agent_->sendDeltas());
  EXPECT_FALSE(agent_->isRunning());
  EXPECT_TRUE(kUuidForm.match(agent_->uuid()).hasMatch()) << agent_->uuid().toStdString();
  EXPECT_EQ(agent_->minMaxResetTime(), QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
  EXPECT_EQ(agent_->stationName(), TestAgent::kAgentName);
  EXPECT_EQ(agent_->shareSwitches(), QList<bool>(7, false));
  EXPECT_EQ(agent_->service<CWOPServiceController>()->stationCode(), TestAgent::kCwopStationCode);
  for (ServiceController* service : agent_->services<ServiceController>()) {
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->agent(), agent_.get());
    EXPECT_EQ(service->account(), agent_->uuid());
  }
  ASSERT_NE(agent_->plugInManager(), nullptr);
  for (CXProperty* property : agent_->properties()) {
    EXPECT_TRUE(db_->tableExists(property->propertyName())) << property->propertyName().toStdString();
    EXPECT_EQ(agent_->propertiesDictionary().value(property->propertyName()), property);
  }
  EXPECT_NE(TestAgent().uniqueIdentifier(), agent_->uniqueIdentifier());
}

TEST_F(WeatherAgentArchiveTest, AnArchivedAgentComesBackWithItsSettingsServicesAndProperties) {
  agent_->setSiteName(QStringLiteral("Hilltop"));
  agent_->setSiteLocation(QStringLiteral("Ridge Road"));
  agent_->setSiteLongitude(QStringLiteral("-97.1"));
  agent_->setSiteLatitude(QStringLiteral("32.7"));
  agent_->setSiteElevation(QStringLiteral("650 ft"));
  agent_->setShareSwitch(QStringLiteral("shareViaWOW"), true);
  agent_->setShareSwitch(QStringLiteral("shareViaFTP"), true);
  agent_->setFtpSendXML(false);
  agent_->setPollInterval(30.0);
  agent_->service<WUServiceController>()->setStationID(QStringLiteral("KTXHILL1"));
  agent_->service<FTPServiceController>()->setServer(QStringLiteral("ftp.example.org"));
  agent_->outdoorTemperature()->setValue(61.5);
  agent_->start();
  agent_->stop();

  const QByteArray archive = KeyedArchiver::archivedData(*agent_);
  const std::unique_ptr<TestAgent> decoded = decode(archive);
  ASSERT_NE(decoded, nullptr);

  EXPECT_EQ(decoded->initCommonCalls, 1);
  EXPECT_EQ(decoded->uuid(), agent_->uuid());
  EXPECT_EQ(decoded->siteName(), "Hilltop");
  EXPECT_EQ(decoded->siteLocation(), "Ridge Road");
  EXPECT_EQ(decoded->siteLongitude(), "-97.1");
  EXPECT_EQ(decoded->siteLatitude(), "32.7");
  EXPECT_EQ(decoded->siteElevation(), "650 ft");
  EXPECT_EQ(decoded->shareSwitches(), (QList<bool>{false, false, false, true, false, false, true}));
  EXPECT_FALSE(decoded->ftpSendXML());
  EXPECT_TRUE(decoded->ftpSendJSON());
  EXPECT_EQ(decoded->pollInterval(), 30.0);
  EXPECT_EQ(decoded->startTime(), agent_->startTime());
  EXPECT_EQ(decoded->stopTime(), agent_->stopTime());
  EXPECT_EQ(decoded->service<WUServiceController>()->stationID(), "KTXHILL1");
  EXPECT_EQ(decoded->service<FTPServiceController>()->server(), "ftp.example.org");
  EXPECT_EQ(decoded->service<CWOPServiceController>()->stationCode(), TestAgent::kCwopStationCode);
  ASSERT_NE(decoded->outdoorTemperature(), nullptr);
  EXPECT_EQ(decoded->outdoorTemperature()->value(), 61.5);
  EXPECT_EQ(decoded->properties().size(), agent_->properties().size());
  ASSERT_NE(decoded->plugInManager(), nullptr);
  for (ServiceController* service : decoded->services<ServiceController>()) {
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->agent(), decoded.get()) << service->logTag().toStdString();
  }

  // Each service refers to the agent by reference, not by a copy of it.
  const QJsonArray objects = QJsonDocument::fromJson(archive).object().value("$objects").toArray();
  int agents = 0;
  int servicesReferringToIt = 0;
  for (const QJsonValue& object : objects) {
    const QJsonObject fields = object.toObject();
    if (fields.value("$class") == "TestAgent") ++agents;
    if (fields.value("$class").toString().endsWith("ServiceController") && fields.value("agent") == QJsonObject{{"$ref", 0}})
      ++servicesReferringToIt;
  }
  EXPECT_EQ(agents, 1);
  EXPECT_EQ(servicesReferringToIt, 7);
}

TEST_F(WeatherAgentArchiveTest, MissingAndOddKeysDecodeToTheDefaults) {
  struct PollCase {
    QJsonObject keys;
    double expected;
  };
  const PollCase pollCases[] = {
      {{{"pollInterval", 0.5}}, 10.0},
      {{{"pollInterval", 1.0}}, 1.0},
      {{{"pollInterval", 0}}, 10.0},
      {{{"pollInterval", -5}}, 10.0},
      {{{"pollInterval", 45}}, 45.0},
      {{}, 10.0},
  };
  for (const PollCase& c : pollCases) {
    SCOPED_TRACE(QJsonDocument(c.keys).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(decodeKeys(c.keys)->pollInterval(), c.expected);
  }

  const auto bare = decodeKeys({});
  EXPECT_EQ(bare->initCommonCalls, 1);
  EXPECT_FALSE(bare->ftpSendJSON()) << "documents from before the choice";
  EXPECT_FALSE(bare->ftpSendXML());
  EXPECT_FALSE(bare->ftpSendInstruments());
  EXPECT_FALSE(bare->service<FTPServiceController>()->sendJSON());
  EXPECT_FALSE(bare->service<FTPServiceController>()->sendXML());
  EXPECT_FALSE(bare->siteName().has_value());
  EXPECT_FALSE(bare->siteLocation().has_value());
  EXPECT_EQ(bare->siteLongitude(), QString()) << "an empty text, not none";
  EXPECT_TRUE(bare->siteLongitude().has_value());
  EXPECT_TRUE(bare->siteElevation().has_value());
  EXPECT_FALSE(bare->startTime().has_value());
  EXPECT_TRUE(kUuidForm.match(bare->uuid()).hasMatch());
  EXPECT_EQ(bare->agentCode(), "AGNT");

  const auto emptyTexts = decodeKeys({{"siteName", ""}, {"siteLocation", ""}, {"uuid", ""}, {"siteLatitude", ""}});
  EXPECT_FALSE(emptyTexts->siteName().has_value());
  EXPECT_FALSE(emptyTexts->siteLocation().has_value());
  EXPECT_EQ(emptyTexts->siteLatitude(), QString());
  EXPECT_TRUE(kUuidForm.match(emptyTexts->uuid()).hasMatch());
  EXPECT_NE(emptyTexts->uuid(), bare->uuid());

  const auto kept = decodeKeys({{"uuid", "0A1B2C3D-0000-4000-8000-00000000ABCD"}, {"siteName", "Barn"}});
  EXPECT_EQ(kept->uuid(), "0A1B2C3D-0000-4000-8000-00000000ABCD");
  EXPECT_EQ(kept->siteName(), "Barn");
}

// The FTP upload's three choices are its service's: the agent answers them by its own names (as
// scripts and older callers use them) and tells their changes by its own signals, whichever side
// changed them; the agent's archive keeps them under its own keys, which the service's object
// never holds; and an archive without them decodes the service's choices as NO.
TEST_F(WeatherAgentArchiveTest, TheFTPChoicesAreTheServicesOwnUnderTheAgentsNamesAndKeys) {
  struct Choice {
    const char* agentName;
    const char* serviceName;
    void (WeatherAgent::*changed)(bool);
    bool newSite;
  };
  const Choice choices[] = {{"ftpSendInstruments", "sendInstruments", &WeatherAgent::ftpSendInstrumentsChanged, false},
                            {"ftpSendXML", "sendXML", &WeatherAgent::ftpSendXMLChanged, true},
                            {"ftpSendJSON", "sendJSON", &WeatherAgent::ftpSendJSONChanged, true}};
  FTPServiceController* ftp = agent_->service<FTPServiceController>();
  ASSERT_NE(ftp, nullptr);
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.agentName);
    EXPECT_EQ(ftp->property(c.serviceName).toBool(), c.newSite);
    EXPECT_EQ(agent_->property(c.agentName).toBool(), c.newSite);

    // Changed on the service (the sharing pane's box): the agent's name reads it, its signals tell it.
    QList<bool> told;
    int sharing = 0;
    const QMetaObject::Connection own =
        QObject::connect(agent_.get(), c.changed, agent_.get(), [&](bool on) { told.append(on); });
    const QMetaObject::Connection grouped =
        QObject::connect(agent_.get(), &WeatherAgent::sharingChanged, agent_.get(), [&] { ++sharing; });
    ASSERT_TRUE(ftp->setProperty(c.serviceName, !c.newSite));
    EXPECT_EQ(agent_->property(c.agentName).toBool(), !c.newSite);
    EXPECT_EQ(told, QList<bool>{!c.newSite});
    EXPECT_EQ(sharing, 1);

    // Changed by the agent's name (a script): the service holds it.
    ASSERT_TRUE(static_cast<QObject*>(agent_.get())->setProperty(c.agentName, c.newSite));
    EXPECT_EQ(ftp->property(c.serviceName).toBool(), c.newSite);
    EXPECT_EQ(told, (QList<bool>{!c.newSite, c.newSite}));
    EXPECT_EQ(sharing, 2);
    QObject::disconnect(own);
    QObject::disconnect(grouped);

    // Saved with the other value: under the agent's key, and back in the service.
    ftp->setProperty(c.serviceName, !c.newSite);
    const QByteArray archive = KeyedArchiver::archivedData(*agent_);
    for (const QJsonValue& value : QJsonDocument::fromJson(archive).object().value("$objects").toArray()) {
      const QJsonObject object = value.toObject();
      if (object.value("$class") == "TestAgent") { EXPECT_EQ(object.value(c.agentName), QJsonValue(!c.newSite)); }
      if (object.value("$class") == "FTPServiceController") {
        EXPECT_FALSE(object.contains(c.agentName));
        EXPECT_FALSE(object.contains(c.serviceName));
      }
    }
    const std::unique_ptr<TestAgent> decoded = decode(archive);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->service<FTPServiceController>()->property(c.serviceName).toBool(), !c.newSite);
    EXPECT_EQ(decoded->property(c.agentName).toBool(), !c.newSite);
    ftp->setProperty(c.serviceName, c.newSite);
  }

  // An archive from before the choices, with the service's object: each decodes as NO.
  QJsonObject withoutChoices = QJsonDocument::fromJson(KeyedArchiver::archivedData(*agent_)).object();
  QJsonArray objects = withoutChoices.value("$objects").toArray();
  for (auto it = objects.begin(); it != objects.end(); ++it) {
    QJsonObject object = it->toObject();
    if (object.value("$class") != "TestAgent") continue;
    for (const Choice& c : choices) object.remove(c.agentName);
    *it = object;
  }
  withoutChoices.insert("$objects", objects);
  const std::unique_ptr<TestAgent> old = decode(QJsonDocument(withoutChoices).toJson());
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->service<FTPServiceController>()->server(), ftp->server());
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.agentName);
    EXPECT_FALSE(old->service<FTPServiceController>()->property(c.serviceName).toBool());
    EXPECT_FALSE(old->property(c.agentName).toBool());
  }
}

// The station code that ends the CWOP reports is the CWOP service's: the agent's name reads and
// sets it, and it stays as the driver set it when the service is replaced or goes and comes back.
TEST_F(WeatherAgentArchiveTest, TheStationCodeIsTheCWOPServicesAndOutlivesAReplacedService) {
  CWOPServiceController* cwop = agent_->service<CWOPServiceController>();
  ASSERT_NE(cwop, nullptr);
  EXPECT_EQ(cwop->stationCode(), TestAgent::kCwopStationCode);
  QStringList told;
  QObject::connect(agent_.get(), &WeatherAgent::cwopStationCodeChanged, agent_.get(),
                   [&](const QString& code) { told << code; });
  cwop->setStationCode(QStringLiteral("12"));
  EXPECT_EQ(agent_->cwopStationCode(), QStringLiteral("12"));
  agent_->setCwopStationCode(QStringLiteral("34"));
  EXPECT_EQ(cwop->stationCode(), QStringLiteral("34"));
  EXPECT_EQ(told, (QStringList{"12", "34"}));

  auto fresh = std::make_unique<CWOPServiceController>();
  fresh->initWithAgent(agent_.get());
  CWOPServiceController* replacement = fresh.get();
  ASSERT_TRUE(agent_->setService(QStringLiteral("cwopService"), std::move(fresh)));
  EXPECT_EQ(replacement->stationCode(), QStringLiteral("34"));
  ASSERT_TRUE(agent_->setService(QStringLiteral("cwopService"), nullptr));
  EXPECT_EQ(agent_->cwopStationCode(), QStringLiteral("34"));
  agent_->setCwopStationCode(QStringLiteral("56"));
  auto again = std::make_unique<CWOPServiceController>();
  again->initWithAgent(agent_.get());
  CWOPServiceController* back = again.get();
  ASSERT_TRUE(agent_->setService(QStringLiteral("cwopService"), std::move(again)));
  EXPECT_EQ(back->stationCode(), QStringLiteral("56"));
  EXPECT_EQ(told, (QStringList{"12", "34", "56"}));
  back->setStationCode(QStringLiteral("78"));
  EXPECT_EQ(told.last(), QStringLiteral("78"));
}

TEST_F(WeatherAgentArchiveTest, AnArchiveWithoutServicesGetsSevenFreshOnes) {
  const auto decoded = decodeKeys({{"shareViaWU", true}});
  const double intervals[] = {60, 60, 600, 60, 60, 600, 60};
  const QList<ServiceController*> services = decoded->services<ServiceController>();
  ASSERT_EQ(services.size(), 7);
  for (int i = 0; i < 7; ++i) {
    ASSERT_NE(services[i], nullptr);
    SCOPED_TRACE(services[i]->logTag().toStdString());
    EXPECT_EQ(services[i]->agent(), decoded.get());
    EXPECT_EQ(services[i]->updateInterval(), intervals[i]);
    EXPECT_EQ(services[i]->account(), decoded->uuid());
    EXPECT_FALSE(services[i]->isRunning());
  }
  EXPECT_EQ(decoded->shareSwitches(), (QList<bool>{true, false, false, false, false, false, false}));
  EXPECT_EQ(decoded->service<CWOPServiceController>()->stationCode(), TestAgent::kCwopStationCode);
  EXPECT_EQ(decoded->properties().size(), agent_->properties().size()) << "properties created as for a new site";
}

TEST_F(WeatherAgentArchiveTest, SettingsOfOlderVersionsMoveIntoTheServices) {
  const auto decoded = decodeKeys({{"wuStationID", QJsonValue::Null},
                                   {"wuInterval", 300},
                                   {"wbStationNumber", "p1234"},
                                   {"wbPublisherID", "pub-7"},
                                   {"wbInterval", 120},
                                   {"wowSiteID", "918273"},
                                   {"pwsStationID", "HILLTOP"},
                                   {"cwopNumber", "CW1234"},
                                   {"cwopInterval", 900},
                                   {"ftpServer", "ftp.example.org"},
                                   {"ftpUsername", "weather"},
                                   {"ftpPath", "/wx"},
                                   {"ftpPassive", true},
                                   {"ftpUploadInterval", 1800}});
  // A key without a value leaves an empty station ID, which templates show as an empty text.
  EXPECT_TRUE(decoded->service<WUServiceController>()->stationID().isEmpty());
  EXPECT_EQ(decoded->siteDictionary().value("wuStationID"), "");
  EXPECT_EQ(decoded->service<WUServiceController>()->updateInterval(), 300.0);
  EXPECT_EQ(decoded->service<WBServiceController>()->stationNumber(), "p1234");
  EXPECT_EQ(decoded->service<WBServiceController>()->publisherID(), "pub-7");
  EXPECT_EQ(decoded->service<WBServiceController>()->updateInterval(), 120.0);
  EXPECT_EQ(decoded->service<WOWServiceController>()->siteID(), "918273");
  EXPECT_EQ(decoded->service<WOWServiceController>()->updateInterval(), 60.0) << "no key, the service's own interval";
  EXPECT_EQ(decoded->service<PWSServiceController>()->stationID(), "HILLTOP");
  EXPECT_EQ(decoded->service<CWOPServiceController>()->number(), "CW1234");
  EXPECT_EQ(decoded->service<CWOPServiceController>()->updateInterval(), 900.0);
  EXPECT_EQ(decoded->service<FTPServiceController>()->server(), "ftp.example.org");
  EXPECT_EQ(decoded->service<FTPServiceController>()->username(), "weather");
  EXPECT_EQ(decoded->service<FTPServiceController>()->path(), "/wx");
  EXPECT_TRUE(decoded->service<FTPServiceController>()->passive());
  EXPECT_EQ(decoded->service<FTPServiceController>()->updateInterval(), 1800.0);
  EXPECT_TRUE(decoded->service<WeathercloudServiceController>()->ID().isEmpty());
}

TEST_F(WeatherAgentArchiveTest, PasswordsOfOlderArchivesGoToTheCredentialStoreAndNeverBackIntoTheArchive) {
  const auto decoded = decodeKeys({{"uuid", "0A1B2C3D-0000-4000-8000-00000000ABCD"},
                                   {"wuStationID", "KTXHILL1"},
                                   {"wuStationPassword", "wu-secret-1"},
                                   {"wbPassword", "wb-secret-2"},
                                   {"wowPIN", "wow-pin-3"},
                                   {"pwsPassword", "pws-secret-4"},
                                   {"ftpPassword", "ftp-secret-5"}});
  EXPECT_EQ(decoded->service<WUServiceController>()->password(), "wu-secret-1");
  EXPECT_EQ(decoded->service<WBServiceController>()->password(), "wb-secret-2");
  EXPECT_EQ(decoded->service<WOWServiceController>()->PIN(), "wow-pin-3");
  EXPECT_EQ(decoded->service<PWSServiceController>()->password(), "pws-secret-4");
  EXPECT_EQ(decoded->service<FTPServiceController>()->password(), "ftp-secret-5");

  // Filed under the agent's identity, which was known before the services decoded.
  FileCredentialStore store(dir_.filePath(QStringLiteral("credentials.json")));
  EXPECT_TRUE(waitUntil([&] {
    return store.readNow(decoded->service<WUServiceController>()->logTag(), decoded->uuid()) == QStringLiteral("wu-secret-1") &&
           store.readNow(decoded->service<FTPServiceController>()->logTag(), decoded->uuid()) == QStringLiteral("ftp-secret-5");
  }));

  const QByteArray archive = KeyedArchiver::archivedData(*decoded);
  for (const char* secret : {"wu-secret-1", "wb-secret-2", "wow-pin-3", "pws-secret-4", "ftp-secret-5"})
    EXPECT_FALSE(archive.contains(secret)) << secret;
  for (const char* legacyKey : {"wuStationID", "wuStationPassword", "ftpPassword", "wowPIN"})
    EXPECT_FALSE(archive.contains(QByteArray("\"") + legacyKey + "\"")) << legacyKey;
}

TEST_F(WeatherAgentArchiveTest, RegisteringAKnownKeyKeepsTheRegisteredPropertyAndStillAsksForItsTable) {
  CXProperty* registered = agent_->outdoorTemperature();
  const qsizetype count = agent_->properties().size();
  db_->executeSQL(QStringLiteral("DROP TABLE outdoorTemperature"), CXPropertyList{});

  CXProperty* answer = agent_->setProperty(
      CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Other Name")));
  EXPECT_EQ(answer, registered);
  EXPECT_EQ(answer->name(), "Outdoor Temperature");
  EXPECT_EQ(agent_->properties().size(), count);
  EXPECT_TRUE(db_->tableExists(QStringLiteral("outdoorTemperature")));

  CXProperty* added = agent_->setProperty(
      CXProperty::radiationPropertyNamed(QStringLiteral("solarRadiation"), QStringLiteral("Solar Radiation")));
  EXPECT_EQ(agent_->properties().last(), added);
  EXPECT_EQ(agent_->propertiesDictionary().value(QStringLiteral("solarRadiation")), added);
  EXPECT_TRUE(db_->tableExists(QStringLiteral("solarRadiation")));
}

TEST_F(WeatherAgentArchiveTest, UnitSystemsSwitchEveryProperty) {
  const QString englishTemperature = agent_->outdoorTemperature()->unit();
  const QString englishPressure = agent_->barometer()->unit();
  agent_->setToMetricUnits();
  EXPECT_NE(agent_->outdoorTemperature()->unit(), englishTemperature);
  EXPECT_NE(agent_->barometer()->unit(), englishPressure);
  agent_->setToEnglishUnits();
  EXPECT_EQ(agent_->outdoorTemperature()->unit(), englishTemperature);
  EXPECT_EQ(agent_->barometer()->unit(), englishPressure);
}

TEST(WeatherAgentPortNames, TheSerialManagersNamesWithoutUnusablePortsAndWithTheEmulation) {
  EXPECT_EQ(WeatherAgent::portNamesFrom({"ttyUSB0", "Bluetooth-PDA-Sync", "cu.SLAB_USBtoUART", "Bluetooth-Modem",
                                         "SLAB_USBtoUART2", "ttyS0"}),
            (QStringList{"ttyUSB0", "ttyS0", "Emulation Serial Port"}));
  EXPECT_EQ(WeatherAgent::portNamesFrom({}), QStringList{"Emulation Serial Port"});
}

TEST(WeatherAgentPortNames, TheListIsTakenOncePerProcess) {
  const QStringList before = WeatherAgent::portNames();
  ASSERT_FALSE(before.isEmpty());
  EXPECT_EQ(before.last(), "Emulation Serial Port");
  QVSerialManager::registerPortForTesting(QStringLiteral("ttyAgentTest0"), QStringLiteral("/dev/null"));
  const QStringList after = WeatherAgent::portNames();
  QVSerialManager::unregisterPortForTesting(QStringLiteral("ttyAgentTest0"));
  EXPECT_EQ(after, before);
}

}  // namespace
