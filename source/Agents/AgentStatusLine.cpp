#include "AgentStatusLine.h"

bool AgentStatusLine::setStandingNotice(const QString& notice) {
  if (standingNotice_ == notice) return false;
  standingNotice_ = notice;
  return true;
}

QString AgentStatusLine::shownStatus() const {
  const QString problem = storeProblem();
  QString shown = driverStatus_;
  if (!standingNotice_.isEmpty() && !shown.endsWith(standingNotice_))
    shown = shown.isEmpty() ? standingNotice_ : shown + QLatin1Char(' ') + standingNotice_;
  if (!problem.isEmpty()) shown = shown.isEmpty() || shown == problem ? problem : problem + QLatin1Char(' ') + shown;
  return shown;
}

QString AgentStatusLine::shownLedStatus() const {
  // Anything but stopped shows the problem while readings are lost.
  return isStoreFailing() && driverLedStatus_ != agent_led::kRed ? agent_led::kOrange : driverLedStatus_;
}

QString AgentStatusLine::storeProblem() const {
  return archiveStoreProblem_.isEmpty() ? liveStoreProblem_ : archiveStoreProblem_;
}

std::optional<QString> AgentStatusLine::noteStoreFailed(Road road, const QString& reason) {
  const QString why = reason.isEmpty() ? QStringLiteral("database error") : reason;
  QString& problem = problemOf(road);
  const QString sentence =
      road == Road::Live
          ? QStringLiteral("Readings are not being stored (%1).").arg(why)
          : QStringLiteral("Archived records could not be stored (%1); the station's memory is kept.").arg(why);
  if (problem == sentence) return std::nullopt;
  problem = sentence;
  return sentence;
}

std::optional<QString> AgentStatusLine::noteStoreSucceeded(Road road) {
  QString& problem = problemOf(road);
  if (problem.isEmpty()) return std::nullopt;
  problem.clear();
  return road == Road::Live ? QStringLiteral("Readings are stored again.")
                            : QStringLiteral("Archived records are stored again.");
}

void AgentStatusLine::forgetStoreProblems() {
  liveStoreProblem_.clear();
  archiveStoreProblem_.clear();
}
