#pragma once
// The About window: the application's name, version and copyright, centred on the screen. The
// application controller keeps one controller and archives whether the window was showing.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <QLabel>
#include <memory>

#include "KeyedArchiver.h"

class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of `contentSize`, centred on the primary screen's whole area.
  explicit AboutWindow(const QSize& contentSize, QWidget* parent = nullptr);

  // (screen width − width) / 2 and (screen height − height) / 2 from the screen's origin.
  static QRect centredRect(const QRect& screen, const QSize& size);

 signals:
  void windowWillClose();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class AboutWindowController : public QObject, public Archivable {
  Q_OBJECT

 public:
  static inline const QString kCopyright = QStringLiteral("Copyright \u00a9 The Cirrolux developers.");

  // Loads the window and fills the texts; shows nothing.
  AboutWindowController();
  ~AboutWindowController() override;
  // Loads the window and shows it.
  static std::unique_ptr<AboutWindowController> create();

  CX_ARCHIVED_AS("AboutWindowController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  void showWindow();
  void hideWindow();
  bool isShowingWindow() const { return showWindow_; }

  AboutWindow* window() const { return window_; }
  QString versionString() const { return versionString_; }
  void setVersionString(const QString& text) { versionString_ = text; }
  QString copyrightString() const { return copyrightString_; }
  void setCopyrightString(const QString& text) { copyrightString_ = text; }
  QLabel* versionTextField() const { return versionTextField_; }
  QLabel* copyrightTextField() const { return copyrightTextField_; }

 private:
  void windowWillClose() { showWindow_ = false; }

  QPointer<QLabel> versionTextField_;
  QPointer<QLabel> copyrightTextField_;
  QString versionString_;
  QString copyrightString_;
  bool showWindow_ = false;
  QPointer<AboutWindow> window_;
};
