#include "CXDocumentWindowRegistry.h"

namespace {
CXDocumentWindowRegistry* gCurrentRegistry = nullptr;
}

CXDocumentWindowRegistry* CXDocumentWindowRegistry::current() { return gCurrentRegistry; }

void CXDocumentWindowRegistry::setCurrent(CXDocumentWindowRegistry* registry) { gCurrentRegistry = registry; }
