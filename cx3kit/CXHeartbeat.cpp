#include "CXHeartbeat.h"

// The texts are what observers match on; they never change between releases.
const QString kCirroluxHeartbeatNotification = QStringLiteral("CirroluxHeartbeatNotification");
const QString kCirroluxOneMinuteNotification = QStringLiteral("CirroluxOneMinuteNotification");
const QString kCirroluxFiveMinuteNotification = QStringLiteral("CirroluxFiveMinuteNotification");
const QString kCirroluxTenMinuteNotification = QStringLiteral("CirroluxTenMinuteNotification");
const QString kCirroluxThirtyMinuteNotification = QStringLiteral("CirroluxThirtyMinuteNotification");
const QString kCirroluxOneHourNotification = QStringLiteral("CirroluxOneHourNotification");

const QString kHeartBeatNotificationTimeKey = QStringLiteral("HeartBeatNotificationTime");
