#include "WebServerFixture.h"

#include <QCoreApplication>
#include <QHostInfo>

#include "HTTPServer/GCXHTTPConnection.h"

const QString WebServerFixture::kUuid = QStringLiteral("5A1E7C2B-0D4F-4E8A-9B61-3C2D1E0F9A87");

void WebServerFixture::SetUp() {
  AgentFixture::SetUp();
  previousVersion_ = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
  agent_->setUuid(kUuid);
  documents_ = {{QUrl::fromLocalFile(QStringLiteral("/home/weather/Hill Top.cxsite")), agent_.get()}};

  server_ = std::make_unique<GCXHTTPServer>([this] { return documents_; });
  server_->setConnectionClass(&GCXHTTPConnection::create);
  server_->setInterface(QHostAddress(QHostAddress::LocalHost));
  server_->setPort(0);
  const OptionalError error = server_->start();
  ASSERT_FALSE(error.has_value()) << error->description.toStdString();
  port_ = server_->listeningPort();
  ASSERT_NE(port_, 0);
}

void WebServerFixture::TearDown() {
  server_.reset();
  QCoreApplication::setApplicationVersion(previousVersion_);
  AgentFixture::TearDown();
}

QString WebServerFixture::expand(QString text) const {
  text.replace(QLatin1String("{HOST}"), QHostInfo::localHostName());
  text.replace(QLatin1String("{PORT}"), QString::number(port_));
  text.replace(QLatin1String("{UUID}"), agent_->uuid());
  text.replace(QLatin1String("{TIME}"), QStringLiteral("2024-03-14 15:00:00 +0000"));
  return text;
}

QByteArray WebServerFixture::notFoundPage(const QString& escapedUri) {
  QString page = QStringLiteral(
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">     <html><head>     <title>404 Not Found</title>     "
      "</head><body>     <h1>Not Found</h1>     <p>The requested URL %@ was not found on this server.</p>     <p>"
      "Additionally, a 404 Not Found     error was encountered while trying to use an ErrorDocument to handle the "
      "request.</p>         </body></html>");
  page.replace(QLatin1String("%@"), escapedUri);
  return page.toUtf8();
}
