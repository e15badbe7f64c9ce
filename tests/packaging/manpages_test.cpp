// SPDX-License-Identifier: MIT
// The manual pages of man/: groff formats each without a warning, and the options a
// program's own help lists are the options its page describes, and no others.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "packaging_support.h"

namespace telmox::packaging {
namespace {

std::vector<std::string> Pages() {
  std::vector<std::string> out;
  for (const char* section : {".1", ".5"})
    for (const std::string& p : NamesEndingWith(kSourceDir + "/man", section)) out.push_back(p);
  return out;
}

TEST(ManPages, FormatWithoutWarnings) {
  const std::string groff = OnPath("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed: the pages are not checked";
  const std::vector<std::string> pages = Pages();
  ASSERT_GE(pages.size(), 6u);
  for (const std::string& page : pages) {
    std::string output;
    const int rc = RunShell("'" + groff + "' -man -t -ww -z '" + kSourceDir + "/man/" + page + "'", &output);
    EXPECT_EQ(rc, 0) << page;
    EXPECT_EQ(output, "") << page;
  }
}

// --help and --version are taken only as the first argument, before the options; the
// comparison leaves them out on both sides.
bool IsHelpOrVersion(const std::string& option) { return option == "--help" || option == "--version"; }

// The options a help text lists: the first word of its lines indented by two blanks.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> out;
  const std::regex row("^  (-[-A-Za-z?]+)");
  std::stringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row) && !IsHelpOrVersion(m[1])) out.insert(m[1]);
  }
  return out;
}

// The options a page describes: the first word of every tagged paragraph of its OPTIONS
// section that is an option.
std::set<std::string> PageOptions(const std::string& page) {
  std::set<std::string> out;
  std::stringstream lines(page);
  bool inOptions = false, tag = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) {
      inOptions = line.find("OPTIONS") != std::string::npos;
      continue;
    }
    if (!inOptions) continue;
    if (line.rfind(".TP", 0) == 0) {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    std::stringstream words(line);
    std::string macro, first;
    words >> macro >> first;
    std::string option;
    for (size_t i = 0; i < first.size(); ++i) {
      if (first[i] == '\\' && i + 1 < first.size() && first[i + 1] == '-') continue;
      if (first[i] == '"') continue;
      option += first[i];
    }
    if (!option.empty() && option[0] == '-' && !IsHelpOrVersion(option)) out.insert(option);
  }
  return out;
}

struct HelpAndPage {
  const char* name;
  const char* command;  // prints the program's help
  const char* page;
};

class OptionsOfPage : public ::testing::TestWithParam<HelpAndPage> {};

TEST_P(OptionsOfPage, AreTheOptionsOfTheHelp) {
  std::string help;
  (void)RunShell(std::string("cd '") + kBuildDir + "' && env -u TELMOX " + GetParam().command, &help);
  const std::set<std::string> listed = HelpOptions(help);
  ASSERT_FALSE(listed.empty()) << help;
  const std::set<std::string> described = PageOptions(ReadFile(kSourceDir + "/man/" + GetParam().page));
  EXPECT_EQ(listed, described) << help;
}

void PrintTo(const HelpAndPage& p, std::ostream* os) { *os << p.name; }

INSTANTIATE_TEST_SUITE_P(Programs, OptionsOfPage,
                         ::testing::Values(HelpAndPage{"telmox", "./telmox --help", "telmox.1"},
                                           HelpAndPage{"netrelay", "./netrelay --help", "netrelay.1"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace telmox::packaging
