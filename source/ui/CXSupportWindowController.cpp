#include "CXSupportWindowController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "OperationQueue.h"
#include "QVLog.h"
#include "QVMultipartFormData.h"
#include "QVWrappingLabel.h"
#include "Support/CXSupportRequest.h"
#include "UserDefaults.h"

namespace {

constexpr const char* kComponent = "CXSupportWindowController";

QUrl defaultEndpoint() {
  CXSupportRequest::registerDefaults();
  return QUrl(UserDefaults::standard().stringForKey(CXSupportRequest::kSupportFormURLKey));
}

}  // namespace

CXSupportWindowController::CXSupportWindowController() : CXSupportWindowController(defaultEndpoint()) {}

CXSupportWindowController::CXSupportWindowController(const QUrl& url)
    : connectionURL_(url), queue_(std::make_unique<OperationQueue>(1)) {
  CXSupportRequest::registerDefaults();
  const UserDefaults& defaults = UserDefaults::standard();
  email_ = defaults.stringForKey(CXSupportRequest::kEmailAddressKey);
  name_ = defaults.stringForKey(CXSupportRequest::kFullNameKey);
  buildWindow();
  awakeFromNib();
}

CXSupportWindowController::~CXSupportWindowController() {
  if (uploadOperation_) {
    uploadOperation_->setDelegate(nullptr);
    uploadOperation_->cancel();
  }
  // Waits for a zip that runs; its result is dropped.
  queue_.reset();
  delete window_.data();
}

QString CXSupportWindowController::logFolder() const {
  return logFolder_.isEmpty() ? QVLog::sharedLog()->logDirectory() : logFolder_;
}

void CXSupportWindowController::buildWindow() {
  window_ = new QWidget(nullptr, Qt::Window);
  window_->setObjectName(QStringLiteral("CXSupportWindow"));
  window_->setWindowTitle(tr("Support Request"));
  auto* layout = new QVBoxLayout(window_);
  auto* intro = new QVWrappingLabel(tr("Describe the problem and how it came about. The request includes your computer's "
                              "system version, model and processor."),
                           window_);
  layout->addWidget(intro);

  auto* form = new QFormLayout;
  fullNameTextField_ = new QLineEdit(name_, window_);
  fullNameTextField_->setObjectName(QStringLiteral("fullName"));
  emailAddressTextField_ = new QLineEdit(email_, window_);
  emailAddressTextField_->setObjectName(QStringLiteral("emailAddress"));
  form->addRow(tr("Name:"), fullNameTextField_);
  form->addRow(tr("E-mail:"), emailAddressTextField_);
  layout->addLayout(form);
  issueDescriptionTextView_ = new QTextEdit(window_);
  issueDescriptionTextView_->setObjectName(QStringLiteral("issueDescription"));
  issueDescriptionTextView_->setAcceptRichText(false);
  layout->addWidget(issueDescriptionTextView_, 1);

  sendLogsSwitch_ = new QCheckBox(tr("Attach the ten newest log files"), window_);
  sendLogsSwitch_->setChecked(UserDefaults::standard().boolForKey(CXSupportRequest::kSendLogsKey));
  connect(sendLogsSwitch_, &QCheckBox::toggled, this,
          [](bool on) { UserDefaults::standard().setValue(CXSupportRequest::kSendLogsKey, on); });
  layout->addWidget(sendLogsSwitch_);

  auto* row = new QHBoxLayout;
  progress_ = new QProgressBar(window_);
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(120);
  row->addWidget(progress_);
  row->addStretch(1);
  cancelButton_ = new QPushButton(tr("Cancel"), window_);
  connect(cancelButton_, &QPushButton::clicked, this, &CXSupportWindowController::cancelButtonAction);
  row->addWidget(cancelButton_);
  sendButton_ = new QPushButton(tr("Send"), window_);
  sendButton_->setDefault(true);
  connect(sendButton_, &QPushButton::clicked, this, &CXSupportWindowController::sendButtonAction);
  row->addWidget(sendButton_);
  layout->addLayout(row);
  window_->resize(480, 420);
}

void CXSupportWindowController::awakeFromNib() {
  progress_->hide();
  if (fullNameTextField_->text().isEmpty())
    fullNameTextField_->setFocus();
  else if (emailAddressTextField_->text().isEmpty())
    emailAddressTextField_->setFocus();
  else
    issueDescriptionTextView_->setFocus();
}

void CXSupportWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void CXSupportWindowController::setEditable(bool editable) {
  fullNameTextField_->setReadOnly(!editable);
  emailAddressTextField_->setReadOnly(!editable);
  issueDescriptionTextView_->setReadOnly(!editable);
  sendButton_->setEnabled(editable);
  sendLogsSwitch_->setEnabled(editable);
}

void CXSupportWindowController::sendButtonAction() {
  if (sending_) return;
  sending_ = true;
  name_ = fullNameTextField_->text();
  email_ = emailAddressTextField_->text();
  issueDescription_ = issueDescriptionTextView_->toPlainText();
  UserDefaults& defaults = UserDefaults::standard();
  defaults.setValue(CXSupportRequest::kFullNameKey, name_);
  defaults.setValue(CXSupportRequest::kEmailAddressKey, email_);

  progress_->show();
  setEditable(false);
  const bool sendLogs = defaults.boolForKey(CXSupportRequest::kSendLogsKey);
  const QString folder = logFolder();
  QPointer<CXSupportWindowController> self(this);
  queue_->addOperation([self, sendLogs, folder](const Operation& operation) {
    std::optional<QByteArray> logs;
    if (sendLogs) logs = CXSupportRequest::zipLatestLogs(folder);
    if (operation.isCancelled()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, logs] {
          if (!self) return;
          self->logs_ = logs;
          self->post();
        },
        Qt::QueuedConnection);
  });
}

void CXSupportWindowController::zip() {
  logs_.reset();
  if (UserDefaults::standard().boolForKey(CXSupportRequest::kSendLogsKey))
    logs_ = CXSupportRequest::zipLatestLogs(logFolder());
}

void CXSupportWindowController::post() {
  const QString machine = CXSupportRequest::machineDescription(CXSupportRequest::currentMachine());
  data_ = CXSupportRequest::body(name_, email_,
                                 CXSupportRequest::issueDescription(name_, email_, machine, issueDescription_), logs_);
  if (!CXSupportRequest::isSecureEndpoint(connectionURL_)) {
    fail(QStringLiteral("Support requests are sent only to an https address, not to \"%1\"")
             .arg(connectionURL_.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString()));
    return;
  }
  uploadOperation_ = std::make_shared<HTTPOperation>(QVMultipartFormData::request(connectionURL_, data_));
  uploadOperation_->setPostBody(data_, QVMultipartFormData::contentType());
  uploadOperation_->setTimeoutInterval(QVMultipartFormData::kTimeoutSeconds);
  uploadOperation_->setDelegate(this);
  uploadOperation_->start();
}

void CXSupportWindowController::fail(const QString& logText) {
  QVLog::log(QVLog::kError, logText, kComponent);
  finishRequest(Error(HTTPOperation::kErrorDomain, HTTPOperation::BadURL, logText));
}

void CXSupportWindowController::connectionDidComplete(HTTPOperation& /*operation*/, const OptionalError& error) {
  finishRequest(error);
}

void CXSupportWindowController::finishRequest(const OptionalError& error) {
  progress_->hide();
  setEditable(true);
  sending_ = false;
  if (uploadOperation_) uploadOperation_->setDelegate(nullptr);
  uploadOperation_.reset();
  if (error)
    QVLog::log(QVLog::kWarning, QStringLiteral("The support request failed: %1").arg(error->description), kComponent);

  auto* sheet = new QMessageBox(window_);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setStandardButtons(QMessageBox::Ok);
  if (!error) {
    sheet->setIcon(QMessageBox::Information);
    sheet->setText(QStringLiteral("Ticket Created"));
    sheet->setInformativeText(QStringLiteral("Your support ticket has been successfully created."));
  } else {
    sheet->setIcon(QMessageBox::Warning);
    sheet->setText(QStringLiteral("Error Creating Ticket"));
    sheet->setInformativeText(QStringLiteral("There was an error creating your support ticket."));
  }
  connect(sheet, &QMessageBox::finished, this, [this] { alertDidEnd(); });
  sheet_ = sheet;
  sheet->open();
  emit requestFinished(!error);
}

void CXSupportWindowController::alertDidEnd() {
  QPointer<QWidget> window(window_);
  QTimer::singleShot(100, this, [window] {
    if (window) window->close();
  });
}

void CXSupportWindowController::cancelButtonAction() { window_->close(); }
