// The upload-service base: the send timer's rules, the stopped look, the transaction statistics,
// the HTTP cycle's skip rules and the outcome bookkeeping every service shares.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QPointer>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "Clock.h"
#include "ServiceTestSupport.h"
#include "Services/ServiceController.h"
#include "Services/ServiceRequestQueue.h"
#include "TestSupport.h"
#include "TimerClock.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::moveTimersBy;
using testing_support::waitUntilMovingTimers;
using namespace std::chrono_literals;

// The tail " #Test Service" is the service's log tag, so this is the text as the log recorder sees
// it. It has to agree with logTag() below.
const QString kStaleMessage = QStringLiteral(
    "Station data hasn't changed for at least an hour.  Transactioning will be suspended until a change in data is "
    "detected. #Test Service");

// A service that counts its cycles and hands the base's protected helpers to the tests. Its push
// time stands in for the agent's.
class CountingService : public ServiceController {
 public:
  QString archiveClassName() const override { return QStringLiteral("CountingService"); }
  QString logTag() const override { return QStringLiteral("Test Service"); }
  QString credentialArchiveKey() const override { return QStringLiteral("password"); }
  // Read from a field rather than fixed, so that the mask tests can move the credential from a
  // query value to a path segment within one class.
  CredentialPlacement credentialPlacement() const override { return placement; }

  // Called by the base for each cycle. It does not ask shouldSkipHTTPCycle(), so cycles go on
  // being counted even while a request sits in the queue.
  void sendToService() override {
    // Counted before the callback runs, so a callback that looks at cycles sees the number of the
    // cycle it is in. CycleMayStopItsOwnService depends on this order.
    ++cycles;
    // Calling an empty std::function throws, and few of the tests set one.
    if (onCycle) onCycle();
  }
  // What the staleness rule measures against. Left empty it means that nothing has been pushed
  // yet, which does not hold a cycle back.
  std::optional<QDateTime> agentLastPushTime() const override { return lastPush; }

  using ServiceController::recordFailedRequest;
  using ServiceController::recordRejectedReply;
  using ServiceController::recordSuccess;
  using ServiceController::sendTimer;
  using ServiceController::setCredential;
  using ServiceController::shouldSkipHTTPCycle;

  int cycles = 0;
  std::function<void()> onCycle;
  std::optional<QDateTime> lastPush;
  CredentialPlacement placement{CredentialPlacement::Kind::QueryValue, QStringLiteral("PASSWORD")};
};

// A request that stays out until cancelled.
class PendingRequest : public ServiceRequest {};

// Each test gets a fresh service without an agent, an in-memory credential store and a timer clock
// moved by hand. Time passes for the send timer only through waitUntilMovingTimers() and
// moveTimersBy(), so the short intervals below cost no real waiting.
class ServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The send timer runs on the test's clock, which moves on whenever nothing else can happen.
    TimerClock::setManual();
    store_ = MemoryCredentialStore::install();
    service_ = std::make_unique<CountingService>();
    // No agent is needed: the push time comes from lastPush.
    service_->initWithAgent(nullptr);
  }
  void TearDown() override {
    // The service goes first, while the shared store and the clocks it was built with are still in
    // place. A test that has already destroyed it leaves a null pointer here, on which reset()
    // does nothing.
    service_.reset();
    CredentialStore::setShared(nullptr);
    TimerClock::reset();
    // Undoes Clock::setFixed(), which some tests call; without this their fixed time would carry
    // over into the next test.
    Clock::reset();
  }

  MemoryCredentialStore* store_ = nullptr;
  std::unique_ptr<CountingService> service_;
};

// ---- timer -----------------------------------------------------------------------------------

TEST_F(ServiceControllerTest, StartRunsTheFirstCycleAtOnceAndThenRepeats) {
  // 0.1 s makes a timer of 100 ms. Reaching three cycles below therefore takes the one at start
  // and two ticks.
  service_->setUpdateInterval(0.1);
  service_->start();
  // Nothing has let the timers move yet, so this cycle must have run inside start() itself.
  EXPECT_EQ(service_->cycles, 1);
  EXPECT_TRUE(service_->isRunning());
  EXPECT_EQ(service_->ledStatus(), "LED-Green");
  ASSERT_NE(service_->requestQueue(), nullptr);
  EXPECT_TRUE(waitUntilMovingTimers([&] { return service_->cycles >= 3; }));
}

// An interval in seconds as the user sets it, and the milliseconds the send timer should then
// carry.
struct IntervalCase {
  double seconds;
  int timerMilliseconds;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const IntervalCase& value, std::ostream* os) {
  *os << value.seconds << " s";
}

class TimerIntervalTest : public ServiceControllerTest, public ::testing::WithParamInterface<IntervalCase> {};

// Exactly 3 s is the special case: 3.0 gives 2500 ms, while its neighbours 2.9 and 3.1 give a
// plain 2900 and 3100. The last case, 1e12 s, would be 1e15 ms, far above what an int can hold,
// and must end at the largest int instead of an undefined conversion.
TEST_P(TimerIntervalTest, TimerRunsAtTheIntervalButThreeSecondsRunAsTwoAndAHalf) {
  service_->setUpdateInterval(GetParam().seconds);
  service_->start();
  // An assertion, not an expectation, because the next lines dereference the timer.
  ASSERT_NE(service_->sendTimer(), nullptr);
  EXPECT_EQ(service_->sendTimer()->interval(), GetParam().timerMilliseconds);
  EXPECT_FALSE(service_->sendTimer()->isSingleShot());
  // The interval itself is left as the user set it.
  EXPECT_EQ(service_->updateInterval(), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Intervals, TimerIntervalTest,
                         ::testing::Values(IntervalCase{3.0, 2500}, IntervalCase{2.9, 2900}, IntervalCase{3.1, 3100},
                                           IntervalCase{60.0, 60000}, IntervalCase{600.0, 600000},
                                           IntervalCase{1e12, std::numeric_limits<int>::max()}));

// NaN belongs with these values although it is neither zero nor negative: each ordered comparison
// with it is false, so a plain "interval <= 0" check would let it through.
class UnstartableIntervalTest : public ServiceControllerTest, public ::testing::WithParamInterface<double> {};

TEST_P(UnstartableIntervalTest, IntervalOfZeroOrLessNeverStarts) {
  service_->setUpdateInterval(GetParam());
  service_->start();
  EXPECT_FALSE(service_->isRunning());
  EXPECT_EQ(service_->requestQueue(), nullptr);
  EXPECT_EQ(service_->cycles, 0);
  // The refused start leaves the light empty. It does not turn red, which is the look of a stop.
  EXPECT_EQ(service_->ledStatus(), "");
}

INSTANTIATE_TEST_SUITE_P(Intervals, UnstartableIntervalTest,
                         ::testing::Values(0.0, -1.0, -600.0, std::numeric_limits<double>::quiet_NaN()));

// The second start() must return before doing anything: a count of 2 would mean it ran the
// immediate cycle again, and a new queue would lose sight of requests held by the first.
TEST_F(ServiceControllerTest, StartingTwiceMakesNoSecondTimer) {
  service_->setUpdateInterval(0.2);
  service_->start();
  ClockTimer* timer = service_->sendTimer();
  ServiceRequestQueue* queue = service_->requestQueue();
  service_->start();
  EXPECT_EQ(service_->cycles, 1);
  EXPECT_EQ(service_->sendTimer(), timer);
  EXPECT_EQ(service_->requestQueue(), queue);
}

// A running timer keeps the interval it was started with. Here it stays at 60000 ms after the
// setter, and only stop() followed by start() brings it to 120000.
TEST_F(ServiceControllerTest, IntervalChangeTakesEffectAtTheNextStart) {
  service_->setUpdateInterval(60.0);
  service_->start();
  service_->setUpdateInterval(120.0);
  EXPECT_EQ(service_->sendTimer()->interval(), 60000);
  service_->stop();
  service_->start();
  EXPECT_EQ(service_->sendTimer()->interval(), 120000);
}

// ---- stop ------------------------------------------------------------------------------------

TEST_F(ServiceControllerTest, StopShowsTheStoppedLookEvenForAServiceThatNeverRan) {
  // Moved off zero first, so that the zero expected after the stop can only come from stop().
  service_->setProgress(0.5);
  service_->stop();
  EXPECT_EQ(service_->status(), "Service stopped.");
  EXPECT_EQ(service_->progress(), 0.0);
  EXPECT_EQ(service_->ledStatus(), "LED-Red");
  EXPECT_FALSE(service_->isRunning());
  // Stopping again is harmless.
  service_->stop();
  EXPECT_EQ(service_->status(), "Service stopped.");
}

TEST_F(ServiceControllerTest, StopEndsTheCyclesAndCancelsTheQueuedRequest) {
  // 0.05 s is a tick every 50 ms, which is what the 200 ms further down is measured in.
  service_->setUpdateInterval(0.05);
  service_->start();
  // Held here as well as by the queue, so the request can still be examined after stop() has
  // dropped the queue.
  auto request = std::make_shared<PendingRequest>();
  service_->requestQueue()->addOperation(request);
  ASSERT_TRUE(waitUntilMovingTimers([&] { return service_->cycles >= 2; }));

  service_->stop();
  EXPECT_FALSE(service_->isRunning());
  EXPECT_EQ(service_->requestQueue(), nullptr);
  EXPECT_EQ(service_->ledStatus(), "LED-Red");
  EXPECT_TRUE(request->isCancelled());
  // Cancelling marks the request at once, but it may finish only on a later turn of the event
  // loop, so this is waited for while isCancelled() is not.
  EXPECT_TRUE(waitUntilMovingTimers([&] { return request->isFinished(); }));
  // Taken after the wait above, which also moves the timers. A tick that slipped in during that
  // wait would be part of this number; the check below covers the 200 ms after it.
  const int cyclesAtStop = service_->cycles;
  // No cycle after the stop, four intervals on.
  moveTimersBy(200ms);
  EXPECT_EQ(service_->cycles, cyclesAtStop);

  // A stopped service starts again with a fresh timer and queue.
  service_->start();
  // One more than before, because a restart runs its first cycle at once, just as the first start
  // did.
  EXPECT_EQ(service_->cycles, cyclesAtStop + 1);
  EXPECT_NE(service_->requestQueue(), nullptr);
}

// Cycle 1 runs inside start() and cycle 2 from a timer tick, so this stop() is called while the
// tick that caused it is still being handled. The service must be able to give up its timer and
// queue from there.
TEST_F(ServiceControllerTest, CycleMayStopItsOwnService) {
  service_->setUpdateInterval(0.05);
  service_->onCycle = [&] {
    if (service_->cycles == 2) service_->stop();
  };
  service_->start();
  ASSERT_TRUE(waitUntilMovingTimers([&] { return service_->cycles == 2; }));
  // No third cycle, three intervals on.
  moveTimersBy(150ms);
  EXPECT_EQ(service_->cycles, 2);
  EXPECT_FALSE(service_->isRunning());
}

TEST_F(ServiceControllerTest, DestroyingARunningServiceStopsIt) {
  // The count lives outside the service and the callback holds its own share of it. After the
  // destruction service_->cycles can no longer be read, yet a stray tick would still show here.
  auto cycles = std::make_shared<int>(0);
  service_->setUpdateInterval(0.05);
  service_->onCycle = [cycles] { ++*cycles; };
  service_->start();
  auto request = std::make_shared<PendingRequest>();
  service_->requestQueue()->addOperation(request);
  service_.reset();
  // Checked without any wait: the cancellation has to happen within the destructor, since no
  // service is left to do it later.
  EXPECT_TRUE(request->isCancelled());
  const int cyclesAtDestruction = *cycles;
  // No cycle after the destruction, four intervals on.
  moveTimersBy(200ms);
  EXPECT_EQ(*cycles, cyclesAtDestruction);
}

// ---- statistics ------------------------------------------------------------------------------

struct CountCase {
  // The two counts are set by hand; the total and the percentage are worked out from them by the
  // service.
  quint64 successes;
  quint64 failures;
  quint64 total;
  // At most one decimal, and none when it would be zero: 2 of 3 gives "66.7", but 1 of 2 gives
  // "50" and not "50.0". With no transactions at all the text is "0", so the division by a zero
  // total has to be avoided.
  const char* formatted;
};

void PrintTo(const CountCase& value, std::ostream* os) {
  *os << value.successes << " successes, " << value.failures << " failures";
}

class TransactionCountTest : public ServiceControllerTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TransactionCountTest, TotalAndPercentageFollowBothCounts) {
  // Two notices are expected in each case, one per setter. That includes the cases that set a
  // count to the zero it already has, so transactionsChanged also fires for an unchanged value,
  // unlike the signals of the single fields tested at the end.
  int notices = 0;
  QObject::connect(service_.get(), &ServiceController::transactionsChanged, [&] { ++notices; });
  service_->setSuccessfulTransactions(GetParam().successes);
  service_->setFailedTransactions(GetParam().failures);
  EXPECT_EQ(service_->totalTransactions(), GetParam().total);
  EXPECT_EQ(service_->percentSuccessfulTransactionsFormatted(), GetParam().formatted);
  EXPECT_EQ(notices, 2);
}

INSTANTIATE_TEST_SUITE_P(Counts, TransactionCountTest,
                         ::testing::Values(CountCase{1, 1, 2, "50"}, CountCase{2, 1, 3, "66.7"},
                                           CountCase{0, 0, 0, "0"}, CountCase{1, 0, 1, "100"}, CountCase{0, 4, 4, "0"},
                                           CountCase{1, 2, 3, "33.3"}, CountCase{199, 1, 200, "99.5"},
                                           // 12.25 exactly: a half, written as printf writes it.
                                           CountCase{49, 351, 400, "12.2"}));

// Each field is first given a value that differs from its cleared state, so a field that
// initCommon() forgets would show.
TEST_F(ServiceControllerTest, CommonSetUpClearsCountsDatesAndStatus) {
  service_->setSuccessfulTransactions(3);
  service_->setFailedTransactions(2);
  service_->setLastSuccessfulTransaction(QDateTime::currentDateTimeUtc());
  service_->setLastFailedTransaction(QDateTime::currentDateTimeUtc());
  service_->setStatus(QStringLiteral("busy"));
  service_->setUpdateInterval(5.0);
  service_->initCommon();
  // The interval goes back to the base's 60 s, not to zero; with zero the service could not be
  // started.
  EXPECT_EQ(service_->updateInterval(), 60.0);
  EXPECT_EQ(service_->status(), "");
  EXPECT_EQ(service_->totalTransactions(), 0u);
  EXPECT_EQ(service_->percentSuccessfulTransactions(), 0.0);
  // An empty optional, not some zero date, stands for "has not happened yet".
  EXPECT_FALSE(service_->lastSuccessfulTransaction());
  EXPECT_FALSE(service_->lastFailedTransaction());
}

// ---- skip rules of the HTTP cycle --------------------------------------------------------------

TEST_F(ServiceControllerTest, CycleIsSkippedSilentlyWhileARequestIsQueued) {
  service_->setUpdateInterval(600.0);
  // The queue exists only while the service runs, so it has to be started before a request can be
  // added.
  service_->start();
  // Asked once with the queue empty, which shows that the request added next is the sole reason
  // for the skip.
  EXPECT_FALSE(service_->shouldSkipHTTPCycle());
  service_->requestQueue()->addOperation(std::make_shared<PendingRequest>());
  // Made only now, so that it hears nothing of the start. The silence distinguishes this skip from
  // the one for stale data, which logs a line.
  LogRecorder log;
  EXPECT_TRUE(service_->shouldSkipHTTPCycle());
  EXPECT_TRUE(log.lines.empty());
}

// How long ago the last push was and whether the cycle should then be skipped. The limit itself
// still passes: 3600 s is sent, 3601 s is not.
struct StalenessCase {
  const char* name;
  std::optional<double> pushSecondsAgo;  // none: nothing pushed yet
  bool skipped;
};

void PrintTo(const StalenessCase& value, std::ostream* os) {
  *os << value.name;
}

class StalenessTest : public ServiceControllerTest, public ::testing::WithParamInterface<StalenessCase> {};

// The service is not started here, so the rule must also work without a request queue.
TEST_P(StalenessTest, DataOlderThanAnHourSuspendsTheCycle) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  // With a running clock the push of exactly an hour ago would be slightly older by the time it is
  // judged, and that case would turn into a skip.
  Clock::setFixed(now);
  // Worked out in milliseconds: 3600 s is 3600000 ms before now, and the -120 of the future case
  // becomes 120000 ms after it. Without a value lastPush stays empty.
  if (GetParam().pushSecondsAgo)
    service_->lastPush = now.addMSecs(-static_cast<qint64>(*GetParam().pushSecondsAgo * 1000));
  LogRecorder log;
  EXPECT_EQ(service_->shouldSkipHTTPCycle(), GetParam().skipped);
  if (GetParam().skipped) {
    // Stops the test when nothing was logged, because the next lines index the first entry.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, 7);
    EXPECT_EQ(log.lines[0].message, kStaleMessage);
  } else {
    EXPECT_TRUE(log.lines.empty());
  }
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(PushAges, StalenessTest,
                         ::testing::Values(StalenessCase{"NoPushYet", std::nullopt, false},
                                           StalenessCase{"JustPushed", 0.0, false},
                                           StalenessCase{"ExactlyAnHour", 3600.0, false},
                                           StalenessCase{"MoreThanAnHour", 3601.0, true},
                                           StalenessCase{"ADayAgo", 86400.0, true},
                                           // A clock set back leaves the push in the future.
                                           StalenessCase{"PushInTheFuture", -120.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceControllerTest, CyclesResumeOncePushedAgain) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  Clock::setFixed(now);
  // Two hours old, well past the limit. It is asked twice to show that a skip does not count as
  // fresh data; only the new push time ends the suspension.
  service_->lastPush = now.addSecs(-7200);
  EXPECT_TRUE(service_->shouldSkipHTTPCycle());
  EXPECT_TRUE(service_->shouldSkipHTTPCycle());
  service_->lastPush = now;
  EXPECT_FALSE(service_->shouldSkipHTTPCycle());
}

// ---- outcome bookkeeping -----------------------------------------------------------------------

TEST_F(ServiceControllerTest, FailedRequestCountsAFailure) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  Clock::setFixed(now);
  LogRecorder log;
  service_->recordFailedRequest(QStringLiteral("Connection refused"));
  EXPECT_EQ(service_->status(), "Error: Connection refused");
  EXPECT_EQ(service_->failedTransactions(), 1u);
  EXPECT_EQ(service_->successfulTransactions(), 0u);
  // Can be compared exactly because the clock is fixed; the date is taken from Clock, not from the
  // system time.
  EXPECT_EQ(service_->lastFailedTransaction(), now);
  EXPECT_FALSE(service_->lastSuccessfulTransaction());
  EXPECT_EQ(service_->progress(), 1.0);
  EXPECT_EQ(service_->ledStatus(), "LED-Orange");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 7);
  EXPECT_EQ(log.lines[0].message, "Error: Connection refused #Test Service");
}

// Differs from a failed request in two ways: the text is shown as given, without "Error: ", and it
// is logged at level 6 instead of 7. The count, the date, the light and the progress are treated
// alike.
TEST_F(ServiceControllerTest, RejectedReplyCountsAFailureLoggedAsStatus) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  Clock::setFixed(now);
  LogRecorder log;
  service_->recordRejectedReply(QStringLiteral("Transaction error: INVALIDPASSWORDID"));
  EXPECT_EQ(service_->status(), "Transaction error: INVALIDPASSWORDID");
  EXPECT_EQ(service_->failedTransactions(), 1u);
  EXPECT_EQ(service_->lastFailedTransaction(), now);
  EXPECT_EQ(service_->ledStatus(), "LED-Orange");
  EXPECT_EQ(service_->progress(), 1.0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 6);
}

TEST_F(ServiceControllerTest, SuccessCountsASuccess) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  Clock::setFixed(now);
  // A failure beforehand turns the light orange and makes the total 2, so the green light and the
  // 50 percent below have to come from the success.
  service_->recordFailedRequest(QStringLiteral("timed out"));
  // Placed after the failure, so that the success line is the only one recorded.
  LogRecorder log;
  service_->recordSuccess(QStringLiteral("Data successfully sent."));
  EXPECT_EQ(service_->status(), "Data successfully sent.");
  EXPECT_EQ(service_->successfulTransactions(), 1u);
  EXPECT_EQ(service_->totalTransactions(), 2u);
  EXPECT_EQ(service_->percentSuccessfulTransactionsFormatted(), "50");
  EXPECT_EQ(service_->lastSuccessfulTransaction(), now);
  EXPECT_EQ(service_->ledStatus(), "LED-Green");
  EXPECT_EQ(service_->progress(), 1.0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 6);
  EXPECT_EQ(log.lines[0].message, "Data successfully sent. #Test Service");
}

// Where a text quotes the upload address, the credential's own field shows the mask; the same
// characters anywhere else are left alone, so that a short credential cannot give itself away by
// what the mask replaced.
struct MaskCase {
  const char* name;
  ServiceController::CredentialPlacement::Kind placement;
  QString credential;
  QString text;
  QString shown;
};

void PrintTo(const MaskCase& value, std::ostream* os) {
  *os << value.name;
}

class CredentialMaskTest : public ServiceControllerTest, public ::testing::WithParamInterface<MaskCase> {};

// Sends the text down two paths, recordFailedRequest() and logMessage(), since the mask has to
// hold for the status as well as for each log line.
TEST_P(CredentialMaskTest, OnlyTheCredentialsFieldIsMasked) {
  const MaskCase& mask = GetParam();
  const bool inQuery = mask.placement == ServiceController::CredentialPlacement::Kind::QueryValue;
  // The name that marks the credential's place: a query field is found by "PASSWORD=", a path
  // segment by the "key" segment before it.
  service_->placement = {mask.placement, inQuery ? QStringLiteral("PASSWORD") : QStringLiteral("key")};
  service_->setCredential(mask.credential);
  LogRecorder log;
  service_->recordFailedRequest(mask.text);
  service_->logMessage(6, mask.text);
  EXPECT_EQ(service_->status(), QStringLiteral("Error: ") + mask.shown);
  EXPECT_EQ(log.messages(), QStringList({QStringLiteral("Error: %1 #Test Service").arg(mask.shown),
                                         QStringLiteral("%1 #Test Service").arg(mask.shown)}));
}

using Kind = ServiceController::CredentialPlacement::Kind;

// The whole value must match. With credential "a", PASSWORD=a is masked but PASSWORD=abc is not,
// and with credential "1", /key/1/ is masked but /key/10/ is not. The credential "pa ss&1" must be
// found both percent-encoded and as typed; in the typed form it contains an "&", so cutting the
// value at the first "&" would leave its end readable.
INSTANTIATE_TEST_SUITE_P(
    Texts, CredentialMaskTest,
    ::testing::Values(
        // An error text of the network layer may quote the request's address, credential and all.
        MaskCase{"EncodedInTheQuery", Kind::QueryValue, "pa ss&1",
                 "Error transferring http://h/u?ID=K1&PASSWORD=pa%20ss%261 - server replied: Forbidden",
                 "Error transferring http://h/u?ID=K1&PASSWORD=XXXXX - server replied: Forbidden"},
        MaskCase{"DecodedAtTheEnd", Kind::QueryValue, "pa ss&1", "http://h/u?ID=K1&PASSWORD=pa ss&1",
                 "http://h/u?ID=K1&PASSWORD=XXXXX"},
        MaskCase{"OneCharacterElsewhere", Kind::QueryValue, "a",
                 "Sending archived weather data to a.example?ID=a&PASSWORD=a&action=updateraw",
                 "Sending archived weather data to a.example?ID=a&PASSWORD=XXXXX&action=updateraw"},
        MaskCase{"OnlyTheStartOfAnotherValue", Kind::QueryValue, "a", "http://h/u?PASSWORD=abc&tempf=a",
                 "http://h/u?PASSWORD=abc&tempf=a"},
        MaskCase{"ANameThatEndsTheSame", Kind::QueryValue, "a", "http://h/u?OLDPASSWORD=a&x=1",
                 "http://h/u?OLDPASSWORD=a&x=1"},
        MaskCase{"PathSegment", Kind::PathSegmentAfter, "1", "http://h/v01/set/wid/1/key/1/temp/1",
                 "http://h/v01/set/wid/1/key/XXXXX/temp/1"},
        MaskCase{"OnlyTheStartOfAnotherSegment", Kind::PathSegmentAfter, "1", "http://h/set/wid/1/key/10/temp/1",
                 "http://h/set/wid/1/key/10/temp/1"},
        MaskCase{"NoPlacement", Kind::None, "a", "login with a", "login with a"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every observable field of a service has its own notification and property, so that a pane can
// bind to it alone.
TEST_F(ServiceControllerTest, EachCountAndDateTellsItsOwnObservers) {
  // Collects the names of the signals in the order they are emitted, which the comparisons below
  // check along with their number.
  QStringList heard;
  // Builds one slot per signal. The slot keeps the pointer to the field's name, which is fine for
  // the string literals passed here, and appends to heard by reference.
  const auto note = [&](const char* field) { return [&heard, field] { heard << QString::fromLatin1(field); }; };
  QObject::connect(service_.get(), &ServiceController::successfulTransactionsChanged, note("successes"));
  QObject::connect(service_.get(), &ServiceController::failedTransactionsChanged, note("failures"));
  QObject::connect(service_.get(), &ServiceController::totalTransactionsChanged, note("total"));
  QObject::connect(service_.get(), &ServiceController::percentSuccessfulTransactionsChanged, note("percent"));
  QObject::connect(service_.get(), &ServiceController::lastSuccessfulTransactionChanged, note("lastSuccess"));
  QObject::connect(service_.get(), &ServiceController::lastFailedTransactionChanged, note("lastFailure"));
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  Clock::setFixed(now);

  service_->recordSuccess(QStringLiteral("ok"));
  // The success takes the percentage from 0 to 100 and the failure after it from 100 to 50. It
  // changes both times, so "percent" belongs in both lists; the date of the other outcome stays
  // quiet.
  EXPECT_EQ(heard, QStringList({"successes", "total", "percent", "lastSuccess"}));
  heard.clear();
  service_->recordFailedRequest(QStringLiteral("refused"));
  EXPECT_EQ(heard, QStringList({"failures", "total", "percent", "lastFailure"}));
  heard.clear();
  service_->setFailedTransactions(1);  // unchanged
  // The same moment the failure was recorded at, thanks to the fixed clock, so setting it changes
  // nothing and no signal may follow.
  service_->setLastFailedTransaction(now);
  EXPECT_TRUE(heard.isEmpty()) << heard.join(", ").toStdString();

  // The same values through the properties the panes bind to.
  EXPECT_EQ(service_->property("successfulTransactions").toULongLong(), 1u);
  EXPECT_EQ(service_->property("failedTransactions").toULongLong(), 1u);
  EXPECT_EQ(service_->property("totalTransactions").toULongLong(), 2u);
  EXPECT_EQ(service_->property("percentSuccessfulTransactions").toDouble(), 50.0);
  EXPECT_EQ(service_->property("percentSuccessfulTransactionsFormatted").toString(), "50");
  EXPECT_EQ(service_->property("lastSuccessfulTransaction").toDateTime(), now);
  EXPECT_EQ(service_->property("lastFailedTransaction").toDateTime(), now);
  for (const char* name : {"successfulTransactions", "failedTransactions", "totalTransactions",
                           "percentSuccessfulTransactions", "percentSuccessfulTransactionsFormatted",
                           "lastSuccessfulTransaction", "lastFailedTransaction", "status", "ledStatus", "progress",
                           "updateInterval"}) {
    const QMetaObject* meta = service_->metaObject();
    // An unknown name gives index -1 and with it an invalid property, so a misspelt or removed
    // property fails below under its name instead of crashing.
    const QMetaProperty property = meta->property(meta->indexOfProperty(name));
    EXPECT_TRUE(property.isValid() && property.hasNotifySignal()) << name;
  }
  // A property cannot show an empty optional as such, so a missing date reaches the panes as an
  // invalid QDateTime.
  service_->setLastSuccessfulTransaction(std::nullopt);
  EXPECT_FALSE(service_->property("lastSuccessfulTransaction").toDateTime().isValid());
}

}  // namespace
