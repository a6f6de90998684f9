#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <type_traits>
#include <vector>

#include "QVSysInfo.h"
#include "QVSystemVersion.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Model names

struct ModelCase {
  const char* identifier;
  const char* name;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << "'" << c.identifier << "'";
}

class MachineNameTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(MachineNameTest, MatchesTheModelTable) {
  EXPECT_EQ(QVSysInfo::machineNameForModelIdentifier(QString::fromLatin1(GetParam().identifier)),
            QString::fromLatin1(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Models, MachineNameTest,
                         ::testing::Values(
                             // Both MacBookPro and MacBookPro4,1 occur; the later, full identifier wins.
                             ModelCase{"MacBookPro4,1", "MacBook Pro Core 2"},
                             // A family match names the family it matched.
                             ModelCase{"MacBookPro8,2", "MacBook Pro (MacBookPro)"},
                             ModelCase{"iMac11,3", "iMac (iMac)"}, ModelCase{"PowerMac3,1", "PowerMac G4 AGP Graphics"},
                             ModelCase{"Xserve1,1", "Unknown (Xserve1,1)"}, ModelCase{"RackMac1,2", "XServe rev. 2"},
                             ModelCase{"Macmini", "Mac Mini (Macmini)"}, ModelCase{"iMac,1", "iMac (first generation)"},
                             ModelCase{"PowerBook3,5", "PowerBook G4 (Titanium 1GHZ)"},
                             ModelCase{"PowerBook4,4", "iBook 2 (w/ or w/o 14in LDC)"},
                             ModelCase{"AAPL,e411", "Gazelle(5500)"},
                             // A whole-identifier match is kept although PowerBook, later in text order, occurs too.
                             ModelCase{"AAPL,PowerBook1998", "PowerBook G3 (Wallstreet)"},
                             ModelCase{"AAPL,PowerMac G3", "PowerMac G3 (Silk)"},
                             // Without a whole match the last match in text order wins: "iMac" sorts after "PowerBook".
                             ModelCase{"PowerBookiMac", "iMac (iMac)"}, ModelCase{"AAPL,9500x", "PowerMac 9500/9600"},
                             // Matching is case-sensitive.
                             ModelCase{"imac11,3", "Unknown (imac11,3)"}, ModelCase{"", "Unknown ()"}));

// ---------------------------------------------------------------------------------------------
// Versions and release tests

class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVSysInfo& shared = QVSysInfo::sharedObject();
    saved_ = {shared.versionMajor(), shared.versionMinor(), shared.versionBugFix()};
  }
  void TearDown() override { setSharedVersion(saved_.major, saved_.minor, saved_.bugFix); }

  static void setSharedVersion(int32_t major, int32_t minor, int32_t bugFix) {
    QVSysInfo& shared = QVSysInfo::sharedObject();
    shared.setVersionMajor(major);
    shared.setVersionMinor(minor);
    shared.setVersionBugFix(bugFix);
  }

  // Minor number to each release test, 10.0 to 10.10.
  static std::vector<std::pair<int32_t, bool (*)()>> releaseTests() {
    return {{0, &QVSysInfo::usingCheetah},     {1, &QVSysInfo::usingPuma},     {2, &QVSysInfo::usingJaguar},
            {3, &QVSysInfo::usingPanther},     {4, &QVSysInfo::usingTiger},    {5, &QVSysInfo::usingLeopard},
            {6, &QVSysInfo::usingSnowLeopard}, {7, &QVSysInfo::usingLion},     {8, &QVSysInfo::usingMountainLion},
            {9, &QVSysInfo::usingMavericks},   {10, &QVSysInfo::usingYosemite}};
  }

 private:
  QVSysInfo::VersionNumbers saved_;
};

TEST_F(ReleaseTest, OnSnowLeopardOnlyItsTestAnswersYes) {
  setSharedVersion(10, 6, 8);
  for (const auto& [minor, test] : releaseTests()) EXPECT_EQ(test(), minor == 6) << "10." << minor;
  EXPECT_EQ(QVSysInfo::sharedObject().osxVersionName(), QStringLiteral("Snow Leopard"));
}

TEST_F(ReleaseTest, OnTenElevenEveryTestAnswersNo) {
  setSharedVersion(10, 11, 0);
  for (const auto& [minor, test] : releaseTests()) EXPECT_FALSE(test()) << "10." << minor;
  EXPECT_EQ(QVSysInfo::sharedObject().osxVersionName(), QStringLiteral("Unknown"));
}

TEST_F(ReleaseTest, OnTheRunningKernelEveryTestAnswersNo) {
  struct utsname name {};
  ASSERT_EQ(uname(&name), 0);
  if (QVSysInfo::versionNumbersFromKernelRelease(name.release).major == 10) GTEST_SKIP() << "a 10.x kernel";
  for (const auto& [minor, test] : releaseTests()) EXPECT_FALSE(test()) << "10." << minor;
  EXPECT_EQ(QVSysInfo::sharedObject().osxVersionName(), QStringLiteral("Unknown"));
}

TEST(SysInfoVersion, ReleaseNamesFollowTheMinorNumber) {
  const std::pair<int32_t, const char*> names[] = {{4, "Unknown"},   {5, "Leopard"},       {6, "Snow Leopard"},
                                                   {7, "Lion"},      {8, "Mountain Lion"}, {9, "Mavericks"},
                                                   {10, "Yosemite"}, {11, "Unknown"}};
  for (const auto& [minor, name] : names) {
    EXPECT_EQ(QVSysInfo(10, minor, 0).osxVersionName(), QString::fromLatin1(name)) << minor;
  }
  EXPECT_EQ(QVSysInfo(11, 6, 0).osxVersionName(), QStringLiteral("Unknown"));
}

struct KernelCase {
  const char* release;
  int32_t major;
  int32_t minor;
  int32_t bugFix;
};

void PrintTo(const KernelCase& c, std::ostream* os) {
  *os << "'" << c.release << "'";
}

class KernelReleaseTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelReleaseTest, ReadsEachNumberOnlyAfterThePreviousOne) {
  const KernelCase& c = GetParam();
  const QVSysInfo::VersionNumbers version = QVSysInfo::versionNumbersFromKernelRelease(c.release);
  EXPECT_EQ(version.major, c.major);
  EXPECT_EQ(version.minor, c.minor);
  EXPECT_EQ(version.bugFix, c.bugFix);
}

INSTANTIATE_TEST_SUITE_P(Releases, KernelReleaseTest,
                         ::testing::Values(KernelCase{"6.1.0-18-amd64", 6, 1, 0},
                                           KernelCase{"6.18.44-fc-v2836", 6, 18, 44},
                                           KernelCase{"5.15.0-91-generic", 5, 15, 0}, KernelCase{"4.19.0+", 4, 19, 0},
                                           KernelCase{"6.1-rc1", 6, 1, 0}, KernelCase{"6", 6, 0, 0},
                                           // A number that cannot be read leaves it and the later ones at 10, 0, 0.
                                           KernelCase{"6.x.3", 6, 0, 0}, KernelCase{"abc", 10, 0, 0},
                                           KernelCase{"", 10, 0, 0}, KernelCase{"99999999999.1.1", 10, 0, 0}));

TEST(SysInfoVersion, TextNamesTheSystemAndTheKernelVersion) {
  EXPECT_EQ(QVSysInfo::versionString(QStringLiteral("Debian GNU/Linux 12 (bookworm)"), {6, 1, 0}),
            QStringLiteral("Debian GNU/Linux 12 (bookworm), kernel 6.1.0"));

  QVSysInfo snowLeopard(10, 6, 8);
  EXPECT_EQ(snowLeopard.osxVersionString(), QSysInfo::prettyProductName() + QStringLiteral(", kernel 10.6.8"));

  struct utsname name {};
  ASSERT_EQ(uname(&name), 0);
  const QVSysInfo::VersionNumbers running = QVSysInfo::versionNumbersFromKernelRelease(name.release);
  QVSysInfo& shared = QVSysInfo::sharedObject();
  EXPECT_EQ(shared.versionMajor(), running.major);
  EXPECT_EQ(shared.versionMinor(), running.minor);
  EXPECT_EQ(shared.versionBugFix(), running.bugFix);
  const QString expected =
      QSysInfo::prettyProductName() +
      QStringLiteral(", kernel %1.%2.%3").arg(running.major).arg(running.minor).arg(running.bugFix);
  EXPECT_EQ(shared.osxVersionString(), expected);
  EXPECT_EQ(shared.systemVersionString(), expected);
  EXPECT_EQ(QVSystemVersion::getSystemOSVersion(), expected);
}

// ---------------------------------------------------------------------------------------------
// Hardware facts from the system's texts

TEST(SysInfoHardware, MemoryIsCountedInWholeMebibytes) {
  const std::pair<quint64, quint64> sizes[] = {
      {8ULL << 30, 8192}, {0, 0}, {(1ULL << 20) - 1, 0}, {(1ULL << 20) + 1, 1}, {~0ULL, (~0ULL) >> 20}};
  for (const auto& [bytes, mebibytes] : sizes) EXPECT_EQ(QVSysInfo::mebibytesFromBytes(bytes), mebibytes) << bytes;
}

struct ClockCase {
  const char* maximumFrequency;
  const char* cpuInfo;
  quint64 megaHertz;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.megaHertz << " MHz";
}

class ClockSpeedTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockSpeedTest, PrefersTheMaximumFrequencyThenCpuInfoThenOne) {
  EXPECT_EQ(QVSysInfo::clockSpeedFrom(GetParam().maximumFrequency, GetParam().cpuInfo), GetParam().megaHertz);
}

INSTANTIATE_TEST_SUITE_P(Sources, ClockSpeedTest,
                         ::testing::Values(ClockCase{"3600000\n", "cpu MHz\t\t: 2245.780\n", 3600},
                                           ClockCase{"", "processor\t: 0\ncpu MHz\t\t: 2245.780\n", 2245},
                                           ClockCase{"not a number", "cpu MHz : 800.000", 800}, ClockCase{"", "", 1},
                                           ClockCase{"", "cpu MHz\t\t: unknown\n", 1},
                                           ClockCase{"0\n", "cpu MHz : 0.5\n", 1}));

const char kCpuInfoTwoCoresFourThreads[] =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "model name\t: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz\n"
    "cpu MHz\t\t: 2700.000\n"
    "physical id\t: 0\n"
    "core id\t\t: 0\n"
    "\n"
    "processor\t: 1\n"
    "model name\t: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz\n"
    "physical id\t: 0\n"
    "core id\t\t: 1\n"
    "\n"
    "processor\t: 2\n"
    "model name\t: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz\n"
    "physical id\t: 0\n"
    "core id\t\t: 0\n"
    "\n"
    "processor\t: 3\n"
    "model name\t: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz\n"
    "physical id\t: 0\n"
    "core id\t\t: 1\n";

TEST(SysInfoHardware, CpuInfoGivesBrandAndFields) {
  EXPECT_EQ(QVSysInfo::cpuBrandFromCpuInfo(kCpuInfoTwoCoresFourThreads),
            QStringLiteral("Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz"));
  EXPECT_EQ(QVSysInfo::cpuInfoField(kCpuInfoTwoCoresFourThreads, "cpu MHz"), QByteArray("2700.000"));
  EXPECT_TRUE(QVSysInfo::cpuInfoField(kCpuInfoTwoCoresFourThreads, "flags").isNull());
  EXPECT_EQ(QVSysInfo::cpuBrandFromCpuInfo("processor\t: 0\nBogoMIPS\t: 108.00\n"), std::nullopt);
  EXPECT_EQ(QVSysInfo::cpuBrandFromCpuInfo("model name\t:\n"), std::nullopt);
}

TEST(SysInfoHardware, BrandIsCutTo255BytesBeforeACharacter) {
  const QByteArray ascii = "model name\t: " + QByteArray(300, 'x') + "\n";
  EXPECT_EQ(QVSysInfo::cpuBrandFromCpuInfo(ascii)->size(), 255);
  // A two-byte character at bytes 254 and 255 does not fit: the text stops before it.
  const QByteArray wide = "model name\t: " + QByteArray(254, 'x') + "\xc3\xa9" + "yyyy\n";
  EXPECT_EQ(QVSysInfo::cpuBrandFromCpuInfo(wide), QString(254, QLatin1Char('x')));
}

TEST(SysInfoHardware, ModelIdentifierComesTrimmedFromFirmwareText) {
  const std::pair<QByteArray, std::optional<QString>> texts[] = {
      {QByteArray("MacBookPro8,2\n"), QStringLiteral("MacBookPro8,2")},
      {QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31), QStringLiteral("Raspberry Pi 4 Model B Rev 1.4")},
      {QByteArray("\n"), std::nullopt},
      {QByteArray(), std::nullopt},
      {QByteArray(400, 'M'), QString(255, QLatin1Char('M'))},
  };
  for (const auto& [text, identifier] : texts) EXPECT_EQ(QVSysInfo::modelIdentifierFromText(text), identifier);
}

TEST(SysInfoHardware, PhysicalCoresAreDistinctPackageAndCorePairs) {
  EXPECT_EQ(QVSystemVersion::physicalCoreCountFromCpuInfo(kCpuInfoTwoCoresFourThreads), 2);
  const QByteArray twoPackages =
      "processor : 0\nphysical id : 0\ncore id : 0\n\nprocessor : 1\nphysical id : 1\ncore id : 0\n";
  EXPECT_EQ(QVSystemVersion::physicalCoreCountFromCpuInfo(twoPackages), 2);
  EXPECT_EQ(QVSystemVersion::physicalCoreCountFromCpuInfo("processor : 0\nBogoMIPS : 108.00\n"), std::nullopt);
  EXPECT_EQ(QVSystemVersion::physicalCoreCountFromCpuInfo(""), std::nullopt);
}

TEST(SysInfoHardware, PhysicalCoresFromTopologyFiles) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const auto addCpu = [&](const QString& name, const char* package, const char* core) {
    const QString topology = root.filePath(name + QStringLiteral("/topology"));
    ASSERT_TRUE(QDir().mkpath(topology));
    QFile packageFile(topology + QStringLiteral("/physical_package_id"));
    ASSERT_TRUE(packageFile.open(QIODevice::WriteOnly));
    packageFile.write(package);
    QFile coreFile(topology + QStringLiteral("/core_id"));
    ASSERT_TRUE(coreFile.open(QIODevice::WriteOnly));
    coreFile.write(core);
  };
  EXPECT_EQ(QVSystemVersion::physicalCoreCountFromTopology(root.path()), std::nullopt);
  addCpu(QStringLiteral("cpu0"), "0\n", "0\n");
  addCpu(QStringLiteral("cpu1"), "0\n", "0\n");  // the second thread of core 0
  addCpu(QStringLiteral("cpu2"), "0\n", "1\n");
  addCpu(QStringLiteral("cpufreq"), "0\n", "7\n");                    // not a processor
  ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("cpu3"))));  // offline: no topology
  EXPECT_EQ(QVSystemVersion::physicalCoreCountFromTopology(root.path()), 2);
}

// ---------------------------------------------------------------------------------------------
// The running machine and the shared object

TEST(SysInfoShared, OneInstanceForAllThreads) {
  static_assert(!std::is_copy_constructible_v<QVSysInfo>);
  static_assert(!std::is_copy_assignable_v<QVSysInfo>);
  std::vector<QVSysInfo*> seen(8, nullptr);
  std::vector<std::unique_ptr<QThread>> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back(QThread::create([&seen, i] { seen[i] = &QVSysInfo::sharedObject(); }));
    threads.back()->start();
  }
  for (auto& thread : threads) thread->wait();
  for (QVSysInfo* instance : seen) EXPECT_EQ(instance, &QVSysInfo::sharedObject());
}

TEST(SysInfoShared, AnswersAboutThisMachine) {
  QVSysInfo& info = QVSysInfo::sharedObject();
  EXPECT_GE(info.numberOfCores(), 1);
  EXPECT_GE(info.clockSpeed(), 1u);
  EXPECT_GT(info.physicalRAMSize(), 0u);

  const std::optional<QString> identifier = QVSysInfo::hardwareModelIdentifier();
  if (identifier) {
    EXPECT_EQ(info.machineName(), QVSysInfo::machineNameForModelIdentifier(*identifier));
    EXPECT_EQ(QVSystemVersion::getSystemType(), *identifier);
  } else {
    EXPECT_EQ(info.machineName(), std::nullopt);
    EXPECT_EQ(QVSystemVersion::getSystemType(), QStringLiteral("Unknown"));
  }

  EXPECT_EQ(info.CPUName(), info.autoreleasedCPUName(true));
  if (info.CPUName()) {
    EXPECT_LE(info.CPUName()->toUtf8().size(), 255);
  }

  const QString cpus = QVSystemVersion::getNumberOfCPUs();
  bool isNumber = false;
  const int count = cpus.toInt(&isNumber);
  if (isNumber) {
    EXPECT_GE(count, 1);
  } else {
    EXPECT_EQ(cpus, QStringLiteral("Unknown"));
  }
}

}  // namespace
