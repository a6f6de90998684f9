// The number fields as the user types into them, key by key, in the windows that hold them: the
// web server's port in Preferences, the site's latitude and longitude in the agent window and the
// barometer value of the Davis pane. What cannot be a number, or is past the field's range, stays
// as typed with a beep and the reason at the field, and is never taken: leaving the field, or a
// text left unfinished, goes back to the last value the field took, which stays saved.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolTip>

#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "Davis/ui/DavisViewController.h"
#include "QuietAgent.h"
#include "StationUITestSupport.h"
#include "UserDefaults.h"
#include "ui/AgentWindowController.h"
#include "Widgets/ui/CXNumberFormatter.h"
#include "ui/PreferencesWindowController.h"

namespace {

struct BeepCounter {
  int beeps = 0;
  BeepCounter() {
    CXIdentifierFormatter::setBeeperForTesting([this] { ++beeps; });
  }
  ~BeepCounter() { CXIdentifierFormatter::setBeeperForTesting({}); }
};

void press(QLineEdit& field, int key, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&field, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&field, &up);
}

void type(QLineEdit& field, const QString& keys) {
  for (QChar c : keys) press(field, c.toUpper().unicode(), QString(c));
}

void pressReturn(QLineEdit& field) { press(field, Qt::Key_Return, QStringLiteral("\r")); }

// The user tabs to the next field.
void leave(QLineEdit& field) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(&field, &out);
}

struct Case {
  const char* typed;
  const char* shown;       // after typing
  int beeps;
  const char* reason;      // the start of the reason shown, or "" for none
  const char* afterReturn; // what the field shows once Return is pressed
};

// Types each case into a cleared field and checks it; `stored` reads what the window kept.
void runCases(QLineEdit& field, const std::vector<Case>& cases, const std::function<QString()>& stored) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString before = field.text();
    // Cleared as the user does it, with the keyboard.
    field.selectAll();
    press(field, Qt::Key_Backspace, QString());
    ASSERT_TRUE(field.text().isEmpty());
    field.setToolTip(QString());
    BeepCounter counter;
    type(field, QString::fromUtf8(c.typed));
    EXPECT_EQ(field.text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(counter.beeps, c.beeps);
    if (*c.reason) {
      EXPECT_TRUE(field.toolTip().startsWith(QString::fromUtf8(c.reason))) << field.toolTip().toStdString();
    }
    pressReturn(field);
    const QString expected = QString::fromUtf8(c.afterReturn);
    EXPECT_EQ(field.text(), expected == QLatin1String("<before>") ? before : expected);
    EXPECT_EQ(stored(), field.text());
  }
}

TEST(NumberFieldsTest, WebServerPort) {
  UserDefaults::standard().removeValue(PreferencesWindowController::kHTTPPortKey);
  PreferencesWindowController controller;
  auto* port = controller.window()->findChild<QLineEdit*>(PreferencesWindowController::kHTTPPortKey);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->text(), QStringLiteral("8000"));
  // What the web server will use: the port saved, or 8000 while none is.
  const auto stored = [] {
    const QString saved = UserDefaults::standard().stringForKey(PreferencesWindowController::kHTTPPortKey);
    return saved.isEmpty() ? QStringLiteral("8000") : saved;
  };
  pressReturn(*port);
  const char* range = "The port must be a whole number from 1 to 65535.";
  runCases(*port,
           {
               {"99999", "99999", 1, range, "<before>"},
               {"8080", "8080", 0, "", "8080"},
               {"80a", "80a", 1, "\"80a\" is not a number.", "<before>"},
               {"-1", "-1", 2, "\"-1\" is not a number.", "<before>"},
               {"0", "0", 0, "", "<before>"},  // on its way to a port, not one: put back
               {"65536", "65536", 1, range, "<before>"},
               {"70000", "70000", 1, range, "<before>"},
               {" 808 ", " 808 ", 0, "", "808"},  // blanks around a number are no part of it
               // The five characters are the number's: the blanks are trimmed before they count.
               {"  8124 ", "  8124 ", 0, "", "8124"},
               {" 65535", " 65535", 0, "", "65535"},
               {"000008124", "000008124", 4, "The port has at most 5 characters.", "<before>"},
               {"80 82", "80 82", 2, "\"80 82\" is not a number.", "<before>"},
               {"8081", "8081", 0, "", "8081"},
           },
           stored);
  // A typo left by tabbing away saves nothing new: not 7000, the prefix that was a port.
  port->selectAll();
  press(*port, Qt::Key_Backspace, QString());
  type(*port, QStringLiteral("70000"));
  EXPECT_EQ(port->toolTip().toStdString(), range) << "the field says why at once";
  leave(*port);
  EXPECT_EQ(port->text(), QStringLiteral("8081"));
  EXPECT_EQ(stored(), QStringLiteral("8081"));
  // The field tells why it put the text back.
  port->selectAll();
  press(*port, Qt::Key_Backspace, QString());
  type(*port, QStringLiteral("0"));
  pressReturn(*port);
  EXPECT_EQ(port->toolTip().toStdString(), range);
  controller.window()->show();
  const QImage picture = station_ui_test::grabbed(*controller.window());
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("preferences_port_refused"))));
  // The field is drawn with the text it kept.
  EXPECT_FALSE(port->text().isEmpty());
  EXPECT_TRUE(showsDrawn(picture, *controller.window(), *port, 4));
  EXPECT_TRUE(showsTexts(picture, *controller.window()));
  controller.window()->hide();
  UserDefaults::standard().removeValue(PreferencesWindowController::kHTTPPortKey);
}

// A text refused when the field is left goes back, and the reason stays drawn under the field on
// every road out of it, not only while the field keeps the focus (a tool tip goes with it).
TEST(NumberFieldsTest, AReasonStaysDrawnWhicheverWayTheFieldIsLeft) {
  UserDefaults::standard().removeValue(PreferencesWindowController::kHTTPPortKey);
  PreferencesWindowController controller;
  auto* port = controller.window()->findChild<QLineEdit*>(PreferencesWindowController::kHTTPPortKey);
  ASSERT_TRUE(port);
  controller.window()->show();
  const QString range = QStringLiteral("The port must be a whole number from 1 to 65535.");
  const QString empty = QStringLiteral("The port cannot be empty. ") + range;
  struct Road {
    const char* name;
    const char* typed;
    std::function<void(QLineEdit&)> leaveBy;
    const QString& reason;
  };
  const std::vector<Road> roads{
      {"Tab", "0", [](QLineEdit& field) { leave(field); }, range},
      {"a click elsewhere", "",
       [](QLineEdit& field) {
         QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
         QApplication::sendEvent(&field, &out);
       },
       empty},
      {"Return", "0", [](QLineEdit& field) { pressReturn(field); }, range},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    port->selectAll();
    press(*port, Qt::Key_Backspace, QString());
    type(*port, QString::fromUtf8(road.typed));
    EXPECT_TRUE(CXNumberFormatter::shownReason(port).isEmpty()) << "on its way to a port: no reason yet";
    road.leaveBy(*port);
    EXPECT_EQ(port->text(), QStringLiteral("8000"));
    EXPECT_EQ(CXNumberFormatter::shownReason(port), road.reason);
    auto* drawn = controller.window()->findChild<QLabel*>(QStringLiteral("numberFieldReason"));
    ASSERT_TRUE(drawn);
    // Drawn on the window beside the field, not over it, with the tool tips' colour.
    const QRect fieldArea(port->mapTo(controller.window(), QPoint(0, 0)), port->size());
    EXPECT_FALSE(drawn->geometry().intersects(fieldArea));
    EXPECT_LE(std::abs(drawn->geometry().left() - fieldArea.left()), 1);
    const QImage picture = station_ui_test::grabbed(*controller.window());
    const QPoint inside = drawn->geometry().topLeft() + QPoint(drawn->width() - 3, 2);
    EXPECT_EQ(picture.pixelColor(inside * picture.devicePixelRatio()), drawn->palette().color(QPalette::Window));
    EXPECT_NE(drawn->palette().color(QPalette::Window), controller.window()->palette().color(QPalette::Window));
    if (road.name[0] == 'T') {
      EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("preferences_port_reason_after_tab"))));
    }
    // Typing again takes the reason away.
    port->selectAll();
    type(*port, QStringLiteral("1"));
    EXPECT_TRUE(CXNumberFormatter::shownReason(port).isEmpty());
  }
  EXPECT_EQ(UserDefaults::standard().stringForKey(PreferencesWindowController::kHTTPPortKey), QString());
  controller.window()->hide();
}

TEST(NumberFieldsTest, SiteLatitudeAndLongitude) {
  DBManager db;
  auto station = std::make_unique<QuietAgent>();
  station->initWithDB(&db);
  WeatherAgent* agent = station.get();
  AgentWindowController window;
  window.initWithAgent(std::move(station));
  window.window();
  window.showSiteView();
  auto* latitude = window.siteView()->findChild<QLineEdit*>(QStringLiteral("siteLatitude"));
  auto* longitude = window.siteView()->findChild<QLineEdit*>(QStringLiteral("siteLongitude"));
  ASSERT_TRUE(latitude && longitude);
  runCases(*latitude,
           {
               {"abc", "abc", 3, "\"abc\" is not a number.", "<before>"},
               {"47.5", "47.5", 0, "", "47.5"},
               {"-91", "-91", 1, "The latitude must be a number from -90 to 90 degrees.", "<before>"},
               {"95", "95", 1, "The latitude must be", "<before>"},
               {"90.5", "90.5", 1, "The latitude must be", "<before>"},
               {"-", "-", 0, "", "<before>"},
               {"  -12.5 ", "  -12.5 ", 0, "", "-12.5"},
               {"", "", 0, "", ""},  // emptied: no latitude
               {"47", "47", 0, "", "47"},
               {"   ", "   ", 0, "", ""},  // blanks alone: no latitude either
           },
           [agent] { return agent->siteLatitude().value_or(QString()); });
  runCases(*longitude,
           {
               {"200", "200", 1, "The longitude must be a number from -180 to 180 degrees.", "<before>"},
               {"-122.25", "-122.25", 0, "", "-122.25"},
               {"1e3", "1e3", 2, "\"1e3\" is not a number.", "<before>"},
           },
           [agent] { return agent->siteLongitude().value_or(QString()); });
  window.window()->resize(640, 420);
  window.window()->show();
  const QImage picture = station_ui_test::grabbed(*window.window());
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("agent_window_site_fields"))));
  // Both fields drawn with the texts they kept, among the site view's texts.
  EXPECT_TRUE(showsDrawn(picture, *window.window(), *latitude, 4));
  EXPECT_TRUE(showsDrawn(picture, *window.window(), *longitude, 4));
  EXPECT_TRUE(showsTexts(picture, *window.window()));
  window.window()->hide();
}

TEST(NumberFieldsTest, DavisBarometerValue) {
  DavisAgent agent;
  agent.initWithDB(nullptr);
  DavisViewController pane;
  pane.initWithAgent(&agent);
  pane.view();
  QLineEdit* barometer = pane.controls().barometerToSend;
  ASSERT_TRUE(barometer);
  const char* range = "The barometer must be a number from 20 to 32.5 inHg, or 0.";
  runCases(*barometer,
           {
               {"abc", "abc", 3, "\"abc\" is not a number.", "<before>"},
               {"29.92", "29.92", 0, "", "29.92"},
               {"35", "35", 1, range, "<before>"},  // 3 was on its way to a value; 35 is past it
               {"0", "0", 0, "", "0"},
               {"32.51", "32.51", 1, range, "<before>"},
               {"30.1", "30.1", 0, "", "30.1"},
               {" 29.5 ", " 29.5 ", 0, "", "29.5"},
           },
           [&agent] { return agent.barometerToSend(); });
  agent.stop();
}

}  // namespace
