#include "CXDocumentWindows.h"

namespace {
CXDocumentWindows* currentRegistry = nullptr;
}

CXDocumentWindows* CXDocumentWindows::current() { return currentRegistry; }

void CXDocumentWindows::setCurrent(CXDocumentWindows* registry) { currentRegistry = registry; }
