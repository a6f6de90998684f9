#pragma once
// The properties window: "Properties - <site>", holding the site's property list. Archived with
// the site ("viewController").

#include <memory>

#include "CXWindowController.h"
#include "WeatherPropertiesViewController.h"

class WeatherPropertiesWindowController : public CXWindowController {
  Q_OBJECT
 public:
  WeatherPropertiesWindowController();
  ~WeatherPropertiesWindowController() override;

  QString archiveClassName() const override { return QStringLiteral("WeatherPropertiesWindowController"); }
  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  WeatherPropertiesViewController* viewController() const { return viewController_.get(); }
  void printDocument() { viewController_->printDocument(); }
  static QString windowTitleForDocumentDisplayName(const QString& displayName);

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void updateTitle();
  std::unique_ptr<WeatherPropertiesViewController> viewController_;
};
