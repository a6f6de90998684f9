#include "QVAlarmSound.h"

#include <QSoundEffect>
#include <QUrl>

#include "QVLog.h"

QStringList qvAlarmSoundAddresses() {
  return {QStringLiteral("qrc:/QuorvaneSounds/whoo.wav"), QStringLiteral("qrc:/QuorvaneSounds/buzz.wav"),
          QStringLiteral("qrc:/QuorvaneSounds/yeah.wav")};
}

QVSoundEffectPlayer::QVSoundEffectPlayer() {
  for (const QString& address : qvAlarmSoundAddresses()) {
    auto effect = std::make_unique<QSoundEffect>();
    effect->setSource(QUrl(address));
    sounds_.push_back(std::move(effect));
  }
}

QVSoundEffectPlayer::~QVSoundEffectPlayer() = default;

void QVSoundEffectPlayer::play(int index) {
  if (index < 0 || index >= static_cast<int>(sounds_.size())) {
    QVLog::log(QVLog::kWarning, QStringLiteral("No alarm sound %1").arg(index), "QVLEDClock");
    return;
  }
  sounds_[static_cast<size_t>(index)]->play();
}

void QVSoundEffectPlayer::stop() {
  for (auto& sound : sounds_) sound->stop();
}
