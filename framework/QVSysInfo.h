#pragma once
// Facts about the machine and the operating system for logs, support requests, saved documents
// and the start-up check: the system version as three numbers and as text, the release tests,
// the hardware model's marketing name, the processor's brand, the processor count, the clock
// speed and the memory size.
//
// The version numbers are those of the running Linux kernel ("6.1.0-18-amd64" gives 6, 1 and 0).
// The release tests and osxVersionName keep their rule on these numbers (10.x), so on any kernel
// they all answer NO and "Unknown"; callers that test for an old release are satisfied.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

class QVSysInfo {
 public:
  // The version numbers an instance starts from, kept when the system cannot be asked.
  struct VersionNumbers {
    int32_t major = 10;
    int32_t minor = 0;
    int32_t bugFix = 0;
  };

  // The one instance of the process, created on first use with the running system's numbers.
  static QVSysInfo& sharedObject();

  // An instance holding the given numbers instead of the running system's, for reasoning about
  // another release; its machine facts are still this machine's.
  QVSysInfo(int32_t major, int32_t minor, int32_t bugFix);
  QVSysInfo(const QVSysInfo&) = delete;
  QVSysInfo& operator=(const QVSysInfo&) = delete;

  int32_t versionMajor() const { return version_.major; }
  int32_t versionMinor() const { return version_.minor; }
  int32_t versionBugFix() const { return version_.bugFix; }
  void setVersionMajor(int32_t value) { version_.major = value; }
  void setVersionMinor(int32_t value) { version_.minor = value; }
  void setVersionBugFix(int32_t value) { version_.bugFix = value; }

  // Release tests on the shared instance: YES when its version is 10 and the given minor number.
  static bool usingCheetah();       // 10.0
  static bool usingPuma();          // 10.1
  static bool usingJaguar();        // 10.2
  static bool usingPanther();       // 10.3
  static bool usingTiger();         // 10.4
  static bool usingLeopard();       // 10.5
  static bool usingSnowLeopard();   // 10.6
  static bool usingLion();          // 10.7
  static bool usingMountainLion();  // 10.8
  static bool usingMavericks();     // 10.9
  static bool usingYosemite();      // 10.10
  // Whether this instance's version is 10.minor.
  bool isRelease10(int32_t minor) const { return version_.major == 10 && version_.minor == minor; }

  // The system's name and version followed by the kernel version of this instance, such as
  // "Debian GNU/Linux 12 (bookworm), kernel 6.1.0". Callers know it by its older name too.
  QString systemVersionString() const;
  QString osxVersionString() const { return systemVersionString(); }
  // "Leopard" to "Yosemite" for 10.5 to 10.10, "Unknown" for any other version.
  QString osxVersionName() const;
  // Physical memory in whole mebibytes.
  quint64 physicalRAMSize() const;
  // The processor's highest clock speed in whole MHz; 1 when the system does not say.
  quint64 clockSpeed() const;
  // Processors online; 1 when the system does not say.
  int numberOfCores() const;
  // The marketing name of the hardware model, cached once found; none when the model identifier
  // cannot be read.
  std::optional<QString> machineName() const;
  // The processor's brand text (at most 255 bytes), cached; read again when `refresh` is set or
  // nothing is cached; none when it cannot be read.
  std::optional<QString> autoreleasedCPUName(bool refresh) const;
  std::optional<QString> CPUName() const { return autoreleasedCPUName(false); }

  // The pieces the facts are made of, without the system: each is a pure function of its input.

  // Major, minor and patch level from a kernel release text, each read only when the one before
  // it was; the numbers not read keep the starting values 10, 0, 0.
  static VersionNumbers versionNumbersFromKernelRelease(const QByteArray& release);
  // "<system name>, kernel <major>.<minor>.<bugFix>".
  static QString versionString(const QString& systemName, const VersionNumbers& version);
  // The marketing name for a hardware model identifier by the model table: the last table
  // identifier (in text order) that occurs in it wins, unless an earlier one is all of it; the
  // name alone for a full identifier (one with a ","), "name (identifier)" for a family match,
  // "Unknown (identifier)" without a match.
  static QString machineNameForModelIdentifier(const QString& modelIdentifier);
  // Bytes to whole mebibytes (shifted right by 20 bits).
  static quint64 mebibytesFromBytes(quint64 bytes) { return bytes >> 20; }
  // MHz from the text of cpufreq's "cpuinfo_max_freq" (kHz), else from the "cpu MHz" line of a
  // /proc/cpuinfo text, else 1.
  static quint64 clockSpeedFrom(const QByteArray& maximumFrequencyKHz, const QByteArray& cpuInfo);
  // The value of the first "key : value" line of a /proc/cpuinfo text; null when there is none.
  static QByteArray cpuInfoField(const QByteArray& cpuInfo, const QByteArray& key);
  // The "model name" of a /proc/cpuinfo text, at most 255 bytes; none when missing or empty.
  static std::optional<QString> cpuBrandFromCpuInfo(const QByteArray& cpuInfo);
  // The model identifier in the text of a firmware file (trimmed, at most 255 bytes); none when
  // nothing is left.
  static std::optional<QString> modelIdentifierFromText(const QByteArray& text);

  // The hardware model identifier of this machine (firmware product name, else the device tree's
  // model); none when neither can be read.
  static std::optional<QString> hardwareModelIdentifier();

 private:
  QVSysInfo();

  VersionNumbers version_;
};
