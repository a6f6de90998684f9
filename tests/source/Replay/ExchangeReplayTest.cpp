// Recorded exchanges with stations, replayed against the real drivers. Each case is a pair of
// files under tests/fixtures/exchanges/<family>/: "<case>.exchange", the bytes each way in the
// order they travel, and "<case>.rows", the rows the site's database must hold afterwards. The
// driver is made from its row of the driver table and stores into a real SQLite file; a serial
// driver reads a real pseudo-terminal through its serial bridge, an HTTP-polled one asks a web
// server on 127.0.0.1, a USB one talks to a HID device on the scripted USB bus, plugged in as the
// device of the driver's row. The test prints every byte that differs from the recording and
// every row that differs from the expected ones; every driver of the table has a recording.
//
// An exchange file, a line each ("#" starts a comment):
//   driver <class>          the driver's class, as its row in the driver table names it
//   now <yyyy-MM-ddTHH:mm:ssZ>  the computer's clock, held there
//   at <yyyy-MM-ddTHH:mm:ssZ>   the clock moves on to this time once everything before the line
//                           was sent and received (over USB, once the station's reports before it
//                           were delivered): a station that speaks unasked, over minutes
//   zone <IANA name>        the computer's time zone, for stations that stamp in local time
//   set <property> <value>  one of the agent's settings (its Qt property)
//   default <key> <value>   a user default the driver reads (removed after the case)
//   continues               the program goes on after the last line (its next poll falls due
//                           within the case): what it sends then is not compared; without this
//                           line anything the program sends after the recording's end differs
//   > <bytes>               what the program sends next
//   < <bytes>               what the station answers, sent once everything before it was received
// Bytes are written as text with C escapes (\r \n \t \\ \xHH); trailing blanks are kept only
// when escaped (\x20). "> hex <digits>" and "< hex <digits>" give binary runs as hex digits
// (blanks between them ignored). Lines of one direction in a row are one stream: a long block may
// be split over several lines.
// Over HTTP a "> " line is a request as "<method> <target>" (the path and query as sent), and the
// "< " lines after it are the answer as it went out, status line, head and body, after which the
// server closes the connection. In settings and defaults "{server}" stands for the web server's
// "127.0.0.1:<port>".
// Over USB HID the "> " lines are the program's output reports (8 bytes each, without a report
// number) and the "< " bytes go back as 8-byte input reports.
// A rows file: "<table> <time> <value> [tolerance]", the time as seconds since 1970 or as
// yyyy-MM-ddTHH:mm:ssZ, a value that is no number a text to match to the line's end (a forecast,
// "Partly Cloudy"); "empty <table>"
// names a table that must hold no row. The file is the whole of what the site holds: every table
// of the driver's readings is listed or named empty, the listed tables hold exactly these rows in
// time order, and a row in any table it does not list fails.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "Agents/HTTPStationAgent.h"
#include "Agents/SerialNetworkAgent.h"
#include "Agents/StationDriverDescriptor.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "KeyedArchiver.h"
#include "LocalHTTPServer.h"
#include "PseudoTerminalEndpoint.h"
#include "QVSerialManager.h"
#include "StoredRows.h"
#include "TestSupport.h"
#include "USBTestSupport.h"
#include "UserDefaults.h"

using namespace std::chrono_literals;

namespace {

struct Step {
  bool fromProgram = false;
  QByteArray bytes;
  int line = 0;
  std::optional<QDateTime> clock;  // an "at" line: no bytes, the clock moves on
};

struct ExpectedRow {
  QString table;
  qint64 time = 0;
  double value = 0.0;
  double tolerance = 0.0;
  std::optional<QString> text;  // a text value, matched as it is
};

struct Exchange {
  QString name;
  QString driver;
  QDateTime now;
  QByteArray zone;  // empty: the test program's own
  std::vector<std::pair<QByteArray, QString>> settings;
  std::vector<std::pair<QString, QString>> defaults;
  std::vector<Step> steps;
  std::vector<ExpectedRow> rows;
  QSet<QString> emptyTables;  // named as holding no row
  bool continues = false;
  QString error;  // why the files could not be read
};

std::optional<QByteArray> unescaped(const QByteArray& text) {
  QByteArray bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      bytes.append(c);
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': bytes.append('\r'); break;
      case 'n': bytes.append('\n'); break;
      case 't': bytes.append('\t'); break;
      case '\\': bytes.append('\\'); break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        bool ok = false;
        const int value = text.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok) return std::nullopt;
        bytes.append(char(value));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return bytes;
}

std::optional<QByteArray> fromHex(QByteArray digits) {
  digits.replace(' ', QByteArray());
  static const QRegularExpression hexDigits(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
  if (!hexDigits.match(QString::fromLatin1(digits)).hasMatch()) return std::nullopt;
  return QByteArray::fromHex(digits);
}

// The bytes as the exchange files write them, for messages.
QString escaped(const QByteArray& bytes) {
  QString text;
  for (const char c : bytes) {
    if (c == '\r') text += QStringLiteral("\\r");
    else if (c == '\n') text += QStringLiteral("\\n");
    else if (c == '\\') text += QStringLiteral("\\\\");
    else if (uchar(c) < 0x20 || uchar(c) >= 0x7F) text += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    else text += QLatin1Char(c);
  }
  return text;
}

std::optional<qint64> timeOf(const QString& text) {
  bool ok = false;
  const qint64 seconds = text.toLongLong(&ok);
  if (ok) return seconds;
  const QDateTime instant = QDateTime::fromString(text, Qt::ISODate);
  if (!instant.isValid()) return std::nullopt;
  return instant.toSecsSinceEpoch();
}

Exchange readExchange(const QString& exchangePath) {
  Exchange exchange;
  exchange.name = QDir(testing_support::fixturesDir() + QStringLiteral("/exchanges")).relativeFilePath(exchangePath);
  QFile file(exchangePath);
  if (!file.open(QIODevice::ReadOnly)) {
    exchange.error = QStringLiteral("cannot read ") + exchangePath;
    return exchange;
  }
  int number = 0;
  while (!file.atEnd()) {
    ++number;
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
    const auto fail = [&](const QString& why) {
      exchange.error = QStringLiteral("%1:%2: %3").arg(exchange.name).arg(number).arg(why);
    };
    if (line.startsWith("> ") || line.startsWith("< ")) {
      const QByteArray text = line.mid(2).trimmed();
      const std::optional<QByteArray> bytes = text.startsWith("hex ") ? fromHex(text.mid(4)) : unescaped(text);
      if (!bytes || bytes->isEmpty()) return fail(QStringLiteral("bytes that do not read")), exchange;
      exchange.steps.push_back({line.startsWith('>'), *bytes, number, std::nullopt});
      continue;
    }
    const QList<QByteArray> words = trimmed.split(' ');
    if (words.first() == "driver" && words.size() == 2) {
      exchange.driver = QString::fromLatin1(words[1]);
    } else if (words.first() == "now" && words.size() == 2) {
      exchange.now = QDateTime::fromString(QString::fromLatin1(words[1]), Qt::ISODate);
      if (!exchange.now.isValid()) return fail(QStringLiteral("no time")), exchange;
    } else if (words.first() == "at" && words.size() == 2) {
      const QDateTime at = QDateTime::fromString(QString::fromLatin1(words[1]), Qt::ISODate);
      if (!at.isValid()) return fail(QStringLiteral("no time")), exchange;
      exchange.steps.push_back({false, {}, number, at});
    } else if (words.first() == "continues" && words.size() == 1) {
      exchange.continues = true;
    } else if (words.first() == "zone" && words.size() == 2) {
      exchange.zone = words[1];
    } else if (words.first() == "default" && words.size() == 3) {
      exchange.defaults.emplace_back(QString::fromUtf8(words[1]), QString::fromUtf8(words[2]));
    } else if (words.first() == "set" && words.size() == 3) {
      exchange.settings.emplace_back(words[1], QString::fromUtf8(words[2]));
    } else {
      return fail(QStringLiteral("a line that is neither a setting nor bytes")), exchange;
    }
  }
  if (exchange.driver.isEmpty() || !exchange.now.isValid())
    exchange.error = exchange.name + QStringLiteral(": names no driver or no time");

  QString rowsPath = exchangePath;
  rowsPath.replace(QRegularExpression(QStringLiteral("\\.exchange$")), QStringLiteral(".rows"));
  QFile rows(rowsPath);
  if (!rows.open(QIODevice::ReadOnly)) {
    exchange.error = QStringLiteral("no rows file beside ") + exchange.name;
    return exchange;
  }
  number = 0;
  while (!rows.atEnd()) {
    ++number;
    const QString line = QString::fromUtf8(rows.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 2 && words[0] == QStringLiteral("empty")) {
      exchange.emptyTables.insert(words[1]);
      continue;
    }
    bool valueOK = false;
    bool toleranceOK = true;
    const std::optional<qint64> time = words.size() >= 3 ? timeOf(words[1]) : std::nullopt;
    const double value = words.size() >= 3 ? words[2].toDouble(&valueOK) : 0.0;
    const double tolerance = valueOK && words.size() == 4 ? words[3].toDouble(&toleranceOK) : 0.0;
    if (!time || !toleranceOK || (valueOK && words.size() > 4)) {
      exchange.error = QStringLiteral("%1 rows:%2: not \"table time value [tolerance]\" nor \"empty table\"")
                           .arg(exchange.name)
                           .arg(number);
      return exchange;
    }
    ExpectedRow row{words[0], *time, value, tolerance, std::nullopt};
    // A text: the rest of the line, blanks between its words as one.
    if (!valueOK) row.text = words.mid(2).join(QLatin1Char(' '));
    exchange.rows.push_back(row);
  }
  for (const ExpectedRow& row : exchange.rows)
    if (exchange.emptyTables.contains(row.table)) {
      exchange.error = QStringLiteral("%1 rows: %2 is named empty and has rows").arg(exchange.name, row.table);
      return exchange;
    }
  return exchange;
}

std::vector<std::string> exchangeFiles() {
  std::vector<std::string> paths;
  QDirIterator it(testing_support::fixturesDir() + QStringLiteral("/exchanges"), {QStringLiteral("*.exchange")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) paths.push_back(it.next().toStdString());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The station's end of a recording: answers as the recording did, once the program has sent what
// the recording says it sent before; remembers the first thing that went otherwise.
class ReplayedStation {
 public:
  explicit ReplayedStation(const std::vector<Step>& steps) : steps_(steps) {}
  virtual ~ReplayedStation() = default;
  // What the program sends after the recording's end is not compared.
  void letTheProgramGoOn() { programGoesOn_ = true; }
  bool finished() const { return next_ >= steps_.size(); }
  QString difference() const { return difference_; }
  QString remaining() const {
    return finished() ? QString() : QStringLiteral("line %1 never came: %2 %3")
                                        .arg(steps_[next_].line)
                                        .arg(steps_[next_].fromProgram ? QStringLiteral(">") : QStringLiteral("<"))
                                        .arg(escaped(steps_[next_].bytes));
  }
  // Answers the recording sends before the program says anything.
  void begin() { advance(); }

 protected:
  // A stream of bytes from the program: compared with the recording, answered where it answers.
  void takeFromProgram(const QByteArray& bytes) {
    if (finished() && !programGoesOn_ && difference_.isEmpty() && !bytes.isEmpty()) {
      // A command the recording does not have (a clear the console was not to get) is a difference.
      difference_ = QStringLiteral("the program sent %1 after the recording's end").arg(escaped(received_ + bytes));
      return;
    }
    received_ += bytes;
    advance();
  }
  // For a station that speaks a stream of bytes.
  virtual void send(const QByteArray&) {}
  // The clock moves on when the station has sent everything before the line.
  virtual void moveClock(const QDateTime& time) { Clock::setFixed(time); }

  const std::vector<Step>& steps_;
  size_t next_ = 0;
  QString difference_;
  bool programGoesOn_ = false;

 private:
  void advance() {
    while (difference_.isEmpty() && next_ < steps_.size()) {
      const Step& step = steps_[next_];
      if (step.clock) {
        moveClock(*step.clock);
        ++next_;
        continue;
      }
      if (!step.fromProgram) {
        send(step.bytes);
        ++next_;
        continue;
      }
      const qsizetype common = std::min(received_.size(), step.bytes.size());
      if (received_.left(common) != step.bytes.left(common)) {
        difference_ = QStringLiteral("line %1: the program sent %2, the recording %3")
                          .arg(step.line)
                          .arg(escaped(received_.left(std::max(common, qsizetype(1)) + 16)), escaped(step.bytes));
        return;
      }
      if (received_.size() < step.bytes.size()) return;
      received_.remove(0, step.bytes.size());
      ++next_;
    }
  }

  QByteArray received_;
};

// On a serial line: the master side of a pseudo-terminal, the driver's port its slave side.
class ReplayedSerialStation : public QObject, public ReplayedStation {
 public:
  explicit ReplayedSerialStation(const std::vector<Step>& steps) : ReplayedStation(steps) {
    connect(&pty_, &PseudoTerminalEndpoint::received, this, [this](const QByteArray& bytes) { takeFromProgram(bytes); });
  }
  bool open() { return pty_.open(); }
  QString devicePath() const { return pty_.slavePath(); }

 private:
  void send(const QByteArray& bytes) override { pty_.write(bytes); }

  PseudoTerminalEndpoint pty_;
};

// A USB HID console on the scripted bus: the program's output reports (without a report number)
// are its stream, and the station's bytes go back as input reports of the device's size, each
// from the event loop as the system's reader delivers them.
class ReplayedHIDStation : public ReplayedStation {
 public:
  class Device : public ScriptedHIDDevice {
   public:
    Device(ReplayedHIDStation& station, quint16 vendor, quint16 product)
        : ScriptedHIDDevice(QStringLiteral("/dev/hidraw-replay"), vendor, product, kReportBytes), station_(station) {}
    int setOutputReport(quint8 reportID, const QByteArray& report) override {
      ScriptedHIDDevice::setOutputReport(reportID, report);
      if (reportID != 0 && station_.difference_.isEmpty())
        station_.difference_ = QStringLiteral("the program sent report number %1, the recording none").arg(reportID);
      station_.takeFromProgram(report);
      return 0;
    }

   private:
    ReplayedHIDStation& station_;
  };

  explicit ReplayedHIDStation(const std::vector<Step>& steps) : ReplayedStation(steps) {}
  void plugInto(ScriptedUSBBus& bus, quint16 vendor, quint16 product) {
    device_ = &bus.plug(std::make_unique<Device>(*this, vendor, product));
  }

 private:
  static constexpr int kReportBytes = 8;

  void send(const QByteArray& bytes) override {
    for (qsizetype at = 0; at < bytes.size(); at += kReportBytes) {
      const QByteArray report = bytes.mid(at, kReportBytes);
      QMetaObject::invokeMethod(&context_, [this, report] { device_->replay(report); }, Qt::QueuedConnection);
    }
  }
  // After the reports posted before it.
  void moveClock(const QDateTime& time) override {
    QMetaObject::invokeMethod(&context_, [time] { Clock::setFixed(time); }, Qt::QueuedConnection);
  }

  Device* device_ = nullptr;
  QObject context_;
};

// A station's web server on 127.0.0.1: each "> METHOD target" line is a request, the "<" lines
// after it the answer as it went out (status line, head and body), after which the connection
// closes.
class ReplayedWebServer : public ReplayedStation {
 public:
  using Reply = testing_support::LocalHTTPServer::Reply;

  explicit ReplayedWebServer(const std::vector<Step>& steps) : ReplayedStation(steps) {
    server_.respond = [this](const testing_support::HttpRequest& request) { return answer(request); };
  }
  QString address() const { return server_.address(); }

 private:
  Reply answer(const testing_support::HttpRequest& request) {
    Reply reply;
    reply.action = Reply::Action::Close;
    const QByteArray sent = request.method + ' ' + request.target;
    if (!difference_.isEmpty()) return reply;
    moveClockOnAtLines();
    if (finished()) {
      if (programGoesOn_) return reply;
      difference_ = QStringLiteral("the program sent %1 after the recording's end").arg(escaped(sent));
      return reply;
    }
    const Step& step = steps_[next_];
    if (!step.fromProgram || step.bytes != sent) {
      difference_ = QStringLiteral("line %1: the program sent %2, the recording %3 %4")
                        .arg(step.line)
                        .arg(escaped(sent), step.fromProgram ? QStringLiteral(">") : QStringLiteral("<"),
                             escaped(step.bytes));
      return reply;
    }
    ++next_;
    reply.action = Reply::Action::Raw;
    while (next_ < steps_.size() && !steps_[next_].fromProgram) {
      moveClockOnAtLines();
      if (next_ < steps_.size() && !steps_[next_].fromProgram) reply.raw += steps_[next_++].bytes;
    }
    return reply;
  }
  void moveClockOnAtLines() {
    for (; next_ < steps_.size() && steps_[next_].clock; ++next_) moveClock(*steps_[next_].clock);
  }

  testing_support::LocalHTTPServer server_;
};

// The tables of readings in the file: those with a time and a value column.
QStringList readingTables(const QString& databasePath) {
  DBManager reader;
  if (reader.openDatabase(databasePath) != 0) return {};
  QStringList tables;
  reader.executeSQL(QStringLiteral("SELECT m.name FROM sqlite_master AS m WHERE m.type = 'table' AND (SELECT COUNT(*) "
                                   "FROM pragma_table_info(m.name) AS c WHERE c.name IN ('time', 'value')) = 2"),
                    [&tables](const DBRowReader& row) {
                      tables.append(row.textValue(0));
                      return true;
                    });
  return tables;
}

// Every difference between the file and the rows expected, which are the whole of it: a table of
// the driver's (`driverTables`) the rows file neither lists nor names empty is a difference too.
QString rowDifferences(const QString& databasePath, const Exchange& exchange, const QStringList& driverTables) {
  std::map<QString, std::vector<ExpectedRow>> byTable;
  for (const ExpectedRow& row : exchange.rows) byTable[row.table].push_back(row);
  for (const QString& table : exchange.emptyTables) byTable[table];
  QStringList differences;
  for (const QString& table : driverTables)
    if (!byTable.count(table))
      differences << QStringLiteral("%1: the rows file neither lists it nor names it empty").arg(table);
  for (const QString& table : driverTables) byTable[table];
  for (const QString& table : readingTables(databasePath)) byTable[table];
  for (const auto& [table, rows] : byTable) {
    const QList<QPair<qint64, double>> stored = stored_rows::values(databasePath, table);
    const QStringList texts = stored_rows::texts(databasePath, table);
    const qsizetype count = std::max(qsizetype(rows.size()), stored.size());
    for (qsizetype i = 0; i < count; ++i) {
      const ExpectedRow* want = i < qsizetype(rows.size()) ? &rows[size_t(i)] : nullptr;
      const QPair<qint64, double>* got = i < stored.size() ? &stored[i] : nullptr;
      const QString gotText = got && i < texts.size() ? texts[i].section(QLatin1Char('='), 1) : QString();
      const auto stamp = [](qint64 t) { return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODate); };
      if (want && got && want->time == got->first &&
          (want->text ? *want->text == gotText : std::abs(want->value - got->second) <= want->tolerance))
        continue;
      const QString wanted =
          want ? QStringLiteral("%1 %2").arg(stamp(want->time),
                                             want->text ? *want->text : QString::number(want->value, 'g', 12))
               : QStringLiteral("nothing");
      const QString found = got ? QStringLiteral("%1 %2").arg(stamp(got->first), gotText) : QStringLiteral("nothing");
      differences << QStringLiteral("%1 row %2: expected %3, stored %4").arg(table).arg(i + 1).arg(wanted, found);
    }
  }
  return differences.join(QLatin1Char('\n'));
}

bool holdsAsManyRows(const QString& databasePath, const std::vector<ExpectedRow>& expected) {
  std::map<QString, qsizetype> counts;
  for (const ExpectedRow& row : expected) ++counts[row.table];
  for (const auto& [table, count] : counts)
    if (stored_rows::values(databasePath, table).size() < count) return false;
  return true;
}

class ExchangeReplayTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    USBAgent::setHIDDeviceManagerFactoryForTesting([this] { return bus_.makeManager(); });
  }
  void TearDown() override {
    USBAgent::setHIDDeviceManagerFactoryForTesting({});
    for (const QString& key : defaultsSet_) UserDefaults::standard().removeValue(key);
    QVSerialManager::unregisterPortForTesting(QStringLiteral("cirrolux-replay"));
    Clock::reset();
  }
  QStringList defaultsSet_;
  ScriptedUSBBus bus_;
};

TEST_P(ExchangeReplayTest, TheDriverSendsWhatWasRecordedAndStoresTheExpectedRows) {
  const Exchange exchange = readExchange(QString::fromStdString(GetParam()));
  ASSERT_TRUE(exchange.error.isEmpty()) << exchange.error.toStdString();
  SCOPED_TRACE(exchange.name.toStdString());

  std::optional<testing_support::ScopedTimeZone> zone;
  if (!exchange.zone.isEmpty()) zone.emplace(exchange.zone.constData());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString databasePath = dir.filePath(QStringLiteral("weather.db"));
  Clock::setFixed(exchange.now);
  DBManager db;
  ASSERT_EQ(db.writeToPath(databasePath), 0);
  std::unique_ptr<Archivable> made(ClassRegistry::instance().create(exchange.driver));
  auto* agent = dynamic_cast<WeatherAgent*>(made.get());
  ASSERT_NE(agent, nullptr) << exchange.driver.toStdString() << " is no driver of the table";
  // What the registry made is the row's own class, not the one it builds on.
  const StationDriverDescriptor* row = StationDriverRegistry::instance().descriptorForClass(exchange.driver);
  ASSERT_NE(row, nullptr) << exchange.driver.toStdString() << " has no row in the driver table";
  ASSERT_EQ(StationDriverRegistry::instance().descriptorForType(typeid(*agent)), row) << exchange.driver.toStdString();
  ASSERT_TRUE(agent->initWithDB(&db));

  const QString portName = QStringLiteral("cirrolux-replay");
  std::unique_ptr<ReplayedStation> station;
  QString serverAddress;
  if (auto* serial = dynamic_cast<SerialNetworkAgent*>(agent)) {
    auto onLine = std::make_unique<ReplayedSerialStation>(exchange.steps);
    ASSERT_TRUE(onLine->open());
    QVSerialManager::registerPortForTesting(portName, onLine->devicePath());
    serial->setConnectionType(serial->serialConnectionName());
    serial->setPortName(portName);
    serial->setBridgeIPPort(testing_support::freeTcpPort());
    station = std::move(onLine);
  } else if (dynamic_cast<USBAgent*>(agent)) {
    // The console the row names, which the agent must look for.
    const auto hid = std::find_if(row->usbDevices.begin(), row->usbDevices.end(), [](const auto& device) {
      return device.kind == StationDriverDescriptor::USBDevice::Kind::HIDStation && device.productID;
    });
    ASSERT_NE(hid, row->usbDevices.end()) << exchange.driver.toStdString() << " names no HID station in its row";
    auto console = std::make_unique<ReplayedHIDStation>(exchange.steps);
    console->plugInto(bus_, hid->vendorID, *hid->productID);
    station = std::move(console);
  } else {
    ASSERT_NE(dynamic_cast<HTTPStationAgent*>(agent), nullptr) << exchange.driver.toStdString() << " has no transport here";
    auto server = std::make_unique<ReplayedWebServer>(exchange.steps);
    serverAddress = server->address();
    station = std::move(server);
  }
  const auto withAddress = [&](QString value) { return value.replace(QStringLiteral("{server}"), serverAddress); };
  for (const auto& [key, value] : exchange.defaults) {
    UserDefaults::standard().setValue(key, withAddress(value));
    defaultsSet_.append(key);
  }
  for (const auto& [name, value] : exchange.settings)
    ASSERT_TRUE(static_cast<QObject*>(agent)->setProperty(name.constData(), QVariant(withAddress(value))))
        << "no setting " << name.toStdString();

  if (exchange.continues) station->letTheProgramGoOn();
  ASSERT_FALSE(agent->start());
  station->begin();

  // A deadline, not a speed goal: the exchange runs over real sockets and files, which a busy
  // machine delays by seconds.
  testing_support::waitUntil(
      [&] {
        return !station->difference().isEmpty() ||
               (station->finished() && holdsAsManyRows(databasePath, exchange.rows));
      },
      120s);
  // A bounded wait: what the last answers would still store beyond the expected rows.
  testing_support::waitUntil([] { return false; }, 300ms);
  agent->stop();
  testing_support::waitForPostedWork(120s);

  EXPECT_TRUE(station->difference().isEmpty()) << station->difference().toStdString();
  EXPECT_TRUE(station->finished()) << station->remaining().toStdString();
  QStringList driverTables;
  for (const CXProperty* property : agent->properties())
    if (!driverTables.contains(property->propertyName())) driverTables.append(property->propertyName());
  const QString rows = rowDifferences(databasePath, exchange, driverTables);
  EXPECT_TRUE(rows.isEmpty()) << rows.toStdString();
  made.reset();
}

INSTANTIATE_TEST_SUITE_P(Recorded, ExchangeReplayTest, ::testing::ValuesIn(exchangeFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           QString name = QDir(testing_support::fixturesDir() + QStringLiteral("/exchanges"))
                                              .relativeFilePath(QString::fromStdString(info.param));
                           name.chop(QStringLiteral(".exchange").size());
                           name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                           return name.toStdString();
                         });

// Every recording reads, names a class the program makes and expects rows of it.
TEST(ExchangeReplayTest, TheRecordingsReadAndNameDriversOfTheTable) {
  const std::vector<std::string> files = exchangeFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    const Exchange exchange = readExchange(QString::fromStdString(path));
    EXPECT_TRUE(exchange.error.isEmpty()) << exchange.error.toStdString();
    EXPECT_TRUE(ClassRegistry::instance().isRegistered(exchange.driver)) << exchange.driver.toStdString();
    EXPECT_FALSE(exchange.rows.empty()) << exchange.name.toStdString() << " expects no rows";
  }
}

// A driver of the table without a recording is named: each row's class is replayed at least once.
TEST(ExchangeReplayTest, EveryDriverOfTheTableHasARecording) {
  QSet<QString> recorded;
  for (const std::string& path : exchangeFiles()) recorded.insert(readExchange(QString::fromStdString(path)).driver);
  QStringList missing;
  for (const StationDriverDescriptor* row : StationDriverRegistry::instance().descriptors())
    if (!recorded.contains(row->className)) missing << row->className;
  EXPECT_TRUE(missing.isEmpty()) << "drivers without a recording under tests/fixtures/exchanges: "
                                 << missing.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
