// The clock, notes, rules and radar windows of a site: on a Davis site in a real package, saved
// and reopened through the site document; the radar against a local HTTP server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrinter>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QListWidget>
#include <QScrollBar>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrlQuery>

#include "CXHeartbeat.h"
#include "Clock.h"
#include "LocalHTTPServer.h"
#include "NotificationCenter.h"
#include "QVLEDClockViewController.h"
#include "UserDefaults.h"
#include "ui/ShellTestSupport.h"
#include "ui/SiteData/CXRuleActions.h"
#include "ui/SiteData/CXRulesWindowController.h"
#include "ui/SiteData/ClockWindowController.h"
#include "ui/SiteData/RadarWindowController.h"
#include "ui/SiteData/WeatherNotesWindowController.h"
#include "ui/StationUITestSupport.h"
#include "ui/ChildProgramWait.h"

using namespace shell_test;

namespace {

class SiteExtrasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    CXDocument::setWindowSystemPlacesWindowsForTesting(true);
    CXRulesViewController::resetRuleCounterForTesting();
  }
  void TearDown() override {
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) closeAndWait(document);
    CXDocument::setWindowSystemPlacesWindowsForTesting(std::nullopt);
    CXRulesViewController::setSheetRunnerForTesting({});
    Clock::reset();
  }

  CXDocument* newSite(const QString& name) {
    CXDocument* document = makeSite(panel, dir.path() + "/" + name + ".cxsite");
    EXPECT_TRUE(document && document->agent());
    return document;
  }
  CXDocument* reopen(CXDocument* document) {
    const QString path = document->fileName();
    closeAndWait(document);
    return CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
  }
  template <typename T>
  T* show(CXDocument* document, const QString& className) {
    document->showWindowOfClass(className);
    return dynamic_cast<T*>(document->windowOfClass(className));
  }

  QTemporaryDir dir;
  AlertRecorder alerts;
  SavePanel panel;
};

// ---------------------------------------------------------------------------------------------
// Clock

TEST(ClockSunTimeText, TwelveAndTwentyFourHourStyles) {
  struct Case {
    QTime time;
    const char* twelve;
    const char* twentyFour;
  };
  for (const Case& c : {Case{QTime(6, 5), "6:05 AM", "06:05"}, Case{QTime(12, 40), "12:40 PM", "12:40"},
                        Case{QTime(0, 15), "12:15 AM", "00:15"}, Case{QTime(13, 5), "1:05 PM", "13:05"},
                        Case{QTime(23, 59), "11:59 PM", "23:59"}}) {
    EXPECT_EQ(ClockWindowController::sunTimeText(c.time, false), QString::fromLatin1(c.twelve)) << c.twelve;
    EXPECT_EQ(ClockWindowController::sunTimeText(c.time, true), QString::fromLatin1(c.twentyFour)) << c.twentyFour;
  }
}

TEST_F(SiteExtrasTest, ClockShowsTheSiteSunTimesInBothStylesAndFollowsTheSiteAndMidnight) {
  testing_support::ScopedTimeZone zone("America/Los_Angeles");
  Clock::setFixed(QDateTime(QDate(2024, 6, 21), QTime(10, 0), QTimeZone("America/Los_Angeles")));
  CXDocument* document = newSite("Clock");
  ASSERT_TRUE(document);
  WeatherAgent* agent = document->agent();
  auto* clock = show<ClockWindowController>(document, "ClockWindowController");
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->windowTitle(), "Clock - Clock");
  // No place yet.
  EXPECT_EQ(clock->sunriseTextField()->text(), "N/A");
  EXPECT_EQ(clock->sunsetTextField()->text(), "N/A");

  agent->setSiteLongitude(QStringLiteral("-122.25"));
  agent->setSiteLatitude(QStringLiteral("47.5"));
  EXPECT_EQ(clock->sunriseTextField()->text(), "5:11 AM");
  EXPECT_EQ(clock->sunsetTextField()->text(), "9:10 PM");
  clock->clockViewController()->setTwentyFourHourClock(true);
  EXPECT_EQ(clock->sunriseTextField()->text(), "05:11");
  EXPECT_EQ(clock->sunsetTextField()->text(), "21:10");

  // At midnight the times move to the new day (six months on, so they differ); other hours don't.
  Clock::setFixed(QDateTime(QDate(2024, 12, 21), QTime(0, 0), QTimeZone("America/Los_Angeles")));
  NotificationCenter::defaultCenter().post(kCirroluxOneHourNotification, nullptr,
                                           {{kHeartBeatNotificationTimeKey, Clock::now().addSecs(3600)}});
  EXPECT_EQ(clock->sunriseTextField()->text(), "05:11");
  NotificationCenter::defaultCenter().post(kCirroluxOneHourNotification, nullptr,
                                           {{kHeartBeatNotificationTimeKey, Clock::now()}});
  EXPECT_EQ(clock->sunriseTextField()->text(), "07:54");
  EXPECT_EQ(clock->sunsetTextField()->text(), "16:20");

  // A latitude of 0 with a longitude still gives times; only both at 0 mean "not set".
  agent->setSiteLatitude(QStringLiteral("0"));
  EXPECT_NE(clock->sunriseTextField()->text(), "N/A");

  // The clock saved in 24-hour style shows the times in that style as soon as it opens.
  agent->setSiteLatitude(QStringLiteral("47.5"));
  CXDocument* reopened = reopen(document);
  ASSERT_TRUE(reopened);
  auto* again = show<ClockWindowController>(reopened, "ClockWindowController");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->clockViewController()->twentyFourHourClock());
  EXPECT_EQ(again->sunriseTextField()->text(), "07:54");

  again->window()->resize(460, 220);
  again->clockViewController()->onTheSecond();
  const QImage picture = station_ui_test::grabbed(*again->window());
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("clock-window"))));
  // The window's picture shows the clock's dark face in its place and the sun times' texts.
  const QWidget& clockView = *again->clockViewController()->view();
  EXPECT_LT(qGray(picture.pixel(clockView.mapTo(again->window(), QPoint(clockView.width() / 2, 4)))), 100);
  EXPECT_TRUE(showsDrawn(picture, *again->window(), clockView));
  EXPECT_TRUE(showsTexts(picture, *again->window()));
  // The LED clock shows the time on its dark face above the sun times: another time, other digits.
  const QImage face = again->clockViewController()->view()->grab().toImage();
  EXPECT_LT(qGray(face.pixel(face.width() / 2, 4)), 100);
  Clock::advance(11 * 3600 + 11 * 60 + 11);
  again->clockViewController()->onTheSecond();
  EXPECT_NE(again->clockViewController()->view()->grab().toImage(), face);
}

// ---------------------------------------------------------------------------------------------
// Notes

TEST_F(SiteExtrasTest, NotesKeepTheirOrderTextsAndACollapsedPaneAcrossSaveAndReopen) {
  Clock::setFixed(QDateTime(QDate(2025, 4, 2), QTime(9, 30), Qt::UTC));
  CXDocument* document = newSite("Notes");
  ASSERT_TRUE(document);
  auto* notes = show<WeatherNotesWindowController>(document, "WeatherNotesWindowController");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->windowTitle(), "Notes - Notes");
  WeatherNotesViewController* view = notes->viewController();
  view->addNewNote();
  ASSERT_EQ(view->noteArray().size(), 1u);
  EXPECT_TRUE(view->noteArray()[0]->title.startsWith("Note ")) << view->noteArray()[0]->title.toStdString();
  EXPECT_TRUE(view->noteArray()[0]->title.contains("2025")) << view->noteArray()[0]->title.toStdString();
  EXPECT_TRUE(view->noteArray()[0]->text.isEmpty());
  view->noteTextView()->setPlainText("Anemometer cups replaced.");
  view->addNewNote();
  view->noteList()->item(1)->setText("Rain gauge");
  view->noteTextView()->setPlainText("Cleaned the funnel.");
  ASSERT_EQ(view->noteArray()[1]->title, "Rain gauge");
  // The list pane collapsed.
  view->splitView()->setSizes({0, 600});
  ASSERT_EQ(view->splitView()->sizes().first(), 0);

  CXDocument* reopened = reopen(document);
  ASSERT_TRUE(reopened);
  auto* again = show<WeatherNotesWindowController>(reopened, "WeatherNotesWindowController");
  ASSERT_TRUE(again);
  WeatherNotesViewController* restored = again->viewController();
  ASSERT_EQ(restored->noteArray().size(), 2u);
  EXPECT_EQ(restored->noteArray()[0]->text, "Anemometer cups replaced.");
  EXPECT_EQ(restored->noteArray()[1]->title, "Rain gauge");
  EXPECT_EQ(restored->noteArray()[1]->text, "Cleaned the funnel.");
  EXPECT_EQ(restored->viewRects().size(), 2);
  EXPECT_EQ(restored->splitView()->sizes().first(), 0) << "the collapsed pane came back open";
  EXPECT_EQ(restored->noteTextView()->toPlainText(), "Anemometer cups replaced.");

  // Printing prints the note's text, not the list.
  restored->noteList()->setCurrentRow(1);
  const QString pdf = dir.path() + "/note.pdf";
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    restored->printTextPane(printer);
  }
  QProcess text;
  text.start("pdftotext", {pdf, "-"});
  ASSERT_TRUE(text.waitForFinished(kChildProgramWaitMs));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_TRUE(printed.contains("Cleaned the funnel.")) << printed.toStdString();
  EXPECT_FALSE(printed.contains("Rain gauge")) << printed.toStdString();

  restored->splitView()->setSizes({200, 400});
  again->window()->resize(640, 420);
  again->window()->show();
  const QImage picture = station_ui_test::grabbed(*again->window());
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("notes-window"))));
  // Every title shows whole: no line of it runs past the list, and no sideways scrolling hides it.
  QListWidget* list = restored->noteList();
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  for (int row = 0; row < list->count(); ++row) {
    const QRect cell = list->visualItemRect(list->item(row));
    const QFontMetrics metrics(list->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, cell.width() - 6, 10000), Qt::TextWordWrap, list->item(row)->text());
    EXPECT_LE(cell.right(), list->viewport()->width()) << row;
    EXPECT_GE(cell.height(), needed.height()) << list->item(row)->text().toStdString();
    EXPECT_LE(needed.width(), cell.width()) << list->item(row)->text().toStdString();
  }
  // Both sides of the split drawn: the list of notes and the chosen note's text.
  for (int side = 0; side < restored->splitView()->count(); ++side)
    EXPECT_TRUE(showsDrawn(picture, *again->window(), *restored->splitView()->widget(side))) << side;
  EXPECT_TRUE(showsDrawn(picture, *again->window(), *restored->noteTextView()->viewport()));
}

TEST(WeatherNotesViewTest, ASavedFrameListShorterThanThePanesRestoresWhatItHas) {
  // An archive of the view holding one frame for two panes, made as an older site would.
  WeatherNotesViewController original;
  original.initWithAgent(nullptr);
  QByteArray archive = KeyedArchiver::archivedData(original);
  archive.replace("\"viewRects\": [\n", "\"viewRects\": [");
  QJsonDocument json = QJsonDocument::fromJson(archive);
  QJsonObject root = json.object();
  QJsonArray objects = root.value("$objects").toArray();
  QJsonObject view = objects[0].toObject();
  view.insert("viewRects", QJsonArray{QStringLiteral("{{0, 0}, {0, 0}}")});
  objects[0] = view;
  root.insert("$objects", objects);
  KeyedUnarchiver coder(QJsonDocument(root).toJson());
  std::unique_ptr<WeatherNotesViewController> decoded = coder.decodeRoot<WeatherNotesViewController>();
  ASSERT_TRUE(decoded);
  QWidget* shown = decoded->view();
  shown->resize(600, 400);
  shown->show();
  EXPECT_EQ(decoded->splitView()->sizes().first(), 0);
  EXPECT_GT(decoded->splitView()->sizes().last(), 0);
  delete shown;
}

// ---------------------------------------------------------------------------------------------
// Rules

TEST_F(SiteExtrasTest, RulesNamesButtonsRemovalAndTheirConditionsSurviveSaveAndReopen) {
  CXDocument* document = newSite("Rules");
  ASSERT_TRUE(document);
  auto* rules = show<CXRulesWindowController>(document, "CXRulesWindowController");
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->windowTitle(), "Rules - Rules");
  CXRulesViewController* view = rules->viewController();
  // Nothing to act on yet.
  EXPECT_TRUE(view->addRuleButton()->isEnabled());
  EXPECT_FALSE(view->editRuleButton()->isEnabled());
  EXPECT_FALSE(view->duplicateRuleButton()->isEnabled());
  EXPECT_FALSE(view->removeRuleButton()->isEnabled());

  // The editor: one condition row and one action row, Play Sound the only action; a text
  // property is compared with texts, a number with the six comparisons.
  QStringList proposedNames;
  QStringList actionChoices;
  QStringList textOperators, numberOperators;
  int answer = 1;
  CXRulesViewController::setSheetRunnerForTesting([&](CXPredicatesActionsWindowController& editor, QWidget* parent) {
    QDialog* dialog = editor.window(parent);
    proposedNames.append(editor.nameField()->text());
    EXPECT_EQ(editor.conditionRowCount(), std::max(1, static_cast<int>(editor.conditions().size())));
    EXPECT_EQ(editor.actionRowCount(), 1);
    actionChoices.clear();
    for (int i = 0; i < editor.actionBox(0)->count(); ++i) actionChoices.append(editor.actionBox(0)->itemText(i));
    QComboBox* property = editor.conditionPropertyBox(0);
    property->setCurrentIndex(property->findText("Forecast"));
    textOperators.clear();
    for (int i = 0; i < editor.conditionOperatorBox(0)->count(); ++i)
      textOperators.append(editor.conditionOperatorBox(0)->itemText(i));
    property->setCurrentIndex(property->findText("Outdoor Temperature"));
    numberOperators.clear();
    for (int i = 0; i < editor.conditionOperatorBox(0)->count(); ++i)
      numberOperators.append(editor.conditionOperatorBox(0)->itemText(i));
    // A number property refuses a value that is not a number.
    editor.conditionValueField(0)->setText("warm");
    EXPECT_FALSE(editor.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    editor.conditionValueField(0)->setText("95");
    EXPECT_TRUE(editor.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    editor.conditionOperatorBox(0)->setCurrentIndex(editor.conditionOperatorBox(0)->findText("is greater than"));
    editor.addConditionRow();
    editor.conditionPropertyBox(1)->setCurrentIndex(editor.conditionPropertyBox(1)->findText("Forecast"));
    editor.conditionOperatorBox(1)->setCurrentIndex(editor.conditionOperatorBox(1)->findText("contains"));
    editor.conditionValueField(1)->setText("'; DROP TABLE \"outsideTemperature\"; --");
    editor.compoundBox()->setCurrentIndex(1);
    if (answer == 1)
      editor.okButton();
    else
      editor.cancelButton();
    return dialog->result();
  });
  view->addRule();
  view->addRule();
  ASSERT_EQ(view->rulesArray().size(), 2u);
  EXPECT_EQ(view->rulesArray()[0]->description, "Rule 1");
  EXPECT_EQ(view->rulesArray()[1]->description, "Rule 2");
  EXPECT_TRUE(view->editRuleButton()->isEnabled());
  EXPECT_TRUE(view->duplicateRuleButton()->isEnabled());
  EXPECT_TRUE(view->removeRuleButton()->isEnabled());
  EXPECT_EQ(actionChoices, QStringList{"Play Sound"});
  EXPECT_EQ(textOperators, (QStringList{"contains", "begins with", "ends with", "is", "is not"}));
  EXPECT_EQ(numberOperators, (QStringList{"is less than", "is less than or equal to", "is greater than",
                                          "is greater than or equal to", "is", "is not"}));
  // A cancelled third rule leaves its name for the next.
  answer = 0;
  view->addRule();
  answer = 1;
  view->addRule();
  EXPECT_EQ(proposedNames, (QStringList{"Rule 1", "Rule 2", "Rule 3", "Rule 3"}));
  ASSERT_EQ(view->rulesArray().size(), 3u);

  // Removal asks first: one rule by its name, several as "the selected rules"; Cancel keeps them.
  view->rulesTableView()->selectRow(0);
  alerts.answer = 1;
  view->removeRule();
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts.last().title, "Are you sure you want to remove the selected rule \"Rule 1\"?");
  EXPECT_EQ(alerts.alerts.last().text, "This action cannot be undone.");
  EXPECT_EQ(alerts.alerts.last().buttons, (QStringList{"OK", "Cancel"}));
  EXPECT_EQ(view->rulesArray().size(), 3u);
  view->rulesTableView()->selectAll();
  view->removeRule();
  EXPECT_EQ(alerts.alerts.last().title, "Are you sure you want to remove the selected rules?");
  EXPECT_EQ(view->rulesArray().size(), 3u);
  view->rulesTableView()->clearSelection();
  view->rulesTableView()->selectRow(1);
  alerts.answer = 0;
  view->removeRule();
  ASSERT_EQ(view->rulesArray().size(), 2u);
  EXPECT_EQ(view->rulesArray()[1]->description, "Rule 3");

  rules->window()->resize(520, 360);
  rules->window()->show();
  const QImage picture = station_ui_test::grabbed(*rules->window());
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("rules-window"))));
  // The list of the two rules drawn with its texts.
  EXPECT_TRUE(showsDrawn(picture, *rules->window(), *view->rulesTableView()->viewport()));
  EXPECT_TRUE(showsTexts(picture, *rules->window()));

  CXDocument* reopened = reopen(document);
  ASSERT_TRUE(reopened);
  auto* again = show<CXRulesWindowController>(reopened, "CXRulesWindowController");
  ASSERT_TRUE(again);
  const auto& restored = again->viewController()->rulesArray();
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0]->description, "Rule 1");
  EXPECT_TRUE(restored[0]->active);
  ASSERT_TRUE(restored[0]->windowController);
  const CXPredicatesActionsWindowController& editor = *restored[0]->windowController;
  EXPECT_EQ(editor.compoundType(), 2);
  ASSERT_EQ(editor.conditions().size(), 2);
  EXPECT_EQ(editor.conditions()[0].leftExpression, "Outdoor Temperature");
  EXPECT_EQ(editor.conditions()[0].operatorType, static_cast<int>(RuleOperator::GreaterThan));
  EXPECT_DOUBLE_EQ(editor.conditions()[0].rightValue.toDouble(), 95.0);
  EXPECT_EQ(editor.conditions()[1].operatorType, static_cast<int>(RuleOperator::Contains));
  EXPECT_EQ(editor.conditions()[1].rightValue.toString(), "'; DROP TABLE \"outsideTemperature\"; --");
  ASSERT_EQ(editor.actionsArray().size(), 1u);
  EXPECT_EQ(editor.actionsArray()[0]->description(), "Play Sound");
  EXPECT_TRUE(again->viewController()->editRuleButton()->isEnabled());
  // The next proposed name skips the names the list holds.
  CXRulesViewController::resetRuleCounterForTesting();
  EXPECT_EQ(again->viewController()->uniqueRuleName(), "Rule 2");
}

TEST_F(SiteExtrasTest, ASiteWhoseRuleRunsAScriptRunsNothing) {
  CXDocument* document = newSite("Script");
  ASSERT_TRUE(document);
  auto* rules = show<CXRulesWindowController>(document, "CXRulesWindowController");
  ASSERT_TRUE(rules);
  CXRulesViewController::setSheetRunnerForTesting([](CXPredicatesActionsWindowController& editor, QWidget* parent) {
    editor.window(parent);
    editor.conditionValueField(0)->setText("1");
    editor.okButton();
    return editor.dialog()->result();
  });
  rules->viewController()->addRule();
  ASSERT_EQ(rules->viewController()->rulesArray().size(), 1u);
  const QString path = document->fileName();
  closeAndWait(document);

  // The saved rule now names a script that would leave a mark if anything ran it.
  const QString mark = dir.path() + "/ran";
  const QString script = dir.path() + "/mark.sh";
  {
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(mark).toUtf8());
  }
  QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
  QFile windows(path + "/Windows");
  ASSERT_TRUE(windows.open(QIODevice::ReadOnly));
  QByteArray archive = windows.readAll();
  windows.close();
  QJsonObject root = QJsonDocument::fromJson(archive).object();
  QJsonArray objects = root.value("$objects").toArray();
  bool replaced = false;
  for (int i = 0; i < objects.size(); ++i) {
    QJsonObject object = objects[i].toObject();
    if (object.value("$class").toString() == "PlaySoundRuleAction") {
      objects[i] = QJsonObject{{"$class", "RunScriptRuleAction"}, {"scriptFile", script}};
      replaced = true;
    }
  }
  ASSERT_TRUE(replaced);
  root.insert("$objects", objects);
  ASSERT_TRUE(windows.open(QIODevice::WriteOnly | QIODevice::Truncate));
  windows.write(QJsonDocument(root).toJson());
  windows.close();

  CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
  ASSERT_TRUE(reopened);
  auto* again = show<CXRulesWindowController>(reopened, "CXRulesWindowController");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->viewController()->rulesArray().size(), 1u);
  const auto& actions = again->viewController()->rulesArray()[0]->windowController->actionsArray();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]->description(), "Run Script");
  // Opening its editor offers Play Sound only, and nothing runs at any point.
  again->viewController()->rulesTableView()->selectRow(0);
  QStringList offered;
  CXRulesViewController::setSheetRunnerForTesting([&](CXPredicatesActionsWindowController& editor, QWidget* parent) {
    editor.window(parent);
    for (int i = 0; i < editor.actionBox(0)->count(); ++i) offered.append(editor.actionBox(0)->itemText(i));
    editor.okButton();
    return editor.dialog()->result();
  });
  again->viewController()->editRule();
  for (const auto& action : again->viewController()->rulesArray()[0]->windowController->actionsArray())
    action->performAction();
  // A script started would leave its mark a moment later; nothing marks that none was started: a
  // bounded wait.
  EXPECT_TRUE(
      testing_support::expectNothingWithin(std::chrono::milliseconds(200), [&] { return QFile::exists(mark); }));
  EXPECT_EQ(offered, QStringList{"Play Sound"});
  EXPECT_FALSE(QFile::exists(mark));
}

// ---------------------------------------------------------------------------------------------
// Radar

TEST(RadarAddressTest, TheQueryCarriesThePlaceRadiusFramesAndSize) {
  const QUrl url = RadarViewController::radarAddress("http://radar.example", 47.5f, -122.25f, 50, 6, QSize(400, 300));
  EXPECT_EQ(url.path(), "/cgi-bin/radar/WUNIDS_composite");
  const QUrlQuery query(url);
  const QList<QPair<QString, QString>> expected{
      {"centerlat", "47.500000"}, {"centerlon", "-122.250000"}, {"radius", "50"},       {"type", "N0R"},
      {"frame", "0"},            {"num", "6"},                 {"width", "400"},       {"height", "300"},
      {"newmaps", "1"},          {"timelabel", "1"},           {"timelabel.x", "10"},  {"timelabel.y", "10"}};
  EXPECT_EQ(query.queryItems(), expected);
  // The coordinates go out as single-precision numbers with six decimals.
  const QUrl seattle = RadarViewController::radarAddress("http://radar.example/", 47.6062f, 0.0f, 50, 6, QSize(1, 1));
  EXPECT_EQ(QUrlQuery(seattle).queryItemValue("centerlat"), "47.606201");
  EXPECT_TRUE(seattle.toString().startsWith("http://radar.example/cgi-bin/")) << seattle.toString().toStdString();
}

QImage radarPicture(QColor colour) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class RadarWindowTest : public SiteExtrasTest {
 protected:
  void SetUp() override {
    SiteExtrasTest::SetUp();
    UserDefaults::standard().setValue(RadarViewController::kRadarServerKey, server.url("").toString());
    server.respond = [this](const testing_support::LocalHTTPServer::Request&) { return reply; };
  }
  void TearDown() override {
    UserDefaults::standard().removeValue(RadarViewController::kRadarServerKey);
    RadarViewController::setRequestTimeoutForTesting(HTTPOperation::kDefaultTimeoutSeconds);
    SiteExtrasTest::TearDown();
  }
  QString lastWidth() const {
    return QUrlQuery(QUrl::fromEncoded("http://x" + server.requests.back().target)).queryItemValue("width");
  }

  testing_support::LocalHTTPServer server;
  testing_support::LocalHTTPServer::Reply reply{200, pngOf(radarPicture(Qt::green)), "image/png"};
};

TEST_F(RadarWindowTest, DownloadsWhenShownAndOnceAfterAResizeSettlesNeverWhileClosed) {
  CXDocument* document = newSite("Radar");
  ASSERT_TRUE(document);
  document->agent()->setSiteLatitude(QStringLiteral("47.5"));
  document->agent()->setSiteLongitude(QStringLiteral("-122.25"));
  auto* radar = show<RadarWindowController>(document, "RadarWindowController");
  ASSERT_TRUE(radar);
  EXPECT_EQ(radar->windowTitle(), "Radar - Radar");
  RadarViewController* view = radar->viewController();
  ASSERT_TRUE(testing_support::waitUntil([&] { return !server.requests.empty() && !view->isDownloading(); }));
  EXPECT_EQ(view->picture().pixelColor(5, 5), QColor(Qt::green));
  EXPECT_TRUE(view->overlayMessage().isEmpty());
  const std::size_t before = server.requests.size();

  // A resize asks once, for the new width, after the size has settled.
  const QSize size = view->radarView()->size();
  radar->window()->resize(radar->window()->width() + 100, radar->window()->height());
  QApplication::processEvents();
  radar->window()->resize(radar->window()->width() + 1, radar->window()->height());
  ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests.size() > before && !view->isDownloading(); }));
  // A second request would follow a settling time after a later resize; nothing marks that none
  // will: a bounded wait longer than that time.
  EXPECT_TRUE(testing_support::expectNothingWithin(
      std::chrono::milliseconds(RadarViewController::kResizeSettleMilliseconds + 200),
      [&] { return server.requests.size() > before + 1; }));
  EXPECT_EQ(server.requests.size(), before + 1);
  EXPECT_EQ(lastWidth(), QString::number(view->radarView()->width()));
  EXPECT_EQ(view->radarView()->width(), size.width() + 101);

  // A new radius asks again; the minute asks only while the window shows.
  view->radiusButton()->setCurrentIndex(view->radiusButton()->findData(100));
  ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests.size() == before + 2 && !view->isDownloading(); }));
  EXPECT_TRUE(server.requests.back().target.contains("radius=100"));
  radar->window()->close();
  NotificationCenter::defaultCenter().post(kCirroluxOneMinuteNotification, nullptr,
                                           {{kHeartBeatNotificationTimeKey, Clock::now()}});
  // The minute found the window closed: no download under way, and what it queued has run.
  EXPECT_FALSE(view->isDownloading());
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_FALSE(view->isDownloading());
  EXPECT_EQ(server.requests.size(), before + 2);

  radar->showWindow();
  ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests.size() == before + 3 && !view->isDownloading(); }));
  radar->window()->resize(420, 360);
  ASSERT_TRUE(testing_support::waitUntil([&] { return !view->isDownloading(); }));
  const QImage picture = station_ui_test::grabbed(*radar->window());
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("radar-window"))));
  // The downloaded radar picture (all green) shows in the radar view.
  EXPECT_GT(pixelsNear(picture, QColor(Qt::green), 8, placeIn(*radar->window(), *view->radarView())), 600);

  // The radius and the frame count stay with the site.
  view->frameCountField()->setValue(9);
  CXDocument* reopened = reopen(document);
  ASSERT_TRUE(reopened);
  auto* again = dynamic_cast<RadarWindowController*>(reopened->windowOfClass("RadarWindowController"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->viewController()->radiusValue(), 100);
  EXPECT_EQ(again->viewController()->frameCountValue(), 9);
}

// The window keeps the width it opened with while its pictures come and go: the controls' row,
// with the progress shown during a download, fits within it.
TEST_F(RadarWindowTest, TheWindowKeepsItsWidthWhileItDownloads) {
  CXDocument* document = newSite("Steady");
  ASSERT_TRUE(document);
  document->agent()->setSiteLatitude(QStringLiteral("47.5"));
  document->agent()->setSiteLongitude(QStringLiteral("-122.25"));
  auto* radar = show<RadarWindowController>(document, "RadarWindowController");
  ASSERT_TRUE(radar);
  RadarViewController* view = radar->viewController();
  const int width = radar->window()->width();
  EXPECT_EQ(width, 420);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = server.requests.size();
    NotificationCenter::defaultCenter().post(kCirroluxOneMinuteNotification, nullptr,
                                             {{kHeartBeatNotificationTimeKey, Clock::now()}});
    ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests.size() > before && !view->isDownloading(); }));
    QApplication::processEvents();
    EXPECT_EQ(radar->window()->width(), width);
    EXPECT_LE(radar->window()->minimumSizeHint().width(), width);
  }
}

TEST_F(RadarWindowTest, ABadAnswerKeepsThePictureAndShowsTheFailure) {
  CXDocument* document = newSite("BadRadar");
  ASSERT_TRUE(document);
  auto* radar = show<RadarWindowController>(document, "RadarWindowController");
  ASSERT_TRUE(radar);
  RadarViewController* view = radar->viewController();
  // No place: nothing is asked, and the view says why.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !view->overlayMessage().isEmpty(); }));
  EXPECT_FALSE(view->isDownloading());
  EXPECT_TRUE(server.requests.empty());
  EXPECT_EQ(view->overlayMessage(), "Longitude and latitude are not set");

  document->agent()->setSiteLatitude(QStringLiteral("0"));
  document->agent()->setSiteLongitude(QStringLiteral("-122.25"));
  const auto download = [&] {
    const std::size_t before = server.requests.size();
    view->doRadar();
    return testing_support::waitUntil(
        [&] { return server.requests.size() > before && !view->isDownloading(); }, std::chrono::seconds(20));
  };
  ASSERT_TRUE(download());
  ASSERT_EQ(view->picture().pixelColor(5, 5), QColor(Qt::green));

  struct Case {
    const char* what;
    testing_support::LocalHTTPServer::Reply reply;
  };
  const std::vector<Case> cases{
      {"404", {404, "no such picture", "text/plain"}},
      {"bytes that are not a picture", {200, QByteArray(5000, 'x'), "image/gif"}},
      {"a 50 MB body", {200, QByteArray(50 * 1024 * 1024, '\xff'), "image/gif"}},
      {"a server that never answers", {200, {}, "image/gif", testing_support::LocalHTTPServer::Reply::Action::Hang}},
  };
  for (const Case& c : cases) {
    reply = c.reply;
    // Only the server that never answers is given up on by the time-out, so only its case
    // shortens it: an answer that comes never races the program's clock.
    const bool hangs = c.reply.action == testing_support::LocalHTTPServer::Reply::Action::Hang;
    RadarViewController::setRequestTimeoutForTesting(hangs ? 1.0 : HTTPOperation::kDefaultTimeoutSeconds);
    ASSERT_TRUE(download()) << c.what;
    EXPECT_EQ(view->overlayMessage(), "Failed to connect to server.") << c.what;
    EXPECT_EQ(view->picture().pixelColor(5, 5), QColor(Qt::green)) << c.what;
  }
  // The next good answer replaces the picture and the overlay goes.
  reply = {200, pngOf(radarPicture(Qt::blue)), "image/png"};
  ASSERT_TRUE(download());
  EXPECT_EQ(view->picture().pixelColor(5, 5), QColor(Qt::blue));
  EXPECT_TRUE(view->overlayMessage().isEmpty());
}

// The picture comes from the radar server of the settings: a redirect on that server is followed,
// one to another host (127.0.0.2) is a failure, and that host hears nothing.
TEST_F(RadarWindowTest, FollowsRedirectsOnlyOnTheRadarServer) {
  testing_support::LocalHTTPServer otherHost(QStringLiteral("127.0.0.2"));
  ASSERT_TRUE(otherHost.isListening());
  otherHost.respond = [](const testing_support::LocalHTTPServer::Request&) {
    return testing_support::LocalHTTPServer::Reply{200, pngOf(radarPicture(Qt::red)), "image/png"};
  };
  QByteArray location;
  server.respond = [&](const testing_support::LocalHTTPServer::Request& request) {
    if (request.target.startsWith("/cgi-bin/"))
      return testing_support::LocalHTTPServer::Reply{
          302, {}, "text/plain", testing_support::LocalHTTPServer::Reply::Action::Answer, "Location: " + location + "\r\n"};
    return reply;
  };
  CXDocument* document = newSite("MovedRadar");
  ASSERT_TRUE(document);
  document->agent()->setSiteLatitude(QStringLiteral("47.5"));
  document->agent()->setSiteLongitude(QStringLiteral("-122.25"));
  location = "/moved/radar.png";
  auto* radar = show<RadarWindowController>(document, "RadarWindowController");
  ASSERT_TRUE(radar);
  RadarViewController* view = radar->viewController();
  ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests.size() >= 2 && !view->isDownloading(); }));
  EXPECT_EQ(server.requests.back().target, "/moved/radar.png");
  EXPECT_EQ(view->picture().pixelColor(5, 5), QColor(Qt::green));
  EXPECT_TRUE(view->overlayMessage().isEmpty());

  location = otherHost.url(QStringLiteral("/radar.png")).toEncoded();
  const std::size_t before = server.requests.size();
  view->doRadar();
  ASSERT_TRUE(testing_support::waitUntil([&] { return server.requests.size() > before && !view->isDownloading(); }));
  EXPECT_EQ(view->overlayMessage(), "Failed to connect to server.");
  EXPECT_EQ(view->picture().pixelColor(5, 5), QColor(Qt::green));
  EXPECT_TRUE(otherHost.requests.empty());
}

}  // namespace
