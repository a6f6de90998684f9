#pragma once
// The actions a rule can hold. Rules are kept and edited, never carried out: performAction()
// does nothing. Only Play Sound is offered; Run Script is read from older sites and kept, never run.

#include <QString>
#include <QStringList>

#include "KeyedArchiver.h"

class CXRuleAction : public Archivable {
 public:
  virtual QString description() const = 0;
  virtual void performAction() {}
};

// Archive: "soundFile" only; the editor's row fields start as created.
class PlaySoundRuleAction : public CXRuleAction {
 public:
  PlaySoundRuleAction();

  quint64 rowType = 0;  // a simple row
  QStringList displayValues;
  QString criteria;
  QString soundFile;

  QString description() const override { return QStringLiteral("Play Sound"); }
  CX_ARCHIVED_AS("PlaySoundRuleAction")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
};

// Archive: "scriptFile".
class RunScriptRuleAction : public CXRuleAction {
 public:
  QString scriptFile;

  QString description() const override { return QStringLiteral("Run Script"); }
  CX_ARCHIVED_AS("RunScriptRuleAction")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
};
