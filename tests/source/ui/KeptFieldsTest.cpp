// Every field of the agent window's Sharing and Site views that the user may edit keeps what was
// typed: the agent is archived with the site and decoded again, and a window made for it shows
// each text as typed. A field the user may not edit (the CWOP server, a setting of the program)
// is read-only and shows the value the service will use.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMap>
#include <QTabWidget>

#include "Agents/UploadService.h"
#include "Davis/DavisAgent.h"
#include "KeyedArchiver.h"
#include "StationUITestSupport.h"
#include "UserDefaults.h"
#include "ui/AgentWindowController.h"

namespace {

QList<QLineEdit*> editableFields(AgentWindowController& window) {
  QList<QLineEdit*> fields = window.shareView()->findChildren<QLineEdit*>();
  fields += window.siteView()->findChildren<QLineEdit*>();
  fields.removeIf([](QLineEdit* field) {
    // Passwords live in the desktop's secret store, not in the site.
    return field->isReadOnly() || field->echoMode() == QLineEdit::Password || field->objectName().isEmpty();
  });
  return fields;
}

TEST(KeptFieldsTest, EveryEditableFieldComesBackAsTypedAndTheCWOPServerIsShownNotEdited) {
  // Each field its own text, valid for it, so a value shown in another's place fails.
  const QMap<QString, QString> typed{
      {QStringLiteral("wuStationID"), QStringLiteral("KWATEST7")},
      {QStringLiteral("wbPublisherID"), QStringLiteral("p4821")},
      {QStringLiteral("wbStationNumber"), QStringLiteral("90210")},
      {QStringLiteral("siteLatitude"), QStringLiteral("47.625")},
      {QStringLiteral("siteLongitude"), QStringLiteral("-122.375")},
      {QStringLiteral("siteElevation"), QStringLiteral("320 m")},
  };
  auto agent = std::make_unique<DavisAgent>();
  agent->initWithDB(nullptr);
  WeatherAgent* raw = agent.get();
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  window.window();
  QMap<QString, QString> expected;
  for (QLineEdit* field : editableFields(window)) {
    const QString text = typed.value(field->objectName(), field->objectName() + QStringLiteral(" <b>&"));
    field->selectAll();
    field->insert(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(field, &enter);
    expected.insert(field->objectName(), field->text());
  }
  EXPECT_GE(expected.size(), 15) << "the services' and the site's fields";
  for (const char* name : {"cwopNumber", "ftpServer", "ftpPath", "ftpUsername", "weathercloudID", "wowSiteID",
                           "pwsStationID", "siteName", "siteLocation"})
    EXPECT_TRUE(expected.contains(QLatin1String(name))) << name;

  auto* server = window.shareView()->findChild<QLineEdit*>(QStringLiteral("cwopServer"));
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->isReadOnly());
  const UploadService* cwop = raw->service(QStringLiteral("cwopService"));
  ASSERT_TRUE(cwop);
  EXPECT_EQ(server->text(), cwop->property("server").toString());
  EXPECT_FALSE(server->text().isEmpty());

  const QByteArray archive = KeyedArchiver::archivedData(*raw);
  KeyedUnarchiver reader(archive);
  std::unique_ptr<WeatherAgent> reopened = reader.decodeRoot<WeatherAgent>();
  ASSERT_TRUE(reopened);
  AgentWindowController again;
  again.initWithAgent(std::move(reopened));
  again.window();
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    auto* field = again.window()->findChild<QLineEdit*>(it.key());
    if (!field) field = again.shareView()->findChild<QLineEdit*>(it.key());
    if (!field) field = again.siteView()->findChild<QLineEdit*>(it.key());
    ASSERT_TRUE(field) << it.key().toStdString();
    EXPECT_EQ(field->text(), it.value()) << it.key().toStdString();
  }
  auto* serverAgain = again.shareView()->findChild<QLineEdit*>(QStringLiteral("cwopServer"));
  ASSERT_TRUE(serverAgain);
  EXPECT_EQ(serverAgain->text(), server->text());
  again.agent()->stop();
  raw->stop();
}

// The server is drawn as text to read, not as a field to type into: on the window's colour where
// the station number beside it is white, and passed by Tab.
TEST(KeptFieldsTest, TheCWOPServerLooksReadOnly) {
  auto agent = std::make_unique<DavisAgent>();
  agent->initWithDB(nullptr);
  WeatherAgent* raw = agent.get();
  AgentWindowController window;
  window.initWithAgent(std::move(agent));
  window.window();
  window.showSharingView();
  auto* server = window.shareView()->findChild<QLineEdit*>(QStringLiteral("cwopServer"));
  auto* number = window.shareView()->findChild<QLineEdit*>(QStringLiteral("cwopNumber"));
  ASSERT_TRUE(server && number);
  QTabWidget* tabs = nullptr;
  for (QWidget* up = server->parentWidget(); up && !tabs; up = up->parentWidget()) tabs = qobject_cast<QTabWidget*>(up);
  ASSERT_TRUE(tabs);
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->widget(i)->isAncestorOf(server)) tabs->setCurrentIndex(i);
  window.window()->resize(720, 520);
  window.window()->show();
  const QImage picture = station_ui_test::grabbed(*window.window());
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("cwop_server_read_only"))));
  ASSERT_TRUE(server->isVisible());
  // Inside each field, right of its text.
  const auto inside = [&](QLineEdit* field) {
    const QPoint at = field->mapTo(window.window(), QPoint(field->width() - 8, field->height() / 2));
    return picture.pixelColor(at * picture.devicePixelRatio());
  };
  const QColor windowColour = window.window()->palette().color(QPalette::Window);
  EXPECT_NE(inside(number), windowColour) << "an editable field is drawn on its own colour";
  EXPECT_EQ(inside(server), windowColour) << inside(server).name().toStdString();
  EXPECT_TRUE(server->isReadOnly());
  EXPECT_EQ(server->focusPolicy(), Qt::NoFocus);
  EXPECT_NE(number->focusPolicy() & Qt::TabFocus, 0);
  window.window()->hide();
  raw->stop();
}

}  // namespace
