// SPDX-License-Identifier: MIT
// cmake --install into a private prefix: the four programs, the manual pages, the
// examples and the system files, each in its place and nothing else (no tests,
// benchmarks or fuzz targets); the units name the telmox of that prefix, and the PAM
// file goes under the prefix's etc since the prefix is not /usr.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "packaging_support.h"

namespace telmox::packaging {
namespace {

TEST(CmakeInstall, PutsEachFileInItsPlaceAndNothingElse) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string prefix = dir.File("prefix");
  std::string output;
  const int rc = RunShell(std::string("env -u DESTDIR '") + TELMOX_CMAKE_COMMAND + "' --install '" +
                              kBuildDir + "' --prefix '" + prefix + "'",
                          &output);
  ASSERT_EQ(rc, 0) << output;

  std::set<std::string> expected = {
      "bin/telmox", "bin/netrelay", "bin/xferview", "bin/vdmlink",
      "share/doc/telmox/README.md",
      "share/doc/telmox/examples/TELMOX.CFG", "share/doc/telmox/examples/WELCOME.TXT",
      "share/doc/telmox/examples/XTERM.PRM", "share/doc/telmox/examples/UTF8.PRM",
      "etc/pam.d/telmox",
      "lib/systemd/system/telmox@.service", "lib/systemd/system/telmox-pipe.service",
      "lib/sysusers.d/telmox.conf", "lib/tmpfiles.d/telmox.conf",
  };
  for (const char* section : {"1", "5"})
    for (const std::string& page : NamesEndingWith(kSourceDir + "/man", std::string(".") + section))
      expected.insert(std::string("share/man/man") + section + "/" + page);
  EXPECT_EQ(FilesUnder(prefix), expected) << output;

  EXPECT_EQ(ReadFile(prefix + "/etc/pam.d/telmox"), ReadFile(kSourceDir + "/packaging/pam.d/telmox"));
  for (const char* unit : {"telmox@.service", "telmox-pipe.service"}) {
    const std::vector<std::string> exec =
        UnitValues(ReadFile(prefix + "/lib/systemd/system/" + unit), "Service", "ExecStart");
    ASSERT_EQ(exec.size(), 1u) << unit;
    EXPECT_EQ(exec[0].rfind(prefix + "/bin/telmox ", 0), 0u) << exec[0];
  }
}

}  // namespace
}  // namespace telmox::packaging
