#pragma once
// The weather summary: the agent's plain-language report, following every new one, read aloud on
// request (Speak Now) or at whole minutes that are multiples of speakInterval, and printed as a
// page. Until the first report arrives the view shows a waiting indicator. Archived: "agent",
// "speakAutomatically", "speakInterval" (a stored 0 gives 5).

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <memory>

#include "KeyedArchiver.h"
#include "SpeechSynthesizer.h"

class QCheckBox;
class QLabel;
class QPrinter;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVGreenBarTextView;
class QWidget;
class WeatherAgent;
struct Notification;

class WeatherSummaryViewController : public QObject, public Archivable {
  Q_OBJECT
 public:
  WeatherSummaryViewController();
  ~WeatherSummaryViewController() override;

  CX_ARCHIVED_AS("WeatherSummaryViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  void initWithAgent(WeatherAgent* agent);

  WeatherAgent* agent() const { return agent_; }
  QWidget* view();

  bool speakAutomatically() const { return speakAutomatically_; }
  void setSpeakAutomatically(bool on);
  int speakInterval() const { return speakInterval_; }
  void setSpeakInterval(int minutes);
  bool isSpeaking() const { return isSpeaking_; }

  // Speak Now: speaks a fresh summary, or stops the speech under way.
  void startSpeaking();
  // The one-minute heartbeat.
  void topOfTheMinuteNotification(const Notification& notification);
  void speechDidFinish();
  // Shows why speech is not available, and logs it once until speech works again.
  void tellUnavailable();

  // The page that is printed.
  QString reportForPrinting() const;
  void printDocument(QPrinter& printer) const;

  bool isWaiting() const;
  QPushButton* speakNowButton() { return view(), speakNowButton_; }
  QLabel* speechNotice() { return view(), speechNotice_; }
  QVGreenBarTextView* reportView() { return view(), reportView_; }

 private:
  void commonSetUp();
  void showReport(const QString& report);
  QString freshReport() const;

  QPointer<WeatherAgent> agent_;
  std::unique_ptr<SpeechSynthesizer> talker_;
  bool speakAutomatically_ = false;
  bool isSpeaking_ = false;
  bool toldUnavailable_ = false;
  int speakInterval_ = 5;
  QPointer<QWidget> view_;
  QStackedWidget* stack_ = nullptr;
  QWidget* reportWaitView_ = nullptr;
  QWidget* reportContentView_ = nullptr;
  QVGreenBarTextView* reportView_ = nullptr;
  QPushButton* speakNowButton_ = nullptr;
  QCheckBox* speakAutomaticallyBox_ = nullptr;
  QSpinBox* speakIntervalBox_ = nullptr;
  QLabel* speechNotice_ = nullptr;
};
