#pragma once
// The question the crash reporter asks once: may crash reports be sent? A window-less dialog
// with "Send" (the default) and "Don't Send"; the reporter remembers the answer.

#include <QString>
#include <functional>

#include "QVCrashReporter.h"

class QVCrashReportConsentDialog : public QVCrashReportConsentPresenter {
 public:
  static inline const QString kTitle = QStringLiteral("Send Crash Reports?");

  void askForCrashReportConsent(const QString& host, std::function<void(bool)> answer) override;

  // The question's text for `host`.
  static QString questionText(const QString& host);
};
