#pragma once
// Base of the upload services whose credential is a password: the "password" setting over the
// base's credential (kept in the credential store, never in the site document), its notification,
// and the archive key under which older site documents kept it in the clear.

#include "ServiceController.h"

class PasswordServiceController : public ServiceController {
  Q_OBJECT
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)

 public:
  PasswordServiceController();
  ~PasswordServiceController() override;

  QString credentialArchiveKey() const override { return QStringLiteral("password"); }

  QString password() const { return credential(); }
  void setPassword(const QString& password) { setCredential(password); }

 signals:
  // The password changed, in memory (set, or read from the store).
  void passwordChanged();
};
