// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/file.h"
#include "platform/clock.h"

#include <atomic>
#include <thread>

using namespace telmox;

namespace {

// Fixture that gives each test a fresh temporary tree: folder b holds Vt100.prm, and folder a
// holds one.txt, two.TXT, three.doc and a subfolder named dir.txt, so pattern matches can be
// checked against an entry that is not a regular file.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/telmox-files-XXXXXX";
    // mkdtemp fills in the trailing XXXXXX of the buffer and creates the folder; the returned
    // pointer is into tmpl, so it is copied into dir_ here while tmpl still exists.
    dir_ = mkdtemp(tmpl);
    mkdir((dir_ + "/a").c_str(), 0700);
    mkdir((dir_ + "/b").c_str(), 0700);
    Touch("/b/Vt100.prm");
    Touch("/a/one.txt");
    Touch("/a/two.TXT");
    Touch("/a/three.doc");
    mkdir((dir_ + "/a/dir.txt").c_str(), 0700);
  }
  // Removes the whole tree, so the next test starts from its own new mkdtemp folder.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // rel must start with a slash because it is appended straight to dir_; the stream is a
  // temporary, so the one-byte file is written and closed by the end of the statement.
  void Touch(const std::string& rel) { std::ofstream(dir_ + rel) << "x"; }
  std::string dir_;
};

}  // namespace

TEST_F(FileTest, SearchPathLooksHereThenAlongTheVariable) {
  // The variable lists two folders separated by a semicolon, a before b; the name exists only in
  // b, so the search has to go past a.
  setenv("TELMOX_TEST_PATH", (dir_ + "/a;" + dir_ + "/b").c_str(), 1);
  // VT100.PRM matches Vt100.prm, and the returned path spells the name as it is on disk.
  EXPECT_EQ(SearchPath("VT100.PRM", "TELMOX_TEST_PATH"), dir_ + "/b/Vt100.prm");  // case ignored
  EXPECT_EQ(SearchPath("missing.prm", "TELMOX_TEST_PATH"), "");
  // one.txt exists only under dir_/a, so with no variable to search it is not found.
  EXPECT_EQ(SearchPath("one.txt", nullptr), "");
  // Backslashes in the given path act as folder separators, and the answer comes back with forward
  // slashes.
  EXPECT_EQ(SearchPath(dir_ + "\\a\\one.txt", nullptr), dir_ + "/a/one.txt");
  unsetenv("TELMOX_TEST_PATH");
}

TEST_F(FileTest, FindFilesMatchesRegularFilesOnly) {
  // Case is ignored here too, so two.TXT matches *.txt; the folder dir.txt is left out and
  // three.doc does not match.
  const auto found = FindFiles(dir_ + "/a/*.txt");
  EXPECT_EQ(found, (std::vector<std::string>{dir_ + "/a/one.txt", dir_ + "/a/two.TXT"}));
  // ? stands for one character: t?o.* fits two.TXT but not three.doc.
  EXPECT_EQ(FindFiles(dir_ + "/a/t?o.*").size(), 1u);
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(FindFiles(dir_ + "/nowhere/*").empty());
}

TEST_F(FileTest, ShareModesAndNames) {
  Handle first, second;
  const std::string f = dir_ + "/a/one.txt";
  // first holds the file for read and write and denies both to any other open.
  ASSERT_EQ(OpenObject(f, Access::ReadWrite, Share::DenyReadWrite, OpenAction::OpenExisting, false, &first),
            ApiRet::Ok);
  // Asking only to read still collides with first's deny-read share, so the second open fails.
  EXPECT_EQ(OpenObject(f, Access::Read, Share::DenyWrite, OpenAction::OpenExisting, false, &second),
            ApiRet::SharingViolation);
  (void)Close(first);
  // Two readers that each deny writing can coexist, since neither asks for write access.
  ASSERT_EQ(OpenObject(f, Access::Read, Share::DenyWrite, OpenAction::OpenExisting, false, &first), ApiRet::Ok);
  ASSERT_EQ(OpenObject(f, Access::Read, Share::DenyWrite, OpenAction::OpenExisting, false, &second), ApiRet::Ok);
  (void)Close(first);
  (void)Close(second);
  // OpenExisting on a missing name fails with FileNotFound instead of creating the file.
  EXPECT_EQ(OpenObject(dir_ + "/none", Access::Read, Share::DenyNone, OpenAction::OpenExisting, false, &first),
            ApiRet::FileNotFound);

  // A TELMOX_COM<n> variable overrides the device used for that port.
  setenv("TELMOX_COM3", "/dev/pts/99", 1);
  EXPECT_EQ(ComDevicePath("COM3"), "/dev/pts/99");
  // Without an override, port names ignore case and COM2 maps to /dev/ttyS1, the port number minus
  // one.
  EXPECT_EQ(ComDevicePath("com2"), "/dev/ttyS1");
  // A suffix that is not a digit gives an empty path, and so does port 0 on the next line.
  EXPECT_EQ(ComDevicePath("COMX"), "");
  EXPECT_EQ(ComDevicePath("COM0"), "");
  unsetenv("TELMOX_COM3");

  time_t t = 0;
  // The value is read back below with only the first time output requested, so the exact second
  // must survive the set/get pair.
  ASSERT_EQ(SetFileTime(f, 1000000001), ApiRet::Ok);  // an odd second stays odd
  ASSERT_EQ(GetFileTime(f, &t, nullptr), ApiRet::Ok);
  EXPECT_EQ(t, 1000000001);
}

