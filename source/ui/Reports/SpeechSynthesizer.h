#pragma once
// What the summary window speaks through: say, stop and a notice when speech ends. The program
// uses the desktop's speech engine; tests put a fake in its place. Without an engine (or without
// audio), or with CIRROLUX_SPEECH_ENGINE=none in the environment, isAvailable() is false and say()
// does nothing.

#include <QString>
#include <functional>
#include <memory>

class SpeechSynthesizer {
 public:
  virtual ~SpeechSynthesizer() = default;
  virtual bool isAvailable() const = 0;
  // Why speech is not available (empty when it is).
  virtual QString unavailableReason() const = 0;
  virtual void say(const QString& text) = 0;
  virtual void stop() = 0;
  // Told on the main thread when speech ends, stopped or finished.
  std::function<void()> didFinishSpeaking;

  using Factory = std::function<std::unique_ptr<SpeechSynthesizer>()>;
  static std::unique_ptr<SpeechSynthesizer> make();
  // Replaces the desktop engine (tests); an empty factory restores it.
  static void setFactoryForTesting(Factory factory);
};
