#pragma once
// The framework's own failures as error values of one domain, so that every caller reports the
// same failure with the same code and texts. Each function builds a fresh value.

#include <QString>

#include "Error.h"

// The framework's bundle identifier "org.cirrolux.Quorvane" followed by ".ErrorDomain". Inline, so
// that it is ready for any static initialiser that includes this header.
inline const QString kQuorvaneErrorDomain = QStringLiteral("org.cirrolux.Quorvane.ErrorDomain");

namespace QuorvaneErrors {

// Serial ports (codes -10 to -12).
Error serialPortAlreadyOpen();
Error serialPortFailedToOpen();
Error serialPortNonExistent();
// The device exists but the user may not open it. `groupName` is the group that owns it when that
// group may read and write it (the user would then join it), else empty.
Error serialPortPermissionDenied(const QString& devicePath, const QString& groupName);

// Network addresses and connections (codes -20 to -23; -23 is shared, -24 is unused).
Error invalidAddress();
Error malformedURL();
Error failedToConnect();
Error badStationID();
Error noAddressSpecified();

// Files (code -25).
Error fileDoesntExist();

}  // namespace QuorvaneErrors
