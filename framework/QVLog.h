#pragma once
// The process-wide log. Every component writes its diagnostics through the one shared instance
// with a severity level from 0 (emergency) to 7 (debug): each message goes to the system log, to a
// file that is new for every run, and, when the user wants it, to standard error; afterwards the
// notification "QVLogNotification" carries it to observers on the logging thread.
//
// Components end their messages with " #" and their own name, the tag a debug profile filters on:
//   QVLog::log(7, QStringLiteral("Opened %1").arg(path), "QVSerialPort");

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

class QVLog : public QObject {
  Q_OBJECT
 public:
  // The system log's numbering.
  enum Level : int {
    kEmergency = 0,
    kAlert = 1,
    kCritical = 2,
    kError = 3,
    kWarning = 4,
    kNotice = 5,
    kInfo = 6,
    kDebug = 7,
  };

  // The shared log; creates one in the default folder (the application's log folder,
  // ApplicationFolders::logFolder()) when none exists yet, with the level of the "logLevel"
  // setting, and switches it on. Never null.
  static QVLog* sharedLog();
  // What the application calls at launch: creates the shared log writing into `logDirectory`
  // (which must already exist), with the tag profile of the "DebugProfile" setting. Answers
  // nullptr when a shared log exists already.
  static QVLog* createShared(const QString& logDirectory);
  static QVLog* createShared(qint64 profile, const QString& logDirectory);

  // Logs `message` + " #" + `component` through the shared log.
  static void log(int level, const QString& message, const char* component);
  // "<title>: <bytes in hexadecimal, in groups of four bytes, in angle brackets> #<component>",
  // the byte dumps of the serial links, written straight into its text (a debug log writes one
  // for every read of a link).
  static QString bytesMessage(QLatin1StringView title, const QByteArray& bytes, const char* component);
  // Whether the shared log writes messages of `level` at all (a tag profile may still drop
  // one): a message that costs something to build, such as a byte dump, is built only then.
  static bool isLevelOn(int level);

  ~QVLog() override;

  // Logging. Every form but the last passes bundleID() as identifier and bundleName() as facility.
  void logLevel(int level, const QString& message);
  void log(const QString& message, int level);
  void logLevel(int level, const QString& message, const QVariantMap& info);
  void logLevel(int level, const QString& message, const QString& uti, const QString& url);
  // With an attachment only the attachment's bytes reach the file; the notification carries both.
  void logLevel(int level, const QString& message, const QString& uti, const QString& attachmentName,
                const QByteArray& attachment);
  void logLevel(int level, const QVariantMap& keysAndValues, const QString& identifier, const QString& facility,
                const QString& message, const QString& uti, const QString& url, const QString& attachmentName,
                const std::optional<QByteArray>& attachment);

  // Settings and control.
  int logLevel() const { return logLevel_.load(); }
  void setLogLevel(int level) { logLevel_.store(level); }
  // Any case of the eight level names; anything else leaves the level unchanged.
  void setLogLevelFromString(const QString& name);
  bool logState() const { return logState_.load(); }
  void start() { logState_.store(true); }
  void stop() { logState_.store(false); }
  static bool logStandardError();
  static void setLogStandardError(bool echo);
  static const QStringList& logLevelNameArray();

  QString bundleName() const { return bundleName_; }
  QString bundleID() const { return bundleID_; }
  QString logDirectory() const;
  QString logFilePath() const;
  // The loaded tag profile; none when no profile was found.
  std::optional<QHash<QString, bool>> logTags() const;

  void startNewLog();
  void loadTagsForProfile(qint64 profile, int level);
  void sweepLogs();
  static QString frameString();
  void dumpFrames();
  // True when the first occurrence of `suffix` in `text` ends the text.
  static bool string(const QString& text, const QString& endsWithString);

  // Test hooks. resetSharedLogForTesting destroys the shared log so that the next test starts
  // from nothing; setRunNameForTesting replaces the executable's name in log file and folder
  // names (an empty name restores it). Never call them in the application.
  static void resetSharedLogForTesting();
  static void setRunNameForTesting(const QString& runName);

 private:
  QVLog(qint64 profile, const QString& logDirectory);
  static QVLog* createLocked(qint64 profile, const QString& logDirectory);
  static QString runName();

  // A "logLevel" setting is a number or, once changed while running, a level name.
  void applyLevelSetting(const QVariant& value);
  bool passesFilter(int level, const QString& message) const;
  void writeLine(int level, const QString& identifier, const QString& message, bool echo);
  void appendToFile(const QByteArray& bytes);

  std::atomic<int> logLevel_{kInfo};
  std::atomic<bool> logState_{true};
  QString bundleName_;
  QString bundleID_;
  mutable std::mutex mutex_;  // guards the file, the paths and the tag profile
  std::optional<QHash<QString, bool>> logTags_;
  std::FILE* logFD_ = nullptr;
  QString logDirectory_;
  QString logFilePath_;
};
