// The service identifier fields as the user types into them, key by key: which keystrokes a
// field takes, what it shows, and which refusals beep.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <memory>

#include "Widgets/ui/CXIdentifierFormatters.h"
#include "Widgets/ui/CXNumberFormatter.h"

namespace {

struct BeepCounter {
  int beeps = 0;
  BeepCounter() {
    CXIdentifierFormatter::setBeeperForTesting([this] { ++beeps; });
  }
  ~BeepCounter() { CXIdentifierFormatter::setBeeperForTesting({}); }
};

void type(QLineEdit& field, const QString& keys) {
  for (QChar c : keys) {
    QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(&field, &release);
  }
}

enum class Kind { WUStation, WBPublisher, WBStationNo, CWOPStation };

std::unique_ptr<QValidator> make(Kind kind) {
  switch (kind) {
    case Kind::WUStation: return std::make_unique<WUStationIDFormatter>();
    case Kind::WBPublisher: return std::make_unique<WBPublisherIDFormatter>();
    case Kind::WBStationNo: return std::make_unique<WBStationNoFormatter>();
    case Kind::CWOPStation:
      return std::make_unique<CWOPStationIDFormatter>();
  }
  return nullptr;
}

TEST(IdentifierFormattersTest, KeystrokesShownAndRefused) {
  struct Case {
    const char* what;
    Kind kind;
    QString keys;
    QString shown;
    int beeps;
  };
  const std::vector<Case> cases{
      {"a lower-case k shows as K", Kind::WUStation, "k", "K", 0},
      {"a station ID is upper-cased as typed", Kind::WUStation, "kwaseatt12", "KWASEATT12", 0},
      {"a digit first beeps and leaves the field empty", Kind::WUStation, "1", "", 1},
      {"a blank first beeps", Kind::WUStation, " k", "K", 1},
      {"digits after a letter are fine", Kind::WUStation, "k1", "K1", 0},
      {"the 17th character beeps", Kind::WUStation, "abcdefghijklmnopq", "ABCDEFGHIJKLMNOP", 1},
      {"P12 shows as p12", Kind::WBPublisher, "P12", "p12", 0},
      {"a letter after the P is refused without a beep", Kind::WBPublisher, "pA1", "p1", 0},
      {"a first character other than P beeps", Kind::WBPublisher, "x", "", 1},
      {"the 10th character beeps", Kind::WBPublisher, "p123456789", "p12345678", 1},
      {"twelve digits are a station number", Kind::WBStationNo, "123456789012", "123456789012", 0},
      {"the 13th digit beeps", Kind::WBStationNo, "1234567890123", "123456789012", 1},
      {"a letter beeps", Kind::WBStationNo, "12a3", "123", 1},
      {"a CWOP ID is upper-cased as typed", Kind::CWOPStation, "cw1234", "CW1234", 0},
      {"a call with an SSID", Kind::CWOPStation, "k1abc-13", "K1ABC-13", 0},
      {"an underscore beeps", Kind::CWOPStation, "cw_1234", "CW1234", 1},
      {"a letter beyond A to Z beeps", Kind::CWOPStation, QStringLiteral("cwé12"), "CW12", 1},
      {"a blank beeps", Kind::CWOPStation, "cw 12", "CW12", 1},
      {"a dash first beeps", Kind::CWOPStation, "-cw", "CW", 1},
      {"a second dash beeps", Kind::CWOPStation, "k1-2-3", "K1-23", 1},
      {"the 10th character beeps", Kind::CWOPStation, "cw12345678", "CW1234567", 1},
  };
  for (const Case& c : cases) {
    BeepCounter counter;
    std::unique_ptr<QValidator> formatter = make(c.kind);
    QLineEdit field;
    field.setValidator(formatter.get());
    type(field, c.keys);
    EXPECT_EQ(field.text(), c.shown) << c.what;
    EXPECT_EQ(counter.beeps, c.beeps) << c.what;
  }
}

// A CWOP ID that APRS-IS would refuse says why at the field, as a number field does; a keystroke
// taken takes the reason away.
TEST(IdentifierFormattersTest, ARefusedCWOPStationIDSaysWhyAtTheField) {
  BeepCounter counter;
  QWidget window;
  window.resize(400, 200);
  auto* field = new QLineEdit(&window);
  field->setValidator(new CWOPStationIDFormatter(field));
  window.show();
  type(*field, QStringLiteral("cw12#"));
  EXPECT_EQ(field->text(), QStringLiteral("CW12"));
  EXPECT_EQ(counter.beeps, 1);
  EXPECT_EQ(CXNumberFormatter::shownReason(field),
            QStringLiteral("The station ID may hold only the letters A to Z, the digits 0 to 9 and one \"-\" before "
                           "the SSID, not \"#\"."));
  type(*field, QStringLiteral("34"));
  EXPECT_EQ(field->text(), QStringLiteral("CW1234"));
  EXPECT_TRUE(CXNumberFormatter::shownReason(field).isEmpty());
  type(*field, QStringLiteral("5678"));
  EXPECT_EQ(CXNumberFormatter::shownReason(field), QStringLiteral("The station ID has more than 9 characters."));
}

TEST(IdentifierFormattersTest, APastedTextIsTakenWholeOrRefusedWhole) {
  BeepCounter counter;
  WUStationIDFormatter formatter;
  QLineEdit field;
  field.setValidator(&formatter);
  field.insert("kxyz");
  EXPECT_EQ(field.text(), QStringLiteral("KXYZ"));
  field.insert(QString(20, QLatin1Char('a')));  // 24 characters would be too long
  EXPECT_EQ(field.text(), QStringLiteral("KXYZ"));
  EXPECT_EQ(counter.beeps, 1);
  // Emptying a field is always allowed.
  field.selectAll();
  field.del();
  EXPECT_EQ(field.text(), QString());
  WBStationNoFormatter numbers;
  QString empty;
  int pos = 0;
  EXPECT_EQ(numbers.validate(empty, pos), QValidator::Acceptable);
  EXPECT_EQ(counter.beeps, 1);
}

}  // namespace
