// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/params.h"
#include "engine/startup.h"

using namespace telmox;

namespace {

// One option case: TELMOX words, command-line arguments, whether parsing should succeed, and a
// check that runs only on success.
struct Row {
  const char* name;
  const char* env;
  std::vector<std::string> args;
  bool valid;
  std::function<void(const SessionParams&, TokenSource&)> check;
};

// Stands in for the file search: only VT100.PRM and my.prm are found, under /prm/. An empty result
// means not found, as the "-t not found" row relies on.
std::string FakeSearch(const std::string& name) {
  return name == "VT100.PRM" || name == "my.prm" ? "/prm/" + name : "";
}

}  // namespace

// The rows pin down derived values. The recheck interval is -cf over -f: 5000/100 gives 50, 50/100
// gives 1 rather than 0, -cf 0 stays 0, and -f 0 keeps 300. -redir 258 (0x102) keeps its low byte,
// 2. -prty stops at 39, and 4294967296 (2^32) is rejected for -i.
TEST(ParseOptions, Table) {
  const std::vector<Row> rows = {
      {"no arguments means host mode", "", {}, true,
       [](const SessionParams& p, TokenSource&) {
         EXPECT_FALSE(IsSessionMode(p));
         // With no arguments the config file is "#HOST".
         EXPECT_EQ(p.configFile, "#HOST");
       }},
      {"positional link reads no option", "", {"COM2", "-s", "x"}, true,
       [](const SessionParams& p, TokenSource& t) {
         EXPECT_EQ(p.linkName, "COM2");
         EXPECT_FALSE(p.allowTaskSwitch);
         EXPECT_TRUE(IsSessionMode(p));
         // Parsing leaves the positional link name in the tokens, so the program step still reads
         // COM2 as its next token.
         EXPECT_EQ(t.Next(true), "COM2");  // stays for the program step
       }},
      {"-h with -l is host mode on that line", "", {"-h", "-l", "COM2"}, true,
       [](const SessionParams& p, TokenSource&) {
         EXPECT_FALSE(IsSessionMode(p));
         // Host mode still takes the link named by -l.
         EXPECT_EQ(p.linkName, "COM2");
       }},
      {"-s before -p is invalid", "", {"-s", "-p"}, false, nullptr},
      {"-p before -s is accepted", "", {"-p", "-s"}, true,
       [](const SessionParams& p, TokenSource&) {
         // The order matters: -p then -s gives the physical screen with task switching off, while
         // -s then -p is rejected.
         EXPECT_EQ(p.screenMode, ScreenPhysical);
         EXPECT_FALSE(p.allowTaskSwitch);
       }},
      {"-prty 39", "", {"-prty", "39"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.screenPriority, 39); }},
      {"-prty 40", "", {"-prty", "40"}, false, nullptr},
      {"-redir 0", "", {"-redir", "0"}, false, nullptr},
      {"-redir 4", "", {"-redir", "4"}, false, nullptr},
      {"-redir uses the low byte", "", {"-redir", "258"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.printerMode, 2); }},
      {"-f not a number", "", {"-f", "fast"}, false, nullptr},
      {"-f negative", "", {"-f", "-5"}, false, nullptr},
      {"-i too large for 32 bits", "", {"-i", "4294967296"}, false, nullptr},
      {"-t not found", "", {"-t", "nowhere"}, false, nullptr},
      {"-t gets .PRM and the full path", "", {"-t", "VT100"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.terminalFile, "/prm/VT100.PRM"); }},
      {"-t with a dot keeps its name", "", {"-t", "my.prm"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.terminalFile, "/prm/my.prm"); }},
      {"unknown option", "", {"--nonsense"}, false, nullptr},
      {"options are case-sensitive", "", {"-D"}, false, nullptr},
      {"option missing its argument", "", {"-l"}, false, nullptr},
      {"-cf 5000 with -f 100 is 50 rounds", "", {"-cf", "5000", "-f", "100"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.recheckInterval, 50u); }},
      {"-cf 50 with -f 100 is 1 round", "", {"-cf", "50", "-f", "100"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.recheckInterval, 1u); }},
      {"-cf 0 stays 0", "", {"-cf", "0"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.recheckInterval, 0u); }},
      {"-f 0 does not divide by zero", "", {"-f", "0", "-cf", "300"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.recheckInterval, 300u); }},
      {"default recheck is 50 rounds", "", {"-d"}, true,
       [](const SessionParams& p, TokenSource&) {
         EXPECT_EQ(p.recheckInterval, 50u);
         // -d leaves the default recheck of 50 rounds but turns the carrier check off.
         EXPECT_FALSE(p.carrierCheck);
       }},
      {"TELMOX words come first, so the command line wins", "-f 200", {"-f", "50"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.updateDelay, 50u); }},
      {"TELMOX words with runs of blanks", "  -i   30  ", {"-l", "5"}, true,
       [](const SessionParams& p, TokenSource&) {
         // Runs of blanks in TELMOX split like single ones. The 30 comes from the TELMOX words and
         // the 5 from the command line.
         EXPECT_EQ(p.inactivityTimeout, 30u);
         EXPECT_EQ(p.linkName, "5");
       }},
      {"-n upper-cases and joins with _", "", {"-n", "john smith"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.callbackUser, "JOHN_SMITH"); }},
      {"-n keeps 40 characters", "", {"-n", std::string(50, 'a')}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_EQ(p.callbackUser, std::string(40, 'A')); }},
      {"-e stops the options and stays", "", {"-l", "5", "-e", "prog", "-x"}, true,
       [](const SessionParams& p, TokenSource& t) {
         EXPECT_EQ(p.linkName, "5");
         // Parsing stops at -e without taking it, so the program step sees -e first.
         EXPECT_EQ(t.Next(true), "-e");
       }},
      {"-a takes and ignores its argument", "", {"-a", "-s"}, true,
       [](const SessionParams& p, TokenSource&) { EXPECT_TRUE(p.allowTaskSwitch); }},
  };
  // Each row gets a new TokenSource and SessionParams, so no row sees another's results.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TokenSource tokens(row.env, row.args);
    SessionParams p;
    std::string bad;
    // On failure, bad names the offending option, and it is printed with the mismatch.
    const ParseResult r = ParseOptions(tokens, p, FakeSearch, &bad);
    EXPECT_EQ(r == ParseResult::Ok, row.valid) << "bad option: " << bad;
    // Rows expected to fail carry no check, and rows with a null check are skipped.
    if (row.valid && row.check) row.check(p, tokens);
  }
}

// TakeProgram runs after ParseOptions on the tokens left over. Without a program, programName
// stays CMD.EXE and the arguments are empty.
TEST(ParseOptions, ProgramAndArguments) {
  struct P {
    const char* name;
    std::vector<std::string> args;
    std::string program;
    std::vector<std::string> programArgs;
  };
  const std::vector<P> rows = {
      {"positional program and arguments", {"COM2", "MYPROG.EXE", "a", "b"}, "MYPROG.EXE", {"a", "b"}},
      {"-e as the last token keeps the default", {"-l", "5", "-e"}, "CMD.EXE", {}},
      {"no -e at all keeps the default", {"-l", "5"}, "CMD.EXE", {}},
      {"-e with program and options for it", {"-l", "5", "-e", "ls", "-l", "/"}, "ls", {"-l", "/"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TokenSource tokens("", row.args);
    SessionParams p;
    ASSERT_EQ(ParseOptions(tokens, p, FakeSearch), ParseResult::Ok);
    std::vector<std::string> args;
    TakeProgram(tokens, p, &args);
    EXPECT_EQ(p.programName, row.program);
    EXPECT_EQ(args, row.programArgs);
  }
}

TEST(TokenSource, CallbackProgramLineReplacesTheLeadingWords) {
  // The TELMOX words "-f 100" come before the arguments "-n joe extra".
  TokenSource tokens("-f 100", {"-n", "joe", "extra"});
  EXPECT_EQ(tokens.Next(), "-f");
  // RestartWords drops the untaken word "100" and puts the new words in its place.
  tokens.RestartWords("-e editor file.txt");
  EXPECT_EQ(tokens.Next(), "-e");
  EXPECT_EQ(tokens.Next(), "editor");
  EXPECT_EQ(tokens.Next(), "file.txt");
  // After the new words run out, the command-line arguments follow, starting with the first one
  // not yet taken.
  EXPECT_EQ(tokens.Next(), "-n");  // the arguments not yet taken follow
}
