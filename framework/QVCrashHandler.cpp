/*
 * Writes a short text log when a fatal signal hits the process, then lets the signal take its
 * earlier course. install() does the work that needs Qt or allocation: it copies folder, prefix,
 * host, program and system texts into fixed char arrays and then registers the handler. When a
 * signal comes, the handler reads just those arrays, builds text in Line buffers on its stack and
 * writes it with plain system calls. The arrays must therefore be filled before the first
 * sigaction(). The log's name comes from addFileName(), which crashLogFileName() shares, so both
 * give the same form.
 */
#include "QVCrashHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "QVSysInfo.h"

namespace {

// gPrevious uses the same indexes as this list, so the saved action of kFatalSignals[2] is
// gPrevious[2]. A signal added here also needs its text in signalName().
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
constexpr int kMaxFrames = 128;
constexpr size_t kTextBytes = 512;

// Prepared by install(), read by the handler: plain bytes, never changed afterwards.
char gFolder[PATH_MAX];
char gPrefix[kTextBytes];
char gHost[kTextBytes];
char gProgram[kTextBytes];
char gExecutable[PATH_MAX];
char gVersion[kTextBytes];
char gSystem[kTextBytes];
struct sigaction gPrevious[kSignalCount];
std::atomic<bool> gInstalled{false};
std::atomic<int> gHandling{0};
// Room for the handler when the fault is a stack overflow.
constexpr size_t kAltStackBytes = 64 * 1024;
alignas(16) char gAltStack[kAltStackBytes];

// For ordinary code only; the handler reads the char arrays instead, since it must not touch a
// QString. Empty until install() has run.
QString gFolderText;
QString gPrefixText;

// Cuts text that is too long and always ends it with a zero: 600 bytes into a 512-byte array leave
// 511 and the terminator. The capacity must be at least 1, or the subtraction wraps around.
void copyText(char* to, size_t capacity, const QByteArray& from) {
  const size_t n = std::min(capacity - 1, static_cast<size_t>(from.size()));
  std::memcpy(to, from.constData(), n);
  to[n] = '\0';
}

// A fixed buffer that the handler fills without allocating.
class Line {
 public:
  // Null adds nothing, and text beyond the buffer is dropped silently. One byte is held back for
  // the terminator, which is written after each call so that text() can go straight to open().
  void add(const char* text) {
    while (text && *text && length_ < sizeof(buffer_) - 1) buffer_[length_++] = *text++;
    buffer_[length_] = '\0';
  }
  void addChar(char c) {
    const char text[2] = {c, '\0'};
    add(text);
  }
  // Digits come out lowest first and are then added in reverse. With 7 and a minimum of 2, the
  // array holds '7', '0' and the line gets "07". The do loop makes zero print as "0"; 24 places
  // are enough for the 20 digits of the largest 64-bit value.
  void addDecimal(unsigned long long value, int minimumDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 24);
    while (n < minimumDigits && n < 24) digits[n++] = '0';
    while (n > 0) addChar(digits[--n]);
  }
  void addSigned(long long value) {
    if (value < 0) {
      addChar('-');
      // The lowest long long has no positive counterpart, so one is added before negating and
      // again afterwards as unsigned: -5 becomes -4, 4, then 5.
      addDecimal(static_cast<unsigned long long>(-(value + 1)) + 1);
    } else {
      addDecimal(static_cast<unsigned long long>(value));
    }
  }
  void addHex(unsigned long long value) {
    static const char kHex[] = "0123456789abcdef";
    add("0x");
    char digits[20];
    int n = 0;
    do {
      digits[n++] = kHex[value & 0xf];
      value >>= 4;
    } while (value != 0 && n < 20);
    while (n > 0) addChar(digits[--n]);
  }
  const char* text() const { return buffer_; }
  size_t length() const { return length_; }
  // write() may take only part of the text, so the loop goes on from what is done and repeats a
  // call that a signal interrupted. Any other failure ends it quietly, as the handler has nowhere
  // to report it.
  void writeTo(int fd) const {
    size_t done = 0;
    while (done < length_) {
      const ssize_t n = ::write(fd, buffer_ + done, length_ - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

 private:
  // Has no content until the first add(). writeCrashLog() holds three of these plus the frame
  // array on its stack, so a larger buffer here calls for a look at kAltStackBytes.
  char buffer_[PATH_MAX + 2 * kTextBytes];
  size_t length_ = 0;
};

struct CivilTime {
  long long year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970 to a proleptic Gregorian date (Howard Hinnant's civil_from_days), all in
// integer arithmetic so that it is safe inside the handler.
CivilTime civilTime(long long secondsSince1970) {
  long long days = secondsSince1970 / 86400;
  long long rest = secondsSince1970 % 86400;
  // Division rounds toward zero, so a time before 1970 is moved back a day: -1 second gives day -1
  // and 86399 seconds, which is 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Moves day zero to 1 March of year 0, so that a leap day falls at the end of a counted year.
  // For 1970-01-01 this gives day 719468, era 4, day 135080 of the era, year 369 and day 306 of
  // that year.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and five of them from March on make 153 days. Day 306 gives mp
  // 10, which is January, day 1.
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  CivilTime t{};
  t.day = dayOfYear - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the counted year but belong to the next calendar year: 369 + 1600 +
  // 1 = 1970.
  t.year = static_cast<long long>(yearOfEra) + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<unsigned>(rest / 3600);
  t.minute = static_cast<unsigned>(rest % 3600 / 60);
  t.second = static_cast<unsigned>(rest % 60);
  return t;
}

// The time is UTC. Prefix "App_", second 0, pid 42 and host "box" give
// "App_1970-01-01-000000-42_box.crash".
void addFileName(Line& line, const char* prefix, long long secondsSince1970, long pid, const char* host) {
  const CivilTime t = civilTime(secondsSince1970);
  line.add(prefix);
  line.addSigned(t.year);
  line.addChar('-');
  line.addDecimal(t.month, 2);
  line.addChar('-');
  line.addDecimal(t.day, 2);
  line.addChar('-');
  line.addDecimal(t.hour, 2);
  line.addDecimal(t.minute, 2);
  line.addDecimal(t.second, 2);
  line.addChar('-');
  line.addDecimal(static_cast<unsigned long long>(pid));
  line.addChar('_');
  line.add(host);
  line.add(".crash");
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "fatal signal";
  }
}

int indexOfSignal(int signal) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kFatalSignals[i] == signal) return i;
  return -1;
}

void writeCrashLog(int signal, const siginfo_t* info) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long pid = static_cast<long>(::getpid());

  Line path;
  path.add(gFolder);
  path.addChar('/');
  addFileName(path, gPrefix, now.tv_sec, pid, gHost);
  // O_EXCL keeps an existing file of the same name untouched; the open then fails and no log is
  // written. Only the owner can read the new file.
  const int fd = ::open(path.text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;

  Line head;
  head.add("Process:         ");
  head.add(gProgram);
  head.add(" [");
  head.addDecimal(static_cast<unsigned long long>(pid));
  head.add("]\nPath:            ");
  head.add(gExecutable);
  head.add("\nVersion:         ");
  head.add(gVersion);
  head.add("\nOS Version:      ");
  head.add(gSystem);
  head.add("\nDate/Time:       ");
  const CivilTime t = civilTime(now.tv_sec);
  head.addSigned(t.year);
  head.addChar('-');
  head.addDecimal(t.month, 2);
  head.addChar('-');
  head.addDecimal(t.day, 2);
  head.addChar(' ');
  head.addDecimal(t.hour, 2);
  head.addChar(':');
  head.addDecimal(t.minute, 2);
  head.addChar(':');
  head.addDecimal(t.second, 2);
  head.add(" UTC\n");
  // Each block goes out as soon as it is built, so a fault in a later step, such as the backtrace,
  // leaves the earlier blocks in the file.
  head.writeTo(fd);

  Line fault;
  fault.add("Exception Type:  ");
  fault.add(signalName(signal));
  fault.add("\nException Codes: si_code ");
  fault.addSigned(info ? info->si_code : 0);
  fault.add(" at ");
  fault.addHex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
  fault.add("\nCrashed Thread:  ");
  fault.addDecimal(static_cast<unsigned long long>(::syscall(SYS_gettid)));
  fault.add("\n\nBacktrace:\n");
  fault.writeTo(fd);

  void* frames[kMaxFrames];
  // backtrace_symbols_fd() writes the frames straight to the descriptor, where backtrace_symbols()
  // would allocate its result.
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  ::fsync(fd);
  ::close(fd);
}

void fatalSignalHandler(int signal, siginfo_t* info, void* /*context*/) {
  // An earlier handler may return to the interrupted code, which must then find errno as it was.
  const int saved = errno;
  const int index = indexOfSignal(signal);
  // A second fault while writing (or a fault of another thread meanwhile) goes straight on.
  if (gHandling.fetch_add(1) == 0) writeCrashLog(signal, info);
  // The signal takes the course it had before us: the default action, or the handler that was
  // there (a sanitizer's). It is blocked while we run, so the raise is delivered on return.
  if (index >= 0) ::sigaction(signal, &gPrevious[index], nullptr);
  ::raise(signal);
  errno = saved;
}

}  // namespace

// Only the first call has any effect; later ones return false and leave folder, prefix and
// handlers as they are. Program name and path are taken from the QCoreApplication, so it should
// exist by then, or both stay blank in the log.
bool QVCrashHandler::install(const QString& folder, const QString& prefix) {
  bool expected = false;
  if (!gInstalled.compare_exchange_strong(expected, true)) return false;

  QDir().mkpath(folder);
  gFolderText = QDir::cleanPath(folder);
  gPrefixText = prefix;
  copyText(gFolder, sizeof(gFolder), QFile::encodeName(gFolderText));
  // Names must stay names: a separator in the prefix or host would reach another folder.
  QByteArray prefixBytes = QFile::encodeName(prefix);
  prefixBytes.replace('/', '_');
  copyText(gPrefix, sizeof(gPrefix), prefixBytes);
  QByteArray host = QSysInfo::machineHostName().toUtf8();
  host.replace('/', '_');
  if (host.isEmpty()) host = "localhost";
  copyText(gHost, sizeof(gHost), host);
  const QString executable = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
  copyText(gExecutable, sizeof(gExecutable), QFile::encodeName(executable));
  const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
  copyText(gProgram, sizeof(gProgram), (program.isEmpty() ? QFileInfo(executable).fileName() : program).toUtf8());
  copyText(gVersion, sizeof(gVersion), QCoreApplication::applicationVersion().toUtf8());
  copyText(gSystem, sizeof(gSystem), QVSysInfo::sharedObject().systemVersionString().toUtf8());

  // The first backtrace() loads the unwinder, which allocates: do it now, not in the handler.
  void* frames[4];
  ::backtrace(frames, 4);

  // An alternate stack belongs to the thread that sets it, here the one calling install().
  // SA_ONSTACK below makes the handler use it; without that, a stack overflow would leave the
  // handler no room to run.
  stack_t altStack{};
  altStack.ss_sp = gAltStack;
  altStack.ss_size = kAltStackBytes;
  ::sigaltstack(&altStack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = fatalSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // With an empty mask only the signal being handled is blocked. A SIGSEGV raised while SIGABRT is
  // handled thus enters the handler again, where gHandling makes it skip the log.
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &action, &gPrevious[i]);
  return true;
}

QString QVCrashHandler::crashLogDirectory() { return gFolderText; }

// Takes prefix and host as given; the replacement of '/' is done in install() alone. A name longer
// than a Line is cut.
QString QVCrashHandler::crashLogFileName(const QString& prefix, long long secondsSince1970, long pid,
                                         const QString& host) {
  Line line;
  const QByteArray prefixBytes = QFile::encodeName(prefix);
  const QByteArray hostBytes = host.toUtf8();
  addFileName(line, prefixBytes.constData(), secondsSince1970, pid, hostBytes.constData());
  return QFile::decodeName(QByteArray(line.text(), static_cast<qsizetype>(line.length())));
}
