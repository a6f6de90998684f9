#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>

#include "TestSupport.h"
#include "ui/FirstWindowPaint.h"

namespace {

using testing_support::waitUntil;

class PaintedWindow : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

bool anyWindowShown() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible()) return true;
  return false;
}

// The action runs once, after the first window is painted; not for a context gone by then.
TEST(FirstWindowPaint, TheActionRunsOnceAfterTheFirstPaintOfAWindowWhileItsContextLives) {
  PaintedWindow window;
  window.resize(120, 80);
  QObject context;
  auto gone = std::make_unique<QObject>();
  int runs = 0;
  int paintsAtRun = -1;
  bool goneRan = false;
  runAfterFirstWindowPaint(&context, [&] {
    ++runs;
    paintsAtRun = window.paints;
  });
  runAfterFirstWindowPaint(gone.get(), [&goneRan] { goneRan = true; });
  gone.reset();
  QCoreApplication::processEvents();
  if (!anyWindowShown()) {
    EXPECT_EQ(runs, 0);
  }
  window.show();
  ASSERT_TRUE(waitUntil([&] { return runs > 0; }));
  EXPECT_GE(paintsAtRun, 1);
  window.repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(goneRan);
}

}  // namespace
