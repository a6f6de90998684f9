// A site package saved by an earlier version of the program, whose agent named each of its seven
// upload services itself (tests/fixtures/sites/SevenServices: the archive entries as that version
// wrote them, the database compressed with qCompress). It opens with every service's settings and
// switch as they were saved, shows them in the site report, and saves again with the same
// classes, keys and values in its archive.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/UploadServiceDescriptor.h"
#include "Agents/WeatherAgent.h"
#include "Services/CWOPServiceController.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "ui/Reports/SiteReportWindowController.h"

using namespace shell_test;

namespace {

QByteArray archiveEntry(const QString& package, const char* entry) {
  QFile file(package + QLatin1Char('/') + QLatin1String(entry));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stored package laid out in `folder` as "Services.cxsite"; its path.
QString layOutStoredSite(const QString& folder) {
  const QString fixture = testing_support::fixturesDir() + QStringLiteral("/sites/SevenServices");
  const QString package = folder + QStringLiteral("/Services.cxsite");
  if (!QDir().mkpath(package)) return {};
  for (const char* entry : {"VersionInfo", "WindowFrames", "Windows"})
    if (!QFile::copy(fixture + QLatin1Char('/') + QLatin1String(entry), package + QLatin1Char('/') + QLatin1String(entry)))
      return {};
  const QByteArray database = qUncompress(archiveEntry(fixture, "weather.db.qz"));
  QFile file(package + QStringLiteral("/weather.db"));
  if (database.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(database) != database.size()) return {};
  return package;
}

// Every object of a keyed archive that is the agent or one of its services, by class, with each
// reference replaced by the class of the object it names: what decoding reads of them.
QMap<QString, QJsonObject> agentAndServices(const QByteArray& archive) {
  const QJsonObject document = QJsonDocument::fromJson(archive).object();
  const QJsonArray objects = document.value(QStringLiteral("$objects")).toArray();
  std::function<QJsonValue(const QJsonValue&)> resolved = [&](const QJsonValue& value) -> QJsonValue {
    if (value.isArray()) {
      QJsonArray list;
      for (const QJsonValue& item : value.toArray()) list.append(resolved(item));
      return list;
    }
    if (!value.isObject()) return value;
    QJsonObject object = value.toObject();
    if (object.contains(QStringLiteral("$ref")))
      return QJsonObject{{QStringLiteral("$refTo"),
                          objects.at(object.value(QStringLiteral("$ref")).toInt()).toObject().value(QStringLiteral("$class"))}};
    for (auto it = object.begin(); it != object.end(); ++it) it.value() = resolved(it.value());
    return object;
  };
  QMap<QString, QJsonObject> found;
  for (const QJsonValue& value : objects) {
    const QString className = value.toObject().value(QStringLiteral("$class")).toString();
    if (className == QLatin1String("DavisAgent") || className.endsWith(QLatin1String("ServiceController")))
      found.insert(className, resolved(value).toObject());
  }
  return found;
}

class StoredServiceSettingsTest : public SiteWindowsTest {};

TEST_F(StoredServiceSettingsTest, ASiteSavedBeforeOpensWithEveryServiceAsSavedAndSavesTheSameKeys) {
  const QString path = layOutStoredSite(dir.path());
  ASSERT_FALSE(path.isEmpty());
  const QByteArray stored = archiveEntry(path, "Windows");
  OptionalError failure;
  CXDocument* document = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
  ASSERT_TRUE(document) << (failure ? failure->localizedDescription().toStdString() : std::string());
  WeatherAgent* agent = document->agent();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->uuid(), QStringLiteral("28270FFC-D855-40A7-BDF4-8087ECCC39B1"));

  // Each service's settings as saved, each its own; the switches alternate.
  const auto* wu = agent->service<WUServiceController>();
  const auto* wb = agent->service<WBServiceController>();
  const auto* weathercloud = agent->service<WeathercloudServiceController>();
  const auto* wow = agent->service<WOWServiceController>();
  const auto* pws = agent->service<PWSServiceController>();
  const auto* cwop = agent->service<CWOPServiceController>();
  const auto* ftp = agent->service<FTPServiceController>();
  ASSERT_TRUE(wu && wb && weathercloud && wow && pws && cwop && ftp);
  EXPECT_EQ(wu->stationID(), QStringLiteral("KWU<1>&a"));
  EXPECT_EQ(wu->updateInterval(), 301.0);
  EXPECT_EQ(wb->stationNumber(), QStringLiteral("WB-2002"));
  EXPECT_EQ(wb->publisherID(), QStringLiteral("pub<2>"));
  EXPECT_EQ(wb->updateInterval(), 302.0);
  EXPECT_EQ(weathercloud->ID(), QStringLiteral("wc/3003"));
  EXPECT_EQ(weathercloud->updateInterval(), 600.0);
  EXPECT_EQ(wow->siteID(), QStringLiteral("wow-4004"));
  EXPECT_EQ(wow->updateInterval(), 304.0);
  EXPECT_EQ(pws->stationID(), QStringLiteral("PWS 5005"));
  EXPECT_EQ(pws->updateInterval(), 305.0);
  EXPECT_EQ(cwop->number(), QStringLiteral("CW6006"));
  EXPECT_EQ(cwop->updateInterval(), 906.0);
  EXPECT_EQ(cwop->stationCode(), QStringLiteral("31")) << "the Davis driver's code, never archived";
  EXPECT_EQ(ftp->server(), QStringLiteral("ftp.site7.example"));
  EXPECT_EQ(ftp->path(), QStringLiteral("/wx/<7>"));
  EXPECT_EQ(ftp->username(), QStringLiteral("user7"));
  EXPECT_TRUE(ftp->passive());
  EXPECT_EQ(ftp->updateInterval(), 1807.0);
  for (UploadService* service : agent->services()) {
    ASSERT_TRUE(service);
    EXPECT_EQ(service->agent(), agent);
  }
  EXPECT_EQ(agent->shareSwitches(), (QList<bool>{true, false, true, false, true, false, true}));
  // The FTP upload's choices, saved under the agent's keys, are its service's, and the agent's names
  // still answer them.
  EXPECT_TRUE(ftp->sendInstruments());
  EXPECT_FALSE(ftp->sendXML());
  EXPECT_TRUE(ftp->sendJSON());
  EXPECT_TRUE(agent->ftpSendInstruments());
  EXPECT_FALSE(agent->ftpSendXML());
  EXPECT_TRUE(agent->ftpSendJSON());

  // The site report shows each service's own settings under its own heading.
  const QString report = SiteReportWindowController::page(agent, document->displayName());
  for (const char* shown : {"<h2>Weather Underground Settings</h2><table><tr><th>Setting</th><th>Value</th></tr>"
                            "<tr><td>Enabled?</td><td>Yes</td></tr><tr><td>Station ID</td><td>KWU&lt;1&gt;&amp;a</td>",
                            "<tr><td>Station Number</td><td>WB-2002</td></tr><tr><td>Publisher ID</td><td>pub&lt;2&gt;</td>",
                            "<tr><td>ID</td><td>wc/3003</td>", "<tr><td>Site ID</td><td>wow-4004</td>",
                            "<tr><td>Station ID</td><td>PWS 5005</td>", "<tr><td>Station ID</td><td>CW6006</td>",
                            "<tr><td>Server</td><td>ftp.site7.example</td></tr><tr><td>Username</td><td>user7</td>",
                            "<tr><td>Subfolder</td><td>/wx/&lt;7&gt;</td></tr><tr><td>Passive Mode On?</td><td>Yes</td>"})
    EXPECT_TRUE(report.contains(QString::fromUtf8(shown))) << shown;

  // Saved again: the agent and every service keep their classes, keys and values.
  ASSERT_FALSE(document->saveDocument());
  const QByteArray saved = archiveEntry(path, "Windows");
  const QMap<QString, QJsonObject> before = agentAndServices(stored);
  const QMap<QString, QJsonObject> after = agentAndServices(saved);
  // The agent and the seven services the site was saved with; a service the program has gained
  // since is saved beside them, made fresh.
  ASSERT_EQ(before.size(), 8);
  QStringList expectedClasses = before.keys();
  for (const UploadServiceDescriptor& row : uploadServices())
    if (!expectedClasses.contains(row.className)) expectedClasses.append(row.className);
  expectedClasses.sort();
  EXPECT_EQ(after.keys(), expectedClasses);
  // A site text saved as none reads as an empty text, and is saved as one from then on.
  const QStringList readAsEmpty{"siteElevation", "siteLatitude", "siteLongitude"};
  for (auto it = before.begin(); it != before.end(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    const QJsonObject again = after.value(it.key());
    // Settings a service has gained since the site was saved are saved beside the others, at
    // their defaults.
    QStringList keys = it.value().keys();
    if (it.key() == QLatin1String("FTPServiceController") && !keys.contains(QStringLiteral("requiresTLS"))) {
      keys.append(QStringLiteral("requiresTLS"));
      keys.sort();
      EXPECT_EQ(again.value(QStringLiteral("requiresTLS")), QJsonValue(false));
    }
    EXPECT_EQ(again.keys(), keys);
    for (const QString& key : it.value().keys()) {
      QJsonValue expected = it.value().value(key);
      if (it.key() == QLatin1String("DavisAgent") && readAsEmpty.contains(key) && expected.isNull())
        expected = QStringLiteral("");
      EXPECT_EQ(again.value(key), expected) << key.toStdString() << ": "
                                            << QJsonDocument(QJsonArray{again.value(key)}).toJson().toStdString();
    }
  }
}

}  // namespace
