#include "QVSysInfo.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <QFile>
#include <QSysInfo>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "TextNumber.h"

namespace {

// The system answers in fixed buffers of this size, terminator included.
constexpr qsizetype kMaximumFactBytes = 255;

const char kProductNamePath[] = "/sys/class/dmi/id/product_name";
const char kDeviceTreeModelPath[] = "/proc/device-tree/model";
const char kMaximumFrequencyPath[] = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
const char kCpuInfoPath[] = "/proc/cpuinfo";

// Filled on first successful use and kept for the process.
std::mutex cacheLock;
std::optional<QString> cachedMachineName;
std::optional<QString> cachedCPUName;

// The table maps a hardware model identifier, or a family prefix of one, to a marketing name.
// Sorted by identifier in text order, which is the order the matching walks.
const std::map<QString, QString>& modelTable() {
  static const std::map<QString, QString> table{
      {QStringLiteral("MacBookAir"), QStringLiteral("MacBook Air")},
      {QStringLiteral("MacBookAir3,1"), QStringLiteral("MacBook Air (Late 2010)")},
      {QStringLiteral("MacBookPro"), QStringLiteral("MacBook Pro")},
      {QStringLiteral("MacBookPro4,1"), QStringLiteral("MacBook Pro Core 2")},
      {QStringLiteral("MacPro"), QStringLiteral("Mac Pro")},
      {QStringLiteral("Macmini"), QStringLiteral("Mac Mini")},
      {QStringLiteral("Macmini1,1"), QStringLiteral("Mac Mini Core")},
      {QStringLiteral("RackMac"), QStringLiteral("XServe")},
      {QStringLiteral("RackMac1,1"), QStringLiteral("XServe")},
      {QStringLiteral("RackMac1,2"), QStringLiteral("XServe rev. 2")},
      {QStringLiteral("RackMac3,1"), QStringLiteral("XServe G5")},
      {QStringLiteral("PowerMac"), QStringLiteral("PowerMac")},
      {QStringLiteral("PowerMac1,1"), QStringLiteral("Blue & White G3")},
      {QStringLiteral("PowerMac1,2"), QStringLiteral("PowerMac G4 PCI Graphics")},
      {QStringLiteral("PowerMac2,1"), QStringLiteral("iMac FireWire (CRT)")},
      {QStringLiteral("PowerMac2,2"), QStringLiteral("iMac FireWire (CRT)")},
      {QStringLiteral("PowerMac3,1"), QStringLiteral("PowerMac G4 AGP Graphics")},
      {QStringLiteral("PowerMac3,2"), QStringLiteral("PowerMac G4 AGP Graphics")},
      {QStringLiteral("PowerMac3,3"), QStringLiteral("PowerMac G4 AGP Graphics")},
      {QStringLiteral("PowerMac3,4"), QStringLiteral("PowerMac G4 (QuickSilver)")},
      {QStringLiteral("PowerMac3,5"), QStringLiteral("PowerMac G4 (QuickSilver)")},
      {QStringLiteral("PowerMac3,6"), QStringLiteral("PowerMac G4 (MDD/Windtunnel)")},
      {QStringLiteral("PowerMac4,1"), QStringLiteral("iMac (Flower Power)")},
      {QStringLiteral("PowerMac4,2"), QStringLiteral("iMac (Flat Panel 15in)")},
      {QStringLiteral("PowerMac4,4"), QStringLiteral("eMac")},
      {QStringLiteral("PowerMac4,5"), QStringLiteral("iMac (Flat Panel 17in)")},
      {QStringLiteral("PowerMac5,1"), QStringLiteral("PowerMac G4 Cube")},
      {QStringLiteral("PowerMac5,2"), QStringLiteral("PowerMac G4 Cube")},
      {QStringLiteral("PowerMac6,1"), QStringLiteral("iMac (Flat Panel 17in)")},
      {QStringLiteral("PowerMac7,2"), QStringLiteral("PowerMac G5")},
      {QStringLiteral("PowerMac7,3"), QStringLiteral("PowerMac G5")},
      {QStringLiteral("PowerBook3,2"), QStringLiteral("PowerBook G4 (Titanium)")},
      {QStringLiteral("PowerBook3,3"), QStringLiteral("PowerBook G4 (Titanium w/ Gigabit Ethernet)")},
      {QStringLiteral("PowerBook4,1"), QStringLiteral("iBook (12in May 2001)")},
      {QStringLiteral("PowerBook4,2"), QStringLiteral("iBook (May 2002)")},
      {QStringLiteral("PowerBook4,3"), QStringLiteral("iBook 2 rev. 2 (w/ or w/o 14in LCD) (Nov 2002)")},
      {QStringLiteral("PowerBook4,4"), QStringLiteral("iBook 2 (w/ or w/o 14in LDC)")},
      {QStringLiteral("PowerBook5,1"), QStringLiteral("PowerBook G4 (Aluminum 17in)")},
      {QStringLiteral("PowerBook5,2"), QStringLiteral("PowerBook G4 (Aluminum 15in)")},
      {QStringLiteral("PowerBook5,3"), QStringLiteral("PowerBook G4 (Aluminum 17in rev. 2)")},
      {QStringLiteral("PowerBook6,1"), QStringLiteral("PowerBook G4 (Aluminum 12in)")},
      {QStringLiteral("PowerBook6,2"), QStringLiteral("PowerBook G4 (Aluminum 12in)")},
      {QStringLiteral("PowerBook6,3"), QStringLiteral("iBook G4")},
      {QStringLiteral("iMac"), QStringLiteral("iMac")},
      {QStringLiteral("iMac,1"), QStringLiteral("iMac (first generation)")},
      {QStringLiteral("AAPL"), QStringLiteral("Yikes! Old machine")},
      {QStringLiteral("AAPL,PowerBook1998"), QStringLiteral("PowerBook G3 (Wallstreet)")},
      {QStringLiteral("AAPL,PowerMac G3"), QStringLiteral("PowerMac G3 (Silk)")},
      {QStringLiteral("AAPL,Gossamer"), QStringLiteral("PowerMac G3 (Gossamer)")},
      {QStringLiteral("AAPL,3500"), QStringLiteral("PowerBook 3500")},
      {QStringLiteral("AAPL,3400/2400"), QStringLiteral("PowerBook 3400")},
      {QStringLiteral("AAPL,e411"), QStringLiteral("Gazelle(5500)")},
      {QStringLiteral("AAPL,e407"), QStringLiteral("Alchemy(Performa 6400 logic-board design)")},
      {QStringLiteral("AAPL,ShinerESB"), QStringLiteral("Apple Network Server")},
      {QStringLiteral("AAPL,7500"), QStringLiteral("PowerMac 7500")},
      {QStringLiteral("AAPL,7300"), QStringLiteral("PowerMac 7200/7300")},
      {QStringLiteral("AAPL,7200"), QStringLiteral("PowerMac 7200")},
      {QStringLiteral("AAPL,8500"), QStringLiteral("PowerMac 8500/8600")},
      {QStringLiteral("AAPL,9500"), QStringLiteral("PowerMac 9500/9600")},
      {QStringLiteral("PowerBook"), QStringLiteral("PowerBook or iBook")},
      {QStringLiteral("PowerBook1,1"), QStringLiteral("PowerBook G3 (Lombard)")},
      {QStringLiteral("PowerBook2,1"), QStringLiteral("iBook (clamshell)")},
      {QStringLiteral("PowerBook2,2"), QStringLiteral("iBook FireWire (clamshell)")},
      {QStringLiteral("PowerBook3,1"), QStringLiteral("PowerBook G3 (Pismo)")},
      {QStringLiteral("PowerBook3,4"), QStringLiteral("PowerBook G4 (Titanium w/ DVI)")},
      {QStringLiteral("PowerBook3,5"), QStringLiteral("PowerBook G4 (Titanium 1GHZ)")},
  };
  return table;
}

// At most `limit` bytes of UTF-8 text, cut before a character rather than inside one.
QString utf8Prefix(QByteArray bytes, qsizetype limit) {
  if (bytes.size() > limit) {
    qsizetype cut = limit;
    // Continuation bytes are 10xxxxxx: step back to the start of the character that would be cut.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.truncate(cut);
  }
  return QString::fromUtf8(bytes);
}

// A whole file of the kernel's pseudo file systems, which report no size in advance.
QByteArray readSystemFile(const char* path) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// A decimal number at `position` that fits 32 bits; the position moves past it.
std::optional<int32_t> readNumber(const QByteArray& text, qsizetype& position) {
  qint64 value = 0;
  const qsizetype start = position;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    value = value * 10 + (text[position] - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    ++position;
  }
  if (position == start) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

QVSysInfo& QVSysInfo::sharedObject() {
  static std::mutex creationLock;
  static std::unique_ptr<QVSysInfo> shared;
  std::lock_guard<std::mutex> guard(creationLock);
  if (!shared) shared.reset(new QVSysInfo());
  return *shared;
}

QVSysInfo::QVSysInfo() {
  struct utsname name {};
  if (uname(&name) == 0) version_ = versionNumbersFromKernelRelease(QByteArray(name.release));
}

QVSysInfo::QVSysInfo(int32_t major, int32_t minor, int32_t bugFix) : version_{major, minor, bugFix} {}

bool QVSysInfo::usingCheetah() {
  return sharedObject().isRelease10(0);
}
bool QVSysInfo::usingPuma() {
  return sharedObject().isRelease10(1);
}
bool QVSysInfo::usingJaguar() {
  return sharedObject().isRelease10(2);
}
bool QVSysInfo::usingPanther() {
  return sharedObject().isRelease10(3);
}
bool QVSysInfo::usingTiger() {
  return sharedObject().isRelease10(4);
}
bool QVSysInfo::usingLeopard() {
  return sharedObject().isRelease10(5);
}
bool QVSysInfo::usingSnowLeopard() {
  return sharedObject().isRelease10(6);
}
bool QVSysInfo::usingLion() {
  return sharedObject().isRelease10(7);
}
bool QVSysInfo::usingMountainLion() {
  return sharedObject().isRelease10(8);
}
bool QVSysInfo::usingMavericks() {
  return sharedObject().isRelease10(9);
}
bool QVSysInfo::usingYosemite() {
  return sharedObject().isRelease10(10);
}

QString QVSysInfo::systemVersionString() const {
  return versionString(QSysInfo::prettyProductName(), version_);
}

QString QVSysInfo::osxVersionName() const {
  static const char* const names[] = {"Leopard", "Snow Leopard", "Lion", "Mountain Lion", "Mavericks", "Yosemite"};
  for (int32_t minor = 5; minor <= 10; ++minor) {
    if (isRelease10(minor)) return QString::fromLatin1(names[minor - 5]);
  }
  return QStringLiteral("Unknown");
}

quint64 QVSysInfo::physicalRAMSize() const {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return mebibytesFromBytes(static_cast<quint64>(pages) * static_cast<quint64>(pageSize));
}

quint64 QVSysInfo::clockSpeed() const {
  return clockSpeedFrom(readSystemFile(kMaximumFrequencyPath), readSystemFile(kCpuInfoPath));
}

int QVSysInfo::numberOfCores() const {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1 || online > std::numeric_limits<int>::max()) return 1;
  return static_cast<int>(online);
}

std::optional<QString> QVSysInfo::machineName() const {
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    if (cachedMachineName) return cachedMachineName;
  }
  const std::optional<QString> identifier = hardwareModelIdentifier();
  if (!identifier) return std::nullopt;
  const QString name = machineNameForModelIdentifier(*identifier);
  std::lock_guard<std::mutex> guard(cacheLock);
  cachedMachineName = name;
  return name;
}

std::optional<QString> QVSysInfo::autoreleasedCPUName(bool refresh) const {
  {
    std::lock_guard<std::mutex> guard(cacheLock);
    if (!refresh && cachedCPUName) return cachedCPUName;
  }
  const std::optional<QString> brand = cpuBrandFromCpuInfo(readSystemFile(kCpuInfoPath));
  std::lock_guard<std::mutex> guard(cacheLock);
  cachedCPUName = brand;
  return brand;
}

QVSysInfo::VersionNumbers QVSysInfo::versionNumbersFromKernelRelease(const QByteArray& release) {
  VersionNumbers version;
  qsizetype position = 0;
  const std::optional<int32_t> major = readNumber(release, position);
  if (!major) return version;
  version.major = *major;
  if (position >= release.size() || release[position] != '.') return version;
  ++position;
  const std::optional<int32_t> minor = readNumber(release, position);
  if (!minor) return version;
  version.minor = *minor;
  if (position >= release.size() || release[position] != '.') return version;
  ++position;
  const std::optional<int32_t> bugFix = readNumber(release, position);
  if (bugFix) version.bugFix = *bugFix;
  return version;
}

QString QVSysInfo::versionString(const QString& systemName, const VersionNumbers& version) {
  return QStringLiteral("%1, kernel %2.%3.%4")
      .arg(systemName)
      .arg(version.major)
      .arg(version.minor)
      .arg(version.bugFix);
}

QString QVSysInfo::machineNameForModelIdentifier(const QString& modelIdentifier) {
  const std::map<QString, QString>::value_type* taken = nullptr;
  for (const auto& row : modelTable()) {
    if (!modelIdentifier.contains(row.first)) continue;
    // A later match replaces the one taken, unless that one is the whole model identifier.
    if (!taken || taken->first.size() != modelIdentifier.size()) taken = &row;
  }
  if (!taken) return QStringLiteral("Unknown (%1)").arg(modelIdentifier);
  if (taken->first.contains(QLatin1Char(','))) return taken->second;
  return QStringLiteral("%1 (%2)").arg(taken->second, taken->first);
}

quint64 QVSysInfo::clockSpeedFrom(const QByteArray& maximumFrequencyKHz, const QByteArray& cpuInfo) {
  bool ok = false;
  const double kiloHertz = leadingDouble(maximumFrequencyKHz, &ok);
  if (ok && kiloHertz >= 1000.0 && kiloHertz < 1e15) return static_cast<quint64>(kiloHertz) / 1000;
  const QByteArray megaHertzText = cpuInfoField(cpuInfo, "cpu MHz");
  const double megaHertz = leadingDouble(megaHertzText, &ok);
  // Whole MHz; anything below 1 MHz (or no number at all) is no answer.
  if (ok && megaHertz >= 1.0 && megaHertz < 1e12) return static_cast<quint64>(megaHertz);
  return 1;
}

QByteArray QVSysInfo::cpuInfoField(const QByteArray& cpuInfo, const QByteArray& key) {
  for (const QByteArray& line : cpuInfo.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    if (line.left(colon).trimmed() == key) return line.mid(colon + 1).trimmed();
  }
  return {};
}

std::optional<QString> QVSysInfo::cpuBrandFromCpuInfo(const QByteArray& cpuInfo) {
  const QByteArray brand = cpuInfoField(cpuInfo, "model name");
  if (brand.isEmpty()) return std::nullopt;
  return utf8Prefix(brand, kMaximumFactBytes);
}

std::optional<QString> QVSysInfo::modelIdentifierFromText(const QByteArray& text) {
  // The device tree's strings end in a NUL; firmware files in a line feed.
  QByteArray identifier = text;
  const qsizetype nul = identifier.indexOf('\0');
  if (nul >= 0) identifier.truncate(nul);
  identifier = identifier.trimmed();
  if (identifier.isEmpty()) return std::nullopt;
  return utf8Prefix(identifier, kMaximumFactBytes);
}

std::optional<QString> QVSysInfo::hardwareModelIdentifier() {
  if (auto identifier = modelIdentifierFromText(readSystemFile(kProductNamePath))) return identifier;
  return modelIdentifierFromText(readSystemFile(kDeviceTreeModelPath));
}
