/*
 * Checks the application's error factories against a table of expected codes and texts. One test
 * walks the table, calls each factory through its pointer and compares domain, code and the three
 * texts, then calls it again to show that equality goes by value. The other sets an application
 * error beside a framework error with the same title and expects them to differ.
 */
#include <gtest/gtest.h>

#include "Agents/CirroluxErrors.h"
#include "QuorvaneErrors.h"

namespace {

// One row of the table. The factory is kept as a pointer rather than a finished Error, so the test
// can call it more than once.
struct ErrorCase {
  const char* name;
  Error (*make)();
  int code;
  const char* description;
  const char* failureReason;
  const char* recoverySuggestion;
};

// Codes are not unique within the domain: -100 and -106 each belong to two errors, which only
// their texts tell apart here. Code that handles these errors cannot identify one by its number
// alone.
const ErrorCase kCases[] = {
    {"badStationID", CirroluxErrors::badStationID, -100, "Bad Station ID",
     "An improper or blank station ID was detected.", "Check the station ID and ensure that it is properly set."},
    {"cannotOpenDatabase", CirroluxErrors::cannotOpenDatabase, -100, "Cannot Open Database",
     "The database associated with this Site Document could not be opened.", "Check the Site Document for corruption."},
    {"badNetworkAddress", CirroluxErrors::badNetworkAddress, -101, "Bad Network Address",
     "The network address is incorrect.", "Verify that the network address is a legal DNS name or IP address."},
    {"socketAlreadyOpen", CirroluxErrors::socketAlreadyOpen, -102, "Socket Already Open", "The socket is already open.",
     "Ensure that the address is not already in use."},
    {"unexpectedResponse", CirroluxErrors::unexpectedResponse, -103, "Unexpected Response",
     "The server has responded with garbled or missing data.", "There may be a misconfiguration on the server."},
    {"unsupportedDataFormat", CirroluxErrors::unsupportedDataFormat, -104, "Unsupported Data Format",
     "The file does not appear to contain a supported data format.",
     "Please choose a file that contains a supported data format."},
    {"stopCancelled", CirroluxErrors::stopCancelled, -105, "Stop Agent Cancelled",
     "The user cancelled the Stop Agent operation.", "This was a user-initiated operation."},
    {"plugInLoadFailure", CirroluxErrors::plugInLoadFailure, -106, "Plug-In Load Failure",
     "The plug-in failed to load.", "Verify that the plug-in meets the plug-in API version requirements."},
    {"siteDocumentLoadFailure", CirroluxErrors::siteDocumentLoadFailure, -106, "Error Loading Site Document",
     "The Site Document failed to load due to an unspecified error.", "The Site Document is likely damaged."},
};

TEST(CirroluxErrorsTest, EveryErrorHasItsCodeAndTexts) {
  for (const auto& c : kCases) {
    // The trace adds the factory's name to failure messages, since the checks below are the same
    // lines for every row.
    SCOPED_TRACE(c.name);
    const Error e = c.make();
    EXPECT_EQ(e.domain, QStringLiteral("org.cirrolux.Cirrolux.ErrorDomain"));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.localizedDescription(), QString::fromUtf8(c.description));
    EXPECT_EQ(e.localizedFailureReason(), QString::fromUtf8(c.failureReason));
    EXPECT_EQ(e.localizedRecoverySuggestion(), QString::fromUtf8(c.recoverySuggestion));
    EXPECT_EQ(c.make(), e) << "two calls give equal values";
  }
}

TEST(CirroluxErrorsTest, NeverEqualsTheFrameworkErrorWithTheSameTitle) {
  const Error app = CirroluxErrors::badStationID();
  const Error framework = QuorvaneErrors::badStationID();
  // Equal descriptions are established first, so the inequality that follows cannot come from the
  // title. The domains differ, which keeps the two errors apart even where their texts agree.
  EXPECT_EQ(app.description, framework.description);
  EXPECT_NE(app, framework);
  EXPECT_NE(app.domain, framework.domain);
}

}  // namespace
