#include <gtest/gtest.h>

#include <QMenu>

#include "CXProperty.h"
#include "RightClickRecorder.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

// The document's windows as the field sees them, recording what the field asks of them.
class RecordingWindows : public CXDocumentWindows {
 public:
  QStringList titles;
  QStringList calls;

  QStringList graphWindowTitles() const override { return titles; }
  void showGraphWindow(const QString& title, const QList<CXProperty*>& properties, const std::optional<QDateTime>& from,
                       const std::optional<QDateTime>& to) override {
    calls << QStringLiteral("show graph '%1' %2 %3 %4")
                 .arg(title, properties.size() == 1 ? properties[0]->propertyName() : QStringLiteral("?"))
                 .arg(from.has_value())
                 .arg(to.has_value());
  }
  void addPropertiesToGraphWindow(int index, const QStringList& keys) override {
    calls << QStringLiteral("add to graph %1 %2").arg(index).arg(keys.join(u','));
  }
  void showDataCustodianWindow(QObject*) override { calls << QStringLiteral("show custodian"); }
  void addPropertiesToDataCustodian(const QStringList& keys) override {
    calls << QStringLiteral("add to custodian %1").arg(keys.join(u','));
  }
};

class ValueFieldTest : public ::testing::Test {
 protected:
  void SetUp() override { CXDocumentWindows::setCurrent(&windows); }
  void TearDown() override { CXDocumentWindows::setCurrent(nullptr); }
  RecordingWindows windows;
};

QStringList titlesOf(const QMenu& menu) {
  QStringList titles;
  for (const QAction* a : menu.actions()) titles << a->text();
  return titles;
}

TEST_F(ValueFieldTest, MissingValueTextsShowNA) {
  struct Case {
    QString text, shown;
  };
  const Case cases[] = {
      {"12", "12"},   {"-9999", "N/A"},         {"----", "N/A"},    {"Uninitialized", "N/A"},
      {"N/A", "N/A"}, {"-9999.5 mph", "N/A"},   {" -9999", "N/A"},  {"-999", "-999"},
      {"", ""},       {"Mostly clear", "Mostly clear"},
  };
  CirroluxSegView field;
  for (const Case& c : cases) {
    field.setValue(c.text);
    EXPECT_EQ(field.text(), c.shown) << c.text.toStdString();
  }
  field.setValue("7");
  field.setValue(static_cast<CXProperty*>(nullptr));
  EXPECT_EQ(field.text(), "7");
}

TEST_F(ValueFieldTest, BoundFieldFollowsValueUnitAndValidity) {
  auto temperature = CXProperty::temperaturePropertyNamed("outsideTemperature", "Outside Temperature");
  ASSERT_TRUE(temperature->setUnit("Fahrenheit"));
  temperature->setValue(68.0);
  CirroluxSegView field;
  field.setProperty(temperature.get());
  EXPECT_EQ(field.property(), temperature.get());
  EXPECT_EQ(field.text(), "68.0 °F");  // shown at once

  temperature->setValue(70.0);
  EXPECT_EQ(field.text(), "70.0 °F");
  temperature->setUnit("Celsius");
  EXPECT_EQ(field.text(), "21.1 °C");
  temperature->invalidate();
  EXPECT_EQ(field.text(), "N/A");

  // Unbound, the field no longer follows.
  field.setProperty(nullptr);
  temperature->setValue(50.0);
  EXPECT_EQ(field.text(), "N/A");

  auto unset = CXProperty::velocityPropertyNamed("windSpeed", "Wind Speed");
  field.setProperty(unset.get());
  EXPECT_EQ(field.text(), "N/A");
}

TEST_F(ValueFieldTest, PropertyGoneLeavesTheFieldUnbound) {
  CirroluxSegView field;
  {
    auto pressure = CXProperty::pressurePropertyNamed("barometer", "Barometer");
    pressure->setValue(30.0);
    field.setProperty(pressure.get());
  }
  EXPECT_EQ(field.property(), nullptr);
  field.setUnit("Millibars");  // the last shown property is gone: nothing happens
  field.showGraph();
  EXPECT_TRUE(windows.calls.isEmpty());
}

TEST_F(ValueFieldTest, MenuListsGraphWindowsNewestFirst) {
  CirroluxSegView field;
  {
    std::unique_ptr<QMenu> menu(field.menuForEvent(nullptr));
    EXPECT_EQ(titlesOf(*menu), QStringList({"Add To Custodian", "Show Graph"}));
    EXPECT_EQ(menu->title(), "Contextual Menu");
  }
  windows.titles = {"A", "", "B"};
  std::unique_ptr<QMenu> menu(field.menuForEvent(nullptr));
  EXPECT_EQ(titlesOf(*menu), QStringList({"Add To Custodian", "Show Graph", "Add To Graph"}));
  QMenu* graphs = menu->actions()[2]->menu();
  ASSERT_TRUE(graphs);
  EXPECT_EQ(graphs->objectName(), "Add To Graph Menu");
  EXPECT_EQ(titlesOf(*graphs), QStringList({"B", "A"}));

  // Without a bound property the items do nothing.
  for (QAction* a : menu->actions()) a->trigger();
  graphs->actions()[0]->trigger();
  EXPECT_TRUE(windows.calls.isEmpty());

  auto rain = CXProperty::lengthPropertyNamed("dailyRain", "Daily Rain");
  field.setProperty(rain.get());
  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();
  graphs->actions()[0]->trigger();
  graphs->actions()[1]->trigger();
  EXPECT_EQ(windows.calls, QStringList({"show custodian", "add to custodian dailyRain", "show graph '' dailyRain 0 0",
                                        "add to graph 2 dailyRain", "add to graph 0 dailyRain"}));
  // A window closed since the menu opened is not found: nothing happens.
  windows.calls.clear();
  windows.titles = {"A"};
  graphs->actions()[0]->trigger();
  EXPECT_TRUE(windows.calls.isEmpty());
}

TEST_F(ValueFieldTest, WithoutADocumentTheMenuStillOpensAndDoesNothing) {
  CXDocumentWindows::setCurrent(nullptr);
  auto rain = CXProperty::lengthPropertyNamed("dailyRain", "Daily Rain");
  CirroluxSegView field;
  field.setProperty(rain.get());
  std::unique_ptr<QMenu> menu(field.menuForEvent(nullptr));
  EXPECT_EQ(titlesOf(*menu), QStringList({"Add To Custodian", "Show Graph"}));
  for (QAction* a : menu->actions()) a->trigger();
  EXPECT_TRUE(windows.calls.isEmpty());
}

TEST_F(ValueFieldTest, RightClickOpensTheFieldsMenuUnlessIgnored) {
  RightClickRecorder parent;
  auto* field = new CirroluxSegView(&parent);
  EXPECT_FALSE(rightClickReachesParent(*field, parent));
  field->setIgnoreRightClick(true);
  EXPECT_TRUE(rightClickReachesParent(*field, parent));
}

}  // namespace
