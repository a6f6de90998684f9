// The framework's error values: one domain, fixed codes and the exact texts alerts show.

#include <gtest/gtest.h>

#include "QuorvaneErrors.h"

namespace {

struct ErrorRow {
  const char* name;
  Error (*make)();
  int code;
  const char* description;
  const char* failureReason;
  const char* recoverySuggestion;
};

const ErrorRow kRows[] = {
    {"serialPortAlreadyOpen", QuorvaneErrors::serialPortAlreadyOpen, -10, "Serial Port Already In Use",
     "The requested serial port is being used elsewhere on the system.",
     "Ensure no other application is using the serial port."},
    {"serialPortFailedToOpen", QuorvaneErrors::serialPortFailedToOpen, -11, "Failed To Open Port",
     "The requested port could not be acquired due to an error.",
     "Ensure that the serial port exists and is not in use by another application."},
    {"serialPortNonExistent", QuorvaneErrors::serialPortNonExistent, -12, "Serial Port Does Not Exist",
     "The requested serial port does not exist on the system.", "Verify that you have selected a valid serial port."},
    {"invalidAddress", QuorvaneErrors::invalidAddress, -20, "Invalid Address",
     "Either the address is empty, or it is not properly formed.", "Check the network address for correctness."},
    {"malformedURL", QuorvaneErrors::malformedURL, -21, "Malformed URL", "The URL is malformed.",
     "Check the URL for correctness."},
    {"failedToConnect", QuorvaneErrors::failedToConnect, -22, "Failed To Connect",
     "The connection to the server failed.", "Check the connection string for correctness."},
    {"badStationID", QuorvaneErrors::badStationID, -23, "Bad Station ID", "The station ID is not valid.",
     "Check the station ID for correctness."},
    {"noAddressSpecified", QuorvaneErrors::noAddressSpecified, -23, "No Address Specified",
     "The network address has not been set.", "Please ensure that a valid netowrk address is set."},
    {"fileDoesntExist", QuorvaneErrors::fileDoesntExist, -25, "File Doesn't Exist",
     "The specified file does not exist.", "Please ensure that the file exists."},
};

TEST(FrameworkErrorsTest, EveryErrorHasItsDomainCodeAndTexts) {
  EXPECT_EQ(kQuorvaneErrorDomain, QStringLiteral("org.cirrolux.Quorvane.ErrorDomain"));
  for (const ErrorRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const Error error = row.make();
    EXPECT_EQ(error.domain, kQuorvaneErrorDomain);
    EXPECT_EQ(error.code, row.code);
    EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(row.description));
    EXPECT_EQ(error.localizedFailureReason(), QString::fromUtf8(row.failureReason));
    EXPECT_EQ(error.localizedRecoverySuggestion(), QString::fromUtf8(row.recoverySuggestion));
  }
}

TEST(FrameworkErrorsTest, EachCallBuildsAnEqualFreshValue) {
  for (const ErrorRow& row : kRows) {
    SCOPED_TRACE(row.name);
    Error first = row.make();
    const Error second = row.make();
    EXPECT_EQ(first, second);
    first.description = QStringLiteral("changed by a caller");
    EXPECT_EQ(row.make().localizedDescription(), QString::fromUtf8(row.description));
  }
}

TEST(FrameworkErrorsTest, SharedCodeStillTellsTheTwoErrorsApart) {
  EXPECT_EQ(QuorvaneErrors::badStationID().code, QuorvaneErrors::noAddressSpecified().code);
  EXPECT_NE(QuorvaneErrors::badStationID(), QuorvaneErrors::noAddressSpecified());
}

TEST(FrameworkErrorsTest, NeverEqualsAnApplicationErrorWithTheSameTexts) {
  Error application = QuorvaneErrors::fileDoesntExist();
  application.domain = QStringLiteral("org.cirrolux.Cirrolux.ErrorDomain");
  EXPECT_NE(QuorvaneErrors::fileDoesntExist(), application);
}

}  // namespace
