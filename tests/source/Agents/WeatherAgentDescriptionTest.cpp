// The agent's XML and JSON descriptions, its site dictionary, its one-line description and its
// scripting hand-offs.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AgentTestSupport.h"
#include "Clock.h"
#include "Services/WUServiceController.h"
#include "TestSupport.h"

namespace {

using testing_support::ScopedTimeZone;

// Compares the text an agent gives about itself with literal strings: its XML and JSON
// descriptions, its site dictionary and its one-line description, followed by a bounds check and
// the scripting hand-offs. Tests set fields on the fixture's agent_ and read the result back. The
// two helpers build the property section from the properties' own descriptions, so the tests pin
// the frame around that section and not its inner text. The application version belongs to the
// whole process, so the tests that change it set it again before they compare.
class WeatherAgentDescriptionTest : public AgentFixture {
 protected:
  QString propertiesXml() const {
    QString xml;
    for (const CXProperty* property : agent_->properties()) xml += property->xmlDescription();
    return xml;
  }
  // Joining puts commas only between members, so an agent without properties yields an empty
  // string and the surrounding braces stay valid.
  QString propertiesJson() const {
    QStringList members;
    for (const CXProperty* property : agent_->properties()) members.append(property->jsonDescription());
    return members.join(QLatin1Char(','));
  }
};

TEST_F(WeatherAgentDescriptionTest, XmlOfASiteWithoutSiteFieldsShowsTheDefaults) {
  // The comparison is exact, so element order and the absence of whitespace between elements are
  // part of what is checked.
  EXPECT_EQ(agent_->xmlDescription(),
            "<agent><name>Test Station</name><description>A station that exists only in tests.</description>"
            "<site><name>Unnamed Site</name><location>Unnamed Location</location><longitude>0.0</longitude>"
            "<latitude>0.0</latitude><elevation>0 ft</elevation></site><properties>" +
                propertiesXml() + "</properties></agent>");
}

TEST_F(WeatherAgentDescriptionTest, JsonOfASiteWithoutSiteFieldsShowsTheDefaultsAndCounts) {
  // The two counts differ, so a description that swapped them would fail.
  agent_->setSuccessfulTransactions(12);
  agent_->setFailedTransactions(3);
  // The line break after failedTransactions belongs to the expected text. Dates that were never
  // set appear as empty strings; their keys are not left out.
  EXPECT_EQ(agent_->jsonDescription(),
            "\"agent\":{\"name\": \"Test Station\",\"description\": \"A station that exists only in tests.\","
            "\"site\":{\"name\": \"Unnamed Site\",\"location\": \"Unnamed Location\",\"longitude\": \"0.0\","
            "\"latitude\": \"0.0\",\"elevation\": \"0 ft\",\"successfulTransactions\": \"12\","
            "\"lastSuccessfulTransaction\": \"\",\"failedTransactions\": \"3\",\n"
            "\"lastFailedTransaction\": \"\"},\"properties\":{" +
                propertiesJson() + "}}");
}

TEST_F(WeatherAgentDescriptionTest, TransactionDatesAppearInTheLocalFormWithTheirOffset) {
  // The expected offsets hold only in a zone that is one hour ahead of UTC in winter and two in
  // summer.
  ScopedTimeZone zone("Europe/Berlin");
  // 14 March is before summer time begins, so 15:04:05 UTC reads 16:04:05 +0100; 1 July is within
  // it, so 08:00 UTC reads 10:00 +0200.
  agent_->setLastSuccessfulTransaction(QDateTime(QDate(2024, 3, 14), QTime(15, 4, 5), Qt::UTC));
  agent_->setLastFailedTransaction(QDateTime(QDate(2024, 7, 1), QTime(8, 0, 0), Qt::UTC));
  const QString json = agent_->jsonDescription();
  EXPECT_TRUE(json.contains("\"lastSuccessfulTransaction\": \"2024-03-14 16:04:05 +0100\",")) << json.toStdString();
  // The closing brace in the pattern also pins this date as the last member of the site object.
  EXPECT_TRUE(json.contains("\"lastFailedTransaction\": \"2024-07-01 10:00:00 +0200\"}")) << json.toStdString();
  EXPECT_EQ(WeatherAgent::formattedTime(std::nullopt), "");
}

TEST_F(WeatherAgentDescriptionTest, EmptyCoordinatesShowTheDescriptionDefaultsButStayEmptyInTheDictionary) {
  agent_->setSiteLongitude(QStringLiteral(""));
  agent_->setSiteLatitude(QStringLiteral(""));
  agent_->setSiteElevation(QStringLiteral(""));
  EXPECT_TRUE(agent_->xmlDescription().contains("<longitude>0.0</longitude><latitude>0.0</latitude>"
                                                "<elevation>0 ft</elevation>"));
  EXPECT_TRUE(agent_->jsonDescription().contains("\"longitude\": \"0.0\",\"latitude\": \"0.0\",\"elevation\": \"0 ft\""));
  // The dictionary uses its default "0" only for a coordinate that was never set; one set to an
  // empty string is passed on as it is.
  const QVariantMap dictionary = agent_->siteDictionary();
  EXPECT_EQ(dictionary.value("longitude"), "");
  EXPECT_EQ(dictionary.value("latitude"), "");
}

TEST_F(WeatherAgentDescriptionTest, SiteTextsAreEscapedInTheDescriptionsAndUnchangedInTheDictionary) {
  agent_->setSiteName(QStringLiteral("A&B \"q\""));
  agent_->setSiteLocation(QStringLiteral("<North> field\\2"));
  const QString xml = agent_->xmlDescription();
  // XML escapes the ampersand and the angle brackets but leaves the quotes and the backslash
  // alone.
  EXPECT_TRUE(xml.contains("<site><name>A&amp;B \"q\"</name><location>&lt;North&gt; field\\2</location>"))
      << xml.toStdString();
  const QString json = agent_->jsonDescription();
  // JSON does the reverse: quotes and backslash gain a backslash, while the ampersand and angle
  // brackets stay. Without the C++ escaping, field\2 becomes field\\2 in the output.
  EXPECT_TRUE(json.contains("\"site\":{\"name\": \"A&B \\\"q\\\"\",\"location\": \"<North> field\\\\2\","))
      << json.toStdString();
  EXPECT_EQ(agent_->siteDictionary().value("siteName"), "A&B \"q\"");
}

TEST_F(WeatherAgentDescriptionTest, AnAgentWithoutPropertiesDescribesEmptyProperties) {
  TestAgent bare(TestAgent::Properties::None);
  bare.initWithDB(db_.get());
  EXPECT_TRUE(bare.xmlDescription().endsWith("</site><properties></properties></agent>"));
  EXPECT_TRUE(bare.jsonDescription().endsWith("},\"properties\":{}}"));
  EXPECT_EQ(bare.description(), "");
}

TEST_F(WeatherAgentDescriptionTest, TheSiteDictionaryOfASiteWithoutSiteFieldsShowsItsOwnDefaults) {
  const QString version = QCoreApplication::applicationVersion();
  // An empty version is what brings out "Unknown Version". The old value is restored before the
  // comparison, so a failure can't leave the version cleared.
  QCoreApplication::setApplicationVersion(QString());
  const QVariantMap dictionary = agent_->siteDictionary();
  QCoreApplication::setApplicationVersion(version);

  // The whole map is compared, so an added or missing key fails too. siteTime is a literal and
  // needs a clock standing at 15:00 with a zero offset.
  const QVariantMap expected{
      {"siteName", "Unknown Site"},
      {"siteLocation", "Unknown Location"},
      {"siteTime", "2024-03-14 15:00:00 +0000"},
      {"wuStationID", ""},
      {"longitude", "0"},
      {"latitude", "0"},
      {"cxVersion", "Unknown Version"},
      {"weatherReport", "Report unavailable."},
      {"agentName", "Test Station"},
  };
  EXPECT_EQ(dictionary, expected);
}

TEST_F(WeatherAgentDescriptionTest, TheSiteDictionaryCarriesTheSiteTheServiceAndTheReportInOneLine) {
  QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
  agent_->setSiteName(QStringLiteral(""));
  agent_->setSiteLocation(QStringLiteral("Ridge Road"));
  agent_->setSiteLongitude(QStringLiteral("-97.1"));
  agent_->service<WUServiceController>()->setStationID(QStringLiteral("KTXHILL1"));
  // The text mixes both kinds of line ending; each becomes one space, so the pair \r\n must not
  // turn into two.
  agent_->setReport(QStringLiteral("Clear skies.\nLight wind.\r\nNo rain today."));
  const QVariantMap dictionary = agent_->siteDictionary();
  QCoreApplication::setApplicationVersion(QString());

  EXPECT_EQ(dictionary.value("siteName"), "") << "an empty name stays empty";
  EXPECT_EQ(dictionary.value("siteLocation"), "Ridge Road");
  EXPECT_EQ(dictionary.value("longitude"), "-97.1");
  EXPECT_EQ(dictionary.value("wuStationID"), "KTXHILL1");
  EXPECT_EQ(dictionary.value("cxVersion"), "3.2.1");
  EXPECT_EQ(dictionary.value("weatherReport"), "Clear skies. Light wind. No rain today.");

  // Only a report that was never set reads "Report unavailable."; an empty one must not fall back
  // to it.
  agent_->setReport(QStringLiteral(""));
  EXPECT_EQ(agent_->siteDictionary().value("weatherReport"), "") << "an empty report is a report";
}

TEST_F(WeatherAgentDescriptionTest, TheOneLineDescriptionNamesEveryPropertyWithItsValue) {
  agent_->outdoorTemperature()->setValue(61.5);
  QString expected;
  // Two spaces follow each entry, the last one included, so the expected text ends in spaces.
  for (const CXProperty* property : agent_->properties())
    expected += property->name() + " = " + property->unitStringValueWithUnitShort() + "  ";
  EXPECT_EQ(agent_->description(), expected);
  // The expected text is built from the same properties, so this line guards against an empty
  // list, where both sides would be empty and still match.
  EXPECT_TRUE(expected.startsWith("Outdoor Temperature = " + agent_->outdoorTemperature()->unitStringValueWithUnitShort()));
}

TEST(WeatherAgentBounds, AValueIsBoundedWhenItLiesBetweenBothLimitsInclusive) {
  EXPECT_TRUE(WeatherAgent::valueIsBoundedBy(5, 0, 10));
  EXPECT_TRUE(WeatherAgent::valueIsBoundedBy(0, 0, 10));
  EXPECT_TRUE(WeatherAgent::valueIsBoundedBy(10, 0, 10));
  // The arguments are value, lower limit, upper limit; 10.01 and -0.01 lie just outside the two
  // ends that are accepted above.
  EXPECT_FALSE(WeatherAgent::valueIsBoundedBy(10.01, 0, 10));
  EXPECT_FALSE(WeatherAgent::valueIsBoundedBy(-0.01, 0, 10));
}

// ---- scripting -------------------------------------------------------------------------------

struct RecordingWindow : AgentScriptingHandler {
  QStringList calls;
  void handleStartScriptCommand() override { calls.append("start"); }
  void handleStopScriptCommand() override { calls.append("stop"); }
};

class RecordingDocument : public QObject {
  Q_OBJECT

 public:
  QList<QObject*> controllers;
  // The agent can't know a class local to this test, so the method has to be callable by name
  // through Qt's meta-object system.
  Q_INVOKABLE void addWindowController(QObject* controller) { controllers.append(controller); }
};

TEST_F(WeatherAgentDescriptionTest, ScriptCommandsGoToTheAgentWindowAndControllersToTheDocument) {
  agent_->handleStartScriptCommand();  // no window yet: nothing to do

  RecordingWindow window;
  agent_->setAgentWindowControllerScriptingReference(&window);
  agent_->handleStartScriptCommand();
  agent_->handleStopScriptCommand();
  EXPECT_EQ(window.calls, (QStringList{"start", "stop"}));

  RecordingDocument document;
  QObject controller;
  // With no container set, this registration goes nowhere and isn't kept for later: the document
  // ends up with one entry, from the second call.
  agent_->registerWindowController(&controller);
  agent_->setScriptingContainer(&document);
  agent_->registerWindowController(&controller);
  EXPECT_EQ(document.controllers, QList<QObject*>{&controller});

  agent_->setupScripting();
  // After setupScripting each weather property names the agent itself as its container, not the
  // document the agent was given.
  for (const CXProperty* property : agent_->weatherProperties()) EXPECT_EQ(property->scriptingContainer(), agent_.get());
}

}  // namespace

#include "WeatherAgentDescriptionTest.moc"
