#include "CXUpdateAlertPresenter.h"

#include <QPushButton>

#include "CXAppController.h"
#include "Widgets/ui/CXAlert.h"

CXUpdateAlertPresenter::~CXUpdateAlertPresenter() {
  // An alert still up would answer a presenter that is gone.
  if (box_) {
    box_->disconnect();
    delete box_;
  }
}

void CXUpdateAlertPresenter::presentAlert(QVUpdateController& controller, const QVUpdateAlert& alert) {
  // A new check's answer replaces the one still on screen, unanswered.
  if (box_) {
    box_->disconnect();
    box_->deleteLater();
  }
  auto* box = new QMessageBox(QMessageBox::Information, alert.title, alert.text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("UpdateAlert"));
  QList<QAbstractButton*> buttons;
  const QStringList titles =
      CXAlert::withAccessKeys(alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons);
  for (qsizetype i = 0; i < titles.size(); ++i) {
    QPushButton* button = box->addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (i == 0) box->setDefaultButton(button);
    buttons.append(button);
  }
  QPointer<QVUpdateController> checker(&controller);
  const int context = alert.context;
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, checker, context] {
    const qsizetype chosen = buttons.indexOf(box->clickedButton());
    if (checker) checker->alertDidEnd(chosen < 0 ? static_cast<int>(buttons.size() - 1) : static_cast<int>(chosen), context);
  });
  box_ = box;
  box->open();
}

void CXUpdateAlertPresenter::openURL(const QUrl& url) { CXAppController::openURL(url.toString()); }
