#pragma once
// What the summary window speaks through: say, stop and a notice when speech ends. The program
// uses the desktop's speech engine; tests put a fake in its place. Without an engine, or with
// CIRROLUX_SPEECH_ENGINE=none in the environment, isAvailable() is false and say() does nothing.
//
// An engine that fails (no audio device yet because the program started before the sound server,
// a sound server that restarted) is not given up: tryAgain(), which the window calls before each
// request, makes a fresh engine once the last one has failed, so the next Speak Now or scheduled
// summary speaks as soon as the sound server is back.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// One speech engine as the synthesizer drives it: Qt's, or a test's stand-in. It tells each change
// of its state; an engine in Error stays in it.
class SpeechEngine : public QObject {
  Q_OBJECT

 public:
  enum class State { Ready, Speaking, Error };
  virtual State state() const = 0;
  // Why the engine is in Error.
  virtual QString errorString() const = 0;
  virtual void say(const QString& text) = 0;
  virtual void stop() = 0;

 signals:
  void stateChanged(SpeechEngine::State state);
};

class SpeechSynthesizer {
 public:
  virtual ~SpeechSynthesizer() = default;
  virtual bool isAvailable() const = 0;
  // Why speech is not available (empty when it is).
  virtual QString unavailableReason() const = 0;
  // Readies speech for a request: an engine that failed is replaced by a fresh one. Nothing where
  // speech can never be had (no engine installed, turned off).
  virtual void tryAgain() {}
  virtual void say(const QString& text) = 0;
  virtual void stop() = 0;
  // Told on the main thread when speech ends, stopped, finished or failed.
  std::function<void()> didFinishSpeaking;

  using Factory = std::function<std::unique_ptr<SpeechSynthesizer>()>;
  using EngineFactory = std::function<std::unique_ptr<SpeechEngine>()>;
  static std::unique_ptr<SpeechSynthesizer> make();
  // The synthesizer the program uses, over the engines `engines` makes (the desktop's in make()).
  static std::unique_ptr<SpeechSynthesizer> overEngines(EngineFactory engines);
  // Replaces the desktop engine (tests); an empty factory restores it.
  static void setFactoryForTesting(Factory factory);
};
