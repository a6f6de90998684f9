#pragma once
// What the agent's status and indicator show: the driver's own, the standing notice the status
// ends with, and, while the site database refuses readings, the problem it leads with (see
// WeatherAgent::noteStoreFailed). No signals of its own: the agent tells what changed.

#include <QString>
#include <optional>

namespace agent_led {
inline const QString kGreen = QStringLiteral("LED-Green");
inline const QString kRed = QStringLiteral("LED-Red");
inline const QString kOrange = QStringLiteral("LED-Orange");
}  // namespace agent_led

class AgentStatusLine {
 public:
  // The two roads of readings into the site database.
  enum class Road { Live, Archived };

  void setDriverStatus(const QString& status) { driverStatus_ = status; }
  void setDriverLedStatus(const QString& imageName) { driverLedStatus_ = imageName; }
  const QString& standingNotice() const { return standingNotice_; }
  // Answers whether the notice changed.
  bool setStandingNotice(const QString& notice);

  // The status and indicator the driver asked for, with the store problem laid over them.
  QString shownStatus() const;
  QString shownLedStatus() const;

  bool isStoreFailing() const { return !liveStoreProblem_.isEmpty() || !archiveStoreProblem_.isEmpty(); }
  // The leading sentence of the status while stores fail (the archive's first); empty otherwise.
  QString storeProblem() const;
  // The sentence the status leads with now that a store of `road` failed for `reason`; none when
  // it led with it already.
  std::optional<QString> noteStoreFailed(Road road, const QString& reason);
  // The line to log now that a store of `road` went in again; none when none had failed.
  std::optional<QString> noteStoreSucceeded(Road road);
  void forgetStoreProblems();

 private:
  QString& problemOf(Road road) { return road == Road::Live ? liveStoreProblem_ : archiveStoreProblem_; }

  QString driverStatus_;
  QString driverLedStatus_;
  QString standingNotice_;
  QString liveStoreProblem_;  // the sentences the status leads with, empty while stores go in
  QString archiveStoreProblem_;
};
