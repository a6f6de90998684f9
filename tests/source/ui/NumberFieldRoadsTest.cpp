// Every number field of every window, each given a text it must refuse (past its range, no
// number at all, or empty where a value is needed) and then left by every road a user takes:
// Tab, Return, closing the window, saving with Ctrl+S, quitting with Ctrl+Q, a menu item and
// switching to another window. By whichever road, what the field's model holds (the setting,
// the agent's value) is the value it had before, the field shows it again, and says why; an
// empty text where "not set" is a value is taken as such.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcutEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "Davis/ui/DavisViewController.h"
#include "FineOffset/FineOffsetAgent.h"
#include "FineOffset/ui/FineOffsetViewController.h"
#include "QuietAgent.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/ui/RainWiseCC3000ViewController.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXNumberFormatter.h"
#include "ui/AgentWindowController.h"
#include "ui/PreferencesWindowController.h"
#include "ui/Reports/WeatherSummaryViewController.h"
#include "ui/SiteData/CXPredicatesActionsWindowController.h"
#include "ui/SiteData/RadarViewController.h"

namespace {

const QString kLogDaysKey = QStringLiteral("logDaysToKeep");

// One window holding the field, the objects it needs alive, and what its model holds.
struct Host {
  std::vector<std::shared_ptr<void>> keep;
  QWidget* window = nullptr;
  QWidget* field = nullptr;  // a QLineEdit or a QSpinBox
  std::function<QString()> stored;
};

struct NumberField {
  const char* name;
  std::function<Host()> make;
  const char* pastRange;
  const char* emptyStored;  // what the model holds once the field is emptied: "<before>" when refused
};

template <typename T>
std::shared_ptr<void> kept(T* object) {
  return std::shared_ptr<void>(object, [](void* p) { delete static_cast<T*>(p); });
}

// A pane shown in a window of its own, as the agent window shows it.
QMainWindow* windowAround(QWidget* view) {
  auto* window = new QMainWindow;
  window->setCentralWidget(view);
  return window;
}

Host preferences(const QString& key, bool spin, std::function<QString()> stored) {
  UserDefaults::standard().removeValue(key);
  auto* controller = new PreferencesWindowController;
  Host host;
  host.keep.push_back(kept(controller));
  host.window = controller->window();
  host.field = spin ? static_cast<QWidget*>(host.window->findChild<QSpinBox*>(key))
                    : static_cast<QWidget*>(host.window->findChild<QLineEdit*>(key));
  host.stored = std::move(stored);
  return host;
}

Host siteField(const char* objectName, const char* value) {
  auto* db = new DBManager;
  auto* agent = new QuietAgent;
  agent->initWithDB(db);
  agent->setSiteLatitude(QStringLiteral("47.5"));
  agent->setSiteLongitude(QStringLiteral("-122.25"));
  agent->setSiteElevation(QStringLiteral("320 ft"));
  auto* controller = new AgentWindowController;
  controller->initWithAgent(std::unique_ptr<WeatherAgent>(agent));
  controller->window();
  controller->showSiteView();
  Host host;
  host.keep.push_back(kept(controller));
  host.keep.push_back(kept(db));
  host.window = controller->window();
  host.field = controller->siteView()->findChild<QLineEdit*>(QLatin1String(objectName));
  const QByteArray property(value);
  host.stored = [agent, property] { return agent->property(property.constData()).toString(); };
  return host;
}

// A station's pane, given its agent set up by `prepare`, in a window of its own; the agent is
// stopped before it goes.
template <typename Agent, typename Pane>
Host paneField(const std::function<void(Agent&)>& prepare, const std::function<QWidget*(Pane&)>& field,
               const std::function<QString(Agent&)>& stored) {
  auto* agent = new Agent;
  agent->initWithDB(nullptr);
  prepare(*agent);
  auto* pane = new Pane;
  pane->initWithAgent(agent);
  Host host;
  host.window = windowAround(pane->view());
  host.keep.push_back(kept(host.window));
  host.keep.push_back(kept(pane));
  host.keep.push_back(std::shared_ptr<void>(agent, [](void* p) {
    static_cast<Agent*>(p)->stop();
    delete static_cast<Agent*>(p);
  }));
  host.field = field(*pane);
  host.stored = [agent, stored] { return stored(*agent); };
  return host;
}

Host davisField(QPointer<QLineEdit> DavisViewController::Controls::*member, QString (DavisAgent::*read)() const) {
  return paneField<DavisAgent, DavisViewController>(
      [](DavisAgent& agent) {
        agent.setBarometerToSend(QStringLiteral("29.92"));
        agent.setYearRainToSend(QStringLiteral("12.5"));
        agent.setYearETToSend(QStringLiteral("3.25"));
      },
      [member](DavisViewController& pane) -> QWidget* { return pane.controls().*member; },
      [read](DavisAgent& agent) { return (agent.*read)(); });
}

Host cc3000Interval() {
  return paneField<RainWiseCC3000Agent, RainWiseCC3000ViewController>(
      [](RainWiseCC3000Agent& agent) { agent.setLoggingInterval(15); },
      [](RainWiseCC3000ViewController& pane) -> QWidget* { return pane.loggingIntervalField(); },
      [](RainWiseCC3000Agent& agent) { return QString::number(agent.loggingInterval()); });
}

Host fineOffsetInterval() {
  return paneField<FineOffsetAgent, FineOffsetViewController>(
      [](FineOffsetAgent& agent) { agent.setRecordingIntervalInMinutes(30); },
      [](FineOffsetViewController& pane) -> QWidget* { return pane.loggingIntervalBox(); },
      [](FineOffsetAgent& agent) { return QString::number(agent.recordingIntervalInMinutes()); });
}

Host radarFrames() {
  auto* radar = new RadarViewController;
  radar->initWithAgent(nullptr);
  Host host;
  host.window = windowAround(radar->view());
  host.keep.push_back(kept(host.window));
  host.keep.push_back(kept(radar));
  host.field = radar->frameCountField();
  host.stored = [radar] { return QString::number(radar->frameCountValue()); };
  return host;
}

Host summaryInterval() {
  auto* summary = new WeatherSummaryViewController;
  summary->initWithAgent(nullptr);
  Host host;
  host.window = windowAround(summary->view());
  host.keep.push_back(kept(host.window));
  host.keep.push_back(kept(summary));
  host.field = host.window->findChild<QSpinBox*>(QStringLiteral("speakIntervalBox"));
  host.stored = [summary] { return QString::number(summary->speakInterval()); };
  return host;
}

Host ruleThreshold() {
  auto* agent = new DavisAgent;
  agent->initWithDB(nullptr);
  auto* rule = new CXPredicatesActionsWindowController;
  rule->initWithAgent(agent, QStringLiteral("Hot"));
  QDialog* dialog = rule->window();
  Host host;
  host.keep.push_back(kept(rule));
  host.keep.push_back(kept(agent));
  host.window = dialog;
  host.field = rule->conditionValueField(0);
  host.field->setFocus();
  static_cast<QLineEdit*>(host.field)->setText(QStringLiteral("75"));
  // What OK would take into the rule: the text the field keeps.
  host.stored = [field = QPointer(static_cast<QLineEdit*>(host.field))] { return field ? field->text() : QString(); };
  return host;
}

std::vector<NumberField> numberFields() {
  return {
      {"web server port",
       [] {
         return preferences(PreferencesWindowController::kHTTPPortKey, false, [] {
           const QString saved = UserDefaults::standard().stringForKey(PreferencesWindowController::kHTTPPortKey);
           return saved.isEmpty() ? QStringLiteral("8000") : saved;
         });
       },
       "70000", "<before>"},
      {"days of logs kept",
       [] {
         return preferences(kLogDaysKey, true, [] {
           const long long days = UserDefaults::standard().integerForKey(kLogDaysKey);
           return QString::number(days > 0 ? days : 30);
         });
       },
       "100000", "<before>"},
      {"site latitude", [] { return siteField("siteLatitude", "siteLatitude"); }, "95", ""},
      {"site longitude", [] { return siteField("siteLongitude", "siteLongitude"); }, "200", ""},
      {"site elevation", [] { return siteField("siteElevation", "siteElevation"); }, "1000000", ""},
      {"Davis barometer",
       [] { return davisField(&DavisViewController::Controls::barometerToSend, &DavisAgent::barometerToSend); }, "35",
       ""},
      {"Davis year rain",
       [] { return davisField(&DavisViewController::Controls::yearRainToSend, &DavisAgent::yearRainToSend); }, "700",
       ""},
      {"Davis year ET",
       [] { return davisField(&DavisViewController::Controls::yearETToSend, &DavisAgent::yearETToSend); }, "700", ""},
      {"CC-3000 logging interval", [] { return cc3000Interval(); }, "2000", "<before>"},
      {"Fine Offset logging interval", [] { return fineOffsetInterval(); }, "300", "<before>"},
      {"radar frames", [] { return radarFrames(); }, "16", "<before>"},
      {"summary speaking interval", [] { return summaryInterval(); }, "61", "<before>"},
      {"rule threshold", [] { return ruleThreshold(); }, "1000000", "<before>"},
  };
}

enum class Road { Tab, Return, CloseWindow, SaveShortcut, QuitShortcut, MenuItem, SwitchWindow };

const char* roadName(Road road) {
  switch (road) {
    case Road::Tab: return "Tab";
    case Road::Return: return "Return";
    case Road::CloseWindow: return "closing the window";
    case Road::SaveShortcut: return "Ctrl+S";
    case Road::QuitShortcut: return "Ctrl+Q";
    case Road::MenuItem: return "a menu item";
    case Road::SwitchWindow: return "switching windows";
  }
  return "";
}

QLineEdit* editOf(QWidget* field) {
  if (auto* edit = qobject_cast<QLineEdit*>(field)) return edit;
  return field->findChild<QLineEdit*>();
}

QString shown(QWidget* field) { return editOf(field)->text(); }

void press(QWidget* target, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &up);
}

// Types over the number as the user does: select it, delete it, type the new text key by key.
void typeOver(QWidget* field, const QString& text) {
  if (auto* box = qobject_cast<QSpinBox*>(field))
    box->selectAll();
  else
    editOf(field)->selectAll();
  press(field, Qt::Key_Backspace, QString());
  for (QChar c : text) press(field, c.toUpper().unicode(), QString(c));
}

// Leaves the field by `road`; `taken` is what the model held when a menu item or shortcut ran.
void leave(Host& host, Road road, QString* taken) {
  QWidget* field = host.field;
  auto* action = new QAction(host.window);
  QObject::connect(action, &QAction::triggered, [&] { *taken = host.stored(); });
  switch (road) {
    case Road::Tab: {
      QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
      QApplication::sendEvent(field, &out);
      break;
    }
    case Road::Return:
      press(field, Qt::Key_Return, QStringLiteral("\r"));
      break;
    case Road::CloseWindow:
      host.window->close();
      break;
    case Road::SaveShortcut:
    case Road::QuitShortcut: {
      // The shortcut goes to its action while the field keeps the focus.
      const QKeySequence keys(road == Road::SaveShortcut ? QKeySequence::Save : QKeySequence::Quit);
      action->setShortcut(keys);
      host.window->addAction(action);
      QShortcutEvent shortcut(keys, 0);
      QApplication::sendEvent(action, &shortcut);
      break;
    }
    case Road::MenuItem: {
      QMenu menu(host.window);
      menu.addAction(action);
      menu.popup(host.window->mapToGlobal(QPoint(10, 10)));
      action->trigger();
      menu.hide();
      break;
    }
    case Road::SwitchWindow: {
      QWidget other;
      other.show();
      QApplication::setActiveWindow(&other);
      break;
    }
  }
  delete action;
}

struct BeepCounter {
  BeepCounter() {
    CXIdentifierFormatter::setBeeperForTesting([] {});
  }
  ~BeepCounter() { CXIdentifierFormatter::setBeeperForTesting({}); }
};

TEST(NumberFieldRoadsTest, NoRoadOutOfAFieldKeepsARefusedText) {
  const BeepCounter quiet;
  const std::vector<Road> roads{Road::Tab,          Road::Return,   Road::CloseWindow, Road::SaveShortcut,
                                Road::QuitShortcut, Road::MenuItem, Road::SwitchWindow};
  for (const NumberField& number : numberFields()) {
    const std::vector<std::pair<QString, bool>> refusals{
        {QString::fromLatin1(number.pastRange), true}, {QStringLiteral("abc"), true},
        {QString(), QLatin1String(number.emptyStored) == QLatin1String("<before>")}};
    for (Road road : roads) {
      for (const auto& [typed, refused] : refusals) {
        SCOPED_TRACE(std::string(number.name) + ", typed \"" + typed.toStdString() + "\", left by " + roadName(road));
        Host host = number.make();
        ASSERT_TRUE(host.window && host.field);
        host.window->show();
        QApplication::setActiveWindow(host.window);
        host.field->setFocus();
        const QString before = host.stored();
        const QString beforeShown = shown(host.field);
        ASSERT_FALSE(before.isEmpty());
        editOf(host.field)->setToolTip(QString());
        typeOver(host.field, typed);
        QString taken = QStringLiteral("<no action ran>");
        leave(host, road, &taken);
        const QString expected = refused ? before : QString::fromLatin1(number.emptyStored);
        EXPECT_EQ(host.stored(), expected);
        if (road == Road::SaveShortcut || road == Road::QuitShortcut || road == Road::MenuItem) {
          EXPECT_EQ(taken, expected) << "what the action saved";
        }
        if (refused) {
          EXPECT_EQ(shown(host.field), beforeShown);
          EXPECT_FALSE(editOf(host.field)->toolTip().isEmpty()) << "the field says why";
        }
        host.window->hide();
        UserDefaults::standard().removeValue(PreferencesWindowController::kHTTPPortKey);
        UserDefaults::standard().removeValue(kLogDaysKey);
      }
    }
  }
}

// A valid text typed and saved at once, without leaving the field, is what the save keeps; a
// prefix on its way to it never was.
TEST(NumberFieldRoadsTest, AValidTextIsTakenWholeByTheSaveShortcut) {
  const BeepCounter quiet;
  Host host = siteField("siteLatitude", "siteLatitude");
  host.window->show();
  host.field->setFocus();
  typeOver(host.field, QStringLiteral("51.25"));
  EXPECT_EQ(host.stored(), QStringLiteral("47.5")) << "nothing is handed on key by key";
  QString taken;
  leave(host, Road::SaveShortcut, &taken);
  EXPECT_EQ(taken, QStringLiteral("51.25"));
  Host days = preferences(kLogDaysKey, true, [] {
    return QString::number(UserDefaults::standard().integerForKey(kLogDaysKey));
  });
  days.window->show();
  days.field->setFocus();
  const QString daysBefore = days.stored();
  typeOver(days.field, QStringLiteral("1000"));
  EXPECT_EQ(days.stored(), daysBefore) << "100 and 1000 on the way are not saved";
  typeOver(days.field, QStringLiteral("10000"));
  leave(days, Road::Return, &taken);
  EXPECT_EQ(days.stored(), daysBefore) << "not 1000, the prefix";
  typeOver(days.field, QStringLiteral("365"));
  leave(days, Road::Tab, &taken);
  EXPECT_EQ(days.stored(), QStringLiteral("365"));
  UserDefaults::standard().removeValue(kLogDaysKey);
}

// The field's own context menu (to paste) is no road out of it: the edit goes on.
TEST(NumberFieldRoadsTest, TheFieldsOwnContextMenuLeavesTheEditAlone) {
  const BeepCounter quiet;
  Host host = siteField("siteLatitude", "siteLatitude");
  host.window->show();
  host.field->setFocus();
  typeOver(host.field, QStringLiteral("9"));
  auto* edit = editOf(host.field);
  std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
  menu->popup(edit->mapToGlobal(QPoint(4, 4)));
  menu->hide();
  EXPECT_EQ(host.stored(), QStringLiteral("47.5")) << "9, on its way to 95, is not taken";
  EXPECT_EQ(edit->text(), QStringLiteral("9"));
  EXPECT_TRUE(edit->isModified());
}

}  // namespace
