#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <functional>
#include <vector>

#include "QVWrappingLabel.h"

namespace {

const QString kNote = QStringLiteral(
    "Choose the port of the data logger's serial adapter, or Emulation to try the application without a station.");

std::vector<int> heightsOf(const QLabel& label) {
  std::vector<int> heights;
  for (int width : {40, 90, 160, 320, 640, 90, 40}) heights.push_back(label.heightForWidth(width));
  return heights;
}

}  // namespace

// The kept heights are a plain wrapping label's, asked before and after each change a height
// depends on (the first asking fills the kept widths, so a change that does not empty them shows).
TEST(WrappingLabelTest, AnswersAsAPlainWrappingLabelThroughEveryChange) {
  struct Change {
    const char* what;
    std::function<void(QLabel&)> apply;
  };
  const std::vector<Change> changes{
      {"text", [](QLabel& l) { l.setText(kNote + QStringLiteral(" ") + kNote); }},
      {"same-sized text", [](QLabel& l) { l.setText(QString(kNote).replace(u' ', u'\n')); }},
      {"font", [](QLabel& l) {
         QFont font = l.font();
         font.setPixelSize(25);
         l.setFont(font);
       }},
      {"margin", [](QLabel& l) { l.setMargin(30); }},
      {"indent", [](QLabel& l) { l.setIndent(60); }},
      {"contents margins", [](QLabel& l) { l.setContentsMargins(40, 3, 40, 3); }},
      {"frame", [](QLabel& l) {
         l.setFrameStyle(QFrame::Box | QFrame::Plain);
         l.setLineWidth(20);
       }},
      {"minimum width", [](QLabel& l) { l.setMinimumWidth(300); }},
      {"style sheet", [](QLabel& l) { l.setStyleSheet(QStringLiteral("font-size: 24px")); }},
      {"rich text", [](QLabel& l) {
         l.setTextFormat(Qt::RichText);
         l.setText(QStringLiteral("<p>") + kNote + QStringLiteral("</p><p>") + kNote + QStringLiteral("</p>"));
       }},
      {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
  };
  for (const Change& change : changes) {
    QLabel plain(kNote);
    plain.setWordWrap(true);
    QVWrappingLabel kept(kNote);
    EXPECT_TRUE(kept.wordWrap());
    const std::vector<int> before = heightsOf(plain);
    EXPECT_EQ(heightsOf(kept), before) << change.what;
    change.apply(plain);
    change.apply(kept);
    plain.ensurePolished();
    kept.ensurePolished();
    const std::vector<int> after = heightsOf(plain);
    EXPECT_NE(after, before) << change.what << " does not change the height: the case shows nothing";
    EXPECT_EQ(heightsOf(kept), after) << change.what;
  }
}
