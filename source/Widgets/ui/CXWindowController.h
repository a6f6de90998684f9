#pragma once
// The base of every window controller of a site document. A controller owns its window (made on
// first use by makeWindow()), is archived in the package's "Windows" entry with the flag
// "showing" (whether its window was on screen when the site was saved), and stays in the
// document's registry while closed unless it is disposable (graphs, extrema reports).
//
// Subclasses are created by name from the class registry the keyed archive uses, so a window
// class becomes available to the site document by registering itself there.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"

class CXDocument;
class CXNamedDocument;
class QWidget;

class CXWindowController : public QObject, public Archivable {
  Q_OBJECT
 public:
  CXWindowController();
  ~CXWindowController() override;

  // The initialisers the site document uses; a subclass overrides the one it is made with.
  virtual void initWithAgent(WeatherAgent* agent);
  virtual void initWithAgent(WeatherAgent* agent, const QString& title);
  virtual void initWithAgent(WeatherAgent* agent, const QString& title, const QStringList& tables,
                             const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);

  WeatherAgent* agent() const { return agent_; }
  void setAgent(WeatherAgent* agent) { agent_ = agent; }
  CXDocument* document() const { return document_; }
  // The same document as the windows below the application shell know it (its name), or none.
  CXNamedDocument* namedDocument() const { return namedDocument_; }
  // The site document that takes the controller in hands itself over: a CXDocument, which is a
  // CXNamedDocument (the shell's class is complete only where the document makes the call).
  template <class SiteDocument>
  void setDocument(SiteDocument* document) {
    document_ = document;
    namedDocument_ = document;
  }

  // The window, made on first use.
  QWidget* window();
  bool isWindowLoaded() const { return window_ != nullptr; }
  bool isWindowVisible() const;
  virtual QString windowTitle() const;
  // Closed disposable windows leave the document.
  virtual bool isDisposable() const { return false; }
  // Whether the class is `className` or derives from it (by registered or Qt class name).
  bool isKindOfClass(const QString& className) const;

  bool showing() const { return showing_; }
  void setShowing(bool showing) { showing_ = showing; }

  virtual void showWindow(QObject* sender = nullptr);
  // Takes the window off the screen (the document's closing does this for every window).
  void closeWindow();

  // The window's frame in window-system coordinates: the window's own when it exists, else the
  // one it will get when it is made.
  QRect frame() const;
  // Sets the frame without showing the window; `moveOnly` keeps the current size.
  void setFrame(const QRect& frame, bool moveOnly = false, bool sizeOnly = false);
  // The frame a save keeps: the window's own, unless it still stands where it was fitted into a
  // smaller screen than its frame was saved on (a lower resolution, a larger scale): then the
  // frame it was given, so that the window is back at its place on the screen it was placed on.
  QRect keptFrame() const;
  // The height of the primary screen the stored frame was measured against (the stored form
  // counts from the screen's bottom edge); none for a window archived before it was kept.
  std::optional<int> frameScreenHeight() const { return frameScreenHeight_; }
  static int primaryScreenHeight();
  bool isResizable() const;

  // The screen area the program's windows may use: the available area of the screen the window is
  // on (a test may name one instead with the application property "cxInstrumentWindowArea").
  static QRect availableArea(const QWidget& window);
  // `frame` (a window's area inside the window system's frame) moved, and shrunk down to
  // `minimum`, so that the whole window, the frame's `margins` around it included, lies within
  // `area`.
  static QRect frameWithin(const QRect& frame, const QRect& area, const QSize& minimum,
                           const QMargins& margins = QMargins(kBorderAllowance, kTitleBarAllowance, kBorderAllowance,
                                                              kBorderAllowance));
  // What the window system's frame adds around `window`: what it adds now once the window has a
  // frame, else the allowances below.
  static QMargins frameMarginsOf(const QWidget& window);
  // What the window system's frame adds above a window, and on each other side, at most, before
  // it is known.
  static constexpr int kTitleBarAllowance = 32;
  static constexpr int kBorderAllowance = 4;
  static constexpr int kMostScreenHeight = 1 << 16;

  // Runs on every window when it is made (the application gives each its menu bar).
  using WindowDecorator = std::function<void(CXWindowController& controller, QWidget& window)>;
  static void setWindowDecorator(WindowDecorator decorator);

  // Archivable: "showing", "frameScreenHeight".
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  // The user closed the window (not the document's own closing of every window); told once the window is off the screen.
  void windowDidClose(CXWindowController* controller);

 protected:
  // The window of this controller; the base makes an empty main window.
  virtual QWidget* makeWindow();
  // Runs when the window has been made (restored frame applied).
  virtual void windowDidLoad() {}
  // The size the window was given from its saved frame before it was made, if any.
  std::optional<QSize> restoredSize() const { return restoredSize_; }
  // Asked before the user's close goes through; false keeps the window.
  virtual bool windowShouldClose() { return true; }
  void setWindowTitleText(const QString& title);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<WeatherAgent> agent_;
  CXDocument* document_ = nullptr;  // the document owns its controllers
  CXNamedDocument* namedDocument_ = nullptr;
  std::unique_ptr<QWidget> window_;
  bool showing_ = true;
  bool closingByDocument_ = false;
  std::optional<QRect> pendingFrame_;
  std::optional<QRect> placedFrame_;  // the frame given, and where showing it fitted it
  std::optional<QRect> fittedFrame_;
  std::optional<int> frameScreenHeight_;
  bool pendingMoveOnly_ = false;
  bool pendingSizeOnly_ = false;
  std::optional<QSize> restoredSize_;
  QString title_;
};
