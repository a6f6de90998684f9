#include "QVCrashReportConsentDialog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

QString QVCrashReportConsentDialog::questionText(const QString& host) {
  return QStringLiteral(
             "%1 ended unexpectedly before. May it send its crash reports to %2, now and after later crashes, so "
             "that the fault can be found? A report holds the program's state at the crash, your system's name and "
             "version, and the name and e-mail address you gave in the support form.")
      .arg(QCoreApplication::applicationName(), host);
}

void QVCrashReportConsentDialog::askForCrashReportConsent(const QString& host, std::function<void(bool)> answer) {
  auto* box = new QMessageBox(QMessageBox::Question, kTitle, questionText(host));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* send = box->addButton(QCoreApplication::translate("QVCrashReportConsentDialog", "Send"),
                                     QMessageBox::AcceptRole);
  box->addButton(QCoreApplication::translate("QVCrashReportConsentDialog", "Don't Send"), QMessageBox::RejectRole);
  box->setDefaultButton(send);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, send, answer] { answer(box->clickedButton() == send); });
  box->open();
}
