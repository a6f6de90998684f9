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
      }),
      uploadService<WBServiceController>({
          .className = WBServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("wbService"),
          .shareKey = QStringLiteral("shareViaWB"),
      }),
      uploadService<WeathercloudServiceController>({
          .className = WeathercloudServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("weathercloudService"),
          .shareKey = QStringLiteral("shareViaWeathercloud"),
      }),
      uploadService<WOWServiceController>({
          .className = WOWServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("wowService"),
          .shareKey = QStringLiteral("shareViaWOW"),
      }),
      uploadService<PWSServiceController>({
          .className = PWSServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("pwsService"),
          .shareKey = QStringLiteral("shareViaPWS"),
      }),
      uploadService<CWOPServiceController>({
          .className = CWOPServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("cwopService"),
          .shareKey = QStringLiteral("shareViaCWOP"),
      }),
      uploadService<FTPServiceController>({
          .className = FTPServiceController::staticArchiveClassName(),
          .archiveKey = QStringLiteral("ftpService"),
          .shareKey = QStringLiteral("shareViaFTP"),
      }),
  };
  return table;
}
