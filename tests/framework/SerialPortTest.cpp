// Serial ports on real pseudo-terminals: the port opens the slave side as it would a USB adapter,
// and the test plays the station on the master side.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "QVSerialManager.h"
#include "QVSerialPort.h"
#include "QuorvaneErrors.h"
#include "TestSupport.h"

using testing_support::spinFor;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) slavePath_ = QString::fromLocal8Bit(name);
  }
  ~PseudoTerminal() {
    closeMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool isOpen() const { return !slavePath_.isEmpty(); }
  QString slavePath() const { return slavePath_; }

  // The line settings as the device has them now.
  termios lineSettings() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
  }

  bool send(const QByteArray& bytes) { return ::write(master_, bytes.constData(), bytes.size()) == bytes.size(); }

  // What the port wrote, up to `count` bytes or until nothing more comes for a while (long
  // enough for the port's writer on a loaded machine: only a port that writes too little waits
  // it out).
  QByteArray receive(qsizetype count) {
    QByteArray bytes;
    while (bytes.size() < count) {
      pollfd wait{master_, POLLIN, 0};
      if (::poll(&wait, 1, 10000) != 1) break;
      char buffer[512];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, n);
    }
    return bytes;
  }

  int master() const { return master_; }

  // Whatever the line holds now, read until it stays quiet for a moment.
  QByteArray drain() {
    QByteArray bytes;
    for (;;) {
      pollfd wait{master_, POLLIN, 0};
      if (::poll(&wait, 1, 200) != 1) return bytes;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return bytes;
      bytes.append(buffer, n);
    }
  }

  // The exclusive-use flag of the device: 1 or 0, or -1 when the system cannot tell.
  int exclusiveFlag() const {
    int flag = 0;
    return ::ioctl(slave_, TIOCGEXCL, &flag) == 0 ? (flag ? 1 : 0) : -1;
  }

  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  QString slavePath_;
};

// Reads the master side after kRescueAfter unless cancelled first: a port that wrongly blocks on
// a line nobody reads is then freed, so the test fails instead of hanging, and rescued() says so.
class MasterRescue {
 public:
  static constexpr auto kRescueAfter = 10s;

  explicit MasterRescue(int master) : thread_([this, master] { run(master); }) {}
  ~MasterRescue() { cancel(); }
  MasterRescue(const MasterRescue&) = delete;
  MasterRescue& operator=(const MasterRescue&) = delete;

  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool rescued() const { return rescued_.load(); }

 private:
  void run(int master) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kRescueAfter, [&] { return cancelled_; })) return;
    rescued_.store(true);
    while (!cancelled_) {
      lock.unlock();
      pollfd wait{master, POLLIN, 0};
      if (::poll(&wait, 1, 20) == 1) {
        char buffer[4096];
        [[maybe_unused]] const ssize_t n = ::read(master, buffer, sizeof buffer);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

// Position-dependent bytes, so a lost, doubled or reordered chunk shows.
QByteArray numberedBytes(qsizetype count) {
  QByteArray bytes(count, Qt::Uninitialized);
  for (qsizetype i = 0; i < count; ++i) bytes[i] = char((i ^ (i >> 8) ^ (i >> 16)) & 0xFF);
  return bytes;
}

// Gathers what the reader thread hands over, from whichever thread it comes.
struct ChunkRecorder : QVSerialPortDelegate {
  void didReceiveData(QVSerialPort& port, const QByteArray& data) override {
    {
      std::lock_guard lock(mutex);
      received += data;
      chunkSizes.push_back(data.size());
      threads.insert(std::this_thread::get_id());
    }
    if (onData) onData(port);
  }
  void didFailToWrite(QVSerialPort&, const QString& reason) override {
    std::lock_guard lock(mutex);
    failures.append(reason);
  }
  QByteArray bytes() {
    std::lock_guard lock(mutex);
    return received;
  }
  void didLoseDevice(QVSerialPort&, const QString& reason) override {
    std::lock_guard lock(mutex);
    losses.append(reason);
  }
  QStringList writeFailures() {
    std::lock_guard lock(mutex);
    return failures;
  }
  QStringList deviceLosses() {
    std::lock_guard lock(mutex);
    return losses;
  }

  std::mutex mutex;
  QByteArray received;
  std::vector<qsizetype> chunkSizes;
  std::set<std::thread::id> threads;
  QStringList failures;
  QStringList losses;
  std::function<void(QVSerialPort&)> onData;
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.isOpen()); }

  PseudoTerminal pty_;
  ChunkRecorder recorder_;
  QVSerialPort port_{pty_.slavePath(), QStringLiteral("ptyStation")};
};

TEST_F(SerialPortTest, OpenPutsTheLineIntoRawMode9600_8N1) {
  Error error;
  ASSERT_TRUE(port_.openPort(this, &error)) << error.description.toStdString();
  EXPECT_TRUE(port_.isAcquired());
  EXPECT_EQ(port_.owner(), this);

  const termios line = pty_.lineSettings();
  EXPECT_EQ(cfgetispeed(&line), speed_t(B9600));
  EXPECT_EQ(cfgetospeed(&line), speed_t(B9600));
  EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(line.c_cflag & PARENB);
  EXPECT_FALSE(line.c_cflag & CSTOPB);
  EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 1);
  EXPECT_EQ(line.c_lflag, tcflag_t(ECHOK | ECHOKE));
  EXPECT_FALSE(line.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK));
  EXPECT_FALSE(line.c_oflag & OPOST);

  EXPECT_EQ(port_.baudRate(), 9600);
  EXPECT_EQ(port_.wordSize(), 8);
  EXPECT_EQ(port_.parity(), QVSerialPort::kParityNone);
  EXPECT_EQ(port_.stopBits(), 1);
  EXPECT_EQ(port_.minimumReadBytes(), 0);
  EXPECT_EQ(port_.readTimeout(), 1);
  EXPECT_FALSE(port_.hardwareHandshaking());
}

struct SettingCase {
  const char* name;
  std::function<bool(QVSerialPort&)> change;
  bool expectedResult;
  std::function<void(const termios&, const QVSerialPort&)> check;
};

void PrintTo(const SettingCase& c, std::ostream* out) {
  *out << c.name;
}

class SerialSettingTest : public SerialPortTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SerialSettingTest, SetterReachesTheDeviceAndTheGetter) {
  const SettingCase& c = GetParam();
  ASSERT_TRUE(port_.openPort(this));
  EXPECT_EQ(c.change(port_), c.expectedResult);
  c.check(pty_.lineSettings(), port_);
}

const SettingCase kSettingCases[] = {
    {"Speed19200", [](QVSerialPort& p) { return p.setBaudRate(19200); }, true,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_EQ(cfgetispeed(&t), speed_t(B19200));
       EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
       EXPECT_EQ(p.baudRate(), 19200);
     }},
    {"SpeedWithoutConstantRefused", [](QVSerialPort& p) { return p.setBaudRate(12345); }, false,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
       EXPECT_EQ(p.baudRate(), 9600);
     }},
    {"UnknownParityKeepsTheLast", [](QVSerialPort& p) { return p.setParity(7); }, true,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_FALSE(t.c_cflag & PARENB);
       EXPECT_EQ(p.parity(), QVSerialPort::kParityNone);
     }},
    // A pseudo-terminal always runs 8 data bits without parity and refuses anything else, like a
    // UART that cannot do a setting: the port then keeps answering what the line has.
    {"RefusedParityIsUndone", [](QVSerialPort& p) { return p.setParity(QVSerialPort::kParityEven); }, false,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_FALSE(t.c_cflag & PARENB);
       EXPECT_EQ(p.parity(), QVSerialPort::kParityNone);
     }},
    {"RefusedWordSizeIsUndone", [](QVSerialPort& p) { return p.setWordSize(7); }, false,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
       EXPECT_EQ(p.wordSize(), 8);
     }},
    {"NineDataBitsKeepEight", [](QVSerialPort& p) { return p.setWordSize(9); }, true,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
       EXPECT_EQ(p.wordSize(), 8);
     }},
    {"TwoStopBits", [](QVSerialPort& p) { return p.setStopBits(2); }, true,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_TRUE(t.c_cflag & CSTOPB);
       EXPECT_EQ(p.stopBits(), 2);
     }},
    {"ThreeStopBitsKeepOne", [](QVSerialPort& p) { return p.setStopBits(3); }, true,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_FALSE(t.c_cflag & CSTOPB);
       EXPECT_EQ(p.stopBits(), 1);
     }},
    {"ReadTimeoutLowByte", [](QVSerialPort& p) { return p.setReadTimeout(0x105); }, true,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_EQ(t.c_cc[VTIME], 5);
       EXPECT_EQ(p.readTimeout(), 5);
     }},
    {"MinimumReadBytesLowByte", [](QVSerialPort& p) { return p.setMinimumReadBytes(300); }, true,
     [](const termios& t, const QVSerialPort& p) {
       EXPECT_EQ(t.c_cc[VMIN], 300 & 0xFF);
       EXPECT_EQ(p.minimumReadBytes(), 300 & 0xFF);
     }},
    {"HardwareHandshaking",
     [](QVSerialPort& p) {
       p.setHardwareHandshaking(true);
       return p.hardwareHandshaking();
     },
     true, [](const termios& t, const QVSerialPort&) { EXPECT_TRUE(t.c_cflag & CRTSCTS); }},
};

INSTANTIATE_TEST_SUITE_P(Settings, SerialSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPortTest, ClosedPortAnswersItsDefaultsAndRefusesChanges) {
  EXPECT_FALSE(port_.isAcquired());
  EXPECT_EQ(port_.baudRate(), -1);
  EXPECT_EQ(port_.wordSize(), -1);
  EXPECT_EQ(port_.parity(), QVSerialPort::kParityNone);
  EXPECT_EQ(port_.stopBits(), -1);
  EXPECT_EQ(port_.readTimeout(), -1);
  EXPECT_EQ(port_.minimumReadBytes(), -1);
  EXPECT_EQ(port_.bytesReady(), -1);
  EXPECT_FALSE(port_.dtrState());
  EXPECT_FALSE(port_.hardwareHandshaking());
  EXPECT_FALSE(port_.setBaudRate(9600));
  EXPECT_FALSE(port_.setParity(1));
  EXPECT_FALSE(port_.setReadTimeout(1));
  port_.setDTRState(true);
  port_.setHardwareHandshaking(true);
  EXPECT_FALSE(port_.readData());
  EXPECT_FALSE(port_.writeData("x"));
  EXPECT_FALSE(port_.closePort());
}

TEST_F(SerialPortTest, ABurstArrivesInOrderInChunksOfAtMost1024Bytes) {
  port_.setDelegate(&recorder_);
  ASSERT_TRUE(port_.openPort(this));
  QByteArray burst(3000, '\0');
  for (qsizetype i = 0; i < burst.size(); ++i) burst[i] = char(i % 251);
  ASSERT_TRUE(pty_.send(burst));
  ASSERT_TRUE(waitUntil([&] { return recorder_.bytes().size() >= burst.size(); }));
  ASSERT_TRUE(port_.closePort());

  EXPECT_EQ(recorder_.received, burst);
  EXPECT_GE(recorder_.chunkSizes.size(), 3u);
  for (qsizetype size : recorder_.chunkSizes) {
    EXPECT_GE(size, 1);
    EXPECT_LE(size, QVSerialPort::kMaxChunkBytes);
  }
  ASSERT_EQ(recorder_.threads.size(), 1u);
  EXPECT_NE(*recorder_.threads.begin(), std::this_thread::get_id());
}

TEST_F(SerialPortTest, OpenFailuresCarryTheFrameworkErrors) {
  ASSERT_TRUE(port_.openPort(this));
  Error error;
  EXPECT_FALSE(port_.openPort(this, &error));
  EXPECT_EQ(error, QuorvaneErrors::serialPortAlreadyOpen());
  EXPECT_TRUE(port_.isAcquired()) << "the open port stays open";

  QVSerialPort missing(QStringLiteral("/dev/cirrolux-no-such-port"));
  EXPECT_FALSE(missing.openPort(this, &error));
  EXPECT_EQ(error, QuorvaneErrors::serialPortFailedToOpen());
  EXPECT_FALSE(missing.isAcquired());
  EXPECT_EQ(missing.owner(), nullptr);
  EXPECT_FALSE(missing.openPort(this)) << "no error slot is fine too";
}

// Helper mode: run only when the test below starts this program for it. It opens the device named
// in the environment as an ordinary user would (the superuser opens every device, so it becomes
// "nobody" first) and prints the error's three texts.
TEST(SerialPermissionHelper, DISABLED_OpenAsAnOrdinaryUser) {
  const QString device = qEnvironmentVariable("CIRROLUX_SERIAL_DEVICE");
  ASSERT_FALSE(device.isEmpty());
  if (::geteuid() == 0) {
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setgid(65534), 0);
    ASSERT_EQ(::setuid(65534), 0);
  }
  QVSerialPort port(device);
  Error error;
  ASSERT_FALSE(port.openPort(nullptr, &error));
  std::printf("code=%d\ndescription=%s\nreason=%s\nsuggestion=%s\n", error.code, qUtf8Printable(error.description),
              qUtf8Printable(error.failureReason), qUtf8Printable(error.recoverySuggestion));
}

// A port the user may not open says so, and names the group to join when joining it would help;
// it is not "Failed To Open Port" (whose log line alone said why).
struct PermissionCase {
  const char* name;
  bool groupMayOpen;  // the device's group may read and write it
};

void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }

class SerialPermissionTest : public SerialPortTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(SerialPermissionTest, APortTheUserMayNotOpenSaysWhyAndHowToJoinItsGroup) {
  const QByteArray path = QFile::encodeName(pty_.slavePath());
  QString expectedGroup;
  if (::geteuid() == 0) {
    // As a USB adapter is on Debian: the superuser's, open to the group "dialout" (any group
    // other than the superuser's serves where there is none).
    const struct group* dialout = ::getgrnam("dialout");
    const gid_t group = dialout ? dialout->gr_gid : 20;
    ASSERT_EQ(::chown(path.constData(), 0, group), 0);
    if (const struct group* named = ::getgrgid(group)) expectedGroup = QString::fromLocal8Bit(named->gr_name);
    ASSERT_FALSE(expectedGroup.isEmpty());
    ASSERT_EQ(::chmod(path.constData(), GetParam().groupMayOpen ? 0660 : 0600), 0);
  } else {
    // An ordinary user: the device is the user's own, closed to its owner.
    struct stat info {};
    ASSERT_EQ(::stat(path.constData(), &info), 0);
    if (const struct group* named = ::getgrgid(info.st_gid)) expectedGroup = QString::fromLocal8Bit(named->gr_name);
    ASSERT_EQ(::chmod(path.constData(), GetParam().groupMayOpen ? 0060 : 0000), 0);
  }

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CIRROLUX_SERIAL_DEVICE"), pty_.slavePath());
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=SerialPermissionHelper.DISABLED_OpenAsAnOrdinaryUser")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAllStandardOutput());
  ASSERT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();

  EXPECT_TRUE(output.contains(QStringLiteral("code=-11\n"))) << output.toStdString();
  const QString description = output.section(QStringLiteral("description="), 1).section(u'\n', 0, 0);
  EXPECT_TRUE(description.startsWith(QStringLiteral("No permission to open the serial port %1").arg(pty_.slavePath())))
      << description.toStdString();
  if (GetParam().groupMayOpen) {
    EXPECT_TRUE(description.contains(QStringLiteral("belongs to the group \"%1\"").arg(expectedGroup)))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("sudo usermod -aG %1 $USER").arg(expectedGroup)))
        << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("log out and in again"))) << description.toStdString();
  } else {
    EXPECT_FALSE(description.contains(QStringLiteral("usermod"))) << "joining the group would not help: "
                                                                   << description.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("suggestion=Ask the computer's administrator"))) << output.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialPermissionTest,
                         ::testing::Values(PermissionCase{"OpenToItsGroup", true}, PermissionCase{"ClosedToItsGroup", false}),
                         [](const ::testing::TestParamInfo<PermissionCase>& info) { return std::string(info.param.name); });

// One line, one reader: a second port on the same device (whatever path names it) is told that
// the device is in use, and gets it once the first has closed.
struct SecondOpenCase {
  const char* name;
  bool throughSymlink;
};

void PrintTo(const SecondOpenCase& c, std::ostream* out) {
  *out << c.name;
}

class SerialSecondOpenTest : public SerialPortTest, public ::testing::WithParamInterface<SecondOpenCase> {};

TEST_P(SerialSecondOpenTest, ASecondPortOnTheDeviceIsToldItIsInUse) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString path = pty_.slavePath();
  if (GetParam().throughSymlink) {
    path = dir.filePath(QStringLiteral("station-link"));
    ASSERT_TRUE(QFile::link(pty_.slavePath(), path));
  }
  ASSERT_TRUE(port_.openPort(this));
  const int flagWhileOpen = pty_.exclusiveFlag();
  if (flagWhileOpen >= 0) {
    EXPECT_EQ(flagWhileOpen, 1);
  }

  QVSerialPort second(path);
  Error error;
  EXPECT_FALSE(second.openPort(&error, &error));
  EXPECT_EQ(error, QuorvaneErrors::serialPortAlreadyOpen());
  EXPECT_FALSE(second.isAcquired());
  EXPECT_EQ(second.owner(), nullptr);
  EXPECT_TRUE(port_.writeData("first"));
  EXPECT_EQ(pty_.receive(5), QByteArray("first"));

  ASSERT_TRUE(port_.closePort());
  const int flagWhenClosed = pty_.exclusiveFlag();
  if (flagWhenClosed >= 0) {
    EXPECT_EQ(flagWhenClosed, 0) << "the device stays taken after close";
  }
  ASSERT_TRUE(second.openPort(this));
  EXPECT_TRUE(second.writeData("second"));
  EXPECT_EQ(pty_.receive(6), QByteArray("second"));
  EXPECT_FALSE(port_.openPort(this, &error));
  EXPECT_EQ(error, QuorvaneErrors::serialPortAlreadyOpen());
}

INSTANTIATE_TEST_SUITE_P(Paths, SerialSecondOpenTest,
                         ::testing::Values(SecondOpenCase{"SamePath", false}, SecondOpenCase{"ThroughSymlink", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPortTest, WritesNeverWaitForADeviceThatTakesNothing) {
  port_.setDelegate(&recorder_);
  ASSERT_TRUE(port_.openPort(this));
  port_.setWriteStallTimeout(0.3);
  const QByteArray bytes = numberedBytes(192 * 1024);
  {
    MasterRescue rescue(pty_.master());
    // Far more than the line holds, and nobody reads it.
    for (qsizetype at = 0; at < bytes.size(); at += 64 * 1024) EXPECT_TRUE(port_.writeData(bytes.mid(at, 64 * 1024)));
    EXPECT_FALSE(rescue.rescued()) << "writing waited for the device";
    EXPECT_GT(port_.queuedWriteBytes(), 0);

    ASSERT_TRUE(waitUntil([&] { return !recorder_.writeFailures().isEmpty(); }));
    EXPECT_FALSE(rescue.rescued());
  }
  const QStringList failures = recorder_.writeFailures();
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.front().contains(QStringLiteral("took no data for 0.3 s"))) << failures.front().toStdString();
  EXPECT_EQ(port_.queuedWriteBytes(), 0);
  EXPECT_TRUE(port_.isAcquired());

  // What the line took is the start of the stream, unchanged; then new output flows again.
  const QByteArray held = pty_.drain();
  ASSERT_FALSE(held.isEmpty());
  EXPECT_EQ(held, bytes.left(held.size()));
  EXPECT_TRUE(port_.writeData("after"));
  EXPECT_EQ(pty_.receive(5), QByteArray("after"));
}

TEST_F(SerialPortTest, ASlowDeviceThatKeepsTakingIsNoStall) {
  port_.setDelegate(&recorder_);
  ASSERT_TRUE(port_.openPort(this));
  // Taking it all lasts longer than the stall time-out, but no pause between reads comes near it.
  port_.setWriteStallTimeout(1.0);
  const QByteArray bytes = numberedBytes(128 * 1024);
  QByteArray arrived;
  std::thread slowStation([&] {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (arrived.size() < bytes.size() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(50ms);
      pollfd wait{pty_.master(), POLLIN, 0};
      if (::poll(&wait, 1, 0) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
      if (n > 0) arrived.append(buffer, n);
    }
  });
  EXPECT_TRUE(port_.writeData(bytes));
  slowStation.join();
  EXPECT_EQ(arrived, bytes);
  EXPECT_TRUE(recorder_.writeFailures().isEmpty());
  EXPECT_EQ(port_.queuedWriteBytes(), 0);
}

TEST_F(SerialPortTest, OutputBeyondTheQueueBoundIsRefusedWhole) {
  ASSERT_TRUE(port_.openPort(this));
  MasterRescue rescue(pty_.master());
  EXPECT_FALSE(port_.writeData(QByteArray(QVSerialPort::kMaxQueuedWriteBytes + 1, 'x')));
  EXPECT_EQ(port_.queuedWriteBytes(), 0);

  const QByteArray chunk(32 * 1024, 'y');
  int accepted = 0;
  while (accepted < 64 && port_.writeData(chunk)) ++accepted;
  ASSERT_LT(accepted, 64) << "the queue never filled";
  const qsizetype queued = port_.queuedWriteBytes();
  EXPECT_GT(queued, QVSerialPort::kMaxQueuedWriteBytes - chunk.size());
  EXPECT_LE(queued, QVSerialPort::kMaxQueuedWriteBytes);
  EXPECT_FALSE(port_.writeData(chunk));
  EXPECT_EQ(port_.queuedWriteBytes(), queued) << "a refused write queues nothing";
  EXPECT_FALSE(rescue.rescued());
}

TEST_F(SerialPortTest, NothingIsDeliveredAfterCloseAndTheDeviceCanBeReopened) {
  port_.setDelegate(&recorder_);
  ASSERT_TRUE(port_.openPort(this));
  ASSERT_TRUE(pty_.send("first"));
  ASSERT_TRUE(waitUntil([&] { return recorder_.bytes() == "first"; }));

  EXPECT_TRUE(port_.closePort());
  EXPECT_FALSE(port_.closePort());
  EXPECT_FALSE(port_.isAcquired());
  EXPECT_EQ(port_.owner(), nullptr);
  ASSERT_TRUE(pty_.send("while closed"));
  // Nothing must reach the delegate while the port is closed: a bounded wait.
  spinFor(300ms);
  EXPECT_EQ(recorder_.bytes(), "first");

  ASSERT_TRUE(port_.openPort(this));
  ASSERT_TRUE(pty_.send("!"));
  EXPECT_TRUE(waitUntil([&] { return recorder_.bytes().endsWith("!"); }));
}

TEST_F(SerialPortTest, WritesReachTheStation) {
  ASSERT_TRUE(port_.openPort(this));
  port_.setOutputLogging(true);
  EXPECT_TRUE(port_.writeData("LOOP 1\n"));
  EXPECT_EQ(pty_.receive(7), QByteArray("LOOP 1\n"));
  EXPECT_TRUE(port_.writeString(QStringLiteral("T=21.5\u00b0C\r")));
  EXPECT_EQ(pty_.receive(10), QStringLiteral("T=21.5\u00b0C\r").toUtf8());
  EXPECT_TRUE(port_.writeData(QByteArray()));
}

TEST_F(SerialPortTest, TheDelegateMayCloseThePortFromItsCallback) {
  std::atomic<int> closeResult{-1};
  recorder_.onData = [&](QVSerialPort& port) {
    if (closeResult.load() < 0) closeResult.store(port.closePort() ? 1 : 0);
  };
  port_.setDelegate(&recorder_);
  ASSERT_TRUE(port_.openPort(this));
  ASSERT_TRUE(pty_.send("bye"));
  ASSERT_TRUE(waitUntil([&] { return !port_.isAcquired(); }));
  EXPECT_EQ(closeResult.load(), 1);
  ASSERT_TRUE(pty_.send("unheard"));
  // Nothing must reach the delegate once its callback closed the port: a bounded wait.
  spinFor(300ms);
  EXPECT_EQ(recorder_.bytes(), "bye");

  recorder_.onData = nullptr;
  ASSERT_TRUE(port_.openPort(this));
  EXPECT_TRUE(waitUntil([&] { return recorder_.bytes().endsWith("unheard"); }));
}

// An unplugged adapter, as a pseudo-terminal shows it: the far end goes away. The loss is told
// once, however long the port stays open after it.
TEST_F(SerialPortTest, AHungUpLineIsReportedOnceAndStillClosesCleanly) {
  port_.setDelegate(&recorder_);
  ASSERT_TRUE(port_.openPort(this));
  ASSERT_TRUE(pty_.send("last words"));
  ASSERT_TRUE(waitUntil([&] { return recorder_.bytes() == "last words"; }));
  pty_.closeMaster();
  ASSERT_TRUE(waitUntil([&] { return !recorder_.deviceLosses().isEmpty(); }));
  // The loss must not be told a second time: a bounded wait.
  spinFor(300ms);
  EXPECT_EQ(recorder_.deviceLosses().size(), 1);
  EXPECT_TRUE(port_.isAcquired()) << "the owner decides when to close";
  EXPECT_TRUE(port_.closePort());
  EXPECT_EQ(recorder_.bytes(), "last words");
}

struct DiscoveryCase {
  const char* name;
  QVSerialDeviceRecord device;
  bool listed;
};

void PrintTo(const DiscoveryCase& c, std::ostream* out) {
  *out << c.name;
}

class SerialDiscoveryTest : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(SerialDiscoveryTest, OnlySerialHardwareIsListedByItsKernelName) {
  const DiscoveryCase& c = GetParam();
  const QMap<QString, QString> ports = QVSerialManager::serialPortsFrom({c.device});
  if (c.listed) {
    ASSERT_EQ(ports.size(), 1);
    EXPECT_EQ(ports.firstKey(), c.device.name);
    EXPECT_EQ(ports.first(), c.device.devicePath);
  } else {
    EXPECT_TRUE(ports.isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, SerialDiscoveryTest,
                         ::testing::Values(DiscoveryCase{"UsbAdapter", {"ttyUSB0", "/dev/ttyUSB0", true, ""}, true},
                                           DiscoveryCase{"UsbModemClass", {"ttyACM0", "/dev/ttyACM0", true, ""}, true},
                                           DiscoveryCase{"FittedUart", {"ttyS0", "/dev/ttyS0", true, "4"}, true},
                                           DiscoveryCase{
                                               "ReservedUartWithoutChip", {"ttyS3", "/dev/ttyS3", true, "0"}, false},
                                           DiscoveryCase{"VirtualConsole", {"tty1", "/dev/tty1", false, ""}, false},
                                           DiscoveryCase{"NoDeviceNode", {"ttyUSB1", "", true, ""}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Registers the pseudo-terminal as a serial port for the life of the object.
class RegisteredPort {
 public:
  RegisteredPort(QString name, const QString& path) : name_(std::move(name)) {
    QVSerialManager::registerPortForTesting(name_, path);
  }
  ~RegisteredPort() { QVSerialManager::unregisterPortForTesting(name_); }

 private:
  QString name_;
};

TEST_F(SerialPortTest, TheRegistryReservesPortsByName) {
  const QString name = QStringLiteral("ptyStation");
  RegisteredPort registered(name, pty_.slavePath());
  EXPECT_EQ(QVSerialManager::availablePorts().value(name), pty_.slavePath());

  QVSerialManager manager;
  EXPECT_TRUE(manager.doesPortExist(name));
  EXPECT_TRUE(manager.isPortAvailable(name));
  EXPECT_TRUE(manager.isPortAvailable(QStringLiteral("ttyNoSuch")));
  EXPECT_TRUE(manager.description().contains(QStringLiteral("ptyStation = %1;").arg(pty_.slavePath())));

  int owner = 0;
  int otherOwner = 0;
  Error error;
  const std::shared_ptr<QVSerialPort> port = manager.reservePort(name, &owner, &error);
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->isAcquired());
  EXPECT_EQ(port->owner(), &owner);
  EXPECT_EQ(port->deviceName(), pty_.slavePath());
  EXPECT_EQ(port->serviceName(), name);
  EXPECT_FALSE(manager.isPortAvailable(name));
  // A port that has an owner is answered as it is, still held by its first owner.
  EXPECT_EQ(manager.reservePort(name, &otherOwner), port);
  EXPECT_EQ(port->owner(), &owner);

  EXPECT_TRUE(manager.releasePort(name));
  EXPECT_FALSE(manager.releasePort(name));
  EXPECT_TRUE(manager.isPortAvailable(name));

  EXPECT_EQ(manager.reservePort(QStringLiteral("ttyNoSuch"), &owner, &error), nullptr);
  EXPECT_EQ(error, QuorvaneErrors::serialPortNonExistent());
}

TEST_F(SerialPortTest, ARegisteredDeviceThatCannotOpenIsReportedAsSuch) {
  RegisteredPort registered(QStringLiteral("ghost"), QStringLiteral("/dev/cirrolux-no-such-port"));
  QVSerialManager manager;
  Error error;
  EXPECT_EQ(manager.reservePort(QStringLiteral("ghost"), this, &error), nullptr);
  EXPECT_EQ(error, QuorvaneErrors::serialPortFailedToOpen());
  EXPECT_TRUE(manager.isPortAvailable(QStringLiteral("ghost")));
}

TEST_F(SerialPortTest, TheDefaultRegistryLearnsOfLaterRegistrations) {
  QVSerialManager& manager = QVSerialManager::defaultManager();
  EXPECT_EQ(&manager, &QVSerialManager::defaultManager());
  const QString name = QStringLiteral("ptyLate");
  {
    RegisteredPort registered(name, pty_.slavePath());
    EXPECT_TRUE(manager.doesPortExist(name));
    ASSERT_TRUE(manager.reservePort(name, this));
  }
  EXPECT_FALSE(manager.doesPortExist(name));
}

TEST_F(SerialPortTest, PortsListedOnAWorkerThreadReachTheMainThreadOnceForEveryRequest) {
  RegisteredPort registered(QStringLiteral("ptyListed"), pty_.slavePath());
  const Qt::HANDLE mainThread = QThread::currentThreadId();
  struct Answer {
    QMap<QString, QString> ports;
    Qt::HANDLE thread = nullptr;
  };
  QList<Answer> answers;
  QObject first;
  QObject second;
  auto gone = std::make_unique<QObject>();
  const auto keep = [&answers](const QMap<QString, QString>& ports) {
    answers.append({ports, QThread::currentThreadId()});
  };
  QVSerialManager::listAvailablePorts(&first, keep);
  QVSerialManager::listAvailablePorts(&second, keep);
  bool askedOfTheGone = false;
  QVSerialManager::listAvailablePorts(gone.get(), [&askedOfTheGone](const QMap<QString, QString>&) { askedOfTheGone = true; });
  gone.reset();
  // Nothing is answered before the main loop runs.
  EXPECT_TRUE(answers.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(answers.size(), 2);
  EXPECT_FALSE(askedOfTheGone);
  for (const Answer& answer : answers) {
    EXPECT_EQ(answer.thread, mainThread);
    EXPECT_EQ(answer.ports.value(QStringLiteral("ptyListed")), pty_.slavePath());
    EXPECT_EQ(answer.ports, QVSerialManager::availablePorts());
  }
  // A port that appears while a listing runs is in the answer to a request made after it.
  QMap<QString, QString> before;
  QMap<QString, QString> after;
  QVSerialManager::listAvailablePorts(&first, [&before](const QMap<QString, QString>& ports) { before = ports; });
  RegisteredPort late(QStringLiteral("ptyLate"), pty_.slavePath());
  QVSerialManager::listAvailablePorts(&first, [&after](const QMap<QString, QString>& ports) { after = ports; });
  ASSERT_TRUE(waitUntil([&] { return !after.isEmpty(); }));
  EXPECT_TRUE(after.contains(QStringLiteral("ptyLate")));
  EXPECT_TRUE(before.contains(QStringLiteral("ptyListed")));
}

TEST_F(SerialPortTest, ARegistryListsThePortsAtItsFirstUse) {
  QVSerialManager manager;
  // Listed after the registry was made, before it was first asked.
  RegisteredPort registered(QStringLiteral("ptyAfterwards"), pty_.slavePath());
  EXPECT_TRUE(manager.doesPortExist(QStringLiteral("ptyAfterwards")));
  EXPECT_TRUE(manager.reservePort(QStringLiteral("ptyAfterwards"), this));
  EXPECT_TRUE(manager.releasePort(QStringLiteral("ptyAfterwards")));
}

}  // namespace
