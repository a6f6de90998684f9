#pragma once
// What the LED clock's alarm plays. The clock talks to a player through this small interface so
// that machines without sound (and tests) can put their own behind it.

#include <QStringList>
#include <memory>
#include <vector>

class QSoundEffect;

class QVAlarmSoundPlayer {
 public:
  virtual ~QVAlarmSoundPlayer() = default;
  // Plays sound `index` (0 "whoo", 1 "buzz", 2 "yeah") once; other indexes play nothing.
  virtual void play(int index) = 0;
  // Silences whatever is playing.
  virtual void stop() = 0;
};

// The built-in sounds' addresses, in index order.
QStringList qvAlarmSoundAddresses();

// The real player: one sound effect per built-in sound, loaded when the player is made.
class QVSoundEffectPlayer : public QVAlarmSoundPlayer {
 public:
  QVSoundEffectPlayer();
  ~QVSoundEffectPlayer() override;
  void play(int index) override;
  void stop() override;

 private:
  std::vector<std::unique_ptr<QSoundEffect>> sounds_;
};
