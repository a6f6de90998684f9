#pragma once
// The settings pane of the Fine Offset consoles ("FineOffsetView"): logo, banner and description,
// the connection view, the console's logging interval, and the help button. The five brands'
// panes derive from it and fill the header with their own logo and texts.
//
// The logging interval (minutes, 1 to 255) goes into the console's memory at the next clear,
// after a poll that read records.

#include <QPointer>

#include "USB/ui/USBStationViewController.h"

#include <QSpinBox>

class FineOffsetViewController : public USBStationViewController {
  Q_OBJECT

 public:
  static constexpr int kMaxLoggingIntervalMinutes = 255;

  FineOffsetViewController();
  ~FineOffsetViewController() override;

  CX_ARCHIVED_AS("FineOffsetViewController")
  QString helpPageIdentifier() const override { return QStringLiteral("id=fine_offset"); }
  QString logoImageName() const override { return QStringLiteral("FineOffsetLogo"); }

  QSpinBox* loggingIntervalBox() const { return loggingIntervalBox_; }

 protected:
  QString laidOutBanner() const override;
  QString laidOutDescription() const override;
  void addSettings(QFormLayout& form, QWidget* pane) override;
  void awakeFromNib() override;

 private:
  void loggingIntervalChanged(int minutes);

  QPointer<QSpinBox> loggingIntervalBox_;
};
