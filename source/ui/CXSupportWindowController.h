#pragma once
// The support form: the user's name, e-mail address and issue, sent to the maker's support form
// together with a description of the machine and, when the user ticks the box, the ten newest
// log files zipped. The user's own press of Send is the consent to send; the name and address are
// remembered for the next request. Requests go only to an https endpoint whose certificate the
// system trusts.
//
// Sending: the fields turn read-only and a busy indicator runs while the logs are zipped on the
// form's own queue; the request is then posted from the main thread. Its end shows a sheet
// ("Ticket Created" or "Error Creating Ticket") with one OK button; a tenth of a second after the
// sheet ends the window closes.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>

#include "HTTPOperation.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

class OperationQueue;

class CXSupportWindowController : public QObject, private HTTPOperationDelegate {
  Q_OBJECT

 public:
  // The endpoint of the "SupportFormURL" setting.
  CXSupportWindowController();
  explicit CXSupportWindowController(const QUrl& url);
  ~CXSupportWindowController() override;

  QWidget* window() const { return window_; }
  void showWindow();

  void sendButtonAction();
  void cancelButtonAction();
  // The newest logs zipped into `logs` when the user asked for them (runs on the form's queue).
  void zip();
  // Builds the request and starts its upload.
  void post();

  QUrl connectionURL() const { return connectionURL_; }
  HTTPOperation* uploadOperation() const { return uploadOperation_.get(); }
  const std::optional<QByteArray>& logs() const { return logs_; }
  const QByteArray& data() const { return data_; }
  QString name() const { return name_; }
  QString email() const { return email_; }
  // The folder the logs are taken from: the shared log's folder unless set.
  QString logFolder() const;
  void setLogFolder(const QString& folder) { logFolder_ = folder; }

  QLineEdit* fullNameTextField() const { return fullNameTextField_; }
  QLineEdit* emailAddressTextField() const { return emailAddressTextField_; }
  QTextEdit* issueDescriptionTextView() const { return issueDescriptionTextView_; }
  QCheckBox* sendLogsSwitch() const { return sendLogsSwitch_; }
  QProgressBar* progress() const { return progress_; }
  QPushButton* sendButton() const { return sendButton_; }
  // The sheet that reports the outcome while it is open.
  QMessageBox* sheet() const { return sheet_; }

 signals:
  // The upload ended (after the sheet has opened).
  void requestFinished(bool succeeded);

 private:
  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override;
  void buildWindow();
  void awakeFromNib();
  void setEditable(bool editable);
  void alertDidEnd();
  void fail(const QString& logText);
  void finishRequest(const OptionalError& error);

  QString issueDescription_;
  QByteArray data_;
  QPointer<QProgressBar> progress_;
  std::shared_ptr<HTTPOperation> uploadOperation_;
  QUrl connectionURL_;
  std::optional<QByteArray> logs_;
  std::unique_ptr<OperationQueue> queue_;
  QPointer<QLineEdit> fullNameTextField_;
  QPointer<QLineEdit> emailAddressTextField_;
  QPointer<QTextEdit> issueDescriptionTextView_;
  QString name_;
  QString email_;
  QPointer<QCheckBox> sendLogsSwitch_;
  QPointer<QPushButton> sendButton_;
  QPointer<QPushButton> cancelButton_;
  QPointer<QMessageBox> sheet_;
  QPointer<QWidget> window_;
  QString logFolder_;
  bool sending_ = false;
};
