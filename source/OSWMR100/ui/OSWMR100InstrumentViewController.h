#pragma once
// The WMR100 instrument panel ("OSWMR100InstrumentView"): seven gauges (no rain gauge: the
// console's rain counts show in value fields) and 29 value fields. The ten extra temperature and
// humidity sensors and the UV index sit on the extra-sensor panel, which the disclosure button
// folds away; folding moves nothing but the window's bottom edge.
//
// Archive: "agent", and "viewExtraSensors" (whether the extra-sensor panel shows). A new panel
// shows it; a decoded one without the key does not.

#include <QPointer>
#include <QToolButton>

#include "USB/ui/USBInstrumentViewController.h"


class OSWMR100InstrumentViewController : public USBInstrumentViewController {
  Q_OBJECT

 public:
  // Room between the disclosure button's row and the extra-sensor panel, folded with it.
  static constexpr int kSensorsSpacing = 10;
  static constexpr int kExtraSensorCount = 10;

  OSWMR100InstrumentViewController();
  ~OSWMR100InstrumentViewController() override;
  CX_ARCHIVED_AS("OSWMR100InstrumentViewController")

  void initWithAgent(WeatherAgent* agent) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QWidget* sensorsView() const { return sensorsView_; }
  QToolButton* disclosureButton() const { return disclosureButton_; }
  bool viewExtraSensors() const { return viewExtraSensors_; }
  void setViewExtraSensors(bool on) { viewExtraSensors_ = on; }

  // The disclosure button was clicked: its state says whether the panel shows. The window grows
  // or shrinks by the panel's height plus kSensorsSpacing, its top edge staying.
  void disclosureButtonClicked();
  // At window load: the panel follows viewExtraSensors (a folded one folds the window).
  void setExtraSensorsView();

 protected:
  QVView* buildView() override;

 private:
  QPointer<QWidget> sensorsView_;
  QPointer<QToolButton> disclosureButton_;
  bool viewExtraSensors_ = true;
};
