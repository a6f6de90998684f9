#include "CirroluxErrors.h"

namespace CirroluxErrors {

namespace {

Error make(int code, const char* description, const char* failureReason, const char* recoverySuggestion) {
  return Error(kCirroluxErrorDomain, code, QString::fromUtf8(description), QString::fromUtf8(failureReason),
               QString::fromUtf8(recoverySuggestion));
}

}  // namespace

Error badStationID() {
  return make(-100, "Bad Station ID", "An improper or blank station ID was detected.",
              "Check the station ID and ensure that it is properly set.");
}

Error cannotOpenDatabase() {
  return make(-100, "Cannot Open Database", "The database associated with this Site Document could not be opened.",
              "Check the Site Document for corruption.");
}

Error badNetworkAddress() {
  return make(-101, "Bad Network Address", "The network address is incorrect.",
              "Verify that the network address is a legal DNS name or IP address.");
}

Error socketAlreadyOpen() {
  return make(kSocketAlreadyOpenCode, "Socket Already Open", "The socket is already open.",
              "Ensure that the address is not already in use.");
}

Error unexpectedResponse() {
  return make(-103, "Unexpected Response", "The server has responded with garbled or missing data.",
              "There may be a misconfiguration on the server.");
}

Error unsupportedDataFormat() {
  return make(-104, "Unsupported Data Format", "The file does not appear to contain a supported data format.",
              "Please choose a file that contains a supported data format.");
}

Error stopCancelled() {
  return make(-105, "Stop Agent Cancelled", "The user cancelled the Stop Agent operation.",
              "This was a user-initiated operation.");
}

Error plugInLoadFailure() {
  return make(-106, "Plug-In Load Failure", "The plug-in failed to load.",
              "Verify that the plug-in meets the plug-in API version requirements.");
}

Error siteDocumentLoadFailure() {
  return make(-106, "Error Loading Site Document", "The Site Document failed to load due to an unspecified error.",
              "The Site Document is likely damaged.");
}

}  // namespace CirroluxErrors
