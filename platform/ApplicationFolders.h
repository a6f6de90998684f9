#pragma once
// The application's one folder under the XDG data home ($XDG_DATA_HOME/Cirrolux, by default
// ~/.local/share/Cirrolux) and the folders inside it. The log, the credentials file of hosts
// without a secret store and the user's plug-ins all live here, so the user finds, backs up and
// removes the application's files in one place.
//
// Layout of the data folder:
//   Library/Logs      one log file per run
//   Library/PlugIns   the user's plug-in bundles
//   credentials.json  upload passwords where no secret store runs
//
// The paths are only computed here; whoever writes into a folder first creates it with
// createPrivateFolder(), so every folder the application makes is readable by the user alone.

#include <QString>

namespace ApplicationFolders {

// $XDG_DATA_HOME/<application name>; the name is the one the program gave Qt ("Cirrolux").
QString dataFolder();
QString logFolder();
QString plugInsFolder();

// Creates every missing folder of `path` with mode 0700; folders that exist keep their mode.
// Answers whether the folder exists afterwards.
bool createPrivateFolder(const QString& path);

}  // namespace ApplicationFolders
