#pragma once
// The computer is about to sleep, or has woken. Posted through NotificationCenter by the
// application's sleep and wake monitor after it has told the open sites' agents (which stop
// before sleep and start again after wake), for anything else that must know.

#include <QString>

inline const QString kCXWorkspaceWillSleepNotification = QStringLiteral("CXWorkspaceWillSleepNotification");
inline const QString kCXWorkspaceDidWakeNotification = QStringLiteral("CXWorkspaceDidWakeNotification");
