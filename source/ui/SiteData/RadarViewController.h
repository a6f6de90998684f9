#pragma once
// The radar view: a composite weather-radar picture around the site, asked of the radar image
// server (the user default "RadarImageServer", a base address) at the size of the picture view,
// for the chosen radius and number of frames. One download at a time, and only while the window
// shows: on the minute, when the window is shown or resized (once the size has settled), and when
// the radius or the frame count changes. A failed download, or bytes that are not a picture,
// keep the picture shown before and put "Failed to connect to server." over it.
//
// Archive: "agent" (a reference), "radiusValue", "frameCountValue".

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "Agents/WeatherAgent.h"
#include "HTTPOperation.h"
#include "KeyedArchiver.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>

class QVMessageViewController;

class RadarViewController : public QObject, public Archivable, public HTTPOperationDelegate {
  Q_OBJECT
 public:
  static inline const QString kRadarServerKey = QStringLiteral("RadarImageServer");
  static inline const QString kDefaultRadarServer = QStringLiteral("https://radblast.wunderground.com");
  // A radar animation is a few hundred kilobytes; anything far larger is not one.
  static constexpr qint64 kMaximumPictureBytes = 8 * 1024 * 1024;
  // The most memory a picture may decode to.
  static constexpr int kPictureAllocationLimitMB = 64;
  // Resizes arrive continuously while the user drags; the download waits until they stop.
  static constexpr int kResizeSettleMilliseconds = 400;

  RadarViewController();
  ~RadarViewController() override;

  void initWithAgent(WeatherAgent* agent);
  WeatherAgent* agent() const { return agent_; }

  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  QLabel* radarView() const { return radarView_; }
  QComboBox* radiusButton() const { return radiusButton_; }
  QSpinBox* frameCountField() const { return frameCountField_; }
  QProgressBar* progressIndicator() const { return progress_; }
  QVMessageViewController* messageViewController() const { return messageViewController_.get(); }
  // The overlay's text while it shows, else empty.
  QString overlayMessage() const;
  QImage picture() const { return picture_; }

  int radiusValue() const { return radiusValue_; }
  int frameCountValue() const { return frameCountValue_; }
  bool isDownloading() const { return downloadOperation_ != nullptr; }

  // Whether the window is on screen; the window controller gives it.
  void setShowingTest(std::function<bool()> showing) { showing_ = std::move(showing); }

  // The address of a picture of `size` for the site at `latitude`, `longitude`.
  static QUrl radarAddress(const QString& server, float latitude, float longitude, int radius, int frames,
                           const QSize& size);

  void doRadar();
  // The picture view changed size: a download once the size has settled.
  void viewDidResize();
  void cancelConnection();
  void helpButtonAction();

  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override;

  // Test hook: the time-out of each download (the platform's default otherwise).
  static void setRequestTimeoutForTesting(double seconds);

  CX_ARCHIVED_AS("RadarViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  void downloadFinished(bool succeeded);

 private:
  void loadView();
  void showOverlay(const QString& message);
  void hideOverlay();
  void stopProgress();

  QPointer<WeatherAgent> agent_;
  int radiusValue_ = 50;
  int frameCountValue_ = 6;
  std::shared_ptr<HTTPOperation> downloadOperation_;
  std::unique_ptr<QVMessageViewController> messageViewController_;
  std::function<bool()> showing_;
  QTimer resizeSettle_;
  QImage picture_;
  QPointer<QWidget> view_;
  QPointer<QLabel> radarView_;
  QPointer<QComboBox> radiusButton_;
  QPointer<QSpinBox> frameCountField_;
  QPointer<QProgressBar> progress_;
};
