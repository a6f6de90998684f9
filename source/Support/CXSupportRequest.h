#pragma once
// What a support request sends, without the form: the description of the machine, the newest
// log files zipped, and the multipart body of the request. The support form (a window of the
// interface library) fills these in from its fields.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace CXSupportRequest {

// The product's name with its major version, as the maker's forms know it.
inline const QString kProductName = QStringLiteral("Cirrolux 3");
inline const QString kLogsArchiveName = QStringLiteral("CirroluxLogs.zip");
constexpr int kLogFileLimit = 10;

// Registered settings: the form's endpoint and the remembered sender.
inline const QString kSupportFormURLKey = QStringLiteral("SupportFormURL");
inline const QString kFullNameKey = QStringLiteral("supportTicketFullName");
inline const QString kEmailAddressKey = QStringLiteral("supportTicketEmailAddress");
inline const QString kSendLogsKey = QStringLiteral("supportTicketSendLogs");
void registerDefaults();

struct MachineFacts {
  QString shortVersion;
  QString build;
  QString systemVersion;  // the system's name and version
  QString machineName;
  int cores = 1;
  quint64 clockSpeedMHz = 1;
};
// This machine's facts.
MachineFacts currentMachine();

// Four lines and an empty one: product, version and build; the system; the model; the
// processor's core count (none for one core) and its clock in GHz.
QString machineDescription(const MachineFacts& facts);

// The third part's text: the sender line, the machine description, the issue.
QString issueDescription(const QString& name, const QString& email, const QString& machine, const QString& issue);

// The request body; the "logs" part only when `logs` holds an archive.
QByteArray body(const QString& name, const QString& email, const QString& issueDescriptionText,
                const std::optional<QByteArray>& logs);

// The names of the plain files of `folder` in descending text order, at most `limit`. Log files
// are named by run and date, so this puts the newest first.
QStringList latestFileNames(const QString& folder, int limit);

// The newest ten files of `folder` zipped (in a private temporary folder), or none.
std::optional<QByteArray> zipLatestLogs(const QString& folder);

// Whether a request may go to `url`: https with a host.
bool isSecureEndpoint(const QUrl& url);

}  // namespace CXSupportRequest
