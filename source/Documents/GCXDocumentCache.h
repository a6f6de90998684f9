#pragma once
// Every document the web server sends (of each agent its XML and JSON in both versions and its
// HTML page; the index page and the two lists of sites), kept as the bytes sent between
// requests. A page is made again only when something it shows has changed: the caller names
// everything the page is made from (its texts and numbers, the addresses of the site documents,
// the agent's count of changes of its properties, the second of "now" where the page shows the
// time) and the kept bytes are answered while those inputs stay equal.
//
// Thread of the server only.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "GCXSealedPage.h"
#include "QVDateUtilities.h"

class WeatherAgent;

class GCXDocumentCache {
 public:
  // The pages of one agent, and the pages of the list of open documents (made of no one agent).
  enum class Document { AgentXMLV1, AgentJSONV1, AgentXMLV2, AgentJSONV2, AgentHTML, Index, SitesXML, SitesJSON };

  // What one page is made from; two equal inputs make equal bytes.
  struct Inputs {
    QStringList texts;
    std::vector<qint64> numbers;
    QList<QUrl> addresses;
    quint64 propertiesGeneration = 0;
    // The second of the time the page shows, and the time zone it is shown in; -1 and an empty
    // stamp for a page that shows no time of its own.
    qint64 nowSecond = -1;
    QVLocalTimeStamp stamp;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };

  // A page as kept: its bytes and, for a page of kSealedPageMinBytes or more, the same bytes in a
  // sealed file made with them, which a connection sends without copying them (a small page goes
  // out faster from memory).
  struct KeptPage {
    QByteArray bytes;
    std::shared_ptr<const GCXSealedPage> sealed;
  };
  static constexpr qsizetype kSealedPageMinBytes = 16 * 1024;

  // The page `document` of `agent` (none for the index page and the lists of sites): the kept
  // one when it was made from equal inputs, else the bytes `make` answers (then kept).
  // `openAgents` are the agents of the open documents: the pages of any other agent are dropped
  // when a page is made.
  KeptPage page(const WeatherAgent* agent, Document document, Inputs inputs, const std::function<QByteArray()>& make,
                const QList<const WeatherAgent*>& openAgents);

  // How many pages were made (for the tests).
  quint64 pagesMade() const { return pagesMade_; }

 private:
  struct Entry {
    const WeatherAgent* agent = nullptr;  // compared only, never read: it may be gone
    Document document = Document::AgentHTML;
    Inputs inputs;
    KeptPage page;
  };
  std::vector<Entry> entries_;
  quint64 pagesMade_ = 0;
};
