#include "QuorvaneErrors.h"

namespace QuorvaneErrors {

namespace {

Error make(int code, const char* description, const char* failureReason, const char* recoverySuggestion) {
  return Error(kQuorvaneErrorDomain, code, QString::fromUtf8(description), QString::fromUtf8(failureReason),
               QString::fromUtf8(recoverySuggestion));
}

}  // namespace

Error serialPortAlreadyOpen() {
  return make(-10, "Serial Port Already In Use", "The requested serial port is being used elsewhere on the system.",
              "Ensure no other application is using the serial port.");
}

Error serialPortFailedToOpen() {
  return make(-11, "Failed To Open Port", "The requested port could not be acquired due to an error.",
              "Ensure that the serial port exists and is not in use by another application.");
}

Error serialPortNonExistent() {
  return make(-12, "Serial Port Does Not Exist", "The requested serial port does not exist on the system.",
              "Verify that you have selected a valid serial port.");
}

// A failure to open (the code of serialPortFailedToOpen), told in words the user can act on: the
// status line shows the description, so it carries the whole of it.
Error serialPortPermissionDenied(const QString& devicePath, const QString& groupName) {
  if (groupName.isEmpty()) {
    return Error(kQuorvaneErrorDomain, -11, QStringLiteral("No permission to open the serial port %1.").arg(devicePath),
                 QStringLiteral("You have no permission to read and write %1.").arg(devicePath),
                 QStringLiteral("Ask the computer's administrator for access to the port."));
  }
  const QString join = QStringLiteral("sudo usermod -aG %1 $USER").arg(groupName);
  return Error(kQuorvaneErrorDomain, -11,
               QStringLiteral("No permission to open the serial port %1: it belongs to the group \"%2\". "
                              "Join that group (%3), then log out and in again.")
                   .arg(devicePath, groupName, join),
               QStringLiteral("You have no permission to read and write %1; members of the group \"%2\" have.")
                   .arg(devicePath, groupName),
               QStringLiteral("Join the group \"%1\" (%2), then log out and in again.").arg(groupName, join));
}

Error invalidAddress() {
  return make(-20, "Invalid Address", "Either the address is empty, or it is not properly formed.",
              "Check the network address for correctness.");
}

Error malformedURL() {
  return make(-21, "Malformed URL", "The URL is malformed.", "Check the URL for correctness.");
}

Error failedToConnect() {
  return make(-22, "Failed To Connect", "The connection to the server failed.",
              "Check the connection string for correctness.");
}

Error badStationID() {
  return make(-23, "Bad Station ID", "The station ID is not valid.", "Check the station ID for correctness.");
}

// The misspelt "netowrk" is the text users have always seen; keep it so that support answers match.
Error noAddressSpecified() {
  return make(-23, "No Address Specified", "The network address has not been set.",
              "Please ensure that a valid netowrk address is set.");
}

Error fileDoesntExist() {
  return make(-25, "File Doesn't Exist", "The specified file does not exist.", "Please ensure that the file exists.");
}

}  // namespace QuorvaneErrors
