#pragma once
// The summary window, "Summary - <site>", holding the summary view. Archived with the site
// ("viewController").

#include <memory>

#include "WeatherSummaryViewController.h"
#include "ui/SiteData/CXSiteWindowController.h"

class QPrinter;

class WeatherSummaryWindowController : public CXSiteWindowController {
  Q_OBJECT
 public:
  WeatherSummaryWindowController();
  ~WeatherSummaryWindowController() override;
  CX_ARCHIVED_AS("WeatherSummaryWindowController")
  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  WeatherSummaryViewController* viewController() const { return viewController_.get(); }
  // Print...: the print panel, then the page; false when the panel was cancelled.
  bool printButtonAction();
  void printDocument(QPrinter& printer) const;
  bool printToPdf(const QString& path) const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<WeatherSummaryViewController> viewController_;
};
