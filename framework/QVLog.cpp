#include "QVLog.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <string_view>
#include <cmath>
#include <cstdlib>

#include "ApplicationFolders.h"
#include "Clock.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"

namespace {

const QString kLogStateKey = QStringLiteral("logState");
const QString kLogStandardErrorKey = QStringLiteral("logStandardError");
const QString kDebugProfileKey = QStringLiteral("DebugProfile");
const QString kLogLevelKey = QStringLiteral("logLevel");
const QString kLogDaysToKeepKey = QStringLiteral("logDaysToKeep");

std::mutex sharedMutex;  // serialises creation and removal of the shared instance
std::atomic<QVLog*> sharedInstance{nullptr};

std::mutex runNameMutex;
QString runNameOverride;

// The system log has one identifier per process at a time: the client stays open with the
// sender of the last message and is opened anew only for another sender, one message at a time.
std::mutex syslogMutex;
QByteArray syslogIdentifier;  // what openlog() was given; it keeps the pointer
bool syslogOpen = false;

void registerLogDefaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    UserDefaults::standard().registerDefaults({
        {kLogStateKey, true},
        {kLogStandardErrorKey, true},
        // Traffic and byte dumps (Debug) are written only once the user asks for them in
        // Preferences, usually when a report is wanted.
        {kLogLevelKey, QVLog::kInfo},
        {kLogDaysToKeepKey, 30},
        {kDebugProfileKey, 0},
    });
  });
}

QString processName() {
  const char* name = program_invocation_short_name;
  return name && *name ? QString::fromLocal8Bit(name) : QString();
}

// The level a "logLevel" value stands for: a number as such, or one of the level names. None
// for any other text, which leaves the level as it was.
std::optional<int> levelFromSetting(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  const int type = value.typeId();
  const bool isText = type == QMetaType::QString || type == QMetaType::QByteArray;
  const QString text = isText ? value.toString().trimmed() : QString();
  bool isNumber = false;
  const double number = isText ? text.toDouble(&isNumber) : value.toDouble(&isNumber);
  if (isNumber) {
    if (std::isnan(number)) return std::nullopt;
    // Truncated, as the integer value of "4.7" is 4.
    return static_cast<int>(std::clamp(number, double(INT_MIN), double(INT_MAX)));
  }
  if (!isText) return std::nullopt;
  const QStringList& names = QVLog::logLevelNameArray();
  for (int level = 0; level < names.size(); ++level) {
    if (text.compare(names[level], Qt::CaseInsensitive) == 0) return level;
  }
  return std::nullopt;
}

bool boolFromPlistText(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  const QChar first = t[0].toLower();
  if (first == QLatin1Char('y') || first == QLatin1Char('t')) return true;
  return t.toLongLong() != 0;
}

// Reads a property-list dictionary whose values are booleans (numbers and texts count as their
// boolean value; nested values as NO). Answers none when the file is missing or malformed.
std::optional<QHash<QString, bool>> readBooleanPlist(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QXmlStreamReader xml(&file);
  QHash<QString, bool> result;
  bool inDict = false;
  bool sawDict = false;
  QString pendingKey;
  bool haveKey = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::EndElement && inDict && xml.name() == QLatin1String("dict")) {
      inDict = false;
      break;  // the first dictionary is the profile
    }
    if (token != QXmlStreamReader::StartElement) continue;
    const auto name = xml.name();
    if (!inDict) {
      if (name == QLatin1String("dict")) {
        inDict = true;
        sawDict = true;
      } else if (name != QLatin1String("plist")) {
        return std::nullopt;
      }
      continue;
    }
    if (name == QLatin1String("key")) {
      pendingKey = xml.readElementText();
      haveKey = true;
      continue;
    }
    bool flag = false;
    if (name == QLatin1String("true")) {
      flag = true;
      xml.skipCurrentElement();
    } else if (name == QLatin1String("false")) {
      xml.skipCurrentElement();
    } else if (name == QLatin1String("integer") || name == QLatin1String("real") || name == QLatin1String("string")) {
      flag = boolFromPlistText(xml.readElementText());
    } else {
      xml.skipCurrentElement();
    }
    if (haveKey) result.insert(pendingKey, flag);
    haveKey = false;
  }
  if (xml.hasError() || !sawDict || inDict) return std::nullopt;
  return result;
}

QString zoneOffsetText(const QDateTime& local) {
  const int offset = local.offsetFromUtc();
  const int magnitude = std::abs(offset);
  return QStringLiteral("%1%2%3")
      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
      .arg((magnitude % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString levelName(int level) {
  const QStringList& names = QVLog::logLevelNameArray();
  if (level >= 0 && level < names.size()) return names[level];
  return QString::number(level);
}

// Asked of the system once: a process that forks runs no code of ours before it execs.
qint64 processId() {
  static const qint64 pid = ::getpid();
  return pid;
}

QString hostName() {
  static const QString name = QSysInfo::machineHostName();
  return name;
}

// Whether a system log daemon listens on its socket. Without one every message would make the
// client try, and fail, to connect anew; a daemon that starts later is seen within a second.
bool systemLogListens() {
  static std::atomic<bool> checked{false};
  static std::atomic<qint64> checkedAt{0};
  static std::atomic<bool> listens{false};
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 last = checkedAt.load();
  if (checked.load() && now >= last && now - last < 1000) return listens.load();
  struct stat info {};
  listens.store(::stat(_PATH_LOG, &info) == 0 && S_ISSOCK(info.st_mode));
  checkedAt.store(now);
  checked.store(true);
  return listens.load();
}

void sendToSystemLog(const QString& identifier, int level, const QString& message) {
  if (!systemLogListens()) return;
  const QByteArray ident = identifier.toUtf8();
  const QByteArray text = message.toUtf8();
  // Levels outside 0 to 7 would spill into the facility bits of the priority.
  const int priority = qBound(0, level, 7);
  std::lock_guard<std::mutex> lock(syslogMutex);
  if (!syslogOpen || ident != syslogIdentifier) {
    if (syslogOpen) closelog();
    syslogIdentifier = ident;
    openlog(syslogIdentifier.constData(), LOG_PID, LOG_USER);
    syslogOpen = true;
  }
  syslog(LOG_USER | priority, "%s", text.constData());
}

// The local time of a log line, to the second. Converting to local time reads the system's
// zone anew every time, so the text is made once a second (and again when TZ changes).
QByteArray lineTimeText() {
  static std::mutex mutex;
  static qint64 second = std::numeric_limits<qint64>::min();
  static std::string zone;
  static QByteArray text;
  const qint64 now = static_cast<qint64>(std::floor(Clock::nowSeconds()));
  std::lock_guard<std::mutex> lock(mutex);
  const char* tz = std::getenv("TZ");
  const std::string_view currentZone = tz ? std::string_view(tz) : std::string_view("\x01");
  if (now != second || currentZone != zone) {
    second = now;
    zone = currentZone;
    text = QDateTime::fromSecsSinceEpoch(now).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
  }
  return text;
}

// What every line of this process says after its time: " host ".
const QByteArray& hostPart() {
  static const QByteArray part = ' ' + hostName().toUtf8() + ' ';
  return part;
}

// "[pid] <".
const QByteArray& processPart() {
  static const QByteArray part = '[' + QByteArray::number(processId()) + "] <";
  return part;
}

}  // namespace

// Creation

QVLog::QVLog(qint64 profile, const QString& logDirectory) {
  UserDefaults& defaults = UserDefaults::standard();
  defaults.observe(kLogStateKey, this, [this](const QVariant&) {
    if (UserDefaults::standard().boolForKey(kLogStateKey))
      start();
    else
      stop();
  });
  defaults.observe(kLogLevelKey, this, [this](const QVariant& value) { applyLevelSetting(value); });
  // "logStandardError" is read for every message; nothing to follow.

  bundleName_ = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
  if (bundleName_.isEmpty()) bundleName_ = processName();
  if (bundleName_.isEmpty()) bundleName_ = QStringLiteral("Unknown");
  bundleID_ = QStringLiteral("org.cirrolux.") + bundleName_;

  logDirectory_ = logDirectory;
  loadTagsForProfile(profile, levelFromSetting(defaults.value(kLogLevelKey)).value_or(logLevel()));
  startNewLog();
}

QVLog::~QVLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (logFD_) std::fclose(logFD_);
  logFD_ = nullptr;
}

QVLog* QVLog::createLocked(qint64 profile, const QString& logDirectory) {
  auto* log = new QVLog(profile, logDirectory);
  // The log follows settings changes through signals; a log first asked for on a worker thread
  // must not depend on that thread's event loop.
  if (QCoreApplication::instance() && log->thread() != QCoreApplication::instance()->thread())
    log->moveToThread(QCoreApplication::instance()->thread());
  sharedInstance.store(log, std::memory_order_release);
  return log;
}

QVLog* QVLog::sharedLog() {
  if (QVLog* log = sharedInstance.load(std::memory_order_acquire)) return log;
  registerLogDefaults();
  std::lock_guard<std::mutex> lock(sharedMutex);
  if (QVLog* log = sharedInstance.load(std::memory_order_acquire)) return log;
  UserDefaults& defaults = UserDefaults::standard();
  QVLog* log = createLocked(defaults.integerForKey(kDebugProfileKey), QString());
  log->applyLevelSetting(defaults.value(kLogLevelKey));
  log->start();
  return log;
}

QVLog* QVLog::createShared(const QString& logDirectory) {
  registerLogDefaults();
  return createShared(UserDefaults::standard().integerForKey(kDebugProfileKey), logDirectory);
}

QVLog* QVLog::createShared(qint64 profile, const QString& logDirectory) {
  registerLogDefaults();
  std::lock_guard<std::mutex> lock(sharedMutex);
  if (sharedInstance.load(std::memory_order_acquire)) return nullptr;
  return createLocked(profile, logDirectory);
}

void QVLog::resetSharedLogForTesting() {
  std::lock_guard<std::mutex> lock(sharedMutex);
  delete sharedInstance.exchange(nullptr);
}

void QVLog::setRunNameForTesting(const QString& runName) {
  std::lock_guard<std::mutex> lock(runNameMutex);
  runNameOverride = runName;
}

QString QVLog::runName() {
  {
    std::lock_guard<std::mutex> lock(runNameMutex);
    if (!runNameOverride.isEmpty()) return runNameOverride;
  }
  QString name;
  if (QCoreApplication::instance()) name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (name.isEmpty()) name = processName();
  if (name.isEmpty()) name = QStringLiteral("Unknown");
  return name;
}

// Logging

void QVLog::log(int level, const QString& message, const char* component) {
  if (component && *component)
    sharedLog()->logLevel(level, message + QStringLiteral(" #") + QString::fromUtf8(component));
  else
    sharedLog()->logLevel(level, message);
}

QString QVLog::bytesMessage(QLatin1StringView title, const QByteArray& bytes, const char* component) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const QLatin1StringView name(component);
  const qsizetype count = bytes.size();
  const qsizetype groupBlanks = count > 0 ? (count - 1) / 4 : 0;
  QString text(title.size() + 3 + 2 * count + groupBlanks + 3 + name.size(), Qt::Uninitialized);
  QChar* out = text.data();
  const auto put = [&out](QLatin1StringView part) {
    for (const char c : part) *out++ = QLatin1Char(c);
  };
  put(title);
  put(QLatin1StringView(": <"));
  for (qsizetype i = 0; i < count; ++i) {
    if (i > 0 && i % 4 == 0) *out++ = QLatin1Char(' ');
    const auto byte = static_cast<unsigned char>(bytes[i]);
    *out++ = QLatin1Char(kDigits[byte >> 4]);
    *out++ = QLatin1Char(kDigits[byte & 0xf]);
  }
  put(QLatin1StringView("> #"));
  put(name);
  return text;
}

bool QVLog::isLevelOn(int level) {
  const QVLog* log = sharedLog();
  return log->logState() && static_cast<quint32>(level) <= static_cast<quint32>(log->logLevel());
}

void QVLog::logLevel(int level, const QString& message) {
  logLevel(level, {}, bundleID_, bundleName_, message, {}, {}, {}, std::nullopt);
}

void QVLog::log(const QString& message, int level) {
  logLevel(level, message);
}

void QVLog::logLevel(int level, const QString& message, const QVariantMap& info) {
  logLevel(level, info, bundleID_, bundleName_, message, {}, {}, {}, std::nullopt);
}

void QVLog::logLevel(int level, const QString& message, const QString& uti, const QString& url) {
  logLevel(level, {}, bundleID_, bundleName_, message, uti, url, {}, std::nullopt);
}

void QVLog::logLevel(int level, const QString& message, const QString& uti, const QString& attachmentName,
                     const QByteArray& attachment) {
  logLevel(level, {}, bundleID_, bundleName_, message, uti, {}, attachmentName,
           attachment.isNull() ? std::nullopt : std::optional<QByteArray>(attachment));
}

void QVLog::logLevel(int level, const QVariantMap& keysAndValues, const QString& identifier, const QString& facility,
                     const QString& message, const QString& uti, const QString& url, const QString& attachmentName,
                     const std::optional<QByteArray>& attachment) {
  // The system log keeps no extra keys per message, so keysAndValues travel nowhere further.
  Q_UNUSED(keysAndValues);
  if (!passesFilter(level, message)) return;

  const bool hasAttachment = !attachmentName.isEmpty() && attachment.has_value();
  if (hasAttachment) {
    appendToFile(*attachment);
  } else {
    sendToSystemLog(identifier, level, message);
    writeLine(level, identifier, message, logStandardError());
  }

  // The user info is made only for someone who listens: a debug log writes a line for every read.
  const QString notificationName = QStringLiteral("QVLogNotification");
  if (!NotificationCenter::defaultCenter().hasObservers(notificationName, this)) return;
  QVariantMap info;
  info.insert(QStringLiteral("level"), level);
  info.insert(QStringLiteral("identifier"), identifier);
  info.insert(QStringLiteral("facility"), facility);
  info.insert(QStringLiteral("message"), message);
  info.insert(QStringLiteral("uti"), uti.isNull() ? QString(QLatin1String("")) : uti);
  info.insert(QStringLiteral("url"), url.isNull() ? QString(QLatin1String("")) : url);
  info.insert(QStringLiteral("attachmentName"), attachmentName.isNull() ? QString(QLatin1String("")) : attachmentName);
  info.insert(QStringLiteral("attachment"), attachment ? QVariant(*attachment) : QVariant());
  NotificationCenter::defaultCenter().post(notificationName, this, info);
}

bool QVLog::passesFilter(int level, const QString& message) const {
  if (!logState()) return false;
  if (static_cast<quint32>(level) > static_cast<quint32>(logLevel())) return false;
  if (level < kWarning || level > kDebug) return true;

  std::lock_guard<std::mutex> lock(mutex_);
  if (!logTags_) return true;
  const qsizetype hash = message.indexOf(QLatin1Char('#'));
  if (hash < 0 || hash + 1 >= message.size() || !message[hash + 1].isLetter()) return true;
  qsizetype end = hash + 1;
  while (end < message.size() && message[end] != QLatin1Char(' ')) ++end;
  const QString tag = message.mid(hash + 1, end - hash - 1);
  const auto entry = logTags_->constFind(tag);
  return entry != logTags_->constEnd() && entry.value();
}

// One line in the system log's own layout: local time, host, sender[pid] <Level>: message.
// The line is put together as UTF-8, each part encoded on its own (every part ends where an ASCII
// character follows, so this is the encoding of the whole line): a debug log writes one for every
// read of a link.
void QVLog::writeLine(int level, const QString& identifier, const QString& message, bool echo) {
  const QByteArray time = lineTimeText();
  const QByteArray& host = hostPart();
  const QByteArray& process = processPart();
  const QByteArray sender = identifier.toUtf8();
  const QByteArray name = levelName(level).toUtf8();
  const QByteArray text = message.toUtf8();
  QByteArray bytes;
  bytes.reserve(time.size() + host.size() + sender.size() + process.size() + name.size() + 3 + text.size() + 1);
  bytes.append(time).append(host).append(sender).append(process).append(name).append(">: ", 3).append(text).append('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  if (logFD_) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), logFD_);
    std::fflush(logFD_);
  }
  if (echo) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
  }
}

void QVLog::appendToFile(const QByteArray& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!logFD_) return;
  if (!bytes.isEmpty()) std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), logFD_);
  std::fflush(logFD_);
}

// Settings and control

const QStringList& QVLog::logLevelNameArray() {
  static const QStringList names = {
      QStringLiteral("Emergency"), QStringLiteral("Alert"),  QStringLiteral("Critical"), QStringLiteral("Error"),
      QStringLiteral("Warning"),   QStringLiteral("Notice"), QStringLiteral("Info"),     QStringLiteral("Debug"),
  };
  return names;
}

void QVLog::setLogLevelFromString(const QString& name) {
  const QStringList& names = logLevelNameArray();
  for (int level = 0; level < names.size(); ++level) {
    if (name.compare(names[level], Qt::CaseInsensitive) == 0) {
      setLogLevel(level);
      return;
    }
  }
}

void QVLog::applyLevelSetting(const QVariant& value) {
  if (const std::optional<int> level = levelFromSetting(value)) setLogLevel(*level);
}

bool QVLog::logStandardError() {
  registerLogDefaults();
  return UserDefaults::standard().boolForKey(kLogStandardErrorKey);
}

void QVLog::setLogStandardError(bool echo) {
  registerLogDefaults();
  UserDefaults::standard().setValue(kLogStandardErrorKey, echo);
}

QString QVLog::logDirectory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logDirectory_;
}

QString QVLog::logFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logFilePath_;
}

std::optional<QHash<QString, bool>> QVLog::logTags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logTags_;
}

void QVLog::loadTagsForProfile(qint64 profile, int level) {
  const QString name = QStringLiteral("DebugProfile-%1").arg(profile);
  const auto bundled = [](const QString& resourceName) -> std::optional<QHash<QString, bool>> {
    const QString fileName = resourceName + QStringLiteral(".plist");
    const QString resource = QStringLiteral(":/") + fileName;
    if (QFile::exists(resource)) return readBooleanPlist(resource);
    if (!QCoreApplication::instance()) return std::nullopt;
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName;
    if (QFile::exists(beside)) return readBooleanPlist(beside);
    return std::nullopt;
  };

  std::optional<QHash<QString, bool>> tags = bundled(name);
  const QString directory = logDirectory();
  if (!tags && !directory.isEmpty()) tags = readBooleanPlist(QStringLiteral("%1/%2.plist").arg(directory, name));
  if (!tags) tags = bundled(QStringLiteral("DebugProfile-0"));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logTags_ = std::move(tags);
  }
  setLogLevel(level);
}

void QVLog::startNewLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (logFD_) std::fclose(logFD_);
    logFD_ = nullptr;

    const QString run = runName();
    const QDateTime local = Clock::now().toLocalTime();
    QString fileName = QStringLiteral("%1-%2 %3")
                           .arg(run, local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), zoneOffsetText(local));
    fileName.replace(QLatin1Char(':'), QLatin1Char('-'));

    if (logDirectory_.isEmpty()) {
      // The application's own log folder, where the application's sweep finds the files too.
      logDirectory_ = ApplicationFolders::logFolder();
      ApplicationFolders::createPrivateFolder(logDirectory_);
    }
    logFilePath_ = QStringLiteral("%1/%2.log").arg(logDirectory_, fileName);
    std::fprintf(stderr, "Created %s\n", logFilePath_.toLocal8Bit().constData());

    const QByteArray native = QFile::encodeName(logFilePath_);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      logFD_ = ::fdopen(fd, "a");
      if (!logFD_) ::close(fd);
    }
  }
  if (UserDefaults::standard().boolForKey(kLogStateKey))
    start();
  else
    stop();
}

void QVLog::sweepLogs() {
  const qint64 daysToKeep = UserDefaults::standard().integerForKey(kLogDaysToKeepKey);
  const QDateTime cutOff = Clock::now().toLocalTime().addDays(-daysToKeep);
  const QString directory = logDirectory();
  const QString current = logFilePath();
  QDir dir(directory);
  if (directory.isEmpty() || !dir.exists()) return;
  // Only plain files: a folder that happens to end in ".log" is not ours to remove.
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    if (!string(name, QStringLiteral(".log"))) continue;
    const QString path = QStringLiteral("%1/%2").arg(directory, name);
    if (path == current) continue;
    const QFileInfo info(path);
    if (!info.exists()) continue;
    QDateTime created = info.birthTime();
    if (!created.isValid()) created = info.lastModified();
    if (!created.isValid()) continue;
    if (created < cutOff) QFile::remove(path);
  }
}

__attribute__((noinline)) QString QVLog::frameString() {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, count);
  QString text = QStringLiteral(">> #StackTrace\n");
  for (int i = 1; i < count && symbols && symbols[i]; ++i)
    text += QString::fromLocal8Bit(symbols[i]) + QLatin1Char('\n');
  text += QStringLiteral("*****");
  const QString executable =
      QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : processName();
  text += QStringLiteral("addr2line -e \"%1\"").arg(executable);
  for (int i = 1; i < count; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, " %p", frames[i]);
    text += QLatin1String(address);
  }
  text += QStringLiteral("\n<< StackTrace\n");
  text += QLatin1Char('\n');
  std::free(symbols);
  return text;
}

void QVLog::dumpFrames() {
  logLevel(kCritical, QStringLiteral("Stack frame dump"), QString(), QStringLiteral("stack_dump"),
           frameString().toUtf8());
}

bool QVLog::string(const QString& text, const QString& endsWithString) {
  if (endsWithString.isEmpty()) return false;
  const qsizetype at = text.indexOf(endsWithString);
  return at >= 0 && at + endsWithString.size() == text.size();
}
