#pragma once
// What the keyed-archive fuzz target and its seed writer share: a Qt application object and a
// private home, data and configuration folder (created once per process), upload hosts on a
// closed local port, secrets kept in memory only, the log switched off, and the test plug-in laid
// out as a bundle in the private plug-in folder, so that decoding reaches every archivable class
// of the program, plug-in instances included, without touching the user's files or the network.

// Sets everything up; later calls do nothing.
void setUpFuzzEnvironment(int& argc, char** argv);
