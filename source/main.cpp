// Cirrolux: the desktop application for personal weather stations.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Cirrolux"));
  QApplication::setApplicationName(QStringLiteral("Cirrolux"));
  QApplication::setApplicationVersion(QStringLiteral(CIRROLUX_VERSION));

  // The application controller and its windows are not built yet; until then the program shows
  // a plain window so that a build can be started and seen.
  QLabel placeholder(QStringLiteral("Cirrolux %1").arg(QApplication::applicationVersion()));
  placeholder.setWindowTitle(QStringLiteral("Cirrolux"));
  placeholder.setMinimumSize(360, 120);
  placeholder.setAlignment(Qt::AlignCenter);
  placeholder.show();
  return app.exec();
}
