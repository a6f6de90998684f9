#include "OSWMR100ViewController.h"

OSWMR100ViewController::OSWMR100ViewController() = default;
OSWMR100ViewController::~OSWMR100ViewController() = default;

QString OSWMR100ViewController::laidOutBanner() const { return tr("Oregon Scientific WMR100"); }

QString OSWMR100ViewController::laidOutDescription() const {
  return tr("The WMR100 console receives its wireless sensors and connects directly to your computer via the USB port.");
}
