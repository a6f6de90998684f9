#include "SpeechSynthesizer.h"

#include <QTextToSpeech>

namespace {

SpeechSynthesizer::Factory& factory() {
  static SpeechSynthesizer::Factory instance;
  return instance;
}

// The desktop's engine (Qt's default, flite or speech-dispatcher on Linux).
class QtSpeechEngine : public SpeechEngine {
 public:
  QtSpeechEngine() {
    QObject::connect(&speech_, &QTextToSpeech::stateChanged, this,
                     [this](QTextToSpeech::State state) { emit stateChanged(ours(state)); });
  }
  State state() const override { return ours(speech_.state()); }
  QString errorString() const override { return speech_.errorString(); }
  void say(const QString& text) override { speech_.say(text); }
  void stop() override { speech_.stop(); }

 private:
  static State ours(QTextToSpeech::State state) {
    switch (state) {
      case QTextToSpeech::Error:
        return State::Error;
      case QTextToSpeech::Speaking:
      case QTextToSpeech::Paused:
        return State::Speaking;
      case QTextToSpeech::Ready:
        break;
    }
    return State::Ready;
  }
  QTextToSpeech speech_;
};

class EngineSpeechSynthesizer : public SpeechSynthesizer {
 public:
  explicit EngineSpeechSynthesizer(EngineFactory engines) : engines_(std::move(engines)) { makeEngine(); }
  ~EngineSpeechSynthesizer() override {
    if (engine_) QObject::disconnect(engine_.get(), nullptr, nullptr, nullptr);
  }
  // Without an engine at all, the reason given at its making stays.
  explicit EngineSpeechSynthesizer(QString permanentReason) : reason_(std::move(permanentReason)) {}

  bool isAvailable() const override { return engine_ && reason_.isEmpty(); }
  QString unavailableReason() const override { return reason_; }
  void tryAgain() override {
    if (!engines_ || isAvailable()) return;
    makeEngine();
  }
  void say(const QString& text) override {
    if (!isAvailable()) return;
    speaking_ = true;
    engine_->say(text);
  }
  void stop() override {
    if (engine_) engine_->stop();
  }

 private:
  void makeEngine() {
    if (engine_) QObject::disconnect(engine_.get(), nullptr, nullptr, nullptr);
    engine_ = engines_();
    reason_.clear();
    if (!engine_) {
      reason_ = QStringLiteral("No speech engine is installed.");
      return;
    }
    QObject::connect(engine_.get(), &SpeechEngine::stateChanged, engine_.get(),
                     [this](SpeechEngine::State state) { engineChanged(state); });
    if (engine_->state() == SpeechEngine::State::Error) reason_ = failure();
  }
  QString failure() const {
    const QString text = engine_->errorString();
    return text.isEmpty() ? QStringLiteral("The speech engine cannot speak.") : text;
  }
  void engineChanged(SpeechEngine::State state) {
    if (state == SpeechEngine::State::Error) reason_ = failure();
    if (state == SpeechEngine::State::Speaking || !speaking_) return;
    speaking_ = false;
    if (didFinishSpeaking) didFinishSpeaking();
  }

  EngineFactory engines_;
  std::unique_ptr<SpeechEngine> engine_;
  QString reason_;
  bool speaking_ = false;
};

}  // namespace

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::overEngines(EngineFactory engines) {
  return std::make_unique<EngineSpeechSynthesizer>(std::move(engines));
}

std::unique_ptr<SpeechSynthesizer> SpeechSynthesizer::make() {
  if (factory()) return factory()();
  // A run that must not reach the desktop's speech engine (the tests: the engine's daemon starts
  // on the first connection, lists its voices and stays) names none; Qt's engines are not even
  // looked at then.
  if (qEnvironmentVariable("CIRROLUX_SPEECH_ENGINE") == QLatin1String("none"))
    return std::make_unique<EngineSpeechSynthesizer>(
        QStringLiteral("Speech is turned off (CIRROLUX_SPEECH_ENGINE=none)."));
  if (QTextToSpeech::availableEngines().isEmpty())
    return std::make_unique<EngineSpeechSynthesizer>(QStringLiteral("No speech engine is installed."));
  return overEngines([] { return std::make_unique<QtSpeechEngine>(); });
}

void SpeechSynthesizer::setFactoryForTesting(Factory f) { factory() = std::move(f); }
