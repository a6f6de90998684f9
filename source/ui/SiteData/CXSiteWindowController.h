#pragma once
// A window of a site document that is titled "<name> - <site>" after the site's display name and
// follows the site's renames, with a help page in the user guide.
//
// CXSiteViewWindowController is such a window whose whole content is one view controller,
// archived under "viewController" (a fresh one without an agent when the archive has none).

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <memory>

#include "Widgets/ui/CXWindowController.h"

class CXSiteWindowController : public CXWindowController {
  Q_OBJECT
 public:
  // `titleWord` is the first part of the title ("Clock", "Notes", ...).
  explicit CXSiteWindowController(const QString& titleWord);

  static QString titleFor(const QString& titleWord, const QString& siteDisplayName);
  // Opens "<guide>/doku.php?<pageId>".
  static void openHelpPage(const QString& pageId);

 protected:
  // Titles the window and follows the site's renames; call once the window exists.
  void followSiteName();

 private:
  void updateTitle();

  QString titleWord_;
};

template <typename ViewController>
class CXSiteViewWindowController : public CXSiteWindowController {
 public:
  CXSiteViewWindowController(const QString& titleWord, const QSize& windowSize)
      : CXSiteWindowController(titleWord),
        windowSize_(windowSize),
        viewController_(std::make_unique<ViewController>()) {}

  void initWithAgent(WeatherAgent* agent) override {
    CXWindowController::initWithAgent(agent);
    viewController_ = std::make_unique<ViewController>();
    viewController_->initWithAgent(agent);
  }
  using CXWindowController::initWithAgent;

  ViewController* viewController() const { return viewController_.get(); }

  void encodeWithCoder(KeyedArchiver& coder) const override {
    CXWindowController::encodeWithCoder(coder);
    coder.encodeObject(QStringLiteral("viewController"), viewController_.get());
  }
  void initWithCoder(KeyedUnarchiver& coder) override {
    CXWindowController::initWithCoder(coder);
    if (auto decoded = coder.template decodeOwnedObject<ViewController>(QStringLiteral("viewController"))) {
      viewController_ = std::move(decoded);
    } else {
      viewController_ = std::make_unique<ViewController>();
      viewController_->initWithAgent(nullptr);
    }
    setAgent(viewController_->agent());
  }

 protected:
  // Runs before the view is made (a view that needs its document gets it here).
  virtual void viewWillLoad() {}
  QWidget* makeWindow() override {
    auto* window = new QMainWindow;
    viewWillLoad();
    window->setCentralWidget(viewController_->view());
    window->resize(windowSize_);
    return window;
  }
  void windowDidLoad() override { followSiteName(); }

 private:
  QSize windowSize_;
  std::unique_ptr<ViewController> viewController_;
};
