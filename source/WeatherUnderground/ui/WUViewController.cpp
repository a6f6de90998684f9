#include "WUViewController.h"

#include <QPushButton>

#include "WeatherUnderground/WUAgent.h"

QString WUViewController::encodedStationID() const {
  const auto* wu = qobject_cast<const WUAgent*>(agent());
  return HTTPStationAgent::encodedComponent(wu ? wu->stationID() : QString());
}

void WUViewController::visitStationButtonAction() {
  HTTPStationUI::openPage(HTTPStationUI::kWUWebSiteKey, kStationPagePath.arg(encodedStationID()));
}

void WUViewController::showRapidFireButtonAction() {
  HTTPStationUI::openPage(HTTPStationUI::kWUWebSiteKey, kRapidFirePath.arg(encodedStationID()));
}

void WUViewController::addFamilyButtons(QBoxLayout& row) {
  connect(addButton(row, QStringLiteral("visitStation"), tr("Visit Station")), &QPushButton::clicked, this,
          &WUViewController::visitStationButtonAction);
  connect(addButton(row, QStringLiteral("showRapidFire"), tr("Rapid Fire")), &QPushButton::clicked, this,
          &WUViewController::showRapidFireButtonAction);
}
