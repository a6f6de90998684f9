// Writes the seed documents of the keyed-archive fuzz target into the folder given: archives of a
// new Davis site (with the test plug-in's instance), of its parts on their own (a service, which
// carries its agent along, a property, the plug-in manager), and small hand-made documents that
// once broke the program. Run by scripts/fuzz.sh before fuzzing, so the seeds always follow
// today's archive format.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <memory>

#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "FuzzEnvironment.h"
#include "KeyedArchiver.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "Services/WUServiceController.h"

namespace {

bool write(const QString& folder, const QString& name, const QByteArray& archive) {
  // Compact: the fuzzer's mutations then land on content, not on indentation.
  const QByteArray compact = QJsonDocument::fromJson(archive).toJson(QJsonDocument::Compact);
  QFile file(folder + QLatin1Char('/') + name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(compact.isEmpty() ? archive : compact) >= 0;
}

QByteArray documentOf(const QJsonArray& objects) {
  return QJsonDocument(QJsonObject{{"$archiver", "CirroluxKeyedArchive"},
                                   {"$version", 1},
                                   {"$top", QJsonObject{{"root", QJsonObject{{"$ref", 0}}}}},
                                   {"$objects", objects}})
      .toJson(QJsonDocument::Compact);
}

QJsonObject refTo(int index) {
  return QJsonObject{{"$ref", index}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  setUpFuzzEnvironment(argc, argv);
  if (!QDir().mkpath(folder)) return 1;

  auto agent = std::make_unique<DavisAgent>();
  agent->initWithDB(nullptr);
  agent->setSiteName(QStringLiteral("Backyard \"north\""));
  agent->setHaveSolarSensor(true);
  bool ok = write(folder, QStringLiteral("davis-site.json"), KeyedArchiver::archivedData(*agent));
  ok = write(folder, QStringLiteral("wu-service.json"),
             KeyedArchiver::archivedData(*agent->service<WUServiceController>())) &&
       ok;
  ok = write(folder, QStringLiteral("property.json"),
             KeyedArchiver::archivedData(*agent->propertyForKey(QStringLiteral("outdoorTemperature")))) &&
       ok;
  ok = write(folder, QStringLiteral("plugin-manager.json"), KeyedArchiver::archivedData(*agent->plugInManager())) && ok;

  // A plug-in manager whose agent is a property the agent drops for its wrong name.
  ok = write(folder, QStringLiteral("dropped-property.json"),
             documentOf({QJsonObject{{"$class", "DavisAgent"}, {"outdoorTemperature", refTo(1)}, {"plugInManager", refTo(2)}},
                         QJsonObject{{"$class", "CXProperty"}, {"propertyName", "x"}},
                         QJsonObject{{"$class", "CXPlugInManager"}, {"agent", refTo(1)}, {"availablePlugIns", QJsonArray{}}}})) &&
       ok;
  // A service whose agent nobody keeps.
  ok = write(folder, QStringLiteral("service-root.json"),
             documentOf({QJsonObject{{"$class", "WUServiceController"}, {"agent", refTo(1)}},
                         QJsonObject{{"$class", "DavisAgent"}, {"wuService", refTo(0)}}})) &&
       ok;
  ok = write(folder, QStringLiteral("bare-agent.json"), documentOf({QJsonObject{{"$class", "DavisAgent"}}})) && ok;
  return ok ? 0 : 1;
}
