// The web server's documents, fetched from a real server on 127.0.0.1 and compared whole with the
// texts the documents are made of; each XML document read to its end, each JSON one parsed; and
// station texts with markup characters escaped in every document.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <functional>

#include "CXProperty.h"
#include "Clock.h"
#include "Documents/CXReportPageFrame.h"
#include "QVDateUtilities.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "WebServerFixture.h"

namespace {

const QString kSoftwareXml = QStringLiteral(
    "<software>\n<name>\n<value type=\"string\">Cirrolux 3</value>\n</name>\n<version>\n"
    "<value type=\"string\">3.2.1 (3.2.1)</value>\n</version>\n</software>\n");
const QString kSoftwareJson =
    QStringLiteral("\"software\": {\"name\": \"Cirrolux 3\",\"version\": \"3.2.1 (3.2.1)\"},");

// A file of the source tree (beside the fixtures folder).
QByteArray readSourceFile(const QString& relativePath) {
  QFile file(testing_support::fixturesDir() + QStringLiteral("/../../") + relativePath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The style sheet of the source tree with its one "%@" standing for the background picture: the
// address the web server answers it at for the served pages, the resource for the program's own.
QString expectedStyleBlock(const QString& background = QStringLiteral("/background.jpg")) {
  QString sheet = QString::fromUtf8(readSourceFile(QStringLiteral("source/Documents/Resources/report.css")));
  sheet.replace(sheet.indexOf(QLatin1String("%@")), 2, background);
  return sheet;
}

QString expectedPictureBase64() {
  return QString::fromLatin1(readSourceFile(QStringLiteral("source/Documents/Resources/Cirrolux.png")).toBase64());
}

bool readsAsXml(const QByteArray& document, QString* error) {
  QXmlStreamReader reader(document);
  while (!reader.atEnd()) reader.readNext();
  if (reader.hasError()) *error = reader.errorString();
  return !reader.hasError();
}

QJsonObject parsedJson(const QByteArray& document, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
  if (parseError.error != QJsonParseError::NoError) *error = parseError.errorString();
  return json.object();
}

// The text of the first element named `name` directly inside the root element.
QString topLevelElementText(const QByteArray& document, const QString& name) {
  QXmlStreamReader reader(document);
  int depth = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      ++depth;
      if (depth == 2 && reader.name() == name) return reader.readElementText();
    } else if (reader.isEndElement()) {
      --depth;
    }
  }
  return QStringLiteral("(missing)");
}

// A property name and a text reading with markup, and how HTML writes them.
const QString kMarkupName = QStringLiteral("Humidity <i>Outside</i> & \"Shade\"");
const QString kMarkupNameHtml = QStringLiteral("Humidity &lt;i&gt;Outside&lt;/i&gt; &amp; &quot;Shade&quot;");
const QString kMarkupText = QStringLiteral("<b>Rain</b> & 'wind'");
const QString kMarkupTextHtml = QStringLiteral("&lt;b&gt;Rain&lt;/b&gt; &amp; &#39;wind&#39;");

// HTML text as the station page writes it (the five characters that can start or end markup).
QString htmlText(QString text) {
  text.replace(u'&', QLatin1String("&amp;"));
  text.replace(u'<', QLatin1String("&lt;"));
  text.replace(u'>', QLatin1String("&gt;"));
  text.replace(u'"', QLatin1String("&quot;"));
  text.replace(u'\'', QLatin1String("&#39;"));
  return text;
}

class WebDocumentsTest : public WebServerFixture {
 protected:
  void SetUp() override {
    WebServerFixture::SetUp();
    agent_->setSiteName(QStringLiteral("Hill Top"));
    agent_->setSiteLocation(QStringLiteral("Ridge Road"));
    agent_->setSiteLongitude(QStringLiteral("-97.1"));
    agent_->setSiteLatitude(QStringLiteral("30.5"));
    agent_->setSiteElevation(QStringLiteral("820 ft"));
    // Today's lowest and highest differ from the reading now, and from each other.
    agent_->outdoorTemperature()->setValue(64.2, fixedNow().addSecs(-2 * 3600));
    agent_->outdoorTemperature()->setValue(78.5, fixedNow().addSecs(-3600));
    agent_->outdoorTemperature()->setValue(71.5);
    agent_->outdoorHumidity()->setValue(62.0, fixedNow().addSecs(-1800));
    agent_->outdoorHumidity()->setValue(55.0);
    agent_->barometer()->setValue(30.05, fixedNow().addSecs(-900));
    agent_->barometer()->setValue(29.92);
    agent_->windSpeed()->setValue(5.0);
    // A station's name and text with markup.
    agent_->outdoorHumidity()->setName(kMarkupName);
    agent_->forecast()->setStringValue(kMarkupText);
    // A reading that went invalid keeps its time.
    agent_->dayRain()->setValue(0.12);
    agent_->dayRain()->invalidate();
  }

  QString propertiesXml() const {
    QString xml;
    for (const CXProperty* property : agent_->properties()) xml += property->xmlDescription();
    return xml;
  }
  QString propertiesJson() const {
    QStringList members;
    for (const CXProperty* property : agent_->properties()) members.append(property->jsonDescription());
    return members.join(QLatin1Char(','));
  }

  // One cell of the station page: the time when there is one, a break, then one line per unit
  // of a valid object (the text alone for a text property) or "N/A".
  static QString expectedCell(const CXProperty* cell) {
    QString text = QStringLiteral("<td>");
    if (cell->time()) text += QVDate::localizedFullDescription(*cell->time());
    text += QStringLiteral("<br>");
    if (!cell->isValid()) return text + QStringLiteral("N/A</td>");
    for (const QString& unit : cell->units()) {
      const QString value = cell->stringValueForUnit(unit);
      text += cell->type() == kCXStringPropertyType ? htmlText(value) + QStringLiteral("<br>")
                                                    : value + QLatin1Char(' ') + unit + QStringLiteral("<br>");
    }
    return text + QStringLiteral("</td>");
  }
  QString expectedRows() const {
    QString rows;
    for (const CXProperty* property : agent_->properties())
      rows += QStringLiteral("<tr><td>") + htmlText(property->name()) + QStringLiteral("</td>") +
              expectedCell(property) + expectedCell(property->minValueToday()) +
              expectedCell(property->maxValueToday()) + QStringLiteral("</tr>");
    return rows;
  }

  HTTPTestReply fetch(const QString& path) {
    const std::optional<HTTPTestReply> reply = get(path);
    EXPECT_TRUE(reply.has_value()) << path.toStdString();
    return reply.value_or(HTTPTestReply{});
  }
};

TEST_F(WebDocumentsTest, TheIndexListsTheSavedDocumentsWithTheirLinks) {
  TestAgent unsaved;
  unsaved.initWithDB(db_.get());
  documents_.append({QUrl(), &unsaved});

  const HTTPTestReply reply = fetch(QStringLiteral("/"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
  const QString expected = expand(
      QStringLiteral("<html>      <head>      <meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\" />"
                     "      </head>      <body>      <H1>Cirrolux 3.2.1 (3.2.1) Web Server</H1>") +
      expectedStyleBlock() +
      QStringLiteral("<table><tr><th>Agent</th><th>Site Document</th><th>Links</th></tr>"
                     "<tr><td>Test Station</td><td>/home/weather/Hill Top.cxsite</td><td>"
                     "<a href=\"http://{HOST}:{PORT}/{UUID}.html\" target=\"_blank\">HTML</a> | "
                     "<a href=\"http://{HOST}:{PORT}/{UUID}.xml\" target=\"_blank\">XML</a> | "
                     "<a href=\"http://{HOST}:{PORT}/{UUID}_v2.xml\" target=\"_blank\">XML (V2)</a> | "
                     "<a href=\"http://{HOST}:{PORT}/{UUID}.json\" target=\"_blank\">JSON</a> | "
                     "<a href=\"http://{HOST}:{PORT}/{UUID}_v2.json\" target=\"_blank\">JSON (V2)</a></td></tr>"
                     "</table>        </body>        </html>"));
  EXPECT_EQ(QString::fromUtf8(reply.body), expected);
}

TEST_F(WebDocumentsTest, TheIndexWithoutDocumentsShowsItsMessageBeforeTheClosingText) {
  documents_.clear();
  const HTTPTestReply reply = fetch(QStringLiteral("/"));
  EXPECT_EQ(
      QString::fromUtf8(reply.body),
      QStringLiteral("<html>      <head>      <meta http-equiv=\"Content-type\" content=\"text/html; charset=utf-8\" />"
                     "      </head>      <body>      <H1>Cirrolux 3.2.1 (3.2.1) Web Server</H1>") +
          expectedStyleBlock() +
          QStringLiteral("<p><center>No Site Documents are currently open.</center><p>"
                         "</table>        </body>        </html>"));
}

TEST_F(WebDocumentsTest, TheSitesListAsXml) {
  const HTTPTestReply reply = fetch(QStringLiteral("/sites.xml"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(QString::fromUtf8(reply.body),
            expand(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sites>\n") + kSoftwareXml +
                   QStringLiteral("<site><siteDocument><value type=\"string\">file:///home/weather/Hill%20Top.cxsite"
                                  "</value></siteDocument>\n"
                                  "<agentName><value type=\"string\">Test Station</value></agentName>\n"
                                  "<uri><value type=\"string\">http://{HOST}:{PORT}/{UUID}.xml</value></uri>\n"
                                  "<uri_v2><value type=\"string\">http://{HOST}:{PORT}/{UUID}_v2.xml</value></uri_v2>\n"
                                  "</site>\n</sites>\n")));
}

TEST_F(WebDocumentsTest, TheSitesListAsJsonSeparatesItsObjectsAndEndsTheLastOne) {
  TestAgent second;
  second.initWithDB(db_.get());
  second.setUuid(QStringLiteral("second"));
  documents_.append({QUrl::fromLocalFile(QStringLiteral("/home/weather/Barn.cxsite")), &second});

  const HTTPTestReply reply = fetch(QStringLiteral("/sites.json"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(QString::fromUtf8(reply.body),
            expand(QStringLiteral("{\n") + kSoftwareJson +
                   QStringLiteral("     \"sites\": [\n"
                                  "     {\n"
                                  "           \"siteDocument\": \"file:///home/weather/Hill%20Top.cxsite\",\n"
                                  "           \"agentName\": \"Test Station\",\n"
                                  "           \"uri\": \"http://{HOST}:{PORT}/{UUID}.json\",\n"
                                  "           \"uri_v2\": \"http://{HOST}:{PORT}/{UUID}_v2.json\"\n"
                                  "     },\n"
                                  "     {\n"
                                  "           \"siteDocument\": \"file:///home/weather/Barn.cxsite\",\n"
                                  "           \"agentName\": \"Test Station\",\n"
                                  "           \"uri\": \"http://{HOST}:{PORT}/second.json\",\n"
                                  "           \"uri_v2\": \"http://{HOST}:{PORT}/second_v2.json\"\n"
                                  "     }\n"
                                  "     ]\n"
                                  "}")));
  QString error;
  EXPECT_EQ(parsedJson(reply.body, &error).value("sites").toArray().size(), 2) << error.toStdString();
}

TEST_F(WebDocumentsTest, TheSitesListWithoutDocumentsIsAnEmptyList) {
  documents_.clear();
  const HTTPTestReply reply = fetch(QStringLiteral("/sites.json"));
  EXPECT_EQ(QString::fromUtf8(reply.body),
            QStringLiteral("{\n") + kSoftwareJson + QStringLiteral("     \"sites\": [\n     ]\n}"));
  QString error;
  const QJsonObject json = parsedJson(reply.body, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_TRUE(json.value("sites").isArray());
  EXPECT_TRUE(json.value("sites").toArray().isEmpty());
}

TEST_F(WebDocumentsTest, TheAgentXmlVersion1) {
  const HTTPTestReply reply = fetch(QStringLiteral("/") + kUuid + QStringLiteral(".xml"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      QString::fromUtf8(reply.body),
      expand(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site>\n<time>\n{TIME}\n</time>\n") +
             kSoftwareXml +
             QStringLiteral("<name>Hill Top</name>\n<location>Ridge Road</location>\n<longitude>-97.1</longitude>\n"
                            "<latitude>30.5</latitude>\n<elevation>820 ft</elevation>\n<agent>Test Station</agent>\n"
                            "<uri>http://{HOST}:{PORT}/{UUID}.xml</uri>\n<properties>\n") +
             propertiesXml() + QStringLiteral("</properties>\n</site>\n")));
}

TEST_F(WebDocumentsTest, TheAgentXmlVersion2CarriesTheStationTransactions) {
  agent_->setSuccessfulTransactions(12);
  agent_->setFailedTransactions(3);
  agent_->setLastSuccessfulTransaction(QDateTime(QDate(2024, 3, 14), QTime(14, 59, 50), Qt::UTC));
  const HTTPTestReply reply = fetch(QStringLiteral("/") + kUuid + QStringLiteral("_v2.xml"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      QString::fromUtf8(reply.body),
      expand(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site>\n<dataVersion>2</dataVersion>\n"
                            "<time>\n{TIME}\n</time>\n") +
             kSoftwareXml +
             QStringLiteral("<name>Hill Top</name>\n<location>Ridge Road</location>\n<longitude>-97.1</longitude>\n"
                            "<latitude>30.5</latitude>\n<elevation>820 ft</elevation>\n"
                            "<uri>http://{HOST}:{PORT}/{UUID}.xml</uri>\n<agent>\n<name>Test Station</name>\n"
                            "<successfulTransactions>12</successfulTransactions>\n"
                            "<lastSuccessfulTransaction>2024-03-14 14:59:50 +0000</lastSuccessfulTransaction>\n"
                            "<failedTransactions>3</failedTransactions>\n"
                            "<lastFailedTransaction></lastFailedTransaction>\n<properties>\n") +
             propertiesXml() + QStringLiteral("</properties>\n</agent>\n</site>\n")));
}

TEST_F(WebDocumentsTest, TheAgentJsonVersion1) {
  const HTTPTestReply reply = fetch(QStringLiteral("/") + kUuid + QStringLiteral(".json"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(QString::fromUtf8(reply.body),
            expand(QStringLiteral("{\n") + kSoftwareJson +
                   QStringLiteral("    \"site\": {\n"
                                  "   \"time\": \"{TIME}\","
                                  "        \"name\": \"Hill Top\",\n"
                                  "        \"location\": \"Ridge Road\",\n"
                                  "        \"longitude\": \"-97.1\",\n"
                                  "        \"latitude\": \"30.5\",\n"
                                  "        \"elevation\": \"820 ft\",\n"
                                  "        \"agent\": \"Test Station\",\n"
                                  "        \"uri\": \"http://{HOST}:{PORT}/{UUID}.json\",\n"
                                  "        \"properties\": {\n") +
                   propertiesJson() + QStringLiteral("        }\n    }\n}\n")));
}

TEST_F(WebDocumentsTest, TheAgentJsonVersion2WrapsTheAgentsOwnDescription) {
  const HTTPTestReply reply = fetch(QStringLiteral("/") + kUuid + QStringLiteral("_v2.json"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(QString::fromUtf8(reply.body),
            expand(QStringLiteral("{\"dataVersion\": \"2\",\"uri\": \"http://{HOST}:{PORT}/{UUID}.json\",\n"
                                  "\"time\": \"{TIME}\",") +
                   kSoftwareJson + agent_->jsonDescription() + QStringLiteral("}")));
}

TEST_F(WebDocumentsTest, TheStationPage) {
  const HTTPTestReply reply = fetch(QStringLiteral("/") + kUuid + QStringLiteral(".html"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
  const QString blanks31(31, QLatin1Char(' '));
  const QString blanks30(30, QLatin1Char(' '));
  const QString expected = expand(
      expectedStyleBlock() + QStringLiteral("<html><head>") + QStringLiteral("<img src=\"data:image/png;base64,") +
      expectedPictureBase64() + QStringLiteral("\" width=\"50\" height=\"50\" align=\"left\">") +
      QStringLiteral("<h1>Cirrolux 3.2.1 (3.2.1) Web Server</h1>") + QStringLiteral("<h2>") + blanks31 +
      QStringLiteral("Hill Top - Ridge Road") + blanks30 + QStringLiteral("</h2>") + QStringLiteral("<h3>") + blanks31 +
      QStringLiteral("Coordinates <a href=\"https://maps.google.com/maps?q=30.5,-97.1+(Hill Top)\" target=\"_blank\">"
                     "-97.1, 30.5</a>; Elevation: 820 ft") +
      blanks31 + QStringLiteral("</h3>") + QStringLiteral("<h3>") + blanks31 +
      QStringLiteral("Station type: Test Station") + blanks31 + QStringLiteral("</h3>") + QStringLiteral("<h3>") +
      blanks31 +
      QStringLiteral("Data Formats: <a href=\"http://{HOST}:{PORT}/{UUID}.xml\" target=\"_blank\">XML</a> | "
                     "<a href=\"http://{HOST}:{PORT}/{UUID}_v2.xml\" target=\"_blank\">XML (V2)</a> | "
                     "<a href=\"http://{HOST}:{PORT}/{UUID}.json\" target=\"_blank\">JSON</a>  | "
                     "<a href=\"http://{HOST}:{PORT}/{UUID}_v2.json\" target=\"_blank\">JSON (V2)</a>") +
      blanks31 + QStringLiteral("</h3>") + QStringLiteral("</head><body>") + QStringLiteral("<table>") +
      QStringLiteral(
          "<tr><th>Property</th><th>Time/Value</th><th>Time/Minimum Today</th><th>Time/Maximum Today</th></tr>") +
      expectedRows() + QStringLiteral("</table>") + QStringLiteral("</body>") + QStringLiteral("</html>"));
  EXPECT_EQ(QString::fromUtf8(reply.body), expected);

  // The rows the page is made of, spelled out for a few cells.
  const QString body = QString::fromUtf8(reply.body);
  EXPECT_TRUE(body.contains(
      QStringLiteral("<tr><td>Outdoor Temperature</td><td>2024-03-14 15:00:00 +0000<br>71.5 Fahrenheit<br>")))
      << body.toStdString();
  EXPECT_TRUE(body.contains(QStringLiteral("<tr><td>Day Rain</td><td>2024-03-14 15:00:00 +0000<br>N/A</td>")));
  EXPECT_TRUE(body.contains(QStringLiteral("<tr><td>Forecast</td><td>2024-03-14 15:00:00 +0000<br>") + kMarkupTextHtml +
                            QStringLiteral("<br></td>")))
      << body.toStdString();
}

// Each cell of a row holds its own reading: the value now, today's lowest, today's highest, each
// with its own time; and a station's names and texts with markup show as text in every document.
TEST_F(WebDocumentsTest, TodaysExtremesAndStationTextsWithMarkupShowInTheirOwnPlaces) {
  const QString html = QString::fromUtf8(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".html")).body);
  const auto cellAt = [&html](qsizetype from) {
    const qsizetype start = html.indexOf(QLatin1String("<td>"), from);
    return html.mid(start, html.indexOf(QLatin1String("</td>"), start) + 5 - start);
  };
  const auto rowCells = [&](const QString& name) {
    QStringList cells;
    qsizetype at = html.indexOf(QStringLiteral("<tr><td>") + name + QStringLiteral("</td>"));
    if (at < 0) return cells;
    at += 8 + name.size() + 5;
    for (int i = 0; i < 3; ++i) {
      cells.append(cellAt(at));
      at = html.indexOf(QLatin1String("</td>"), at) + 5;
    }
    return cells;
  };
  struct Row {
    QString name;
    QStringList cellStarts;  // value now, lowest today, highest today
  };
  const QList<Row> rows = {
      {QStringLiteral("Outdoor Temperature"),
       {QStringLiteral("<td>2024-03-14 15:00:00 +0000<br>71.5 Fahrenheit<br>"),
        QStringLiteral("<td>2024-03-14 13:00:00 +0000<br>64.2 Fahrenheit<br>"),
        QStringLiteral("<td>2024-03-14 14:00:00 +0000<br>78.5 Fahrenheit<br>")}},
      {QStringLiteral("Barometer"),
       {QStringLiteral("<td>2024-03-14 15:00:00 +0000<br>29.92 "),
        QStringLiteral("<td>2024-03-14 15:00:00 +0000<br>29.92 "),
        QStringLiteral("<td>2024-03-14 14:45:00 +0000<br>30.05 ")}},
      {kMarkupNameHtml,
       {QStringLiteral("<td>2024-03-14 15:00:00 +0000<br>55"), QStringLiteral("<td>2024-03-14 15:00:00 +0000<br>55"),
        QStringLiteral("<td>2024-03-14 14:30:00 +0000<br>62")}},
  };
  for (const Row& row : rows) {
    const QStringList cells = rowCells(row.name);
    ASSERT_EQ(cells.size(), 3) << row.name.toStdString() << "\n" << html.toStdString();
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(cells[i].startsWith(row.cellStarts[i]))
          << row.name.toStdString() << " cell " << i << ": " << cells[i].toStdString();
  }
  EXPECT_TRUE(html.contains(QStringLiteral("<br>") + kMarkupTextHtml + QStringLiteral("<br></td>")))
      << html.toStdString();
  EXPECT_FALSE(html.contains(kMarkupName));
  EXPECT_FALSE(html.contains(kMarkupText));
  EXPECT_FALSE(html.contains(QLatin1String("<i>")));
  EXPECT_FALSE(html.contains(QLatin1String("<b>")));

  // The XML and JSON documents carry the same readings, and the texts back as they were.
  for (const QString& path : {QStringLiteral("/") + kUuid + QStringLiteral(".xml"),
                              QStringLiteral("/") + kUuid + QStringLiteral("_v2.xml")}) {
    const QByteArray body = fetch(path).body;
    QString error;
    EXPECT_TRUE(readsAsXml(body, &error)) << path.toStdString() << ": " << error.toStdString();
    QXmlStreamReader reader(body);
    QStringList names;
    while (!reader.atEnd()) {
      reader.readNext();
      if (reader.isStartElement() && reader.name() == QLatin1String("property")) {
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("name")) names.append(reader.readElementText());
      }
    }
    EXPECT_TRUE(names.contains(kMarkupName))
        << path.toStdString() << ": " << names.join(QLatin1Char('|')).toStdString();
  }
  QString error;
  const QJsonObject v1 = parsedJson(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".json")).body, &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  const QJsonObject v2 = parsedJson(fetch(QStringLiteral("/") + kUuid + QStringLiteral("_v2.json")).body, &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  for (const QJsonObject& properties : {v1.value("site").toObject().value("properties").toObject(),
                                        v2.value("agent").toObject().value("properties").toObject()}) {
    const QJsonObject temperature = properties.value("outdoorTemperature").toObject();
    EXPECT_EQ(temperature.value("value").toString(), QStringLiteral("71.5"));
    EXPECT_EQ(temperature.value("minValueToday").toObject().value("value").toString(), QStringLiteral("64.2"));
    EXPECT_EQ(temperature.value("maxValueToday").toObject().value("value").toString(), QStringLiteral("78.5"));
    EXPECT_EQ(properties.value("outdoorHumidity").toObject().value("name").toString(), kMarkupName);
    EXPECT_EQ(properties.value("forecast").toObject().value("value").toString(), kMarkupText);
  }
}

// The station page's rows spelled out whole for a site whose properties share a display name
// ("Wind" a speed and a temperature), carry markup in their names, show a unit of their own
// (hectopascals) and a plain number: each row holds the lines of its own property's units, read
// in the unit each line names.
TEST_F(WebDocumentsTest, EachRowShowsTheUnitsOfItsOwnProperty) {
  TestAgent site(TestAgent::Properties::None);
  site.initWithDB(db_.get());
  site.setUuid(QStringLiteral("3E5F7A9B-1C2D-4E6F-8A0B-2C4D6E8F0A1B"));
  documents_ = {{QUrl::fromLocalFile(QStringLiteral("/home/weather/Ridge.cxsite")), &site}};
  CXProperty* speed =
      site.setProperty(CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind")));
  speed->setValue(14.0, fixedNow().addSecs(-3600));
  speed->setValue(10.0);
  CXProperty* chill =
      site.setProperty(CXProperty::temperaturePropertyNamed(QStringLiteral("windChill"), QStringLiteral("Wind")));
  chill->setValue(50.0, fixedNow().addSecs(-7200));
  chill->setValue(41.0);
  CXProperty* barometer = site.setProperty(
      CXProperty::pressurePropertyNamed(QStringLiteral("barometer"), QStringLiteral("<b>Baro</b> & \"Millibars\"")));
  ASSERT_TRUE(barometer->setUnit(QStringLiteral("Hectopascals")));
  barometer->setValue(29.92);
  site.setProperty(CXProperty::propertyNamed(QStringLiteral("sensorIndex"), QStringLiteral("Celsius"), 0, 10))
      ->setValue(3.0);

  const QString page = QString::fromUtf8(fetch(QStringLiteral("/") + site.uuid() + QStringLiteral(".html")).body);
  const QString rows = QStringLiteral(
      "<tr><td>Wind</td>"
      "<td>2024-03-14 15:00:00 +0000<br>10.0 Miles Per Hour<br>16.1 Kilometers Per Hour<br>4.5 Meters Per Second<br>"
      "8.7 Knots<br></td>"
      "<td>2024-03-14 15:00:00 +0000<br>10.0 Miles Per Hour<br>16.1 Kilometers Per Hour<br>4.5 Meters Per Second<br>"
      "8.7 Knots<br></td>"
      "<td>2024-03-14 14:00:00 +0000<br>14.0 Miles Per Hour<br>22.5 Kilometers Per Hour<br>6.3 Meters Per Second<br>"
      "12.2 Knots<br></td></tr>"
      "<tr><td>Wind</td>"
      "<td>2024-03-14 15:00:00 +0000<br>41.0 Fahrenheit<br>5.0 Celsius<br></td>"
      "<td>2024-03-14 15:00:00 +0000<br>41.0 Fahrenheit<br>5.0 Celsius<br></td>"
      "<td>2024-03-14 13:00:00 +0000<br>50.0 Fahrenheit<br>10.0 Celsius<br></td></tr>"
      "<tr><td>&lt;b&gt;Baro&lt;/b&gt; &amp; &quot;Millibars&quot;</td>"
      "<td>2024-03-14 15:00:00 +0000<br>29.92 Inches Of Mercury<br>1013.2 Millibars<br>1013.2 Hectopascals<br></td>"
      "<td>2024-03-14 15:00:00 +0000<br>29.92 Inches Of Mercury<br>1013.2 Millibars<br>1013.2 Hectopascals<br></td>"
      "<td>2024-03-14 15:00:00 +0000<br>29.92 Inches Of Mercury<br>1013.2 Millibars<br>1013.2 "
      "Hectopascals<br></td></tr>"
      "<tr><td>Celsius</td>"
      "<td>2024-03-14 15:00:00 +0000<br>3 <br></td>"
      "<td>2024-03-14 15:00:00 +0000<br>3 <br></td>"
      "<td>2024-03-14 15:00:00 +0000<br>3 <br></td></tr>"
      "</table></body></html>");
  EXPECT_TRUE(page.endsWith(QStringLiteral("Time/Maximum Today</th></tr>") + rows)) << page.toStdString();
  documents_.clear();
}

TEST_F(WebDocumentsTest, MissingAndEmptySiteFieldsTakeTheDocumentsFallbacks) {
  agent_->setSiteName(std::nullopt);
  agent_->setSiteLocation(std::nullopt);
  agent_->setSiteLongitude(QStringLiteral(""));
  agent_->setSiteLatitude(QStringLiteral(""));
  agent_->setSiteElevation(QStringLiteral(""));
  const QString xml = QString::fromUtf8(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".xml")).body);
  EXPECT_TRUE(xml.contains(
      QStringLiteral("<name>Unnamed Site</name>\n<location>Unnamed Location</location>\n"
                     "<longitude>0.0</longitude>\n<latitude>0.0</latitude>\n<elevation>0 ft</elevation>\n")))
      << xml.toStdString();
  const QString html = QString::fromUtf8(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".html")).body);
  EXPECT_TRUE(html.contains(QStringLiteral("Unnamed Site - Unnamed Location")));
  EXPECT_TRUE(
      html.contains(QStringLiteral("maps?q=0.0,0.0+(Unnamed Site)\" target=\"_blank\">0.0, 0.0</a>; Elevation: 0 ft")));
}

TEST_F(WebDocumentsTest, EveryXmlDocumentReadsToItsEndAndEveryJsonDocumentParses) {
  for (const QString& path : {QStringLiteral("/sites.xml"), QStringLiteral("/") + kUuid + QStringLiteral(".xml"),
                              QStringLiteral("/") + kUuid + QStringLiteral("_v2.xml")}) {
    QString error;
    EXPECT_TRUE(readsAsXml(fetch(path).body, &error)) << path.toStdString() << ": " << error.toStdString();
  }
  for (const QString& path : {QStringLiteral("/sites.json"), QStringLiteral("/") + kUuid + QStringLiteral(".json"),
                              QStringLiteral("/") + kUuid + QStringLiteral("_v2.json")}) {
    QString error;
    parsedJson(fetch(path).body, &error);
    EXPECT_TRUE(error.isEmpty()) << path.toStdString() << ": " << error.toStdString();
  }
}

// A station text with markup characters and quotation marks, in every document it reaches.
TEST_F(WebDocumentsTest, SiteTextsWithMarkupCharactersAreEscapedForEachDocument) {
  const QString name = QStringLiteral("Tom & Jerry's <\"Lab\">");
  const QString location = QStringLiteral("A<B> & \"C\"\\");
  agent_->setSiteName(name);
  agent_->setSiteLocation(location);
  documents_ = {{QUrl::fromLocalFile(QStringLiteral("/home/weather/R&D <1>.cxsite")), agent_.get()}};

  for (const QString& path : {QStringLiteral("/") + kUuid + QStringLiteral(".xml"),
                              QStringLiteral("/") + kUuid + QStringLiteral("_v2.xml")}) {
    const QByteArray body = fetch(path).body;
    QString error;
    EXPECT_TRUE(readsAsXml(body, &error)) << path.toStdString() << ": " << error.toStdString();
    EXPECT_TRUE(body.contains("<name>Tom &amp; Jerry's &lt;\"Lab\"&gt;</name>")) << body.toStdString();
    EXPECT_EQ(topLevelElementText(body, QStringLiteral("name")), name);
    EXPECT_EQ(topLevelElementText(body, QStringLiteral("location")), location);
  }

  QString error;
  const QJsonObject v1 = parsedJson(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".json")).body, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(v1.value("site").toObject().value("name").toString(), name);
  EXPECT_EQ(v1.value("site").toObject().value("location").toString(), location);
  const QJsonObject v2 = parsedJson(fetch(QStringLiteral("/") + kUuid + QStringLiteral("_v2.json")).body, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(v2.value("agent").toObject().value("site").toObject().value("name").toString(), name);

  const QString html = QString::fromUtf8(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".html")).body);
  EXPECT_TRUE(
      html.contains(QStringLiteral("Tom &amp; Jerry&#39;s &lt;&quot;Lab&quot;&gt; - A&lt;B&gt; &amp; &quot;C&quot;\\")))
      << html.toStdString();
  EXPECT_FALSE(html.contains(name));
  // In the map link the name is a query value: its "&" cannot start a parameter of its own.
  EXPECT_TRUE(html.contains(QStringLiteral("+(Tom %26 Jerry%27s %3C%22Lab%22%3E)\" target=\"_blank\">")))
      << html.toStdString();

  const QByteArray index = fetch(QStringLiteral("/")).body;
  EXPECT_TRUE(index.contains("<td>/home/weather/R&amp;D &lt;1&gt;.cxsite</td>")) << index.toStdString();
  const QByteArray sitesXml = fetch(QStringLiteral("/sites.xml")).body;
  EXPECT_TRUE(readsAsXml(sitesXml, &error)) << error.toStdString();
  const QJsonObject sites = parsedJson(fetch(QStringLiteral("/sites.json")).body, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(sites.value("sites").toArray().first().toObject().value("siteDocument").toString(),
            documents_.first().fileURL.toString(QUrl::FullyEncoded));
}

TEST_F(WebDocumentsTest, ControlCharactersInAStationTextKeepEveryDocumentReadable) {
  agent_->setSiteName(QStringLiteral("North\x01 Field\tA"));
  agent_->setSiteLocation(QString(QChar(0)) + QStringLiteral("Ridge\x1b[31m\x7f<b>\u0085Top\r\n"));
  QString error;
  EXPECT_TRUE(readsAsXml(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".xml")).body, &error))
      << error.toStdString();
  const QJsonObject json = parsedJson(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".json")).body, &error);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(json.value("site").toObject().value("name").toString(), QStringLiteral("North\x01 Field\tA"));

  // The station page drops what HTML cannot carry and keeps the rest of each text, escaped.
  const QByteArray page = fetch(QStringLiteral("/") + kUuid + QStringLiteral(".html")).body;
  const QString text = QString::fromUtf8(page);
  const auto unfit = std::find_if(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || (u >= 0x7F && u <= 0x9F);
  });
  EXPECT_EQ(unfit, text.end()) << "U+" << std::hex << int(unfit == text.end() ? 0 : unfit->unicode()) << " at "
                               << std::dec << (unfit - text.begin());
  EXPECT_TRUE(page.contains("North Field\tA - Ridge[31m&lt;b&gt;Top\r\n")) << page.constData();
}

// A directional override or embedding left open in one station text would reverse what the page
// shows after it (the next cells, the location after the name); every one is dropped from the
// HTML pages, wherever the text lands, and the text around it stays.
TEST_F(WebDocumentsTest, DirectionalControlsInAStationTextCannotReorderThePageAfterIt) {
  const char16_t controls[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
  for (const char16_t control : controls) {
    SCOPED_TRACE(QStringLiteral("U+%1").arg(int(control), 4, 16, QLatin1Char('0')).toStdString());
    const QString mark(QChar{control});
    agent_->setSiteName(QStringLiteral("North") + mark + QStringLiteral("Field"));
    agent_->setSiteLocation(mark + QStringLiteral("Ridge Top"));
    agent_->outdoorHumidity()->setName(QStringLiteral("Humidity") + mark);
    agent_->forecast()->setStringValue(mark + QStringLiteral("Rain later"));
    documents_ = {{QUrl::fromLocalFile(QStringLiteral("/home/weather/Hill") + mark + QStringLiteral("Top.cxsite")),
                   agent_.get()}};
    for (const QString& path : {QStringLiteral("/") + kUuid + QStringLiteral(".html"), QStringLiteral("/")})
      EXPECT_FALSE(QString::fromUtf8(fetch(path).body).contains(mark)) << path.toStdString();
    const QString station = QString::fromUtf8(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".html")).body);
    EXPECT_TRUE(station.contains(QStringLiteral("NorthField - Ridge Top"))) << station.toStdString();
    EXPECT_TRUE(station.contains(QStringLiteral("<tr><td>Humidity</td>"))) << station.toStdString();
    EXPECT_TRUE(station.contains(QStringLiteral("<br>Rain later<br></td>"))) << station.toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(fetch(QStringLiteral("/")).body).contains(QStringLiteral("/home/weather/HillTop.cxsite")));
    // The data documents keep the text as the station gave it.
    QString error;
    const QJsonObject json = parsedJson(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".json")).body, &error);
    EXPECT_EQ(json.value("site").toObject().value("name").toString(),
              QStringLiteral("North") + mark + QStringLiteral("Field"));
  }
  // A right-to-left mark opens nothing and stays.
  agent_->setSiteName(QStringLiteral("North\u200FField"));
  EXPECT_TRUE(QString::fromUtf8(fetch(QStringLiteral("/") + kUuid + QStringLiteral(".html")).body)
                  .contains(QStringLiteral("North\u200FField")));
}

// ---- pages kept between requests ------------------------------------------------------------------

// Every page the server serves is kept between requests and served again while nothing it shows
// has changed, and after each change it shows it: every page served equals the page made afresh.
TEST_F(WebDocumentsTest, AKeptPageShowsEveryChangeOfWhatItShows) {
  const QString html = QStringLiteral("/") + kUuid + QStringLiteral(".html");
  const QString json = QStringLiteral("/") + kUuid + QStringLiteral(".json");
  const QString xml = QStringLiteral("/") + kUuid + QStringLiteral(".xml");
  const QString jsonV2 = QStringLiteral("/") + kUuid + QStringLiteral("_v2.json");
  const QString xmlV2 = QStringLiteral("/") + kUuid + QStringLiteral("_v2.xml");
  const QString index = QStringLiteral("/");
  const QString sitesXml = QStringLiteral("/sites.xml");
  const QString sitesJson = QStringLiteral("/sites.json");
  const QStringList agentPages = {html, json, xml, jsonV2, xmlV2};
  const QStringList sitePages = {index, sitesXml, sitesJson};
  const QStringList everyPage = agentPages + sitePages;
  const auto fresh = [this](const QString& path) {
    GCXHTTPResponse response(server_->siteProvider(), port_);
    response.initWithURI(path);
    return response.htmlResponse();
  };

  // Served twice with nothing changed, a page is made once (the local-time stamp turns every
  // second, so a pair of requests may straddle one turn: a few tries).
  for (const QString& path : everyPage) {
    bool keptOnce = false;
    for (int attempt = 0; attempt < 5 && !keptOnce; ++attempt) {
      const HTTPTestReply first = fetch(path);
      const quint64 made = server_->documentCache().pagesMade();
      const HTTPTestReply second = fetch(path);
      EXPECT_EQ(second.body, first.body) << path.toStdString();
      keptOnce = server_->documentCache().pagesMade() == made;
    }
    EXPECT_TRUE(keptOnce) << path.toStdString() << " was made again for every request";
  }

  TestAgent added;
  added.initWithDB(db_.get());
  added.setUuid(QStringLiteral("7C1D2E3F-4A5B-4C6D-8E7F-901A2B3C4D5E"));
  struct Change {
    const char* what;
    QStringList paths;
    std::function<void()> apply;
  };
  const QList<Change> changes = {
      {"a reading", agentPages, [this] { agent_->outdoorTemperature()->setValue(80.25); }},
      {"a text reading", agentPages, [this] { agent_->forecast()->setStringValue(QStringLiteral("Rain")); }},
      {"a reading that went invalid", agentPages, [this] { agent_->windSpeed()->invalidate(); }},
      {"a reading below today's lowest", agentPages, [this] { agent_->barometer()->setValue(28.5); }},
      // The station page lists the value in every unit, whichever is shown.
      {"the unit",
       {json, xml, jsonV2, xmlV2},
       [this] { agent_->outdoorTemperature()->setUnit(QStringLiteral("Celsius")); }},
      {"the number format", agentPages, [this] { agent_->outdoorHumidity()->setNumberFormat(QStringLiteral("%.2f")); }},
      {"a property's name", agentPages,
       [this] { agent_->outdoorHumidity()->setName(QStringLiteral("Humidity Outside")); }},
      {"the number format cleared", agentPages, [this] { agent_->outdoorHumidity()->setNumberFormat(QString()); }},
      {"a reading's time set after its value", agentPages,
       [this] { agent_->outdoorHumidity()->setTime(fixedNow().addSecs(-90)); }},
      // The XML and JSON name each property by its key too.
      {"a property's key",
       {json, xml, jsonV2, xmlV2},
       [this] { agent_->forecast()->setPropertyName(QStringLiteral("forecastText")); }},
      {"a property reset", agentPages, [this] { agent_->barometer()->reset(); }},
      {"a property added", agentPages,
       [this] {
         agent_
             ->setProperty(CXProperty::temperaturePropertyNamed(QStringLiteral("soilTemperature"),
                                                                QStringLiteral("Soil Temperature")))
             ->setValue(58.5);
       }},
      {"the site name", agentPages, [this] { agent_->setSiteName(QStringLiteral("Valley Farm")); }},
      {"the site location", agentPages, [this] { agent_->setSiteLocation(QStringLiteral("Mill Lane")); }},
      {"the coordinates", agentPages, [this] { agent_->setSiteLatitude(QStringLiteral("31.25")); }},
      {"the elevation", agentPages, [this] { agent_->setSiteElevation(QStringLiteral("900 ft")); }},
      {"a station transaction that succeeded",
       {jsonV2, xmlV2},
       [this] {
         agent_->setSuccessfulTransactions(agent_->successfulTransactions() + 1);
         agent_->setLastSuccessfulTransaction(fixedNow());
       }},
      {"a station transaction that failed",
       {jsonV2, xmlV2},
       [this] {
         agent_->setFailedTransactions(agent_->failedTransactions() + 1);
         agent_->setLastFailedTransaction(fixedNow().addSecs(-5));
       }},
      {"a site document opened", sitePages,
       [this, &added] {
         documents_.append({QUrl::fromLocalFile(QStringLiteral("/home/weather/Barn.cxsite")), &added});
       }},
      {"a site document saved under another name", sitePages,
       [this] { documents_.last().fileURL = QUrl::fromLocalFile(QStringLiteral("/home/weather/Old Barn.cxsite")); }},
      {"a site document closed", sitePages, [this] { documents_.removeLast(); }},
      {"the application's version", everyPage,
       [] { QCoreApplication::setApplicationVersion(QStringLiteral("3.2.2")); }},
      {"the map service",
       {html},
       [] {
         UserDefaults::standard().setValue(GCXWebDocuments::kMapServiceAddressKey,
                                           QStringLiteral("https://maps.example.org/"));
       }},
      {"the time now", {json, xml, jsonV2, xmlV2}, [] { Clock::advance(1.0); }},
  };
  // Each change shows in the pages that show it, and every page stays the one made afresh.
  for (const Change& change : changes) {
    QList<QByteArray> before;
    for (const QString& path : everyPage) before.append(fetch(path).body);
    change.apply();
    for (qsizetype i = 0; i < everyPage.size(); ++i) {
      const QString& path = everyPage[i];
      const QByteArray after = fetch(path).body;
      if (change.paths.contains(path)) {
        EXPECT_NE(after, before[i]) << change.what << ": " << path.toStdString();
      }
      EXPECT_EQ(after, fresh(path)) << change.what << ": " << path.toStdString();
    }
  }
  UserDefaults::standard().removeValue(GCXWebDocuments::kMapServiceAddressKey);

  // The times of the readings and transactions are local times: a change of zone shows at once.
  const QByteArray inUtc = fetch(html).body;
  const QByteArray v2InUtc = fetch(xmlV2).body;
  {
    testing_support::ScopedTimeZone chicago("America/Chicago");
    const QByteArray inChicago = fetch(html).body;
    EXPECT_NE(inChicago, inUtc);
    EXPECT_TRUE(inChicago.contains("-0500<br>") || inChicago.contains("-0600<br>")) << inChicago.toStdString();
    EXPECT_EQ(inChicago, fresh(html));
    const QByteArray v2InChicago = fetch(xmlV2).body;
    EXPECT_NE(v2InChicago, v2InUtc);
    EXPECT_EQ(v2InChicago, fresh(xmlV2));
  }
  EXPECT_EQ(fetch(html).body, fresh(html));
  EXPECT_EQ(fetch(xmlV2).body, fresh(xmlV2));

  // A page of a document closed and of one opened in its place.
  TestAgent other;
  other.initWithDB(db_.get());
  other.setUuid(QStringLiteral("0B6D3C1A-7E2F-4A9B-8C5D-1F0E2D3C4B5A"));
  other.setSiteName(QStringLiteral("Barn"));
  documents_ = {{QUrl::fromLocalFile(QStringLiteral("/home/weather/Barn.cxsite")), &other}};
  EXPECT_EQ(fetch(html).status, 404);
  const QString otherPage = QStringLiteral("/") + other.uuid() + QStringLiteral(".html");
  const HTTPTestReply reply = fetch(otherPage);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, fresh(otherPage));
  documents_.clear();
}

// ---- the report page frame ----------------------------------------------------------------------

TEST(WebDocumentReportPageFrameTest, TheStyleSheetsOneMarkerNamesTheBackgroundPicture) {
  const QString block = CXReportPageFrame::styleBlock();
  EXPECT_TRUE(block.contains(QStringLiteral("background-image: url(\"qrc:/ReportPage/background.jpg\");")))
      << block.toStdString();
  EXPECT_FALSE(block.contains(QStringLiteral("%@")));
  EXPECT_EQ(block, expectedStyleBlock(QStringLiteral("qrc:/ReportPage/background.jpg")));
}

TEST(WebDocumentReportPageFrameTest, TheMarkerIsReplacedAsTextNotUsedAsAFormat) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile sheet(dir.filePath(QStringLiteral("report.css")));
  ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
  sheet.write("width: 100%; background: url(%@); content: \"%d %s %1\";");
  sheet.close();
  EXPECT_EQ(CXReportPageFrame::styleBlock(sheet.fileName(), QStringLiteral("/pictures/50%@ off.jpg")),
            QStringLiteral("width: 100%; background: url(/pictures/50%@ off.jpg); content: \"%d %s %1\";"));
}

TEST(WebDocumentReportPageFrameTest, AMissingStyleSheetLeavesTheBlockEmpty) {
  EXPECT_EQ(CXReportPageFrame::styleBlock(QStringLiteral("/nonexistent/report.css"), QStringLiteral("x.jpg")),
            QString());
}

TEST(WebDocumentReportPageFrameTest, TheApplicationPictureIsAPng) {
  EXPECT_TRUE(CXReportPageFrame::applicationPicturePNG().startsWith("\x89PNG\r\n\x1a\n"));
}

}  // namespace
