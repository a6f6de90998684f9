#include "SpeechSynthesizer.h"

#include <QTextToSpeech>

namespace {

SpeechSynthesizer::Factory& factory() {
  static SpeechSynthesizer::Factory instance;
  return instance;
}

class DesktopSpeechSynthesizer : public SpeechSynthesizer {
 public:
  DesktopSpeechSynthesizer() {
    // A run that must not reach the desktop's speech engine (the tests: the engine's daemon starts
    // on the first connection, lists its voices and stays) names none; Qt's engines are not even
    // looked at then.
    if (qEnvironmentVariable("CIRROLUX_SPEECH_ENGINE") == QLatin1String("none")) {
      reason_ = QStringLiteral("Speech is turned off (CIRROLUX_SPEECH_ENGINE=none).");
      return;
    }
    if (QTextToSpeech::availableEngines().isEmpty()) {
      reason_ = QStringLiteral("No speech engine is installed.");
      return;
    }
    speech_ = std::make_unique<QTextToSpeech>();
    QObject::connect(speech_.get(), &QTextToSpeech::stateChanged, speech_.get(), [this](QTextToSpeech::State state) {
      if (state == QTextToSpeech::Ready && speaking_) {
        speaking_ = false;
        if (didFinishSpeaking) didFinishSpeaking();
      } else if (state == QTextToSpeech::Error) {
        reason_ = speech_->errorString().isEmpty() ? QStringLiteral("The speech engine cannot speak.") : speech_->errorString();
        if (speaking_) {
          speaking_ = false;
          if (didFinishSpeaking) didFinishSpeaking();
        }
      }
    });
    if (speech_->state() == QTextToSpeech::Error) reason_ = speech_->errorString();
  }
  bool isAvailable() const override { return speech_ && reason_.isEmpty(); }
  QString unavailableReason() const override { return reason_; }
  void say(const QString& text) override {
    if (!isAvailable()) return;
    speaking_ = true;
    speech_->say(text);
  }
  void stop() override {
    if (speech_) speech_->stop();
  }

 private:
  std::unique_ptr<QTextToSpeech> speech_;
  QString reason_;
  bool speaking_ = false;
};

}  // namespace

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::make() {
  if (factory()) return factory()();
  return std::make_unique<DesktopSpeechSynthesizer>();
}

void SpeechSynthesizer::setFactoryForTesting(Factory f) { factory() = std::move(f); }
