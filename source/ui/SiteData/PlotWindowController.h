#pragma once
// The historical graph's window: "<graph title> - <site>", holding the graph's view. Disposable:
// the site forgets it when it closes. Archived with the site ("viewController", "windowTitle");
// closing the window cancels the date strip's work.

#include <memory>

#include "PlotViewController.h"
#include "Widgets/ui/CXWindowController.h"

class PlotWindowController : public CXWindowController {
  Q_OBJECT
 public:
  PlotWindowController();
  ~PlotWindowController() override;

  CX_ARCHIVED_AS("PlotWindowController")
  void initWithAgent(WeatherAgent* agent) override;
  void initWithAgent(WeatherAgent* agent, const QString& title) override;
  void initWithAgent(WeatherAgent* agent, const QString& title, const QStringList& tables,
                     const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  bool isDisposable() const override { return true; }
  // The graph's own title (the document keeps the titles of its graphs apart by it).
  QString windowTitle() const override { return windowTitle_; }
  QString windowTitleForDocumentDisplayName(const QString& displayName) const;

  PlotViewController* viewController() const { return viewController_.get(); }
  void printDocument() { viewController_->printDocument(); }
  void windowDidEndLiveResize() { viewController_->windowDidEndLiveResize(); }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateTitle();
  void windowWillClose();

  std::unique_ptr<PlotViewController> viewController_;
  QString windowTitle_;
  class QTimer* resizeSettle_ = nullptr;
};
