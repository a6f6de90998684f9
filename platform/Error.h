#pragma once
// The error value every failing operation returns or hands to its delegate: a domain, a negative
// code and the three texts an alert shows (description, failure reason, recovery suggestion).

#include <QString>
#include <optional>

struct Error {
  QString domain;
  int code = 0;
  QString description;
  QString failureReason;
  QString recoverySuggestion;

  Error() = default;
  Error(QString errorDomain, int errorCode, QString descriptionText, QString failureReasonText = {},
        QString recoverySuggestionText = {})
      : domain(std::move(errorDomain)),
        code(errorCode),
        description(std::move(descriptionText)),
        failureReason(std::move(failureReasonText)),
        recoverySuggestion(std::move(recoverySuggestionText)) {}

  const QString& localizedDescription() const { return description; }
  const QString& localizedFailureReason() const { return failureReason; }
  const QString& localizedRecoverySuggestion() const { return recoverySuggestion; }

  bool operator==(const Error& other) const = default;
};

using OptionalError = std::optional<Error>;
