#pragma once
// The application's own failures as error values of one domain (the framework's errors are a
// separate family). Each function builds a fresh value; two errors share -100 and two -106, so
// callers tell errors apart by code only where the code is unique.

#include <QString>

#include "Error.h"

// The application's bundle identifier "org.cirrolux.Cirrolux" followed by ".ErrorDomain".
inline const QString kCirroluxErrorDomain = QStringLiteral("org.cirrolux.Cirrolux.ErrorDomain");

namespace CirroluxErrors {

Error badStationID();             // -100
Error cannotOpenDatabase();       // -100
Error badNetworkAddress();        // -101
Error socketAlreadyOpen();        // -102
Error unexpectedResponse();       // -103
Error unsupportedDataFormat();    // -104
Error stopCancelled();            // -105
Error plugInLoadFailure();        // -106
Error siteDocumentLoadFailure();  // -106

constexpr int kSocketAlreadyOpenCode = -102;

}  // namespace CirroluxErrors
