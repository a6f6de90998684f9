// The seven upload services' settings: their defaults, their keys in the site archive, and their
// credentials, which live in the credential store and never in the archive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "KeyedArchiver.h"
#include "ServiceTestSupport.h"
#include "Services/CWOPServiceController.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "TestSupport.h"
#include "UserDefaults.h"

namespace {

using testing_support::waitUntil;

// One row per service. The tests reach settings and credentials by property name through the base
// class, so a further service needs only a row here and no test of its own.
struct ServiceCase {
  // Used for three things: the "$class" entry of the archive, the name in the class registry and
  // the name of the test case.
  const char* className;
  // The log tag, which is also the service half of the key in the credential store. Changing it
  // would leave credentials already stored out of reach.
  const char* tag;
  // In seconds, as a new service has it before any archive is read.
  double defaultInterval;
  // The property (and older archive key) of the credential; empty for none.
  const char* credential;
  // Settings by property name, which is also the archive key.
  QVariantMap settings;
  // Makes a bare service; newService() runs initWithAgent() on it before a test uses it.
  std::function<std::unique_ptr<ServiceController>()> make;
};

// Keeps failure messages to the class name; the row as a whole has no printed form of its own.
void PrintTo(const ServiceCase& serviceCase, std::ostream* os) {
  *os << serviceCase.className;
}

// Turns a class into a factory that returns the base type, so that the differing services fit into
// one table.
template <typename T>
std::function<std::unique_ptr<ServiceController>()> maker() {
  return [] { return std::unique_ptr<ServiceController>(new T()); };
}

// Built on the first call and kept, so it does not matter in which order the statics of the
// program are set up. The filters below copy rows out of it.
const std::vector<ServiceCase>& serviceCases() {
  static const std::vector<ServiceCase> cases = {
      {"WUServiceController",
       "Weather Underground",
       60.0,
       "password",
       {{"stationID", "KCASANFR70"}},
       maker<WUServiceController>()},
      {"WBServiceController",
       "WeatherBug",
       60.0,
       "password",
       {{"stationNumber", "12345"}, {"publisherID", "p-987"}},
       maker<WBServiceController>()},
      {"WeathercloudServiceController",
       "Weathercloud",
       600.0,
       "password",
       {{"ID", "0a1b2c3d"}},
       maker<WeathercloudServiceController>()},
      {"WOWServiceController", "Met Office WOW", 60.0, "PIN", {{"siteID", "923456001"}}, maker<WOWServiceController>()},
      {"PWSServiceController",
       "PWS Weather",
       60.0,
       "password",
       {{"stationID", "MYPWS1"}},
       maker<PWSServiceController>()},
      {"CWOPServiceController", "CWOP", 600.0, "", {{"number", "CW9999"}}, maker<CWOPServiceController>()},
      {"FTPServiceController",
       "FTP",
       60.0,
       "password",
       {{"server", "ftp.example.org"},
        {"path", "www/wx"},
        {"username", "wx-user"},
        {"passive", true},
        {"requiresTLS", true}},
       maker<FTPServiceController>()},
  };
  return cases;
}

// The services that hold a password or PIN.
std::vector<ServiceCase> credentialServiceCases() {
  std::vector<ServiceCase> cases;
  // An empty credential name marks a service without one. CWOP is the only such row, which leaves
  // six.
  for (const ServiceCase& c : serviceCases())
    if (*c.credential != '\0') cases.push_back(c);
  return cases;
}

// The services whose interval is whatever the archive holds (Weathercloud's is fixed).
std::vector<ServiceCase> archivedIntervalServiceCases() {
  std::vector<ServiceCase> cases;
  // Weathercloud is left out because it would decode to 600 s even without an archived interval
  // and could then start, against what the test of the missing interval expects.
  for (const ServiceCase& c : serviceCases())
    if (QString(c.tag) != "Weathercloud") cases.push_back(c);
  return cases;
}

// The objects of an archive lie in one flat list, and an archive of a single service has it at
// index 0. Qt's JSON classes give empty values for anything missing, so a malformed archive yields
// an empty object here and fails in the checks that follow.
QJsonObject archivedObject(const QByteArray& data) {
  return QJsonDocument::fromJson(data).object().value("$objects").toArray().at(0).toObject();
}

// An archive of one service as an older version wrote it, the credential in the clear.
QByteArray legacyArchive(const QString& className, const QString& credentialKey, const QString& secret) {
  QJsonObject object{{"$class", className}, {"agent", QJsonValue::Null}, {"updateInterval", 300.0}};
  // Goes in under the service's own name for it, "password" or "PIN", just where the decoder has
  // to look for it.
  object.insert(credentialKey, secret);
  // The root is a reference by index: "$ref" 0 points at the first and only entry of "$objects".
  const QJsonObject document{{"$archiver", "CirroluxKeyedArchive"},
                             {"$version", 1},
                             {"$top", QJsonObject{{"root", QJsonObject{{"$ref", 0}}}}},
                             {"$objects", QJsonArray{object}}};
  return QJsonDocument(document).toJson();
}

// Runs once per row of the table, with the credential store replaced by one in memory whose
// contents and number of reads the tests can look at.
class ServicesArchiveTest : public ::testing::TestWithParam<ServiceCase> {
 protected:
  void SetUp() override { store_ = MemoryCredentialStore::install(); }
  // The shared store is global to the program, so it is taken back after each test.
  void TearDown() override { CredentialStore::setShared(nullptr); }

  std::unique_ptr<ServiceController> newService() const {
    auto service = GetParam().make();
    service->initWithAgent(nullptr);
    return service;
  }
  bool hasCredential() const { return *GetParam().credential != '\0'; }
  QString credentialOf(const ServiceController& service) const {
    return service.property(GetParam().credential).toString();
  }
  // Returns nothing because ASSERT_TRUE needs a void function; on failure it leaves only this
  // helper. setProperty() gives false for a name the class has not declared, so a wrong name in
  // the table does not go unnoticed.
  void setCredentialOf(ServiceController& service, const QString& secret) const {
    ASSERT_TRUE(service.setProperty(GetParam().credential, secret));
  }
  // Looks past the service straight into the store, under the pair of log tag and account. An
  // entry that is missing comes back as an empty string.
  QString stored(const QString& account) const { return store_->secrets.value({GetParam().tag, account}); }

  // Decodes through the base class, so the archive's "$class" alone decides which service is made.
  static std::unique_ptr<ServiceController> decode(const QByteArray& data) {
    KeyedUnarchiver unarchiver(data);
    return unarchiver.decodeRoot<ServiceController>();
  }

  MemoryCredentialStore* store_ = nullptr;
};

// These two add nothing to the fixture. They exist so that their tests can be given shorter lists
// of services than the full table.
class ServiceCredentialTest : public ServicesArchiveTest {};
class ServiceArchivedIntervalTest : public ServicesArchiveTest {};

// Also fixes that a new service does not start by itself and has no outcome dates until something
// was sent.
TEST_P(ServicesArchiveTest, NewServiceHasTheDefaults) {
  auto service = newService();
  EXPECT_EQ(service->archiveClassName(), GetParam().className);
  EXPECT_EQ(service->logTag(), GetParam().tag);
  EXPECT_EQ(service->updateInterval(), GetParam().defaultInterval);
  EXPECT_EQ(service->status(), "");
  EXPECT_EQ(service->successfulTransactions(), 0u);
  EXPECT_EQ(service->failedTransactions(), 0u);
  EXPECT_FALSE(service->lastSuccessfulTransaction());
  EXPECT_FALSE(service->lastFailedTransaction());
  EXPECT_EQ(service->agent(), nullptr);
  EXPECT_FALSE(service->isRunning());
}

// The registry creates objects by name while an archive is decoded; an unregistered class could
// not be restored. The caller owns what create() returns.
TEST_P(ServicesArchiveTest, ClassIsRegisteredUnderItsName) {
  std::unique_ptr<Archivable> made(ClassRegistry::instance().create(GetParam().className));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->archiveClassName(), GetParam().className);
  EXPECT_NE(dynamic_cast<ServiceController*>(made.get()), nullptr);
}

TEST_P(ServicesArchiveTest, SettingsSurviveTheArchiveButTheCredentialStaysOut) {
  const QString secret = QStringLiteral("s3cr3t-Value");
  auto service = newService();
  for (auto it = GetParam().settings.begin(); it != GetParam().settings.end(); ++it)
    ASSERT_TRUE(service->setProperty(it.key().toUtf8().constData(), it.value())) << it.key().toStdString();
  // 120 s is the default of none of the services, so finding it after decoding shows that it came
  // through the archive.
  service->setUpdateInterval(120.0);
  // The account is set before the credential, so the credential can be written to the store at
  // once, as checked just below.
  service->setAccount(QStringLiteral("site-1"));
  if (hasCredential()) {
    setCredentialOf(*service, secret);
    EXPECT_EQ(stored("site-1"), secret);
  }

  const QByteArray data = KeyedArchiver::archivedData(*service);
  const QJsonObject object = archivedObject(data);
  EXPECT_EQ(object.value("$class").toString(), GetParam().className);
  // The key is written even though this service has no agent.
  EXPECT_TRUE(object.contains("agent"));
  EXPECT_EQ(object.value("updateInterval").toDouble(), 120.0);
  for (auto it = GetParam().settings.begin(); it != GetParam().settings.end(); ++it)
    EXPECT_EQ(object.value(it.key()).toVariant(), it.value()) << it.key().toStdString();
  // Both names are checked for each service, whichever one it uses.
  EXPECT_FALSE(object.contains("password"));
  EXPECT_FALSE(object.contains("PIN"));
  // Searches the raw bytes too, which would find the credential under any other key.
  EXPECT_FALSE(data.contains(secret.toUtf8())) << data.toStdString();

  auto decoded = decode(data);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->archiveClassName(), GetParam().className);
  for (auto it = GetParam().settings.begin(); it != GetParam().settings.end(); ++it)
    EXPECT_EQ(decoded->property(it.key().toUtf8().constData()), it.value()) << it.key().toStdString();
  // Weathercloud runs every 600 s whatever the document says.
  EXPECT_EQ(decoded->updateInterval(), QString(GetParam().tag) == "Weathercloud" ? 600.0 : 120.0);
  if (hasCredential()) {
    // Straight after decoding the credential is empty, because the service does not yet know which
    // account to ask the store for. Setting the account starts the read, and its answer comes
    // later.
    EXPECT_EQ(credentialOf(*decoded), "");
    decoded->setAccount(QStringLiteral("site-1"));
    EXPECT_TRUE(waitUntil([&] { return credentialOf(*decoded) == secret; }));
  }
}

TEST_P(ServiceArchivedIntervalTest, MissingIntervalDecodesAsZeroAndTheServiceCannotStart) {
  // An archive with nothing but the class name. The missing interval must not be filled up with
  // the service's default: it becomes 0, and start() refuses that.
  QJsonObject object{{"$class", GetParam().className}};
  const QJsonObject document{{"$archiver", "CirroluxKeyedArchive"},
                             {"$version", 1},
                             {"$top", QJsonObject{{"root", QJsonObject{{"$ref", 0}}}}},
                             {"$objects", QJsonArray{object}}};
  auto decoded = decode(QJsonDocument(document).toJson());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->updateInterval(), 0.0);
  decoded->start();
  EXPECT_FALSE(decoded->isRunning());
}

TEST_P(ServiceCredentialTest, CredentialOfAnOlderArchiveMovesIntoTheStore) {
  const QString legacy = QStringLiteral("old-clear-secret");
  // A value stored earlier loses to the one the document still carries.
  store_->secrets.insert({GetParam().tag, "site-2"}, QStringLiteral("stale"));

  auto decoded = decode(legacyArchive(GetParam().className, GetParam().credential, legacy));
  ASSERT_NE(decoded, nullptr);
  // The value found in the archive is held in memory until an account is known.
  EXPECT_EQ(credentialOf(*decoded), legacy);
  // Now there is a place to put it, and "stale" is overwritten with the archive's value.
  decoded->setAccount(QStringLiteral("site-2"));
  EXPECT_EQ(stored("site-2"), legacy);
  // The store's answers come on posted turns; none of them may bring the stale value back.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(credentialOf(*decoded), legacy);

  // Archiving again completes the move: the new document carries neither the key nor the text, so
  // from here on the store is the only place that keeps the credential.
  const QByteArray again = KeyedArchiver::archivedData(*decoded);
  EXPECT_FALSE(archivedObject(again).contains(GetParam().credential));
  EXPECT_FALSE(again.contains(legacy.toUtf8()));
}

TEST_P(ServiceCredentialTest, CredentialSetBeforeTheAccountIsKnownIsStoredLater) {
  auto service = newService();
  setCredentialOf(*service, QStringLiteral("typed-early"));
  // Without an account there is no key to store under, so the value waits in the service and the
  // store stays untouched.
  EXPECT_TRUE(store_->secrets.isEmpty());
  EXPECT_EQ(credentialOf(*service), "typed-early");
  service->setAccount(QStringLiteral("uuid-3"));
  EXPECT_EQ(stored("uuid-3"), "typed-early");
  // Setting the account writes the waiting value and asks for nothing. A read here could bring
  // back an answer that competes with what was typed.
  EXPECT_EQ(store_->reads, 0);
}

TEST_P(ServiceCredentialTest, StoredCredentialIsReadOnceWhenTheAccountIsSet) {
  store_->secrets.insert({GetParam().tag, "uuid-4"}, QStringLiteral("from-store"));
  auto service = newService();
  int notices = 0;
  const QMetaProperty property =
      service->metaObject()->property(service->metaObject()->indexOfProperty(GetParam().credential));
  ASSERT_TRUE(property.hasNotifySignal());
  // Counts the notices of the credential, so that a pane bound to it is told exactly once when the
  // stored value arrives.
  QObject::connect(service.get(), &ServiceController::credentialChanged, [&] { ++notices; });

  service->setAccount(QStringLiteral("uuid-4"));
  // Setting the same account again must neither start a second read nor give a second notice.
  service->setAccount(QStringLiteral("uuid-4"));
  ASSERT_TRUE(waitUntil([&] { return credentialOf(*service) == "from-store"; }));
  EXPECT_EQ(store_->reads, 1);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(service->isReadingCredential());
}

TEST_P(ServiceCredentialTest, CredentialTypedWhileTheReadIsUnderWayWins) {
  // Put in directly, so the read started by setAccount() has a real answer that could overwrite
  // what is typed next.
  store_->secrets.insert({GetParam().tag, "uuid-5"}, QStringLiteral("from-store"));
  auto service = newService();
  service->setAccount(QStringLiteral("uuid-5"));
  setCredentialOf(*service, QStringLiteral("typed-now"));
  // Waits until the read is over, because only after its answer has come in can the test tell that
  // the answer was dropped.
  ASSERT_TRUE(waitUntil([&] { return !service->isReadingCredential(); }));
  EXPECT_EQ(credentialOf(*service), "typed-now");
  EXPECT_EQ(stored("uuid-5"), "typed-now");
}

TEST_P(ServiceCredentialTest, ClearingTheCredentialRemovesItFromTheStore) {
  auto service = newService();
  service->setAccount(QStringLiteral("uuid-6"));
  setCredentialOf(*service, QStringLiteral("to-be-cleared"));
  // An empty credential takes the entry away; it is not stored as an empty text.
  setCredentialOf(*service, QString());
  EXPECT_FALSE(store_->secrets.contains({GetParam().tag, "uuid-6"}));
}

// The class names serve as test names; they are unique and contain letters only, as GoogleTest
// requires.
INSTANTIATE_TEST_SUITE_P(Services, ServicesArchiveTest, ::testing::ValuesIn(serviceCases()),
                         [](const auto& info) { return std::string(info.param.className); });
// Only services with a credential, since the tests of this suite read and set it by its property
// name.
INSTANTIATE_TEST_SUITE_P(Services, ServiceCredentialTest, ::testing::ValuesIn(credentialServiceCases()),
                         [](const auto& info) { return std::string(info.param.className); });
INSTANTIATE_TEST_SUITE_P(Services, ServiceArchivedIntervalTest, ::testing::ValuesIn(archivedIntervalServiceCases()),
                         [](const auto& info) { return std::string(info.param.className); });

// ---- CWOP ------------------------------------------------------------------------------------

class CWOPServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { MemoryCredentialStore::install(); }
  void TearDown() override {
    // The settings are shared by the whole program, so a server left here would be used by
    // whatever test comes next.
    UserDefaults::standard().removeValue(QStringLiteral("CWOPServer"));
    CredentialStore::setShared(nullptr);
  }
};

TEST_F(CWOPServiceTest, ServerComesFromTheSettingOrTheDefault) {
  // The test programs point every upload host at this machine; an empty setting shows the
  // service's own default. Only texts are compared: nothing connects.
  UserDefaults::standard().setValue(QStringLiteral("CWOPServer"), QStringLiteral(""));
  CWOPServiceController service;
  service.initWithAgent(nullptr);
  EXPECT_EQ(service.server(), CWOPServiceController::kDefaultServer);

  UserDefaults::standard().setValue(QStringLiteral("CWOPServer"), QStringLiteral("rotate.aprs2.net"));
  // A second service is made after the setting has changed, so the test does not depend on whether
  // a service that already exists would follow the change.
  CWOPServiceController configured;
  configured.initWithAgent(nullptr);
  EXPECT_EQ(configured.server(), "rotate.aprs2.net");
}

TEST_F(CWOPServiceTest, StationCodeIsNotArchivedAndTheIntervalSurvivesDecoding) {
  CWOPServiceController service;
  service.initWithAgent(nullptr);
  service.setNumber(QStringLiteral("CW0001"));
  service.setStationCode(QStringLiteral("31"));
  // Half of CWOP's default of 600 s, so the 300 after decoding can only come from the archive.
  service.setUpdateInterval(300.0);
  const QByteArray data = KeyedArchiver::archivedData(service);
  EXPECT_FALSE(archivedObject(data).contains("stationCode"));
  EXPECT_FALSE(archivedObject(data).contains("server"));

  // Decoded as the concrete class, since number(), stationCode() and server() are asked for below.
  KeyedUnarchiver unarchiver(data);
  auto decoded = unarchiver.decodeRoot<CWOPServiceController>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->number(), "CW0001");
  // Not in the archive and therefore empty after decoding, although "31" was set before.
  EXPECT_EQ(decoded->stationCode(), "");
  EXPECT_EQ(decoded->updateInterval(), 300.0);
  EXPECT_EQ(decoded->server(), UserDefaults::standard().stringForKey(QStringLiteral("CWOPServer")))
      << "the server comes from the settings, never from the archive";
}

// A start refused for its interval must leave nothing behind that makes a later start() believe
// the service is already running. The same holds after a stop, so the test goes through refused,
// started, started again, stopped and restarted.
TEST_F(CWOPServiceTest, StartWithoutAnIntervalLeavesTheServiceStartableLater) {
  CWOPServiceController service;
  service.initWithAgent(nullptr);
  service.setUpdateInterval(0.0);
  service.start();
  EXPECT_FALSE(service.isRunning());
  service.setUpdateInterval(600.0);
  service.start();
  EXPECT_TRUE(service.isRunning());
  // A second start() while running must not disturb the service or switch it off.
  service.start();
  EXPECT_TRUE(service.isRunning());
  service.stop();
  EXPECT_FALSE(service.isRunning());
  EXPECT_EQ(service.ledStatus(), "LED-Red");
  service.start();
  EXPECT_TRUE(service.isRunning());
}

}  // namespace
