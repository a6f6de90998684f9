// The MicroServer pane: its pages (the maker's home, its MicroServer page, the guide) and the tab
// it showed last, kept in its archive.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QRegularExpression>

#include "CWSMicroServer/ui/CWSMicroServerViewController.h"
#include "KeyedArchiver.h"
#include "ui/NetworkStationUITestSupport.h"

namespace {

using namespace network_ui_test;

class CWSMicroServerUITest : public NetworkStationUIFixture {};

TEST_F(CWSMicroServerUITest, TheButtonsOpenTheMakersPagesAndTheGuide) {
  CWSMicroServerViewController pane;
  pane.initWithAgent(makeAgent(QStringLiteral("CWSMicroServerAgent")));
  for (const char* name : {"visitManufacturer", "stationSupport", "help"}) {
    ASSERT_TRUE(pane.button(QString::fromLatin1(name))) << name;
    pane.button(QString::fromLatin1(name))->click();
  }
  EXPECT_EQ(opened_,
            (QList<QUrl>{QUrl(QStringLiteral("https://www.columbiaweather.com/")),
                         QUrl(QStringLiteral("https://www.columbiaweather.com/products/weather-monitoring/microserver/")),
                         QUrl(QStringLiteral("https://www.cirrolux.org/guide/doku.php?id=cwsmicroserver"))}));
  // The maker's address is a setting.
  UserDefaults::standard().setValue(HTTPStationUI::kCWSWebSiteKey, QStringLiteral("http://cws.example.org/"));
  opened_.clear();
  pane.stationSupportButtonAction();
  EXPECT_EQ(opened_, QList<QUrl>{QUrl(QStringLiteral("http://cws.example.org/products/weather-monitoring/microserver/"))});
  UserDefaults::standard().removeValue(HTTPStationUI::kCWSWebSiteKey);
}

struct Holder : Archivable {
  QString archiveClassName() const override { return QStringLiteral("CWSPaneTestHolder"); }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeObject(QStringLiteral("agent"), agent);
    coder.encodeObject(QStringLiteral("pane"), pane.get());
  }
  void initWithCoder(KeyedUnarchiver& coder) override {
    owned = coder.decodeOwnedObject<WeatherAgent>(QStringLiteral("agent"));
    pane = coder.decodeOwnedObject<HTTPStationViewController>(QStringLiteral("pane"));
  }
  WeatherAgent* agent = nullptr;
  std::unique_ptr<WeatherAgent> owned;
  std::unique_ptr<HTTPStationViewController> pane;
};
const ArchivableRegistration<Holder> kHolder(QStringLiteral("CWSPaneTestHolder"));

TEST_F(CWSMicroServerUITest, TheTabShownLastComesBackFromTheArchive) {
  Holder holder;
  holder.agent = makeAgent(QStringLiteral("CWSMicroServerAgent"));
  holder.pane = std::make_unique<CWSMicroServerViewController>();
  holder.pane->initWithAgent(holder.agent);
  ASSERT_TRUE(holder.pane->tabView());
  EXPECT_EQ(holder.pane->tabView()->count(), 2);
  EXPECT_EQ(holder.pane->lastTabSelected(), 0);
  holder.pane->tabView()->setCurrentIndex(1);
  const QByteArray archive = KeyedArchiver::archivedData(holder);
  const QRegularExpression tabKey(QStringLiteral("\"lastTabSelected\":\\s*1"));
  EXPECT_TRUE(QString::fromUtf8(archive).contains(tabKey));

  KeyedUnarchiver coder(archive);
  std::unique_ptr<Holder> decoded = coder.decodeRoot<Holder>();
  ASSERT_TRUE(decoded && decoded->pane && decoded->owned);
  EXPECT_EQ(decoded->pane->tabView()->currentIndex(), 1);
  EXPECT_EQ(decoded->pane->agent(), decoded->owned.get());

  // A tab the pane does not have falls back to the first.
  const QString odd = QString::fromUtf8(archive).replace(tabKey, QStringLiteral("\"lastTabSelected\": 7"));
  ASSERT_NE(odd, QString::fromUtf8(archive));
  KeyedUnarchiver oddCoder(odd.toUtf8());
  std::unique_ptr<Holder> oddDecoded = oddCoder.decodeRoot<Holder>();
  ASSERT_TRUE(oddDecoded && oddDecoded->pane);
  EXPECT_EQ(oddDecoded->pane->tabView()->currentIndex(), 0);
}

}  // namespace
