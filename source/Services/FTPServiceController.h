#pragma once
// FTP upload: the site's current readings, as the agent's XML and JSON documents, go to an FTP
// server of the user's choice. Settings: the server, the folder on it, the user name, the password
// (kept in the credential store, never in the site document) and passive-mode transfers.

#include "ServiceController.h"

class FTPServiceController : public ServiceController {
  Q_OBJECT
  Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
  Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(bool passive READ passive WRITE setPassive NOTIFY passiveChanged)

 public:
  FTPServiceController();
  ~FTPServiceController() override;

  QString archiveClassName() const override { return QStringLiteral("FTPServiceController"); }
  QString logTag() const override { return QStringLiteral("FTP"); }
  QString credentialArchiveKey() const override { return QStringLiteral("password"); }

  QString server() const { return server_; }
  void setServer(const QString& server);
  // The folder on the server; empty for the login folder.
  QString path() const { return path_; }
  void setPath(const QString& path);
  QString username() const { return username_; }
  void setUsername(const QString& username);
  QString password() const { return credential(); }
  void setPassword(const QString& password) { setCredential(password); }
  bool passive() const { return passive_; }
  void setPassive(bool passive);

  void sendToService() override;

  // "server", "path", "username" and "passive" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  void serverChanged(const QString& server);
  void pathChanged(const QString& path);
  void usernameChanged(const QString& username);
  void passwordChanged();
  void passiveChanged(bool passive);

 private:
  QString server_;
  QString path_;
  QString username_;
  bool passive_ = false;
};
