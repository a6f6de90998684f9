// What the windows say about a site is what happened: a start that cannot begin says why in the
// agent pane and in an alert and leaves the toolbar at "Stopped"; a USB site with no console says
// so; a page that nothing on this computer can open is reported; alerts show names and paths as
// they are, never as markup. Real agents on real site databases, a local TCP server, the real
// desktop opener program (replaced by small scripts where a browser would start).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QTcpServer>
#include <QTimer>

#include "DBManager.h"
#include "OSWMR100/OSWMR100Agent.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "ShellTestSupport.h"
#include "StationUITestSupport.h"
#include "TestSupport.h"
#include "USBTestSupport.h"
#include "ui/AgentStatusViewController.h"
#include "ui/AgentWindowController.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXDesktopServices.h"

using namespace std::chrono_literals;
using namespace shell_test;
using station_ui_test::AgentOnDisk;
using testing_support::waitUntil;

namespace {

TEST(TruthfulStatusesTest, AStartThatCannotBeginSaysWhyAndTheToolbarStaysStopped) {
  QTcpServer logger;  // a logger on this machine that takes the connection
  ASSERT_TRUE(logger.listen(QHostAddress::LocalHost, 0));
  struct Row {
    QString address;
    bool starts;
  };
  const Row rows[] = {
      {QStringLiteral("http://127.0.0.1/y"), false},
      {QStringLiteral("[::1"), false},
      {QStringLiteral("127.0.0.1:%1").arg(logger.serverPort()), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address.toStdString());
    AlertRecorder alerts;
    QTemporaryDir dir;
    DBManager db;
    ASSERT_EQ(db.writeToPath(dir.filePath(QStringLiteral("weather.db"))), 0);
    auto station = std::make_unique<RainWiseCC3000Agent>();
    ASSERT_TRUE(station->initWithDB(&db));
    RainWiseCC3000Agent* agent = station.get();
    agent->setConnectionType(agent->ipConnectionName());
    agent->setNetworkAddress(row.address);
    AgentWindowController window;
    window.initWithAgent(std::move(station));
    window.window();
    QAction* item = window.startStopToolbarItem();
    ASSERT_TRUE(item);
    item->trigger();
    if (row.starts) {
      EXPECT_TRUE(agent->isRunning());
      EXPECT_EQ(item->text(), QStringLiteral("Running"));
      EXPECT_TRUE(alerts.alerts.isEmpty());
      agent->stop();
    } else {
      EXPECT_FALSE(agent->isRunning());
      EXPECT_EQ(item->text(), QStringLiteral("Stopped"));
      const QString pane = window.agentStatusViewController()->agentStatus()->text();
      EXPECT_TRUE(pane.startsWith(QStringLiteral("The agent could not start. Bad Network Address"))) << pane.toStdString();
      EXPECT_TRUE(pane.contains(row.address)) << pane.toStdString();
      ASSERT_EQ(alerts.alerts.size(), 1);
      EXPECT_EQ(alerts.alerts[0].title, QStringLiteral("Bad Network Address"));
      EXPECT_TRUE(alerts.alerts[0].text.contains(row.address)) << alerts.alerts[0].text.toStdString();
    }
  }
}

TEST(TruthfulStatusesTest, AUSBSiteWithNoConsoleSaysSo) {
  ScriptedUSBBus bus;  // no device plugged in
  USBAgent::setHIDDeviceManagerFactoryForTesting([&bus] { return bus.makeManager(); });
  AgentOnDisk<OSWMR100Agent> site;
  AgentStatusViewController pane(site.agent.get());
  ASSERT_FALSE(site.agent->start().has_value());
  QCoreApplication::processEvents();
  const QString noConsole =
      QStringLiteral("No console is connected. Plug the station's console into a USB port of this computer.");
  EXPECT_EQ(pane.agentStatus()->text(), noConsole);
  EXPECT_EQ(site.agent->ledStatus(), QStringLiteral("LED-Orange"));

  // Plugged in, the console is announced instead.
  bus.plug(8, 0x0fde, 0xca01);
  EXPECT_EQ(pane.agentStatus()->text(), QStringLiteral("Station plugged into USB"));
  site.agent->stop();

  // The USB devices cannot be read at all: that is what the pane says.
  bus.managerOpenResult = EACCES;
  bus.devices.clear();
  ASSERT_FALSE(site.agent->start().has_value());
  EXPECT_EQ(pane.agentStatus()->text(),
            QStringLiteral("The USB devices of this computer cannot be read, so no console can be found."));
  site.agent->stop();
  USBAgent::setHIDDeviceManagerFactoryForTesting({});
}

// The desktop opener: a missing program, a program that ends saying no application takes the
// address (xdg-open's code 3) or that the one it chose failed (4), and one that succeeds.
TEST(TruthfulStatusesTest, PagesThatCannotBeOpenedAreReported) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto script = [&](const QString& name, int code) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The argument's file appears whole (written aside, then renamed), so the test never reads it half-written.
    file.write(QStringLiteral("#!/bin/sh\necho \"$1\" > \"%1.part\"\nmv \"%1.part\" \"%1.arg\"\nexit %2\n")
                   .arg(path)
                   .arg(code)
                   .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  };
  struct Row {
    QString program;
    bool reported;
  };
  const Row rows[] = {
      {dir.filePath(QStringLiteral("no-such-opener")), true},
      {script(QStringLiteral("no-browser"), 3), true},
      {script(QStringLiteral("browser-failed"), 4), true},
      {script(QStringLiteral("browser"), 0), false},
  };
  const QUrl page(QStringLiteral("https://example.org/forum?a=1&b=2"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program.toStdString());
    AlertRecorder alerts;
    CXDesktopServices::setOpenerProgramForTesting(row.program);
    CXDesktopServices::openURL(page);
    if (row.reported) {
      ASSERT_TRUE(waitUntil([&] { return !alerts.alerts.isEmpty(); }, 10s));
      EXPECT_EQ(alerts.alerts[0].title, CXDesktopServices::cannotOpenTitle());
      EXPECT_TRUE(alerts.alerts[0].text.contains(page.toDisplayString())) << alerts.alerts[0].text.toStdString();
    } else {
      // The address reached the program as one argument, and nothing was reported.
      ASSERT_TRUE(waitUntil([&] { return QFile::exists(row.program + QStringLiteral(".arg")); }, 10s));
      QFile argument(row.program + QStringLiteral(".arg"));
      ASSERT_TRUE(argument.open(QIODevice::ReadOnly));
      EXPECT_EQ(argument.readAll().trimmed(), page.toEncoded());
      waitUntil([] { return false; }, 300ms);
      EXPECT_TRUE(alerts.alerts.isEmpty());
    }
  }
  // A log file is opened by the same road, and its failure named by its path.
  AlertRecorder alerts;
  CXDesktopServices::setOpenerProgramForTesting(dir.filePath(QStringLiteral("no-such-opener")));
  CXDesktopServices::openURL(QUrl::fromLocalFile(QStringLiteral("/tmp/Cirrolux run.log")));
  ASSERT_TRUE(waitUntil([&] { return !alerts.alerts.isEmpty(); }, 10s));
  EXPECT_TRUE(alerts.alerts[0].text.contains(QStringLiteral("/tmp/Cirrolux run.log")));
  CXDesktopServices::setOpenerProgramForTesting(QString());
}

// The real alert box with a long title, as a failed save of a long-named site has: the title
// bar (as narrow as the box, and cut short by the window system) names the program only; the
// title is the box's first text, wrapped within the box and drawn whole.
TEST(TruthfulStatusesTest, AnAlertsLongTitleIsShownWholeInsideTheBox) {
  const QString title = QStringLiteral("The site \"Gamma Ridge North Field Station\" could not be saved.");
  QString windowTitle;
  bool wraps = false;
  bool whole = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    windowTitle = box->windowTitle();
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      wraps = label->wordWrap();
      const QFontMetrics metrics(label->font());
      const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
      whole = label->text() == title && needed.height() <= label->height() && label->geometry().right() <= box->width();
    }
    const QImage picture = station_ui_test::grabbed(*box);
    EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("alert_long_title"))));
    EXPECT_TRUE(showsTexts(picture, *box));
    box->done(0);
  });
  CXAlert::inform(title, QStringLiteral("The folder /home/me cannot be written."));
  EXPECT_NE(windowTitle, title);
  EXPECT_FALSE(windowTitle.contains(QStringLiteral("could not")));
  EXPECT_TRUE(wraps);
  EXPECT_TRUE(whole);
}

// The real alert box: a site called "<b>x</b>" is shown by that name, not in bold.
TEST(TruthfulStatusesTest, AlertsShowNamesAsPlainText) {
  const QString title = QStringLiteral("The site \"<b>x</b>\" could not be saved.");
  const QString text = QStringLiteral("<i>/home/me/<b>x</b>.cxsite</i> cannot be created.");
  QStringList shown;
  QList<Qt::TextFormat> formats;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
      shown << label->text();
      formats << label->textFormat();
    }
    const QImage picture = station_ui_test::grabbed(*box);
    EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("alert_plain_text"))));
    EXPECT_TRUE(showsTexts(picture, *box));  // both texts drawn where their labels sit
    box->done(0);
  });
  CXAlert::inform(title, text);
  EXPECT_TRUE(shown.contains(title));
  EXPECT_TRUE(shown.contains(text));
  for (Qt::TextFormat format : formats) EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
