// The weather summary window: following the agent's report, the spoken schedule on injected
// heartbeats, Speak Now and Stop, no speech engine, the printed page and the archive.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <typeinfo>

#include "Agents/WeatherReporter.h"
#include "CXHeartbeat.h"
#include "CXProperty.h"
#include "KeyedArchiver.h"
#include "NotificationCenter.h"
#include "QVGreenBarTextView.h"
#include "QuietAgent.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/TWIWeatherReporter.h"
#include "ui/Reports/SpeechSynthesizer.h"
#include "ui/Reports/WeatherSummaryWindowController.h"
#include "ui/ChildProgramWait.h"

namespace {

using site_data_test::DavisSite;
using site_data_test::FixedClock;
using site_data_test::local;
using testing_support::waitUntil;

// Speaks nothing; remembers what it was asked and finishes when told, as the engine does later.
struct FakeSpeech : SpeechSynthesizer {
  struct Record {
    QStringList said;
    int stops = 0;
    bool available = true;
    FakeSpeech* current = nullptr;
  };
  explicit FakeSpeech(Record& record) : record(record) { record.current = this; }
  ~FakeSpeech() override {
    if (record.current == this) record.current = nullptr;
  }
  bool isAvailable() const override { return record.available; }
  QString unavailableReason() const override { return record.available ? QString() : QStringLiteral("No speech engine is installed."); }
  void say(const QString& text) override { record.said.append(text); }
  void stop() override {
    ++record.stops;
    finish();
  }
  void finish() {
    if (didFinishSpeaking) didFinishSpeaking();
  }
  Record& record;
};

class WeatherSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpeechSynthesizer::setFactoryForTesting([this] { return std::make_unique<FakeSpeech>(speech); });
  }
  void TearDown() override { SpeechSynthesizer::setFactoryForTesting({}); }
  static void heartbeat(const QDateTime& time) {
    NotificationCenter::defaultCenter().post(kCirroluxOneMinuteNotification, nullptr,
                                             {{kHeartBeatNotificationTimeKey, time}});
  }
  FakeSpeech::Record speech;
  DavisSite site;
};

TEST_F(WeatherSummaryTest, SpeaksAtTheMinutesOfItsInterval) {
  WeatherSummaryViewController summary;
  summary.initWithAgent(site.agent.get());
  site.agent->setReport(QStringLiteral("Clear."));
  summary.setSpeakInterval(15);
  // Off: nothing is spoken.
  heartbeat(local(2024, 6, 1, 10, 0));
  EXPECT_TRUE(speech.said.isEmpty());
  summary.setSpeakAutomatically(true);
  QList<int> spokenAt;
  for (int minute = 0; minute < 60; ++minute) {
    const qsizetype before = speech.said.size();
    heartbeat(local(2024, 6, 1, 10, minute));
    if (speech.said.size() > before) {
      spokenAt.append(minute);
      speech.current->finish();
    }
  }
  EXPECT_EQ(spokenAt, (QList<int>{0, 15, 30, 45}));
  EXPECT_FALSE(summary.isSpeaking());
}

TEST_F(WeatherSummaryTest, SpeakNowWhileSpeakingStops) {
  WeatherSummaryViewController summary;
  summary.initWithAgent(site.agent.get());
  site.agent->setReport(QStringLiteral("Windy."));
  summary.speakNowButton()->click();
  EXPECT_TRUE(summary.isSpeaking());
  EXPECT_EQ(summary.speakNowButton()->text(), QStringLiteral("Stop Speaking"));
  // A fresh summary is spoken, not the one stored before.
  ASSERT_EQ(speech.said.size(), 1);
  EXPECT_EQ(speech.said.first(), site.agent->report());
  EXPECT_NE(speech.said.first(), QStringLiteral("Windy."));
  summary.speakNowButton()->click();
  EXPECT_EQ(speech.stops, 1);
  EXPECT_FALSE(summary.isSpeaking());
  EXPECT_EQ(summary.speakNowButton()->text(), QStringLiteral("Speak Now"));
}

// Speak Now asks the station's own reporter for the summary of this moment: a TWI station's
// reporter reads its numbered temperatures, which the common reporter knows nothing of.
TEST_F(WeatherSummaryTest, SpeakNowSpeaksAFreshSummaryOfTheDriversOwnReporter) {
  FixedClock clock(local(2024, 6, 1, 10, 7));
  station_ui_test::AgentOnDisk<TWIAgent> twi;
  CXProperty* temperature = twi.agent->propertyForKey(QStringLiteral("temperature1"));
  ASSERT_NE(temperature, nullptr);
  temperature->setValue(71.0, Clock::now());
  const WeatherAgent& agent = *twi.agent;
  ASSERT_NE(dynamic_cast<const TWIWeatherReporter*>(&agent.reporter()), nullptr);
  twi.agent->setReport(QStringLiteral("Stale."));

  WeatherSummaryViewController summary;
  summary.initWithAgent(twi.agent.get());
  summary.speakNowButton()->click();
  ASSERT_EQ(speech.said.size(), 1);
  const QString spoken = speech.said.first();
  EXPECT_EQ(spoken, TWIWeatherReporter().generateReport(agent));
  EXPECT_NE(spoken, WeatherReporter().generateReport(agent));
  EXPECT_TRUE(spoken.contains(QStringLiteral("The %1 is ").arg(temperature->name().toLower()))) << spoken.toStdString();
  EXPECT_EQ(twi.agent->report(), spoken);
  ASSERT_TRUE(waitUntil([&] { return summary.reportView()->toPlainText() == spoken; }));
}

// A station without a reporter of its own gets the common one: a summary, spoken and shown.
TEST_F(WeatherSummaryTest, SpeakNowWithoutADriverReporterUsesTheCommonOne) {
  FixedClock clock(local(2024, 6, 1, 10, 7));
  QuietAgent quiet;
  quiet.setProperty(CXProperty::temperaturePropertyNamed(QStringLiteral("indoorTemperature"), QStringLiteral("Inside")))
      ->setValue(64.0, Clock::now());
  const WeatherAgent& agent = quiet;
  EXPECT_EQ(typeid(agent.reporter()), typeid(WeatherReporter));

  WeatherSummaryWindowController window;
  window.initWithAgent(&quiet);
  WeatherSummaryViewController& summary = *window.viewController();
  EXPECT_TRUE(summary.isWaiting());
  summary.speakNowButton()->click();
  ASSERT_EQ(speech.said.size(), 1);
  const QString spoken = speech.said.first();
  EXPECT_EQ(spoken, WeatherReporter().generateReport(agent));
  EXPECT_TRUE(spoken.startsWith(QStringLiteral("Weather Summary as of 10:07 AM."))) << spoken.toStdString();
  EXPECT_TRUE(spoken.contains(QStringLiteral("The indoor temperature is "))) << spoken.toStdString();
  EXPECT_FALSE(summary.isWaiting());
  EXPECT_EQ(summary.reportView()->toPlainText(), spoken);
  EXPECT_TRUE(summary.reportForPrinting().contains(QStringLiteral("<body>Weather Summary as of 10:07 AM.<br>")));
  speech.current->finish();
  EXPECT_FALSE(summary.isSpeaking());
}

TEST_F(WeatherSummaryTest, WithoutAReportThePlainReporterSpeaks) {
  WeatherSummaryViewController summary;
  summary.initWithAgent(site.agent.get());
  ASSERT_TRUE(site.agent->report().isEmpty());
  summary.startSpeaking();
  ASSERT_EQ(speech.said.size(), 1);
  EXPECT_TRUE(speech.said.first().startsWith(QStringLiteral("Weather Summary as of"))) << speech.said.first().toStdString();
  EXPECT_EQ(site.agent->report(), speech.said.first());
  EXPECT_FALSE(summary.isWaiting());
}

TEST_F(WeatherSummaryTest, WithoutSpeechTheWindowSaysSoOnceAndGoesOn) {
  speech.available = false;
  WeatherSummaryViewController summary;
  summary.initWithAgent(site.agent.get());
  site.agent->setReport(QStringLiteral("Calm."));
  summary.startSpeaking();
  summary.startSpeaking();
  EXPECT_TRUE(speech.said.isEmpty());
  EXPECT_FALSE(summary.isSpeaking());
  EXPECT_FALSE(summary.speechNotice()->isHidden());
  EXPECT_EQ(summary.speechNotice()->text(), QStringLiteral("Speech is not available: No speech engine is installed."));
  EXPECT_EQ(summary.speakNowButton()->text(), QStringLiteral("Speak Now"));
}

// A speech engine as Qt's engines behave without a sound server: the first engine made takes
// the text and then fails ("No audio device available"), and stays failed; the engines made after
// the sound server came up speak, finishing later, as engines do.
class FirstFailsEngine : public SpeechEngine {
 public:
  struct Record {
    int made = 0;
    QStringList said;
  };
  explicit FirstFailsEngine(Record& record) : record_(record), fails_(++record.made == 1) {}
  State state() const override { return state_; }
  QString errorString() const override {
    return state_ == State::Error ? QStringLiteral("No audio device available") : QString();
  }
  void say(const QString& text) override {
    if (state_ == State::Error) return;
    state_ = State::Speaking;
    emit stateChanged(state_);
    const State end = fails_ ? State::Error : State::Ready;
    if (!fails_) record_.said.append(text);
    QMetaObject::invokeMethod(
        this,
        [this, end] {
          state_ = end;
          emit stateChanged(state_);
        },
        Qt::QueuedConnection);
  }
  void stop() override {}

 private:
  Record& record_;
  bool fails_;
  State state_ = State::Ready;
};

TEST_F(WeatherSummaryTest, SpeechThatFailedBeforeTheSoundServerCameUpSpeaksAtTheNextRequest) {
  FirstFailsEngine::Record engines;
  SpeechSynthesizer::setFactoryForTesting([&engines] {
    return SpeechSynthesizer::overEngines([&engines] { return std::make_unique<FirstFailsEngine>(engines); });
  });
  WeatherSummaryViewController summary;
  summary.initWithAgent(site.agent.get());

  // The first press meets no sound server: nothing is said, and the window says why.
  summary.speakNowButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !summary.isSpeaking(); }));
  EXPECT_TRUE(engines.said.isEmpty());
  EXPECT_FALSE(summary.speechNotice()->isHidden());
  EXPECT_EQ(summary.speechNotice()->text(), QStringLiteral("Speech is not available: No audio device available"));

  // The sound server is up now: the next press speaks, and the notice goes.
  summary.speakNowButton()->click();
  ASSERT_EQ(engines.said.size(), 1);
  EXPECT_EQ(engines.said.first(), site.agent->report());
  EXPECT_TRUE(summary.speechNotice()->isHidden());
  ASSERT_TRUE(waitUntil([&] { return !summary.isSpeaking(); }));

  // And the schedule speaks on its minutes, with the engine that works.
  summary.setSpeakInterval(5);
  summary.setSpeakAutomatically(true);
  heartbeat(local(2024, 3, 14, 15, 5));
  EXPECT_EQ(engines.said.size(), 2);
  EXPECT_EQ(engines.made, 2) << "a working engine is kept";
}

TEST_F(WeatherSummaryTest, WaitsForTheFirstReportThenShowsAndPrintsIt) {
  WeatherSummaryWindowController window;
  window.initWithAgent(site.agent.get());
  WeatherSummaryViewController& summary = *window.viewController();
  window.window()->resize(560, 420);
  EXPECT_TRUE(summary.isWaiting());
  EXPECT_TRUE(summary.reportForPrinting().contains("<body>Waiting for weather data.</body></html>"));

  site.agent->setReport(QStringLiteral("line1\nline2 <b>&</b>"));
  ASSERT_TRUE(waitUntil([&] { return !summary.isWaiting(); }));
  EXPECT_EQ(summary.reportView()->toPlainText(), QStringLiteral("line1\nline2 <b>&</b>"));
  const QString page = summary.reportForPrinting();
  EXPECT_TRUE(page.startsWith("<html><style"));
  EXPECT_TRUE(page.contains("<header><h1>Weather Summary</h1><h2>Reported at "));
  EXPECT_TRUE(page.contains("<body>line1<br>line2 &lt;b&gt;&amp;&lt;/b&gt;</body></html>"));
  window.window()->show();
  const QImage picture = station_ui_test::grabbed(*window.window());
  ASSERT_TRUE(picture.save(station_ui_test::screenshotPath("WeatherSummary")));
  // The picture shows the report's text.
  EXPECT_TRUE(showsDrawn(picture, *window.window(), *summary.reportView()->viewport(), 16));

  QTemporaryDir out;
  const QString pdf = out.filePath("summary.pdf");
  ASSERT_TRUE(window.printToPdf(pdf));
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  ASSERT_TRUE(process.waitForFinished(kChildProgramWaitMs));
  const QString text = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_TRUE(text.contains("Weather Summary")) << text.toStdString();
  EXPECT_TRUE(text.contains("line1\nline2 <b>&</b>")) << text.toStdString();
}

// Print... asks the print panel first; only an accepted panel prints the page.
TEST_F(WeatherSummaryTest, PrintShowsThePrintPanelFirst) {
  WeatherSummaryWindowController window;
  window.initWithAgent(site.agent.get());
  site.agent->setReport(QStringLiteral("line1\nline2"));
  QTemporaryDir out;
  const QString pdf = out.filePath("summary.pdf");
  site_data_test::PrintPanelCall call = site_data_test::clickPrint(*window.window(), pdf, false);
  EXPECT_EQ(call.shown, 1);
  EXPECT_EQ(call.parent, window.window());
  EXPECT_FALSE(QFile::exists(pdf));
  call = site_data_test::clickPrint(*window.window(), pdf, true);
  EXPECT_EQ(call.shown, 1);
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
  ASSERT_TRUE(process.waitForFinished(kChildProgramWaitMs));
  const QString text = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_TRUE(text.contains("Weather Summary")) << text.toStdString();
  EXPECT_TRUE(text.contains("line1\nline2")) << text.toStdString();
}

TEST_F(WeatherSummaryTest, ArchiveKeepsTheScheduleAndAZeroIntervalBecomesFive) {
  WeatherSummaryViewController summary;
  summary.initWithAgent(site.agent.get());
  summary.setSpeakAutomatically(true);
  summary.setSpeakInterval(10);
  QByteArray archive = KeyedArchiver::archivedData(summary);
  {
    KeyedUnarchiver reader(archive);
    auto decoded = reader.decodeRoot<WeatherSummaryViewController>();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->speakAutomatically());
    EXPECT_EQ(decoded->speakInterval(), 10);
  }
  summary.setSpeakInterval(0);
  EXPECT_EQ(summary.speakInterval(), 5);
}

}  // namespace
