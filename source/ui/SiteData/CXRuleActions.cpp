/*
 * Stores each rule action as a single file string and reads it back under the same key.
 */
#include "CXRuleActions.h"

PlaySoundRuleAction::PlaySoundRuleAction()
    : displayValues{QStringLiteral("XXX"), QStringLiteral("BBB")}, criteria(QStringLiteral("VV")) {}

void PlaySoundRuleAction::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeString(QStringLiteral("soundFile"), soundFile);
}

// The fresh object assigned first resets the unarchived row fields; doing it after the decode
// would wipe the sound file just read.
void PlaySoundRuleAction::initWithCoder(KeyedUnarchiver& coder) {
  *this = PlaySoundRuleAction();
  soundFile = coder.decodeString(QStringLiteral("soundFile"));
}

void RunScriptRuleAction::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeString(QStringLiteral("scriptFile"), scriptFile);
}

void RunScriptRuleAction::initWithCoder(KeyedUnarchiver& coder) {
  scriptFile = coder.decodeString(QStringLiteral("scriptFile"));
}
