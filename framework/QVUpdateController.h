#pragma once
// A simple update check for programs that use no full software-update framework: it fetches the
// appcast feed (an RSS document announcing the newest release), compares the newest build number
// with the running one and tells the user, offering to open the download address.
//
// The feed address is the setting kFeedURLKey ("SUFeedURL", the key the appcast publishers use).
// The feed is read at rss / channel / item (the first) / enclosure, with the enclosure's
// attributes "url", "sparkle:shortVersionString" (the version shown) and "sparkle:version" (the
// build compared). Build numbers compare by their leading digits; a text that does not start with
// a number counts as 0.
//
// The framework has no widgets, so the three alerts go to a QVUpdatePresenter that the
// application supplies: it shows the alert without a parent window and answers with alertDidEnd.
// Only an https download address is ever offered: a feed that names any other leads to the
// problem alert, so a feed served or altered by someone else cannot make the program open a
// plain or local address.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "HTTPOperation.h"

class QVUpdateController;

struct QVUpdateAlert {
  QString title;
  QString text;
  QStringList buttons;  // the first is the default button
  int context = 0;      // QVUpdateController::kNewVersionContext for the alert that offers a download

  bool operator==(const QVUpdateAlert&) const = default;
};

class QVUpdatePresenter {
 public:
  virtual ~QVUpdatePresenter() = default;
  // Shows `alert`; once the user has chosen, calls controller.alertDidEnd() with the index of the
  // chosen button and the alert's context.
  virtual void presentAlert(QVUpdateController& controller, const QVUpdateAlert& alert) = 0;
  // Opens a download address in the user's browser.
  virtual void openURL(const QUrl& url) = 0;
};

class QVUpdateController : public QObject, private HTTPOperationDelegate {
  Q_OBJECT

 public:
  static inline const QString kFeedURLKey = QStringLiteral("SUFeedURL");
  static constexpr int kNewVersionContext = 1;
  static constexpr int kDefaultButton = 0;

  // The shared checker, created on first use (on the main thread, with the application object).
  static QVUpdateController& sharedController();
  // Checks with the shared checker.
  static void checkServerVersion();

  explicit QVUpdateController(QObject* parent = nullptr);
  ~QVUpdateController() override;

  // Cancels a check that is still running (it reports nothing) and starts a new one.
  void startCheck();
  bool isChecking() const { return connection_ && !connection_->isFinished(); }

  // Called by the presenter when the user has answered an alert.
  void alertDidEnd(int returnCode, int context);

  // Not owned; it must outlive the controller or be cleared first. Without one the alerts are only
  // logged.
  void setPresenter(QVUpdatePresenter* presenter) { presenter_ = presenter; }
  QVUpdatePresenter* presenter() const { return presenter_; }

  // The name in the alerts: the application's name unless set.
  QString productName() const { return productName_; }
  void setProductName(const QString& name) { productName_ = name; }
  // The running build: QCoreApplication::applicationVersion() unless set.
  QString runningBuild() const;
  void setRunningBuild(const QString& build) { runningBuild_ = build; }

  // What the last feed announced.
  QString version() const { return version_; }
  QString build() const { return build_; }
  QString url() const { return url_; }

  // The number a build text stands for: its leading digits (after blanks and a "+"), saturating;
  // 0 for anything else, a negative number included.
  static quint64 buildNumber(const QString& build);

 private:
  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override;
  void feedLoaded(const QByteArray& feed);
  void processUpdate();
  void alertUserOfError();
  void serverFailure(const Error& error);
  void present(const QVUpdateAlert& alert);

  QVUpdatePresenter* presenter_ = nullptr;
  std::shared_ptr<HTTPOperation> connection_;
  QString version_;
  QString build_;
  QString url_;
  QString productName_;
  QString runningBuild_;
};
