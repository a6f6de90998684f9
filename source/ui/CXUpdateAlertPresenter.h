#pragma once
// The update checker's alerts as message boxes without a parent window: its buttons in the
// alert's order, the first the default; the user's choice goes back to the checker. A download
// address opens in the user's browser.

#include <QMessageBox>
#include <QPointer>

#include "QVUpdateController.h"

class CXUpdateAlertPresenter : public QVUpdatePresenter {
 public:
  ~CXUpdateAlertPresenter() override;

  void presentAlert(QVUpdateController& controller, const QVUpdateAlert& alert) override;
  void openURL(const QUrl& url) override;

  // The alert on screen, or none.
  QMessageBox* alertBox() const { return box_; }

 private:
  QPointer<QMessageBox> box_;
};
