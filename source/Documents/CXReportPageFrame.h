#pragma once
// The frame every HTML page of the application shares: a style block made of the style sheet
// resource "report.css" with its one "%@" replaced by the address of the background picture
// "background.jpg". The reports, the printed pages and the web server's pages put it in place.
//
// The resources are built into the program. The style sheet's "%@" is replaced as text, not used
// as a format, so the sheet may hold percent signs of its own (written singly) and a path holding
// "%" cannot upset it.

#include <QByteArray>
#include <QString>

class CXReportPageFrame {
 public:
  // Where the built-in resources are.
  static QString styleSheetPath();
  // The background picture's address as the pages name it.
  static QString backgroundPath();
  static QString applicationPicturePath();

  // The style block of the built-in resources, for the program's own views.
  static QString styleBlock();
  // The style block of the pages the web server sends: they name the picture by the address the
  // server answers it at, since a browser elsewhere cannot read the program's resources.
  static QString webStyleBlock();
  static QString webBackgroundAddress() { return QStringLiteral("/background.jpg"); }
  // The background picture's JPEG bytes; empty when missing.
  static QByteArray backgroundJPEG();
  // The style block of a style sheet file (read as UTF-8) naming `backgroundPath`; empty when the
  // sheet cannot be read, so pages are then built without styling.
  static QString styleBlock(const QString& styleSheetPath, const QString& backgroundPath);

  // The application's picture ("Cirrolux.png"), as PNG bytes; empty when missing.
  static QByteArray applicationPicturePNG();
};
