#pragma once
// Names of the heartbeat notifications. The application's one-second timer posts them through
// NotificationCenter: the heartbeat on every tick, the others at second 0 of a minute that
// matches their period (every minute; minutes divisible by 5, 10 or 30; minute 0 of an hour).
// Every one carries the tick's time, a QDateTime, under kHeartBeatNotificationTimeKey in its
// user information.

#include <QString>

extern const QString kCirroluxHeartbeatNotification;
extern const QString kCirroluxOneMinuteNotification;
extern const QString kCirroluxFiveMinuteNotification;
extern const QString kCirroluxTenMinuteNotification;
extern const QString kCirroluxThirtyMinuteNotification;
extern const QString kCirroluxOneHourNotification;

extern const QString kHeartBeatNotificationTimeKey;
