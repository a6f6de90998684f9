#include "CWSMicroServerViewController.h"

#include <QPushButton>

void CWSMicroServerViewController::stationSupportButtonAction() {
  HTTPStationUI::openPage(HTTPStationUI::kCWSWebSiteKey, kStationSupportPath);
}

void CWSMicroServerViewController::addFamilyButtons(QBoxLayout& row) {
  connect(addButton(row, QStringLiteral("stationSupport"), tr("MicroServer Support")), &QPushButton::clicked, this,
          &CWSMicroServerViewController::stationSupportButtonAction);
}
