// Shows every gauge bound to a moving test property: run it to look at the gauges by eye.

#include <QApplication>

#include "GaugeDemoPanel.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  GaugeDemoPanel panel;
  panel.setWindowTitle(QStringLiteral("Gauges"));
  panel.show();
  panel.startMoving(2500);
  return app.exec();
}
