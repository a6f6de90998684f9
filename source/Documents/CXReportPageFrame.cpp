#include "CXReportPageFrame.h"

#include <QFile>
#include <mutex>

// The resources live in this static library; a program that never names them would lose them
// at link time, so the frame registers them itself before its first use.
static void registerReportPageResources() {
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(ReportPageResources); });
}

namespace {

const QString kStyleSheetResource = QStringLiteral(":/ReportPage/report.css");
// Qt's web and text views load "qrc:" addresses of the program's own resources.
const QString kBackgroundAddress = QStringLiteral("qrc:/ReportPage/background.jpg");
const QString kApplicationPictureResource = QStringLiteral(":/ReportPage/Cirrolux.png");

}  // namespace

QString CXReportPageFrame::styleSheetPath() {
  registerReportPageResources();
  return kStyleSheetResource;
}

QString CXReportPageFrame::backgroundPath() {
  registerReportPageResources();
  return kBackgroundAddress;
}

QString CXReportPageFrame::applicationPicturePath() {
  registerReportPageResources();
  return kApplicationPictureResource;
}

QString CXReportPageFrame::styleBlock() { return styleBlock(styleSheetPath(), backgroundPath()); }

// The resources are built into the program, so the web pages' block is read once.
QString CXReportPageFrame::webStyleBlock() {
  static const QString block = styleBlock(styleSheetPath(), webBackgroundAddress());
  return block;
}

QByteArray CXReportPageFrame::backgroundJPEG() {
  static const QByteArray bytes = [] {
    registerReportPageResources();
    QFile file(QStringLiteral(":/ReportPage/background.jpg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  return bytes;
}

QString CXReportPageFrame::styleBlock(const QString& styleSheetPath, const QString& backgroundPath) {
  QFile file(styleSheetPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString sheet = QString::fromUtf8(file.readAll());
  const qsizetype marker = sheet.indexOf(QLatin1String("%@"));
  if (marker >= 0) sheet.replace(marker, 2, backgroundPath);
  return sheet;
}

QByteArray CXReportPageFrame::applicationPicturePNG() {
  QFile file(applicationPicturePath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}
