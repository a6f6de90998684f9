#include "ReportWindowController.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPageLayout>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <limits>

#include "Clock.h"
#include "DBManager.h"
#include "MainThread.h"
#include "OperationQueue.h"
#include "ReportPrintPanel.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "ui/CXDocument.h"
#include "ui/SiteData/SiteWindowHelp.h"
#include "Widgets/ui/CXPrintedTables.h"

namespace {
// The pages keep their headings in the head, as browsers show them; Qt's rich text leaves out
// what a head holds, so the shown and printed document reads the head as part of the body.
QString displayed(const QString& page) {
  QString text = page;
  text.remove(QStringLiteral("<head>")).remove(QStringLiteral("</head>"));
  return text;
}
}  // namespace

// One build of a page. The page reaches the window only on the main thread, and only when the
// run was neither cancelled nor replaced and the window still exists. A run that prepares first
// goes back to the end of the queue after each step of it that leaves more to do.
class ReportWindowController::Run : public Operation, public std::enable_shared_from_this<Run> {
 public:
  Run(PageBuilder build, Preparer prepare, ReportWindowController* window)
      : build_(std::move(build)), prepare_(std::move(prepare)), window_(window) {}
  void setQueue(OperationQueue* queue) { queue_ = queue; }
  void main() override {
    if (isCancelled()) return;
    if (prepare_ && queue_) {
      const std::optional<DBSummaryProgress> progress = prepare_(*this);
      if (isCancelled()) return;
      if (progress && !progress->complete) {
        std::shared_ptr<Run> self = shared_from_this();
        MainThread::post([self, done = progress->daysDone, days = progress->days] {
          if (self->isCancelled() || self->window_.isNull() || self->window_->run_ != self) return;
          self->window_->showProgress(done, days);
        });
        queue_->addOperation(self);
        return;
      }
    }
    std::optional<QString> page = build_(*this);
    if (!page || isCancelled()) return;
    std::shared_ptr<Run> self = shared_from_this();
    MainThread::post([self, page = std::move(*page)] {
      if (self->isCancelled() || self->window_.isNull() || self->window_->run_ != self) return;
      self->window_->run_.reset();
      self->window_->updateReportView(page);
    });
  }

 private:
  PageBuilder build_;
  Preparer prepare_;
  OperationQueue* queue_ = nullptr;          // the database's, which outlives its operations
  QPointer<ReportWindowController> window_;  // read on the main thread only
};

ReportWindowController::ReportWindowController(const QString& defaultTitle)
    : defaultTitle_(defaultTitle), windowTitle_(defaultTitle), reportDate_(Clock::now().toLocalTime().date().startOfDay()) {
  connect(this, &CXWindowController::windowDidClose, this, [this] { cancel(); });
}

ReportWindowController::~ReportWindowController() {
  if (run_) run_->cancel();
}

void ReportWindowController::initWithAgent(WeatherAgent* agent) { initWithAgent(agent, defaultTitle_); }

void ReportWindowController::initWithAgent(WeatherAgent* agent, const QString& title) {
  CXWindowController::initWithAgent(agent);
  windowTitle_ = title.isEmpty() ? defaultTitle_ : title;
  reportDate_ = Clock::now().toLocalTime().date().startOfDay();
}

void ReportWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("agent"), agent());
  coder.encodeString(QStringLiteral("windowTitle"), windowTitle_);
  coder.encodeDate(QStringLiteral("reportDate"), reportDate_);
}

void ReportWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  setAgent(coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent")));
  const QString title = coder.decodeString(QStringLiteral("windowTitle"));
  windowTitle_ = title.isEmpty() ? defaultTitle_ : title;
  if (const std::optional<QDateTime> date = coder.decodeDate(QStringLiteral("reportDate")); date && date->isValid())
    reportDate_ = *date;
}

QString ReportWindowController::windowTitleForDocumentDisplayName(const QString& displayName) const {
  return QStringLiteral("%1 - %2").arg(windowTitle_, displayName);
}

QWidget* ReportWindowController::makeWindow() {
  auto* window = new QMainWindow;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  if (QWidget* strip = stripView()) layout->addWidget(strip);
  reportView_ = new QTextBrowser;
  // Pages are built here; nothing is fetched from elsewhere and links are not followed.
  reportView_->setOpenLinks(false);
  reportView_->setOpenExternalLinks(false);
  reportView_->setUndoRedoEnabled(false);
  layout->addWidget(reportView_, 1);
  auto* buttons = new QHBoxLayout;
  auto* help = new QPushButton(tr("Help"));
  connect(help, &QPushButton::clicked, this, &ReportWindowController::helpButtonAction);
  buttons->addWidget(help);
  progressIndicator_ = new QProgressBar;
  progressIndicator_->setRange(0, 0);
  progressIndicator_->setMaximumWidth(200);
  progressIndicator_->setTextVisible(false);
  progressIndicator_->hide();
  buttons->addWidget(progressIndicator_);
  buttons->addStretch(1);
  if (!stripView()) {
    refreshButton_ = new QPushButton(tr("Refresh"));
    connect(refreshButton_, &QPushButton::clicked, this, [this] { refresh(); });
    buttons->addWidget(refreshButton_);
  }
  auto* print = new QPushButton(tr("Print..."));
  connect(print, &QPushButton::clicked, this, &ReportWindowController::printButtonAction);
  buttons->addWidget(print);
  layout->addLayout(buttons);
  window->setCentralWidget(content);
  window->resize(720, 640);
  if (!page_.isEmpty()) reportView_->setHtml(displayed(page_));
  return window;
}

void ReportWindowController::windowDidLoad() {
  updateTitle();
  if (CXDocument* site = document())
    connect(site, &CXDocument::fileNameChanged, this, &ReportWindowController::updateTitle, Qt::UniqueConnection);
}

void ReportWindowController::updateTitle() {
  const CXDocument* site = document();
  setWindowTitleText(windowTitleForDocumentDisplayName(site ? site->displayName() : CXDocument::tr("Untitled")));
}

void ReportWindowController::setBusy(bool busy) {
  if (!progressIndicator_) return;
  // Busy without knowing how long until a step of a pass says how far it got.
  progressIndicator_->setRange(0, 0);
  progressIndicator_->setTextVisible(false);
  progressIndicator_->setVisible(busy);
}

void ReportWindowController::showProgress(qint64 done, qint64 days) {
  if (progressIndicator_ && days > 0) {
    progressIndicator_->setRange(0, int(std::min<qint64>(days, std::numeric_limits<int>::max())));
    progressIndicator_->setValue(int(std::min(done, days)));
    progressIndicator_->setFormat(tr("%v of %m days"));
    progressIndicator_->setTextVisible(true);
    progressIndicator_->setVisible(true);
  }
  emit progressShown(done, days);
}

void ReportWindowController::startRun(PageBuilder build, Preparer prepare) {
  if (run_) run_->cancel();
  run_ = std::make_shared<Run>(std::move(build), std::move(prepare), this);
  setBusy(true);
  DBManager* database = agent() ? agent()->database() : nullptr;
  if (database) {
    run_->setQueue(&database->queue());
    database->queue().addOperation(run_);
  } else {
    run_->main();  // nothing to read; the page still arrives through the main loop
  }
}

void ReportWindowController::cancel() {
  if (run_) run_->cancel();
  run_.reset();
  setBusy(false);
  reportFinished();
}

void ReportWindowController::updateReportView(const QString& page) {
  page_ = page;
  if (reportView_) reportView_->setHtml(displayed(page));
  setBusy(false);
  reportFinished();
  emit reportShown();
}

bool ReportWindowController::printButtonAction() {
  // A fresh printer in portrait; the panel may change it before the page goes out.
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Portrait);
  if (!ReportPrintPanel::run(printer, window())) return false;
  ReportPrintPanel::print(printer, [this](QPrinter& p) { printDocument(p); });
  return true;
}

void ReportWindowController::printDocument(QPrinter& printer) const {
  QTextDocument document;
  document.setHtml(displayed(page_));
  repeatTableHeadsOnEachPage(document);
  document.print(&printer);
}

bool ReportWindowController::printToPdf(const QString& path) const {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  return ReportPrintPanel::print(printer, [this](QPrinter& p) { printDocument(p); });
}

void ReportWindowController::helpButtonAction() { CXDesktopServices::openURL(siteWindowHelpPage(QStringLiteral("id=report"))); }
