#pragma once
// The fatal-signal handler that leaves a crash log behind. Linux keeps no per-user folder of
// crash reports for the crash reporter to read, so the program writes its own: when the process
// dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT, the handler writes a short report (program,
// version, time, signal, fault address, thread and the raw backtrace) into a new file of the
// given folder, named "<prefix><date>-<time>-<pid>_<host>.crash" (UTC), and then lets the
// signal take its previous course (the default action: the process ends as it would have).
//
// The handler runs in a process that is already broken, so it uses only async-signal-safe calls:
// everything it needs (paths, texts, the alternate stack, the unwinder) is prepared by install(),
// it formats numbers by hand into a buffer on its stack, and it writes with open/write/close.

#include <QString>

class QVCrashHandler {
 public:
  // Installs the handler once per process, writing into `folder` (which should exist; it is
  // created when missing) under `prefix`. Later calls change nothing and answer false. Call it
  // on the main thread early at start-up.
  static bool install(const QString& folder, const QString& prefix);

  // The folder and prefix given to install(); empty before.
  static QString crashLogDirectory();

  // The file name the handler gives a crash at `secondsSince1970` (UTC) of process `pid` on
  // `host`, formed with the same code the handler uses.
  static QString crashLogFileName(const QString& prefix, long long secondsSince1970, long pid, const QString& host);
};
