#pragma once
// Sharing the open sites over HTTP: what the application controller does with its web server.
// The controller owns one of these; it calls startHTTPServer() when launching has finished and
// stopHTTPServer() when the application is about to quit, and shows httpServerStatus in the
// preferences. While the server exists, the user default "shareViaHTTP" switches it on (on the
// port of "httpPort", read when it is switched on) and off.

#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <memory>

#include "GCXHTTPServer.h"

class UserDefaults;

class CXHTTPSharing : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString httpServerStatus READ httpServerStatus WRITE setHttpServerStatus NOTIFY httpServerStatusChanged)

 public:
  static const QString kShareViaHTTPKey;  // "shareViaHTTP"
  static const QString kHTTPPortKey;      // "httpPort"
  static const QString kServiceName;      // "Cirrolux 3"
  static const QString kServiceType;      // "_http._tcp."

  // `sites` answers the open site documents; `defaults` holds the two settings.
  explicit CXHTTPSharing(GCXSiteProvider sites, UserDefaults& defaults, QObject* parent = nullptr);
  explicit CXHTTPSharing(GCXSiteProvider sites, QObject* parent = nullptr);
  ~CXHTTPSharing() override;

  // The registered defaults of the two settings: not shared, port "8000".
  static void registerDefaults(UserDefaults& defaults);

  // Creates the server (once) and follows "shareViaHTTP" from its current value on.
  void startHTTPServer();
  // Ends following "shareViaHTTP", stops and releases the server; a later start makes a new one.
  void stopHTTPServer();

  // The server, or none before startHTTPServer() and after stopHTTPServer().
  GCXHTTPServer* server() const { return server_.get(); }

  QString httpServerStatus() const { return httpServerStatus_; }
  void setHttpServerStatus(const QString& status);

  // The address the server listens on: every interface unless set (tests keep it on the
  // loopback). Takes effect at the next switch-on.
  void setListenAddress(const QHostAddress& address) { listenAddress_ = address; }

 signals:
  void httpServerStatusChanged(const QString& status);

 private:
  void shareViaHTTPChanged();

  GCXSiteProvider sites_;
  UserDefaults& defaults_;
  std::unique_ptr<GCXHTTPServer> server_;
  QMetaObject::Connection observation_;
  QString httpServerStatus_;
  QHostAddress listenAddress_{QHostAddress::Any};
};
