#pragma once
// A disk of its own for a test's site folder: a small tmpfs mounted over the folder, which the
// test fills to its last byte and empties again, so the site database meets a real full disk
// (SQLite's "database or disk is full"). Mounting needs root, or a user and mount namespace of
// the test program's own (`unshare --user --map-root-user --mount`, README); where it is not
// permitted the test skips with the reason (SmallDisk::mountOver answers it).

#include <gtest/gtest.h>

#include <QString>

class SmallDisk {
 public:
  SmallDisk() = default;
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Mounts a filesystem of `bytes` over the (empty) folder at `path`. An empty answer on
  // success, else why it could not be mounted.
  QString mountOver(const QString& path, qint64 bytes = 16 * 1024 * 1024);
  bool isMounted() const { return !path_.isEmpty(); }

  // Takes every byte that is left (a filler file); answers how many it took.
  qint64 fill();
  // Gives them back.
  void makeRoom();
  // Bytes still free.
  qint64 freeBytes() const;

 private:
  QString path_;
  int filler_ = -1;
};

// A test fixture whose site folder (its `dir_`) is a small disk of its own, `disk_`: mounted
// before the fixture makes its site there, or the test skipped with the reason. A skipped test
// still has its TearDown called: the fixture's own is called only when its SetUp ran, so it never
// meets the agent or site it did not make.
template <typename Fixture>
class OnSmallDisk : public Fixture {
 protected:
  void SetUp() override {
    if (const QString why = disk_.mountOver(this->dir_.path()); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    fixtureSetUp_ = true;
    Fixture::SetUp();
  }
  void TearDown() override {
    if (fixtureSetUp_) Fixture::TearDown();
  }

  SmallDisk disk_;

 private:
  bool fixtureSetUp_ = false;
};
