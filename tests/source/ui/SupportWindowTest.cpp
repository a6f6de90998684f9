// The support form: what it sends to the maker's https form and the sheet that reports the
// outcome, a refused plain-http endpoint, the remembered sender and the window closing after
// the sheet.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTcpServer>

#include "LocalHTTPServer.h"
#include "QVLog.h"
#include "Support/CXSupportRequest.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "ui/CXSupportWindowController.h"

namespace {

using testing_support::waitUntil;

class SupportWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    for (const QString& key : keys_) UserDefaults::standard().removeValue(key);
  }
  void TearDown() override {
    for (const QString& key : keys_) UserDefaults::standard().removeValue(key);
  }

  // Types into the form and presses Send; answers whether the request ended.
  bool send(CXSupportWindowController& form, bool& succeeded) {
    form.fullNameTextField()->setText(QStringLiteral("Ann"));
    form.emailAddressTextField()->setText(QStringLiteral("a@b.c"));
    form.issueDescriptionTextView()->setPlainText(QStringLiteral("The rain gauge reads double."));
    bool ended = false;
    QObject::connect(&form, &CXSupportWindowController::requestFinished, [&](bool ok) {
      ended = true;
      succeeded = ok;
    });
    form.sendButton()->click();
    EXPECT_TRUE(form.fullNameTextField()->isReadOnly());
    return waitUntil([&] { return ended; }, std::chrono::seconds(30));
  }

  const QStringList keys_ = {CXSupportRequest::kFullNameKey, CXSupportRequest::kEmailAddressKey,
                             CXSupportRequest::kSendLogsKey};
};

TEST_F(SupportWindowTest, SendsTheTicketWithTheLogsAndReportsSuccess) {
  testing_support::LocalHTTPServer server;
  const QString why = server.useTls();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
  server.trustCertificate();
  QTemporaryDir logs;
  for (const char* name : {"Cirrolux-2024-05-01.log", "Cirrolux-2024-05-02.log"}) {
    QFile file(logs.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Agent started\n");
  }
  UserDefaults::standard().setValue(CXSupportRequest::kSendLogsKey, true);

  CXSupportWindowController form(server.url(QStringLiteral("/php/supportform.php")));
  form.setLogFolder(logs.path());
  form.showWindow();
  bool succeeded = false;
  ASSERT_TRUE(send(form, succeeded));
  EXPECT_TRUE(succeeded);
  ASSERT_EQ(server.requests.size(), 1u);
  const QByteArray& body = server.requests[0].body;
  EXPECT_EQ(body, form.data());
  EXPECT_TRUE(body.contains("name=\"issue_description\"\r\n\r\nFrom Ann (a@b.c)\r\n\r\nCirrolux 3 "));
  EXPECT_TRUE(body.contains("\n\n\r\nISSUE DESCRIPTION: The rain gauge reads double.\r\n\r\n\r\n--"));
  EXPECT_TRUE(body.contains("name=\"logs\"\r\nContent-Type: application/base64\r\n\r\nUEsDB"));
  EXPECT_FALSE(form.fullNameTextField()->isReadOnly());
  EXPECT_FALSE(form.progress()->isVisible());

  ASSERT_NE(form.sheet(), nullptr);
  EXPECT_EQ(form.sheet()->text(), QStringLiteral("Ticket Created"));
  EXPECT_EQ(form.sheet()->informativeText(), QStringLiteral("Your support ticket has been successfully created."));
  form.sheet()->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(waitUntil([&] { return !form.window()->isVisible(); }));
  EXPECT_EQ(UserDefaults::standard().stringForKey(CXSupportRequest::kFullNameKey), QStringLiteral("Ann"));
  EXPECT_EQ(UserDefaults::standard().stringForKey(CXSupportRequest::kEmailAddressKey), QStringLiteral("a@b.c"));

  // The next form starts with the remembered sender.
  CXSupportWindowController next(server.url(QStringLiteral("/php/supportform.php")));
  EXPECT_EQ(next.fullNameTextField()->text(), QStringLiteral("Ann"));
  EXPECT_EQ(next.emailAddressTextField()->text(), QStringLiteral("a@b.c"));
}

TEST_F(SupportWindowTest, APlainHTTPEndpointIsRefusedAndReportedAsAnError) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  int connections = 0;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
  CXSupportWindowController form(QUrl(QStringLiteral("http://127.0.0.1:%1/php/supportform.php").arg(listener.serverPort())));
  form.showWindow();
  bool succeeded = true;
  ASSERT_TRUE(send(form, succeeded));
  EXPECT_FALSE(succeeded);
  // Refused before any connection; nothing marks that none follows: a bounded wait.
  EXPECT_TRUE(testing_support::expectNothingWithin(std::chrono::milliseconds(50), [&] { return connections > 0; }));
  EXPECT_EQ(connections, 0);
  ASSERT_NE(form.sheet(), nullptr);
  EXPECT_EQ(form.sheet()->text(), QStringLiteral("Error Creating Ticket"));
  EXPECT_EQ(form.sheet()->informativeText(), QStringLiteral("There was an error creating your support ticket."));
  // Without the logs switch there is no "logs" part.
  EXPECT_FALSE(form.data().contains("name=\"logs\""));
}

}  // namespace
