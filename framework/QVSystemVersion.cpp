#include "QVSystemVersion.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <set>
#include <utility>

#include "QVSysInfo.h"

namespace {

const char kCpuFolder[] = "/sys/devices/system/cpu";
const char kCpuInfoPath[] = "/proc/cpuinfo";

// A whole small number file of sysfs; none when missing or not a number.
std::optional<qint64> readNumberFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const qint64 value = file.read(64).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<int> countOf(const std::set<std::pair<qint64, qint64>>& cores) {
  if (cores.empty()) return std::nullopt;
  return static_cast<int>(cores.size());
}

}  // namespace

namespace QVSystemVersion {

QString getSystemOSVersion() {
  return QVSysInfo::sharedObject().systemVersionString();
}

QString getSystemType() {
  return QVSysInfo::hardwareModelIdentifier().value_or(QStringLiteral("Unknown"));
}

QString getNumberOfCPUs() {
  std::optional<int> count = physicalCoreCountFromTopology(QString::fromLatin1(kCpuFolder));
  if (!count) {
    QFile cpuInfo(QString::fromLatin1(kCpuInfoPath));
    if (cpuInfo.open(QIODevice::ReadOnly)) count = physicalCoreCountFromCpuInfo(cpuInfo.readAll());
  }
  return count ? QString::number(*count) : QStringLiteral("Unknown");
}

std::optional<int> physicalCoreCountFromTopology(const QString& cpuFolder) {
  static const QRegularExpression cpuName(QStringLiteral("^cpu[0-9]+$"));
  std::set<std::pair<qint64, qint64>> cores;
  const QStringList entries = QDir(cpuFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    if (!cpuName.match(entry).hasMatch()) continue;
    const QString topology = cpuFolder + QLatin1Char('/') + entry + QStringLiteral("/topology/");
    const std::optional<qint64> package = readNumberFile(topology + QStringLiteral("physical_package_id"));
    const std::optional<qint64> core = readNumberFile(topology + QStringLiteral("core_id"));
    // An offline processor has no topology; it is not counted.
    if (package && core) cores.emplace(*package, *core);
  }
  return countOf(cores);
}

std::optional<int> physicalCoreCountFromCpuInfo(const QByteArray& cpuInfo) {
  std::set<std::pair<qint64, qint64>> cores;
  // One block of "key : value" lines per logical processor, blocks separated by a blank line.
  qint64 package = 0;
  qint64 core = 0;
  bool hasPackage = false;
  bool hasCore = false;
  const auto endBlock = [&] {
    if (hasPackage && hasCore) cores.emplace(package, core);
    hasPackage = hasCore = false;
  };
  for (const QByteArray& line : cpuInfo.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (line.trimmed().isEmpty() || colon < 0) {
      if (line.trimmed().isEmpty()) endBlock();
      continue;
    }
    const QByteArray key = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (key == "physical id")
      package = value.toLongLong(&hasPackage);
    else if (key == "core id")
      core = value.toLongLong(&hasCore);
  }
  endBlock();
  return countOf(cores);
}

}  // namespace QVSystemVersion
