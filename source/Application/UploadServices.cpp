// The upload services of the program, one row each, in the order every agent creates, archives,
// starts and lists them. A new service is one more row here (and its sharing tab in the user
// interface's table, ui/SharingServices.cpp).

#include "Agents/UploadServiceDescriptor.h"

#include "Services/CWOPServiceController.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"

const std::vector<UploadServiceDescriptor>& uploadServices() {
  static const std::vector<UploadServiceDescriptor> table{
      uploadService<WUServiceController>({
          .className = WUServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("wuService"),
          .shareKey = QStringLiteral("shareViaWU"),
          .statusViewControllerClass = QStringLiteral("WUStatusViewController"),
      }),
      uploadService<WBServiceController>({
          .className = WBServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("wbService"),
          .shareKey = QStringLiteral("shareViaWB"),
          .statusViewControllerClass = QStringLiteral("WBStatusViewController"),
      }),
      uploadService<WeathercloudServiceController>({
          .className = WeathercloudServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("weathercloudService"),
          .shareKey = QStringLiteral("shareViaWeathercloud"),
          .statusViewControllerClass = QStringLiteral("WeathercloudStatusViewController"),
      }),
      uploadService<WOWServiceController>({
          .className = WOWServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("wowService"),
          .shareKey = QStringLiteral("shareViaWOW"),
          .statusViewControllerClass = QStringLiteral("WOWStatusViewController"),
      }),
      uploadService<PWSServiceController>({
          .className = PWSServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("pwsService"),
          .shareKey = QStringLiteral("shareViaPWS"),
          .statusViewControllerClass = QStringLiteral("PWSStatusViewController"),
      }),
      uploadService<CWOPServiceController>({
          .className = CWOPServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("cwopService"),
          .shareKey = QStringLiteral("shareViaCWOP"),
          .statusViewControllerClass = QStringLiteral("CWOPStatusViewController"),
      }),
      uploadService<FTPServiceController>({
          .className = FTPServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("ftpService"),
          .shareKey = QStringLiteral("shareViaFTP"),
          .statusViewControllerClass = QStringLiteral("FTPStatusViewController"),
      }),
  };
  return table;
}
