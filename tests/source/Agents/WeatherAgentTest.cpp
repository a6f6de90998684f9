// The agent's life cycle, activity state, pushes and the database work around them.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <atomic>
#include <thread>

#include "AgentTestSupport.h"
#include "Agents/ArchiveStore.h"
#include "CXHeartbeat.h"
#include "Clock.h"
#include "DBSiteFiles.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "QVLog.h"
#include "Services/CWOPServiceController.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/ServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "TestSupport.h"

namespace {

using testing_support::ScopedTimeZone;
using testing_support::waitUntil;

// The spec is stated as UTC, so the moment does not shift with the process's time zone, which two
// of the tests below change. Parts left out are zero: utc(2024, 3, 14, 15) is 15:00:00.000.
QDateTime utc(int year, int month, int day, int hour, int minute = 0, int second = 0, int ms = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// Seconds since the epoch, the form in which the tests give row times to insertValue and find them
// in stored rows.
qint64 secondsOf(const QDateTime& date) { return date.toSecsSinceEpoch(); }

// ---- life cycle ------------------------------------------------------------------------------

using WeatherAgentLifeCycleTest = AgentFixture;

TEST_F(WeatherAgentLifeCycleTest, StartPreparesTheSwitchedOnServicesAndASecondStartChangesNothing) {
  agent_->setShareSwitch(QStringLiteral("shareViaWU"), true);
  // Both flags are set beforehand, so the false found after the start can come only from the start
  // resetting them.
  agent_->setArchiveSuccessfullyObtained(true);
  agent_->setArchiveDownloadMode(true);

  LogCapture log;
  EXPECT_FALSE(agent_->start().has_value());
  // What stands between the parentheses is left open: this check pins the beginning of the line,
  // and the next one the end of the last line logged.
  EXPECT_TRUE(log.contains(QStringLiteral("Agent started (")));
  EXPECT_TRUE(log.messages().last().endsWith(QStringLiteral(") #Weather Agent [Test Station]")))
      << log.messages().last().toStdString();
  EXPECT_TRUE(agent_->isRunning());
  EXPECT_EQ(agent_->startTime(), fixedNow());
  EXPECT_FALSE(agent_->archiveSuccessfullyObtained());
  EXPECT_FALSE(agent_->archiveDownloadMode());
  EXPECT_FALSE(agent_->firstDataReceived());
  EXPECT_EQ(agent_->service<WUServiceController>()->ledStatus(), "LED-Green");
  EXPECT_EQ(agent_->service<WUServiceController>()->status(), "Waiting for agent to begin downloading data.");
  EXPECT_FALSE(agent_->service<WUServiceController>()->isRunning()) << "services start with the first reading";
  EXPECT_EQ(agent_->service<WBServiceController>()->status(), "") << "a service that is off is left alone";

  // A status the first start would have replaced, and a clock moved on by a minute. If the second
  // start ran its steps again, the start time would be a minute later and the service back at its
  // waiting text.
  agent_->service<WUServiceController>()->setStatus(QStringLiteral("Uploaded."));
  Clock::advance(60);
  EXPECT_FALSE(agent_->start().has_value());
  EXPECT_EQ(agent_->startTime(), fixedNow());
  EXPECT_EQ(agent_->service<WUServiceController>()->status(), "Uploaded.");
}

TEST_F(WeatherAgentLifeCycleTest, StartClearsExtremesOfAnEarlierDay) {
  agent_->outdoorTemperature()->setValue(50.0, utc(2024, 3, 13, 20));
  // Makes sure there is something to clear. Without it the two checks after the start would also
  // pass on companions that were never set.
  ASSERT_TRUE(agent_->outdoorTemperature()->maxValueToday()->isValid());
  agent_->start();
  EXPECT_FALSE(agent_->outdoorTemperature()->maxValueToday()->isValid());
  EXPECT_FALSE(agent_->outdoorTemperature()->minValueToday()->isValid());
}

TEST_F(WeatherAgentLifeCycleTest, StopStopsAllSevenServicesWhateverTheirSwitches) {
  agent_->start();
  // Half a minute after the start, so that the stop time checked below cannot be mistaken for the
  // start time.
  Clock::advance(30);
  LogCapture log;
  EXPECT_FALSE(agent_->stop().has_value());
  EXPECT_TRUE(log.messages().contains(QStringLiteral("Agent stopped. #Weather Agent [Test Station]")));

  // Asking for the base type gives the services of all kinds. No share switch was turned on in
  // this test, so the stop must reach services that are off as well.
  for (ServiceController* service : agent_->services<ServiceController>()) {
    SCOPED_TRACE(service->logTag().toStdString());
    EXPECT_EQ(service->status(), "Service stopped.");
    EXPECT_EQ(service->ledStatus(), "LED-Red");
  }
  EXPECT_FALSE(agent_->isRunning());
  EXPECT_EQ(agent_->status(), "Agent stopped.");
  EXPECT_EQ(agent_->progress(), 0.0);
  EXPECT_EQ(agent_->ledStatus(), "LED-Red");
  EXPECT_EQ(agent_->stopTime(), fixedNow().addSecs(30));

  // Stopping a stopped agent repeats the steps harmlessly.
  agent_->setArchiveDownloadMode(true);
  EXPECT_FALSE(agent_->stop().has_value());
  // The flag was set by hand between the two stops. It would still be true if stop returned early
  // for an agent that is not running.
  EXPECT_FALSE(agent_->archiveDownloadMode());
  EXPECT_EQ(agent_->status(), "Agent stopped.");
}

// One pair of counters and what is derived from it. The percentage is 100 * successes / total, and
// a total of 0 gives 0 instead of a division by zero. The text is rounded to one decimal and drops
// a decimal of zero: 2 of 3 is 66.66... and reads "66.7", while 3 of 4 reads "75".
struct CounterCase {
  quint64 successes;
  quint64 failures;
  quint64 total;
  double percent;
  const char* formatted;
};

TEST_F(WeatherAgentLifeCycleTest, TransactionCountsGiveTotalAndPercentage) {
  const CounterCase cases[] = {
      {3, 1, 4, 75.0, "75"},
      {2, 1, 3, 200.0 / 3.0, "66.7"},
      {0, 0, 0, 0.0, "0"},
      {5, 0, 5, 100.0, "100"},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.successes << " good, " << c.failures << " failed");
    // The setters replace the counts rather than add to them, so the cases can share one agent and
    // do not depend on their order.
    agent_->setSuccessfulTransactions(c.successes);
    agent_->setFailedTransactions(c.failures);
    EXPECT_EQ(agent_->totalTransactions(), c.total);
    EXPECT_DOUBLE_EQ(agent_->percentSuccessfulTransactions(), c.percent);
    EXPECT_EQ(agent_->percentSuccessfulTransactionsFormatted(), c.formatted);
  }
}

// The agent is not started here: successes and failures count on a stopped agent too, unlike the
// status report in the next test, which is dropped. Two successes and one failure make 2 of 3,
// hence "66.7".
TEST_F(WeatherAgentLifeCycleTest, SuccessAndFailureReportsOnTheMainThreadCountAtOnce) {
  agent_->updateSuccessfulStatus();
  agent_->updateSuccessfulStatus();
  agent_->updateFailedStatus();
  EXPECT_EQ(agent_->successfulTransactions(), 2u);
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  EXPECT_EQ(agent_->percentSuccessfulTransactionsFormatted(), "66.7");
  EXPECT_EQ(agent_->lastSuccessfulTransaction(), fixedNow());
  EXPECT_FALSE(agent_->lastFailedTransaction().has_value());
}

TEST_F(WeatherAgentLifeCycleTest, StatusReportWhileStoppedChangesAndLogsNothing) {
  LogCapture log;
  // An agent that is not running drops the whole report: text, progress and log line. The worker
  // thread test below shows the same kind of call taking effect once the agent runs.
  agent_->updateStatus(QStringLiteral("Reading the station"), 0.5, 6);
  EXPECT_TRUE(agent_->status().isEmpty());
  EXPECT_EQ(agent_->progress(), 0.0);
  EXPECT_FALSE(log.contains(QStringLiteral("Reading the station")));
}

TEST_F(WeatherAgentLifeCycleTest, StatusReportsFromAWorkerThreadApplyOnTheMainThread) {
  agent_->start();
  QThread* statusThread = nullptr;
  // With a direct connection the lambda runs on the thread that emits the signal, so statusThread
  // tells where the status was really changed. A queued connection would run it on the agent's own
  // thread whatever thread had emitted, and the check would prove nothing.
  QObject::connect(agent_.get(), &WeatherAgent::statusChanged, agent_.get(),
                   [&statusThread] { statusThread = QThread::currentThread(); }, Qt::DirectConnection);

  LogCapture log;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    agent_->updateStatus(QStringLiteral("Downloading record 3"), 0.25, 6);
    agent_->updateSuccessfulStatus();
    agent_->updateFailedStatus();
    done = true;
  });
  // The wait has to come before the join. The worker's report waits for the main thread to take
  // it, and the main thread takes it while it waits here; a bare join would leave each thread
  // waiting for the other.
  EXPECT_TRUE(waitUntil([&] { return done.load(); }));
  worker.join();

  EXPECT_EQ(agent_->status(), "Downloading record 3");
  EXPECT_EQ(agent_->progress(), 0.25);
  EXPECT_EQ(statusThread, QCoreApplication::instance()->thread());
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_EQ(agent_->failedTransactions(), 1u);
  // Logged with the agent's component and site.
  EXPECT_TRUE(log.messages().contains(QStringLiteral("Downloading record 3 #Weather Agent [Test Station]")))
      << log.messages().join('\n').toStdString();
}

// Two sites' lines can be told apart: every line an agent logs, its status reports included, ends
// with its component and its site's name, or its station's name while the site has none.
TEST_F(WeatherAgentLifeCycleTest, EveryLineTheAgentLogsNamesItsSite) {
  const struct {
    const char* name;
    std::optional<QString> siteName;
    QString named;
  } cases[] = {
      {"a named site", QStringLiteral("Back <b>Garden</b>"), QStringLiteral("[Back <b>Garden</b>]")},
      {"a site without a name", std::nullopt, QStringLiteral("[Test Station]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->setSiteName(c.siteName);
    // Made anew for each case and after the name is set, so it holds the lines of this site name
    // only.
    LogCapture log;
    agent_->start();
    agent_->updateStatus(QStringLiteral("Station awake."), 0.15, 6);
    agent_->logMessage(QVLog::kNotice, QStringLiteral("Data received from station."));
    agent_->stop();
    const QStringList lines = log.messages();
    // At least the start, the status report, the message and the stop. Without the count, an agent
    // that logged nothing would pass the loop below.
    ASSERT_GE(lines.size(), 4);
    for (const QString& line : lines)
      EXPECT_TRUE(line.endsWith(QStringLiteral(" #Weather Agent ") + c.named)) << line.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Station awake. #Weather Agent ") + c.named));
  }
}

// The report is checked twice on its way: once on the worker's thread before it is handed over,
// and again when the main thread takes it. The test brings the stop in between the two, so only
// the second check can drop the report.
TEST_F(WeatherAgentLifeCycleTest, AReportThatWaitedWhileTheAgentStoppedIsDropped) {
  agent_->start();
  std::atomic<bool> stopQueued{false};
  std::atomic<bool> done{false};
  std::atomic<pid_t> workerId{0};
  std::thread worker([&] {
    workerId = testing_support::currentThreadId();
    // The stop reaches the main thread before the report does.
    MainThread::post([this] { agent_->stop(); });
    // Set after the worker's id is stored and the stop is posted, so once the main thread sees it,
    // both are there. The main thread spins without handling events, and the stop therefore stays
    // queued.
    stopQueued = true;
    agent_->updateStatus(QStringLiteral("Late report"), 0.9, 7);
    done = true;
  });
  while (!stopQueued.load()) std::this_thread::yield();
  // The main thread handles no events until the worker has passed its own check and waits for
  // the main thread to take the report.
  ASSERT_TRUE(testing_support::waitUntilBlocked(workerId.load(), [&] { return done.load(); }));
  // Events are handled from here on: first the stop, then the report that waited behind it. If the
  // report were not checked again at this point, "Late report" and 0.9 would replace what the stop
  // has set.
  EXPECT_TRUE(waitUntil([&] { return done.load(); }));
  worker.join();

  EXPECT_FALSE(agent_->isRunning());
  EXPECT_EQ(agent_->status(), "Agent stopped.");
  EXPECT_EQ(agent_->progress(), 0.0);
}

// One state before sleep and what follows. stopsBySleep is the number of stop calls the sleep note
// adds: none for an agent already stopped, one for a running agent.
struct SleepCase {
  const char* name;
  bool runningBeforeSleep;
  int stopsBySleep;
  bool runningAfterWake;
};

TEST_F(WeatherAgentLifeCycleTest, SleepStopsARunningAgentAndWakeRestartsOnlyThatOne) {
  const SleepCase cases[] = {
      {"stopped before sleep", false, 0, false},
      {"running before sleep", true, 1, true},
  };
  for (const SleepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings every case to a stopped agent, whatever the one before left running. The count of
    // stops is read after this call and after the start, so that neither is charged to the sleep.
    agent_->stop();
    if (c.runningBeforeSleep) agent_->start();
    const int stops = agent_->stopCalls;

    agent_->receiveSleepNote();
    // This flag carries the state from the sleep note to the wake note. It has to be false for an
    // agent that was stopped, or waking would start one that was meant to stay off.
    EXPECT_EQ(agent_->startOnWake(), c.runningBeforeSleep);
    EXPECT_EQ(agent_->stopCalls - stops, c.stopsBySleep) << "the driver's stop runs";
    EXPECT_FALSE(agent_->isRunning());

    agent_->receiveWakeNote();
    EXPECT_EQ(agent_->isRunning(), c.runningAfterWake);
  }
}

TEST_F(WeatherAgentLifeCycleTest, TheHourNotificationResetsExtremesOnlyAtMidnight) {
  struct HourCase {
    int hour;
    bool extremesKept;
  };
  for (const HourCase c : {HourCase{1, true}, HourCase{0, false}}) {
    SCOPED_TRACE(testing::Message() << "hour " << c.hour);
    // The reading is taken at 23:30 on 14 March in both cases, and the tick follows on the 15th at
    // 01:00 or at 00:00. The reading is of the day before either way, so the hour of the tick
    // alone decides whether its extremes stay.
    Clock::setFixed(utc(2024, 3, 14, 23, 30));
    CXProperty* temperature = agent_->outdoorTemperature();
    temperature->setValue(48.0, Clock::now());
    ASSERT_TRUE(temperature->minValueToday()->isValid());

    const QDateTime tick = utc(2024, 3, 15, c.hour);
    Clock::setFixed(tick);
    // The clock and the time inside the notification are the same moment, so the test holds
    // whichever of the two the agent reads.
    NotificationCenter::defaultCenter().post(kCirroluxOneHourNotification, nullptr,
                                             {{kHeartBeatNotificationTimeKey, tick}});
    EXPECT_EQ(temperature->minValueToday()->isValid(), c.extremesKept);
    EXPECT_EQ(temperature->maxValueToday()->isValid(), c.extremesKept);
  }
}

TEST_F(WeatherAgentLifeCycleTest, AGoingAgentSaysGoodbyeWithItsDriversName) {
  LogCapture log;
  // The line is logged while the agent is being destroyed, so the capture must already be in
  // place. The name in it is that of the driver's class, TestAgent, while the station's name
  // stands in the brackets.
  agent_.reset();
  EXPECT_TRUE(log.messages().contains(QStringLiteral("Deallocating TestAgent #Weather Agent [Test Station]")));
}

// ---- push --------------------------------------------------------------------------------------

// A service that notes its start in a shared journal instead of uploading.
template <typename Service>
class RecordingService : public Service {
 public:
  // The journal is held by reference: the tags of several services land in one list, in the order
  // in which they were started.
  RecordingService(QStringList& journal, QString tag) : journal_(journal), tag_(std::move(tag)) {}
  // The base class's start is not called, so a start leaves a tag in the journal and does nothing
  // else.
  void start() override { journal_.append(tag_); }

 private:
  QStringList& journal_;
  QString tag_;
};

class WeatherAgentPushTest : public AgentFixture {
 protected:
  // Makes a recording service of one kind, bound to the fixture's agent before it is handed over.
  // The caller owns the result and passes it on to setService. The kind cannot be deduced from the
  // arguments and has to be named, as in recording<WUServiceController>("WU").
  template <typename Service>
  std::unique_ptr<Service> recording(const char* tag) {
    auto service = std::make_unique<RecordingService<Service>>(journal_, QString::fromLatin1(tag));
    service->initWithAgent(agent_.get());
    return service;
  }

  // Puts a recording service in the place of each of the seven. Call it before the first reading
  // is pushed, since that push starts the services that are switched on and would otherwise start
  // the real ones.
  void installRecordingServices() {
    agent_->setService(QStringLiteral("wuService"), recording<WUServiceController>("WU"));
    agent_->setService(QStringLiteral("wbService"), recording<WBServiceController>("WB"));
    agent_->setService(QStringLiteral("weathercloudService"), recording<WeathercloudServiceController>("Weathercloud"));
    agent_->setService(QStringLiteral("wowService"), recording<WOWServiceController>("WOW"));
    agent_->setService(QStringLiteral("pwsService"), recording<PWSServiceController>("PWS"));
    agent_->setService(QStringLiteral("cwopService"), recording<CWOPServiceController>("CWOP"));
    agent_->setService(QStringLiteral("ftpService"), recording<FTPServiceController>("FTP"));
  }

  // The tags in order of starting. GoogleTest makes a new fixture object for each test, so the
  // journal begins empty.
  QStringList journal_;
};

// A number of valid properties and the inserts their push makes. In a pattern each i is an insert
// and a pair of brackets is a transaction around those within. Tens are filled first and the rest
// decides: 25 is 10 + 10 + 5, and the five get a transaction; 12 is 10 + 2, and the two go in
// without one. Three is the smallest batch that gets one.
struct BatchCase {
  int count;
  const char* pattern;
};

TEST_F(WeatherAgentPushTest, InsertsGoInBatchesOfTenWithTransactionsFromThreeUp) {
  const BatchCase cases[] = {
      {25, "[iiiiiiiiii][iiiiiiiiii][iiiii]"},
      {12, "[iiiiiiiiii]ii"},
      {3, "[iii]"},
      {2, "ii"},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " properties");
    // An agent without the usual properties, so that the inserts counted are those of the extra
    // ones alone.
    TestAgent agent(TestAgent::Properties::None);
    agent.initWithDB(db_.get());
    const QList<CXProperty*> extras = agent.addExtraProperties(c.count);
    for (int i = 0; i < c.count; ++i) extras[i]->setValue(60.0 + i);

    // Begun after the properties are set up, so the pattern covers the push and not the statements
    // that prepared the tables.
    SqlStatementLog sql;
    agent.push();
    EXPECT_EQ(sql.insertPattern(), c.pattern);
    for (CXProperty* property : extras) EXPECT_EQ(storedRowCount(property->propertyName()), 1);
    // All cases write to the fixture's one database. Where property names come back in the next
    // case, rows left here would be added to its own and the count of 1 would fail.
    for (CXProperty* property : extras) db_->executeSQL(QStringLiteral("DELETE FROM ") + property->propertyName(), CXPropertyList{});
  }
}

TEST_F(WeatherAgentPushTest, AnInvalidPropertyTakesItsPlaceInABatchButWritesNothing) {
  const QList<CXProperty*> extras = agent_->addExtraProperties(12);
  for (CXProperty* property : extras) property->setValue(70.0);
  extras[3]->invalidate();

  SqlStatementLog sql;
  agent_->persist(extras);
  // Batches are cut by place in the list, before validity is looked at. Places 0 to 9 make the
  // first batch, and place 3 writes nothing, which leaves nine inserts; places 10 and 11 are the
  // two without a transaction. If invalid properties were taken out first, the eleven left would
  // give "[iiiiiiiiii]i".
  EXPECT_EQ(sql.insertPattern(), "[iiiiiiiii]ii");
  EXPECT_EQ(storedRowCount(extras[3]->propertyName()), 0);
  EXPECT_EQ(storedRowCount(extras[11]->propertyName()), 1);
}

TEST_F(WeatherAgentPushTest, DeltaPushesStoreOnlyNewValuesAndFullPushesStoreEveryValidOne) {
  agent_->outdoorTemperature()->setValue(50.0);
  agent_->outdoorHumidity()->setValue(80.0);
  agent_->push();
  EXPECT_EQ(agent_->lastPushTime(), fixedNow());
  EXPECT_EQ(storedRowCount("outdoorTemperature"), 1);
  EXPECT_EQ(storedRowCount("outdoorHumidity"), 1);

  // Ten seconds on, so that a stamp made by the push without news would differ from the first one.
  Clock::advance(10);
  agent_->outdoorTemperature()->setValue(50.0);  // the same value is no change
  {
    SqlStatementLog sql;
    agent_->push();
    EXPECT_TRUE(sql.statements().isEmpty());
  }
  EXPECT_EQ(agent_->lastPushTime(), fixedNow()) << "nothing new, nothing stamped";

  agent_->outdoorHumidity()->setValue(82.0);
  agent_->push();
  EXPECT_EQ(storedRowCount("outdoorTemperature"), 1);
  EXPECT_EQ(storedRowCount("outdoorHumidity"), 2);

  // With deltas off, each push stores every valid property, changed or not. Two pushes add two
  // rows to each table: the temperature goes from 1 to 3 and the humidity from 2 to 4. Repeated
  // rows are added, not merged.
  agent_->setSendDeltas(false);
  Clock::advance(10);
  agent_->push();
  agent_->push();
  EXPECT_EQ(storedRowCount("outdoorTemperature"), 3);
  EXPECT_EQ(storedRowCount("outdoorHumidity"), 4);
  EXPECT_EQ(storedRowCount("barometer"), 0) << "never valid, never stored";
}

TEST_F(WeatherAgentPushTest, APushOfOnlyInvalidPropertiesStoresAndStampsNothing) {
  installRecordingServices();
  // With a service switched on and the agent started, a first reading would start that service.
  // The empty journal therefore shows that a push without a valid value does not count as first
  // data.
  agent_->setShareSwitch(QStringLiteral("shareViaWU"), true);
  agent_->start();
  LogCapture log;
  SqlStatementLog sql;
  agent_->push();
  EXPECT_TRUE(sql.statements().isEmpty());
  EXPECT_FALSE(agent_->lastPushTime().has_value());
  EXPECT_FALSE(agent_->firstDataReceived());
  EXPECT_TRUE(journal_.isEmpty());
  EXPECT_FALSE(log.contains(QStringLiteral(" = ")));
}

TEST_F(WeatherAgentPushTest, TheFirstPushAfterAStartStartsTheSwitchedOnServicesInOrder) {
  installRecordingServices();
  // Switched on in another order than the journal is expected to show: FTP comes first here and
  // last there. The services start in the agent's order, not in that of the switches.
  agent_->setShareSwitch(QStringLiteral("shareViaFTP"), true);
  agent_->setShareSwitch(QStringLiteral("shareViaWB"), true);
  agent_->setShareSwitch(QStringLiteral("shareViaWOW"), true);
  agent_->start();

  agent_->outdoorTemperature()->setValue(50.0);
  agent_->push();
  EXPECT_EQ(journal_, (QStringList{"WB", "WOW", "FTP"}));
  EXPECT_TRUE(agent_->firstDataReceived());

  // A new value is needed each time: a push of an unchanged one does nothing, and the journal
  // would then stay the same for the wrong reason.
  agent_->outdoorTemperature()->setValue(51.0);
  agent_->push();
  EXPECT_EQ(journal_.size(), 3) << "later pushes start nothing";

  // A stop and a start make the next reading count as the first again, so the same three services
  // start once more: 3 + 3 = 6.
  agent_->stop();
  agent_->start();
  agent_->outdoorTemperature()->setValue(52.0);
  agent_->push();
  EXPECT_EQ(journal_.size(), 6) << "once per start";
}

// Each reading goes in as exactly its number, those whose shortest text SQLite reads back as the
// neighbouring number among them; a whole one as an integer.
TEST_F(WeatherAgentPushTest, EachReadingIsStoredAsExactlyItsNumber) {
  const double readings[] = {55.3018459, -27.9347607, -1.706777165336792e-07, 937.766413, 12.944444444444445, 50.0};
  const QList<CXProperty*> extras = agent_->addExtraProperties(int(std::size(readings)));
  for (size_t i = 0; i < std::size(readings); ++i) extras[int(i)]->setValue(readings[i]);
  agent_->push();
  for (size_t i = 0; i < std::size(readings); ++i) {
    SCOPED_TRACE(readings[i]);
    int rows = 0;
    ASSERT_TRUE(db_->executeSQL(QStringLiteral("SELECT typeof(value), value FROM %1").arg(extras[int(i)]->propertyName()),
                                [&](const DBRowReader& row) {
                                  // The comparisons stand inside the row callback and would pass
                                  // unseen if the table were empty; the count checked afterwards
                                  // rules that out.
                                  ++rows;
                                  EXPECT_EQ(row.textValue(0), readings[i] == 50.0 ? QStringLiteral("integer") : QStringLiteral("real"));
                                  // Compared exactly and not with EXPECT_DOUBLE_EQ, which allows a
                                  // few units in the last place and would accept the neighbouring
                                  // number that this test is meant to catch.
                                  EXPECT_EQ(row.doubleValue(1), readings[i]);
                                  return true;
                                })
                    .isOK());
    EXPECT_EQ(rows, 1);
  }
}

TEST_F(WeatherAgentPushTest, StoredRowsKeepQuotesAndRoundTheTimeToTheNearestSecond) {
  agent_->forecast()->setStringValue(QStringLiteral("Rain 'heavy' at times; \"windy\""), utc(2024, 3, 14, 15, 0, 0, 600));
  agent_->outdoorTemperature()->setValue(51.25, utc(2024, 3, 14, 15, 0, 0, 400));
  agent_->push();
  // The forecast's 15:00:00.600 is stored one second later, the temperature's 15:00:00.400 at the
  // full second. Cutting off the milliseconds would give both the same second.
  const qint64 second = secondsOf(utc(2024, 3, 14, 15));
  EXPECT_EQ(storedRows("forecast"), QStringList{QStringLiteral("%1=Rain 'heavy' at times; \"windy\"").arg(second + 1)});
  EXPECT_EQ(storedRows("outdoorTemperature"), QStringList{QStringLiteral("%1=51.25").arg(second)});
}

// ---- archive download --------------------------------------------------------------------------

class WeatherAgentArchiveDownloadTest : public AgentFixture {
 protected:
  // One record of the station's log: a copy of the live property carrying the record's value.
  std::unique_ptr<CXProperty> recordValue(CXProperty* live, double value, const QDateTime& when) {
    // A copy is needed because setting a value on the live property moves its extremes of today by
    // itself. The tests could then not tell what storing the record did to them.
    auto copy = live->copy();
    copy->setValue(value, when);
    return copy;
  }
  // Hands one record to the archive store as a download driver does: stamped with its rows' time
  // on the station's clock, its bytes its own.
  ArchiveStore::Outcome storeRecord(const QList<CXProperty*>& rows) {
    QByteArray bytes;
    std::optional<QDateTime> when;
    for (const CXProperty* row : rows) {
      // The name, and the value with 17 significant digits, which is enough to tell any two
      // different doubles apart. With the time added below, records that differ in a value or in
      // their time have different bytes.
      bytes += row->propertyName().toUtf8() + '=' + QByteArray::number(row->value(), 'g', 17) + ' ';
      // The first valid row gives the record its time; an invalid one is passed over, even when it
      // leads the list.
      if (!when && row->isValid()) when = row->time();
    }
    // Without a valid row there is no time to stamp the record with, so the answer is Failed and
    // the store is not called.
    if (!when) return ArchiveStore::Outcome::Failed;
    return agent_->archiveStore().store(
        StationRecord(StationStamp::fromDateTime(*when), bytes + when->toString(Qt::ISODate).toLatin1()), rows);
  }
};

TEST_F(WeatherAgentArchiveDownloadTest, ThePhasesSetTheModeAndTellTheSwitchedOnServices) {
  agent_->setShareSwitch(QStringLiteral("shareViaPWS"), true);
  agent_->start();

  agent_->willBeginObtainingArchivedData();
  EXPECT_TRUE(agent_->archiveDownloadMode());
  EXPECT_EQ(agent_->service<PWSServiceController>()->status(), "Waiting for archived data to completely download.");
  EXPECT_EQ(agent_->service<WUServiceController>()->status(), "");

  // No store failed between the beginning and the end, so the archive counts as obtained even
  // though no record came in.
  agent_->willEndObtainingArchivedData();
  EXPECT_TRUE(agent_->archiveSuccessfullyObtained());
  EXPECT_TRUE(agent_->archiveDownloadMode()) << "until live data begin";

  agent_->willBeginObtainingRealTimeData();
  EXPECT_FALSE(agent_->archiveDownloadMode());
  EXPECT_EQ(agent_->service<PWSServiceController>()->status(), "Waiting for new data from the weather source before uploading.");
  EXPECT_EQ(agent_->service<WUServiceController>()->status(), "");
}

TEST_F(WeatherAgentArchiveDownloadTest, ARecordOfTodayRaisesExtremesOnlyWhenStrictlyBeyondThem) {
  CXProperty* live = agent_->outdoorTemperature();
  live->setValue(40.0, utc(2024, 3, 14, 10));
  live->setValue(60.0, utc(2024, 3, 14, 11));

  // A record and the extremes expected once it is stored. The cases run in order on one live
  // property and build on each other: the 65 of 13:00 is still the maximum expected in the last
  // case.
  struct RecordCase {
    const char* name;
    double value;
    QDateTime when;
    double expectedMin;
    QDateTime expectedMinTime;
    double expectedMax;
    QDateTime expectedMaxTime;
  };
  // The live readings leave 40 at 10:00 and 60 at 11:00. The record of 60 at 12:00 shows in its
  // time that equal is not enough: the value would be 60 either way, but the maximum must stay
  // dated 11:00.
  const RecordCase cases[] = {
      {"yesterday, beyond both", 90.0, utc(2024, 3, 13, 12), 40.0, utc(2024, 3, 14, 10), 60.0, utc(2024, 3, 14, 11)},
      {"today, equal to the maximum", 60.0, utc(2024, 3, 14, 12), 40.0, utc(2024, 3, 14, 10), 60.0,
       utc(2024, 3, 14, 11)},
      {"today, above the maximum", 65.0, utc(2024, 3, 14, 13), 40.0, utc(2024, 3, 14, 10), 65.0,
       utc(2024, 3, 14, 13)},
      {"today, below the minimum", 35.0, utc(2024, 3, 14, 14), 35.0, utc(2024, 3, 14, 14), 65.0,
       utc(2024, 3, 14, 13)},
  };
  int rows = 0;  // the live values were never pushed; only the records are stored
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = recordValue(live, c.value, c.when);
    EXPECT_EQ(storeRecord({value.get()}), ArchiveStore::Outcome::Stored);
    // Each record adds a row, whether it changes an extreme or not; the one of yesterday is stored
    // too.
    ++rows;
    EXPECT_EQ(storedRowCount("outdoorTemperature"), rows);
    EXPECT_EQ(live->minValueToday()->value(), c.expectedMin);
    EXPECT_EQ(live->minValueToday()->time(), c.expectedMinTime);
    EXPECT_EQ(live->maxValueToday()->value(), c.expectedMax);
    EXPECT_EQ(live->maxValueToday()->time(), c.expectedMaxTime);
  }
}

TEST_F(WeatherAgentArchiveDownloadTest, AnInvalidValueOfATodaysRecordMakesNoExtreme) {
  CXProperty* live = agent_->outdoorTemperature();
  live->setValue(40.0, utc(2024, 3, 14, 10));
  // 99 would replace the maximum of 40 if validity were not looked at first. The valid humidity
  // beside it gives the record its time and shows that the rest of the record is still taken.
  auto temperature = recordValue(live, 99.0, utc(2024, 3, 14, 12));
  temperature->invalidate();
  auto humidity = recordValue(agent_->outdoorHumidity(), 55.0, utc(2024, 3, 14, 12));
  EXPECT_EQ(storeRecord({humidity.get(), temperature.get()}), ArchiveStore::Outcome::Stored);
  EXPECT_EQ(live->maxValueToday()->value(), 40.0);
  EXPECT_EQ(agent_->outdoorHumidity()->maxValueToday()->value(), 55.0);
  EXPECT_EQ(storedRowCount("outdoorTemperature"), 0);
}

TEST_F(WeatherAgentArchiveDownloadTest, LiveDataSeedTodaysExtremesOfYesterdaysValuesAtLocalMidnight) {
  // Local midnight differs from UTC midnight here, so a UTC day boundary would show.
  ScopedTimeZone zone("America/Chicago");
  Clock::setFixed(utc(2024, 3, 14, 15));  // 10:00 in Chicago
  // Without a time spec QDateTime means local time, so these must be made after the zone is set.
  // Chicago is five hours behind UTC on this date: the local midnight is 05:00 UTC on the 14th.
  const QDateTime localMidnight = QDateTime(QDate(2024, 3, 14), QTime(0, 0));
  const QDateTime yesterdayEvening = QDateTime(QDate(2024, 3, 13), QTime(20, 0));

  CXProperty* temperature = agent_->outdoorTemperature();
  temperature->setValue(55.0, yesterdayEvening);
  CXProperty* humidity = agent_->outdoorHumidity();
  humidity->setValue(80.0, yesterdayEvening);
  // Today's archive raised the humidity's maximum already.
  auto record = humidity->copy();
  record->setValue(90.0, QDateTime(QDate(2024, 3, 14), QTime(0, 30)));
  EXPECT_EQ(storeRecord({record.get()}), ArchiveStore::Outcome::Stored);
  // A property of today keeps its own extremes.
  CXProperty* wind = agent_->windSpeed();
  // Dated today already, so the seeding at the start of live data must leave its time at 09:00
  // instead of moving it to midnight.
  wind->setValue(12.0, QDateTime(QDate(2024, 3, 14), QTime(9, 0)));

  agent_->willBeginObtainingRealTimeData();

  // Yesterday's last reading, 55, still held when the day began. It becomes both the minimum and
  // the maximum of today, dated 00:00 rather than 20:00 of the evening before.
  for (CXProperty* companion : {temperature->minValueToday(), temperature->maxValueToday()}) {
    EXPECT_TRUE(companion->isValid());
    EXPECT_EQ(companion->value(), 55.0);
    EXPECT_EQ(companion->time(), localMidnight);
  }
  // The two extremes are judged apart. The maximum is of today already, 90 at 00:30 from the
  // archive, and stays; the minimum is still yesterday's, so the 80 is taken over and dated at
  // midnight.
  EXPECT_EQ(humidity->maxValueToday()->value(), 90.0);
  EXPECT_EQ(humidity->maxValueToday()->time(), QDateTime(QDate(2024, 3, 14), QTime(0, 30)));
  EXPECT_EQ(humidity->minValueToday()->value(), 80.0);
  EXPECT_EQ(humidity->minValueToday()->time(), localMidnight);
  EXPECT_EQ(wind->maxValueToday()->time(), QDateTime(QDate(2024, 3, 14), QTime(9, 0)));
  EXPECT_FALSE(agent_->barometer()->maxValueToday()->isValid()) << "a property without a date is skipped";
}

TEST_F(WeatherAgentArchiveDownloadTest, TodaysExtremesFromTheDatabaseCompareNumbersOfTodayOnly) {
  // The values go in as text. Compared as text, "9.5" would come after "10.25" and be the maximum;
  // compared as numbers, 10.25 is. The highest value, 99.5, is of 23:00 the day before and must
  // not count.
  for (const auto& [when, value] : {std::pair{utc(2024, 3, 13, 23), "99.5"}, std::pair{utc(2024, 3, 14, 1), "9.5"},
                                    std::pair{utc(2024, 3, 14, 2), "10.25"}, std::pair{utc(2024, 3, 14, 3), "-2"}})
    db_->insertValue(QStringLiteral("outdoorTemperature"), secondsOf(when), QString::fromLatin1(value));

  agent_->updateMinMaxValuesFromDatabase();

  CXProperty* temperature = agent_->outdoorTemperature();
  EXPECT_EQ(temperature->maxValueToday()->value(), 10.25);
  EXPECT_EQ(temperature->maxValueToday()->time(), utc(2024, 3, 14, 2));
  EXPECT_EQ(temperature->minValueToday()->value(), -2.0);
  EXPECT_EQ(temperature->minValueToday()->time(), utc(2024, 3, 14, 3));
  EXPECT_FALSE(agent_->outdoorHumidity()->maxValueToday()->isValid()) << "no rows, no extreme";
}

TEST_F(WeatherAgentArchiveDownloadTest, TodaysExtremesFromTheDatabaseBeginAtLocalMidnight) {
  // Local midnight differs from UTC midnight here, so a UTC day boundary would show.
  ScopedTimeZone zone("America/Chicago");
  Clock::setFixed(utc(2024, 3, 14, 15));  // 10:00 in Chicago
  // Local times in the zone set above, so the calls have to come after it.
  const auto local = [](int day, int hour, int minute, int second) {
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second));
  };
  // The first row is one second before the local midnight, yet 04:59:59 UTC on the 14th: a day
  // begun at UTC midnight would take its 99 as the maximum. The row at exactly 00:00:00 belongs to
  // today, and its -5 must be found.
  for (const auto& [when, value] : {std::pair{local(13, 23, 59, 59), "99"}, std::pair{local(14, 0, 0, 0), "-5"},
                                    std::pair{local(14, 9, 0, 0), "20"}})
    db_->insertValue(QStringLiteral("outdoorTemperature"), secondsOf(when), QString::fromLatin1(value));

  agent_->updateMinMaxValuesFromDatabase();

  CXProperty* temperature = agent_->outdoorTemperature();
  EXPECT_EQ(temperature->maxValueToday()->value(), 20.0);
  EXPECT_EQ(temperature->maxValueToday()->time(), local(14, 9, 0, 0));
  EXPECT_EQ(temperature->minValueToday()->value(), -5.0);
  EXPECT_EQ(temperature->minValueToday()->time(), local(14, 0, 0, 0));
}

// A year of minute rows per property is read at every start and midnight: each extreme must be a
// search of the table's time index for today's rows, not a scan of the whole table.
TEST_F(WeatherAgentArchiveDownloadTest, TodaysExtremesSearchTheTimeIndex) {
  QStringList extremes;
  {
    SqlStatementLog sql;
    agent_->updateMinMaxValuesFromDatabase();
    for (const QString& statement : sql.statements())
      if (statement.contains(QLatin1String("MAX(value)")) || statement.contains(QLatin1String("MIN(value)")))
        extremes << statement;
  }
  qsizetype numberProperties = 0;
  for (const CXProperty* property : agent_->properties())
    if (!property->isStringProperty()) ++numberProperties;
  // One MAX and one MIN for each property that holds numbers, and none for those that hold text.
  // The count also keeps the loop below from passing on an empty list.
  ASSERT_EQ(extremes.size(), 2 * numberProperties);

  for (const QString& statement : extremes) {
    SCOPED_TRACE(statement.toStdString());
    QStringList plan;
    // EXPLAIN QUERY PLAN describes how SQLite would run the captured statement without running it;
    // each row's detail is one step of the plan.
    ASSERT_TRUE(db_->executeSQL(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, [&plan](const DBRowReader& row) {
                     plan << row.textValue(row.columnIndex("detail"));
                     return true;
                   }).isOK());
    ASSERT_FALSE(plan.isEmpty());
    // SQLite writes (time>?) for >= as well as for >, so this does not tell whether midnight
    // itself is included. The test before this one covers that.
    EXPECT_TRUE(plan.first().startsWith(QLatin1String("SEARCH ")) && plan.first().contains(QLatin1String(" INDEX ")) &&
                plan.first().contains(QLatin1String("(time>?)")))
        << plan.join(QLatin1String("; ")).toStdString();
    // The first step being a search is not enough: a later step, such as one for a subquery, could
    // still read a whole table.
    for (const QString& step : plan) EXPECT_FALSE(step.startsWith(QLatin1String("SCAN "))) << step.toStdString();
  }
}

// ---- retrieve and import -----------------------------------------------------------------------

using WeatherAgentDatabaseCommandTest = AgentFixture;

TEST_F(WeatherAgentDatabaseCommandTest, RetrieveAnswersTheRowsBetweenTwoDatesInTimeOrder) {
  // Inserted out of order, so the order of the answer cannot be that of insertion. Each value is
  // 40 plus its hour, which lets the loop below match values to times. Both ends of the range are
  // included: 9, 10 and 11 come back, 7 and 14 do not.
  for (int hour : {14, 9, 11, 10, 7}) {
    db_->insertValue(QStringLiteral("outdoorTemperature"), secondsOf(utc(2024, 3, 14, hour)),
                     QString::number(40 + hour));
  }
  const RetrieveArchiveResult result = agent_->handleRetrieveArchiveCommand(
      QStringLiteral("outdoorTemperature"), utc(2024, 3, 14, 9), utc(2024, 3, 14, 11));
  EXPECT_FALSE(result.scriptErrorNumber.has_value());
  // An ASSERT, because the loop below reads three records and must not run past a shorter list.
  ASSERT_EQ(result.records.size(), 3);
  const int hours[] = {9, 10, 11};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(result.records[i].value("time").toDateTime(), utc(2024, 3, 14, hours[i]));
    EXPECT_EQ(result.records[i].value("value").toDouble(), 40.0 + hours[i]);
  }
}

TEST_F(WeatherAgentDatabaseCommandTest, RetrieveForAnUnknownPropertyFailsWithoutAQuery) {
  SqlStatementLog sql;
  const RetrieveArchiveResult result =
      agent_->handleRetrieveArchiveCommand(QStringLiteral("moonPhase"), utc(2024, 3, 14, 0), utc(2024, 3, 14, 12));
  EXPECT_TRUE(result.scriptErrorNumber.has_value());
  EXPECT_FALSE(result.scriptErrorText.isEmpty());
  EXPECT_TRUE(result.records.isEmpty());
  // The name is turned down before any statement runs, so it does not come to stand as a table
  // name in a query.
  EXPECT_TRUE(sql.statements().isEmpty());
}

TEST_F(WeatherAgentDatabaseCommandTest, RetrieveReportsADatabaseFailureAsScriptError) {
  // The agent still knows the property but its table is gone. The name therefore passes, and the
  // failure comes from SQLite itself.
  db_->executeSQL(QStringLiteral("DROP TABLE outdoorTemperature"), CXPropertyList{});
  const RetrieveArchiveResult result = agent_->handleRetrieveArchiveCommand(
      QStringLiteral("outdoorTemperature"), utc(2024, 3, 14, 0), utc(2024, 3, 14, 12));
  EXPECT_EQ(result.scriptErrorNumber, 1) << "SQLite's SQLITE_ERROR";
  EXPECT_TRUE(result.scriptErrorText.contains(QStringLiteral("no such table"))) << result.scriptErrorText.toStdString();
  EXPECT_TRUE(result.records.isEmpty());
  EXPECT_FALSE(agent_->isRunning());
}

TEST(WeatherAgentScriptErrors, ReturnCodesOfBothNumberingsGiveSQLitesCode) {
  // In these cases the larger numbers are SQLite's code plus 5100, so 5104 gives 4 and 5101 gives
  // 1. The small ones are SQLite's own codes and come back unchanged, as 19 does.
  const std::pair<int, int> cases[] = {{5104, 4}, {5101, 1}, {4, 4}, {1, 1}, {19, 19}};
  for (const auto& [returnCode, number] : cases)
    EXPECT_EQ(WeatherAgent::scriptErrorNumberForReturnCode(returnCode), number) << returnCode;
}

TEST_F(WeatherAgentDatabaseCommandTest, ImportCopiesEveryPropertyTableOfAnOlderSiteDatabase) {
  const QString oldPath = dir_.filePath(QStringLiteral("old.db"));
  {
    // Kept in a block of its own, so that this manager is gone before the import opens the file.
    DBManager old;
    ASSERT_EQ(old.writeToPath(oldPath), 0);
    old.createDatabaseTable(QStringLiteral("outdoorTemperature"));
    old.createDatabaseTable(QStringLiteral("forecast"), true);
    // A table for which the agent has no property. The import goes by the agent's properties, so
    // neither this table nor its row may turn up in the site's database.
    old.createDatabaseTable(QStringLiteral("retiredSensor"));
    old.insertValue(QStringLiteral("outdoorTemperature"), 1000, QStringLiteral("41.5"));
    old.insertValue(QStringLiteral("outdoorTemperature"), 2000, QStringLiteral("42.5"));
    old.insertValue(QStringLiteral("forecast"), 1000, QStringLiteral("Sunny"));
    old.insertValue(QStringLiteral("retiredSensor"), 1000, QStringLiteral("1"));
  }
  // A row the site has already. The import adds to it and must not replace it.
  db_->insertValue(QStringLiteral("outdoorTemperature"), 3000, QStringLiteral("43.5"));

  agent_->importCXDatabase(oldPath);

  EXPECT_EQ(storedRows("outdoorTemperature"), (QStringList{"1000=41.5", "2000=42.5", "3000=43.5"}));
  EXPECT_EQ(storedRows("forecast"), QStringList{"1000=Sunny"});
  EXPECT_FALSE(db_->tableExists(QStringLiteral("retiredSensor")));
  // Detached afterwards: a second file can be imported the same way.
  agent_->importCXDatabase(oldPath);
  // The second import adds the same two rows again, 3 + 2 = 5: rows that are there already are not
  // filtered out.
  EXPECT_EQ(storedRowCount("outdoorTemperature"), 5);
}

TEST_F(WeatherAgentDatabaseCommandTest, ImportOfAFileThatIsNoDatabaseLogsAndImportsNothing) {
  const QString garbagePath = dir_.filePath(QStringLiteral("notes.txt"));
  QFile garbage(garbagePath);
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // The content matters: SQLite takes a file of zero length for an empty database, while these
  // bytes lack its header and are refused.
  garbage.write(QByteArray(4096, 'x'));
  garbage.close();
  const QString missingPath = dir_.filePath(QStringLiteral("missing.db"));

  for (const QString& path : {garbagePath, missingPath}) {
    SCOPED_TRACE(path.toStdString());
    LogCapture log;
    agent_->importCXDatabase(path);
    EXPECT_TRUE(log.contains(QStringLiteral("#Weather Agent")));
    EXPECT_EQ(storedRowCount("outdoorTemperature"), 0);
  }
  // SQLite creates a missing file when it opens one in its usual mode, so a mistyped path could
  // otherwise leave a new file behind.
  EXPECT_FALSE(QFile::exists(missingPath)) << "no empty database is left behind";
}

// An older site's database with outdoor temperatures of its own (each value its own), closed.
QString oldSiteDatabase(const QString& path, double first) {
  DBManager old;
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_EQ(old.writeToPath(path), 0);
  old.createDatabaseTable(QStringLiteral("outdoorTemperature"));
  // Forty rows a minute apart, beginning at second 1000, with values rising by one: a first value
  // of 70.25 runs up to 109.25. Different first values give files that can be told apart.
  for (int i = 0; i < 40; ++i) old.insertValue(QStringLiteral("outdoorTemperature"), 1000 + i * 60, first + i);
  return path;
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  // A file that cannot be opened gives a marker instead of no bytes, so it does not compare equal
  // to an empty file.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The import reads the file that was judged: not a link, not a file with another name, and not
// what a local writer put at the name after the check. Each is refused, naming the entry; the
// other file keeps every byte, nothing of it is imported and the site keeps what it had.
TEST_F(WeatherAgentDatabaseCommandTest, ImportRefusesALinkOrAFilePutAtTheNameAfterTheCheck) {
  const QString victim = oldSiteDatabase(dir_.filePath(QStringLiteral("victim.db")), 70.25);
  const QByteArray victimBytes = fileBytes(victim);
  db_->insertValue(QStringLiteral("outdoorTemperature"), 5000, QStringLiteral("43.5"));
  enum class Link { Symbolic, Hard };
  struct Case {
    Link link;
    bool afterTheCheck;  // an honest file was there when it was checked
  };
  const Case cases[] = {{Link::Symbolic, false}, {Link::Hard, false}, {Link::Symbolic, true}, {Link::Hard, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link == Link::Hard ? "hard link" : "symbolic link") +
                 (c.afterTheCheck ? " after the check" : ""));
    // A new name for each case, old-1.db to old-4.db, so that a link left by one case is not in
    // the way of the next.
    const QString name = QStringLiteral("old-%1.db").arg(++n);
    const QString path = dir_.filePath(name);
    // The link is made under a second name and then renamed over the path. symlink and link both
    // fail when the name is taken, while rename replaces what is there in one step; the cases with
    // an honest file already in place need that.
    const auto putLink = [&] {
      const QByteArray beside = QFile::encodeName(path + QStringLiteral(".swap"));
      if (c.link == Link::Symbolic)
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), beside.constData()), 0);
      else
        ASSERT_EQ(::link(QFile::encodeName(victim).constData(), beside.constData()), 0);
      ASSERT_EQ(::rename(beside.constData(), QFile::encodeName(path).constData()), 0);
    };
    int swaps = 0;
    if (c.afterTheCheck) {
      oldSiteDatabase(path, 10.25 * n);
      // The hook is called once a file has been judged, which is the moment the name has to change
      // hands. Other paths are ignored. The lambda refers to locals of this loop, so it must be
      // taken out again before the round ends.
      setDatabaseJudgedHookForTesting([&](const QString& judged) {
        if (judged != path) return;
        ++swaps;
        putLink();
      });
    } else {
      putLink();
    }
    LogCapture log;
    agent_->importCXDatabase(path);
    setDatabaseJudgedHookForTesting({});
    // Shows that the swap took place, and just once. Without it the cases "after the check" could
    // pass although the honest file was never replaced.
    EXPECT_EQ(swaps, c.afterTheCheck ? 1 : 0);
    EXPECT_TRUE(log.contains(QStringLiteral("\"%1\"").arg(name))) << log.messages().join('\n').toStdString();
    EXPECT_EQ(storedRows("outdoorTemperature"), QStringList{"5000=43.5"});
    EXPECT_EQ(fileBytes(victim), victimBytes);
  }
  // The honest file imports as before, is only read, and has nothing left beside it.
  const QString honest = oldSiteDatabase(dir_.filePath(QStringLiteral("honest.db")), 60.5);
  const QByteArray honestBytes = fileBytes(honest);
  agent_->importCXDatabase(honest);
  // The forty rows of the honest file and the site's own one. The count also shows that none of
  // the four refused imports left a row behind.
  EXPECT_EQ(storedRowCount("outdoorTemperature"), 41);
  EXPECT_EQ(fileBytes(honest), honestBytes);
  // SQLite keeps these two files beside a database in WAL mode while it is open.
  EXPECT_FALSE(QFile::exists(honest + QStringLiteral("-wal")));
  EXPECT_FALSE(QFile::exists(honest + QStringLiteral("-shm")));
}

// A journal of a change left unfinished beside the old file: read only, SQLite refuses to read
// the file rather than roll the journal back into it. The file and the journal keep every byte,
// nothing is imported, and the refusal is logged naming the file.
TEST_F(WeatherAgentDatabaseCommandTest, ImportLeavesAJournalBesideTheOldFileUnrolled) {
  const QString oldPath = oldSiteDatabase(dir_.filePath(QStringLiteral("old.db")), 30.5);
  const QString otherPath = oldSiteDatabase(dir_.filePath(QStringLiteral("other.db")), 90.5);
  // Runs SQL on a plain SQLite handle and shows SQLite's message if it fails. SQLite allocates
  // that message, so sqlite3_free must release it; on null it does nothing.
  const auto run = [](sqlite3* db, const char* sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
  };
  for (const QString& path : {oldPath, otherPath}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // A database in WAL mode keeps that mode in its file and makes no -journal file. Both files
    // are therefore set to the rollback journal before one is needed.
    run(db, "PRAGMA journal_mode=DELETE");
    sqlite3_close(db);
  }
  // Another program's change to the other file, midway: its journal holds the other file's pages
  // (written out at once, with no sync, as SQLite does with synchronous off).
  QByteArray journal;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(otherPath).constData(), &db), SQLITE_OK);
    run(db, "PRAGMA synchronous=OFF");
    run(db, "BEGIN");
    run(db, "UPDATE outdoorTemperature SET value = value + 1000");
    // Copied while the change is still open: the ROLLBACK that follows ends the transaction, and
    // in DELETE mode SQLite then removes the journal.
    journal = fileBytes(otherPath + QStringLiteral("-journal"));
    run(db, "ROLLBACK");
    sqlite3_close(db);
  }
  ASSERT_GT(journal.size(), 512);
  ASSERT_NE(journal.at(0), 0) << "a journal SQLite takes for one to roll back";
  {
    // SQLite looks for a journal under the database's name with "-journal" added. Rolled back,
    // this one would write pages of other.db, with its values from 90.5 up, into old.db. The file
    // is closed at the end of the block, so its bytes are written before the import.
    QFile file(oldPath + QStringLiteral("-journal"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(journal);
  }
  // Read after the change of journal mode above, which may itself write to the file, so that a
  // difference found later can come only from the import.
  const QByteArray oldBytes = fileBytes(oldPath);
  db_->insertValue(QStringLiteral("outdoorTemperature"), 5000, QStringLiteral("43.5"));

  LogCapture log;
  agent_->importCXDatabase(oldPath);
  EXPECT_TRUE(log.contains(oldPath)) << log.messages().join('\n').toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("\"old.db-journal\""))) << log.messages().join('\n').toStdString();
  EXPECT_EQ(fileBytes(oldPath), oldBytes);
  EXPECT_EQ(fileBytes(oldPath + QStringLiteral("-journal")), journal);
  EXPECT_EQ(storedRows("outdoorTemperature"), QStringList{"5000=43.5"});
}

}  // namespace
