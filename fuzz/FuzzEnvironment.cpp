#include "FuzzEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QVariantMap>
#include <clocale>
#include <ctime>
#include <memory>

#include "Application/CoreClasses.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "QVLog.h"
#include "Services/CredentialStore.h"
#include "UserDefaults.h"

namespace {

// Runs `handler` on a later turn of the event loop (a posted event, which the fuzz target sends
// after every input).
template <typename Handler>
void later(Handler handler) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(handler), Qt::QueuedConnection);
}

// Keeps secrets for the run and answers on a later turn of the event loop, as the real stores do.
class MemoryCredentialStore : public CredentialStore {
 public:
  void read(const QString& service, const QString& account, ReadHandler handler) override {
    const QString key = service + QLatin1Char('\n') + account;
    const std::optional<QString> secret =
        secrets_.contains(key) ? std::optional<QString>(secrets_.value(key)) : std::nullopt;
    later([handler = std::move(handler), secret] {
      if (handler) handler(secret);
    });
  }
  void write(const QString& service, const QString& account, const QString& secret, WriteHandler handler) override {
    secrets_.insert(service + QLatin1Char('\n') + account, secret);
    later([handler = std::move(handler)] {
      if (handler) handler(true);
    });
  }
  void remove(const QString& service, const QString& account, WriteHandler handler) override {
    secrets_.remove(service + QLatin1Char('\n') + account);
    later([handler = std::move(handler)] {
      if (handler) handler(true);
    });
  }

 private:
  QHash<QString, QString> secrets_;
};

// The test plug-in as "Almanac.cx3plugin" in `folder`, with the permissions a trusted bundle has.
void layOutTestPlugIn(const QString& folder) {
#ifdef CIRROLUX_FUZZ_PLUGIN_LIBRARY
  constexpr QFile::Permissions kMode0755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
  const QString bundle = folder + QStringLiteral("/Almanac.cx3plugin");
  const QString library = QStringLiteral("libCirroluxFuzzPlugIn.so");
  if (!QDir().mkpath(bundle)) return;
  for (const QString& path : {folder, bundle}) QFile::setPermissions(path, kMode0755);
  QFile::copy(QStringLiteral(CIRROLUX_FUZZ_PLUGIN_LIBRARY), bundle + QLatin1Char('/') + library);
  QFile::setPermissions(bundle + QLatin1Char('/') + library, kMode0755);
  QFile info(bundle + QStringLiteral("/Info.json"));
  if (!info.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  info.write(QJsonDocument(QJsonObject{{QStringLiteral("CXPlugInAPIVersion"), 5},
                                       {QStringLiteral("CFBundleVersion"), 1},
                                       {QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.cirrolux.test.Almanac")},
                                       {QStringLiteral("CFBundleExecutable"), library}})
                 .toJson());
#else
  (void)folder;
#endif
}

}  // namespace

void setUpFuzzEnvironment(int& argc, char** argv) {
  static bool done = false;
  if (done) return;
  done = true;
  registerCoreClasses();

  static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/cirrolux-fuzz-XXXXXX"));
  if (home.isValid()) {
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
  }
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("TZ", "UTC");
  tzset();
  setlocale(LC_ALL, "C");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  static auto* app = new QCoreApplication(argc, argv);
  (void)app;
  QCoreApplication::setOrganizationName(QStringLiteral("Cirrolux"));
  QCoreApplication::setApplicationName(QStringLiteral("Cirrolux"));

  // Nothing a decoded document holds may reach a real service.
  QVariantMap hosts;
  for (const char* key : {"WUServer", "WBServer", "WOWServer", "PWSServer", "WeathercloudServer", "CWOPServer"})
    hosts.insert(QString::fromLatin1(key), QStringLiteral("127.0.0.1:9"));
  UserDefaults::standard().registerDefaults(hosts);
  CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());

  const QString logs = home.path() + QStringLiteral("/logs");
  QDir().mkpath(logs);
  // Quiet unless asked (CIRROLUX_FUZZ_LOG=1): the log also reaches the system log.
  QVLog::createShared(logs);
  if (qEnvironmentVariableIsEmpty("CIRROLUX_FUZZ_LOG")) QVLog::sharedLog()->stop();

  const QString plugIns = home.path() + QStringLiteral("/plugins");
  QDir().mkpath(plugIns);
  layOutTestPlugIn(plugIns);
  CXPlugInManager::setDefaultPlugInFolderPaths(home.path() + QStringLiteral("/builtin"), plugIns);
}
