#pragma once
// The common window of the extrema, database and site reports: a page in a text browser (no
// script, no remote loading), a busy indicator, Refresh, Print and Help. The window's own title
// ("Extrema Report 1", "Database Report") is shown as "<title> - <site>".
//
// A report page is built by a background run on the site database's queue and handed to the main
// thread with a queued call. A newer run cancels the one before; a cancelled run shows nothing, so
// the page shown before stays. A run whose range lacks day summaries writes them first, a step at
// a time at the end of the queue (so the other windows' reads run between the steps), and the
// busy indicator shows how many days are summed up of how many. Archived: "agent",
// "windowTitle", "reportDate".

#include <QDateTime>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "DBManager.h"
#include "Widgets/ui/CXWindowController.h"

class Operation;
class QPrinter;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QVBoxLayout;

class ReportWindowController : public CXWindowController {
  Q_OBJECT
 public:
  explicit ReportWindowController(const QString& defaultTitle);
  ~ReportWindowController() override;

  void initWithAgent(WeatherAgent* agent) override;
  void initWithAgent(WeatherAgent* agent, const QString& title) override;
  using CXWindowController::initWithAgent;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QString windowTitle() const override { return windowTitle_; }
  QString windowTitleForDocumentDisplayName(const QString& displayName) const;
  QDateTime reportDate() const { return reportDate_; }

  virtual void refresh() = 0;
  virtual void cancel();
  void updateReportView(const QString& page);
  // The page last shown (empty before the first).
  QString pageHtml() const { return page_; }
  bool isBuilding() const { return run_ != nullptr; }
  // Print...: the print panel, then the page on the printer chosen there. Answers whether it
  // was printed (false when the panel was cancelled).
  bool printButtonAction();
  void printDocument(QPrinter& printer) const;
  // Prints to a PDF file; answers whether it was written.
  bool printToPdf(const QString& path) const;
  void helpButtonAction();

  QTextBrowser* reportView() { return window(), reportView_; }
  QProgressBar* progressIndicator() { return window(), progressIndicator_; }
  QPushButton* refreshButton() { return window(), refreshButton_; }

 signals:
  void reportShown();
  // A step of a run's first pass over the day summaries is done: `done` days of `days`.
  void progressShown(qint64 done, qint64 days);

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  // Room above the page (the extrema report's date strip).
  virtual QWidget* stripView() { return nullptr; }
  // Runs `build` on the site database's queue; a page it answers is shown on the main thread.
  // `build` is told whether the run was cancelled and answers nothing then.
  using PageBuilder = std::function<std::optional<QString>(const Operation& run)>;
  // One step of what a run prepares before its page (DBManager::prepareSummaries); none when
  // there is nothing to prepare or it failed (the page is then built as it can be).
  using Preparer = std::function<std::optional<DBSummaryProgress>(const Operation& run)>;
  void startRun(PageBuilder build, Preparer prepare = {});
  virtual void reportFinished() {}
  void setBusy(bool busy);
  void showProgress(qint64 done, qint64 days);

 private:
  class Run;
  void updateTitle();

  QString defaultTitle_;
  QString windowTitle_;
  QDateTime reportDate_;
  QString page_;
  std::shared_ptr<Run> run_;
  QTextBrowser* reportView_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
};
