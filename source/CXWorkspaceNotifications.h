#pragma once
// The computer is about to sleep, or has woken. Posted through NotificationCenter by whatever
// follows the system's sleep signal; site documents hand them to their agents.

#include <QString>

inline const QString kCXWorkspaceWillSleepNotification = QStringLiteral("CXWorkspaceWillSleepNotification");
inline const QString kCXWorkspaceDidWakeNotification = QStringLiteral("CXWorkspaceDidWakeNotification");
