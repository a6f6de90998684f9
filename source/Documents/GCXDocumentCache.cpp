#include "GCXDocumentCache.h"

#include <algorithm>

GCXDocumentCache::KeptPage GCXDocumentCache::page(const WeatherAgent* agent, Document document, Inputs inputs,
                                                  const std::function<QByteArray()>& make,
                                                  const QList<const WeatherAgent*>& openAgents) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.agent == agent && entry.document == document;
  });
  if (found != entries_.end() && found->inputs == inputs) return found->page;

  KeptPage made{make(), nullptr};
  if (made.bytes.size() >= kSealedPageMinBytes) made.sealed = GCXSealedPage::make(made.bytes);
  ++pagesMade_;
  if (found != entries_.end()) {
    found->inputs = std::move(inputs);
    found->page = made;
  } else {
    entries_.push_back({agent, document, std::move(inputs), made});
  }
  // A closed document's pages go as soon as a page is made; until then they cost only memory.
  std::erase_if(entries_, [&](const Entry& entry) { return entry.agent && !openAgents.contains(entry.agent); });
  return made;
}
