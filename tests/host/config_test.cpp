// SPDX-License-Identifier: MIT
#include "host/config.h"

#include <gtest/gtest.h>

#include "host_support.h"
#include "host/logon.h"
#include "platform/file.h"

using namespace telmox;
using telmox::testing::TempDir;

namespace {

// Shows a one-character field as text; a zero character is shown as \0 so an unset field stays
// visible in the compared string (0 gives "\0", 'Y' gives "Y").
std::string C(char c) { return c ? std::string(1, c) : std::string("\\0"); }

// One line per record, so a failing row shows every field side by side.
std::string Describe(const HostConfig& c) {
  // Fields come out in the same order and spelling as the expected strings in the tables below;
  // any change here must be made in every expected string too.
  std::string s = "Device=" + c.Device + " Bits=" + std::to_string(c.DataBits) + " Stop=" +
                  std::to_string(c.StopBits) + " Parity=" + C(c.Parity) + " Cts=" + C(c.CtsRts) +
                  " Xon=" + C(c.XonXoff) + " Fifo=" + C(c.Fifo) + " Speeds=";
  // Each speed is followed by a comma, the last one included, so six speeds print as
  // "19200,9600,2400,1200,300,0," and a space then comes before Type.
  for (uint32_t v : c.Speed) s += std::to_string(v) + ",";
  // The numeric fields are shown through their kept text (InactivityText, DelayText, PriorityText,
  // RecheckText), so the width rows show where the text was cut.
  s += " Type=" + C(c.LineType) + " Inact=" + c.InactivityText + " Delay=" + c.DelayText +
       " Dcd=" + C(c.DcdCheck) + " Prty=" + c.PriorityText + " Lock=" + C(c.LockedConfig) +
       " Req=" + c.RequestPipe + " Welcome=" + c.WelcomeFile + " Log=" + c.LogFile +
       " Prn=" + c.Printer + " Mode=" + std::to_string(c.PrinterMode) +
       " Recheck=" + c.RecheckText;
  return s;
}

// The program line and start title are bracketed so that inner spaces, and empty values, can be
// seen in a failure.
std::string Describe(const UserRecord& u) {
  return "Name=" + u.UserName + " Pw=" + u.Password + " Cb=" + u.CallbackNumber +
         " Prog=[" + u.ProgramLine + "] Sw=" + C(u.TaskSwitch) + " Prm=" + u.ParameterFile +
         " Title=[" + u.StartTitle + "]";
}

// Both field tables use this row: name labels the failure, line goes to the parser and expected is
// compared with Describe of the result.
struct HostRow {
  const char* name;
  std::string line;
  std::string expected;
};

// The record of the full sample line; the rows for separators and for a full line expect this same
// record.
const std::string kFull =
    "Device=COM1 Bits=8 Stop=1 Parity=N Cts=Y Xon=N Fifo=Y Speeds=19200,9600,2400,1200,300,0, "
    "Type=H Inact=300 Delay=100 Dcd=N Prty=2 Lock=Y Req= Welcome=WELCOME.TXT Log=TELMOX.LOG "
    "Prn= Mode=2 Recheck=2000";

TEST(HostLineFields, Table) {
  // The expected strings also record what is derived. After a left-out speed the record reads
  // 19200,2400,1200,300,0 and then "H" as the sixth speed, which shows as 0; the type takes '3'
  // from "300". Missing trailing fields show Recheck=5000. Mode shows 1 for a missing value and
  // for 7, A and 2000.
  const HostRow rows[] = {
      {"full line", "COM1;8;1;N;Y;N;Y;19200;9600;2400;1200;300;0;H;300;100;N;2;Y;_;WELCOME.TXT;"
                    "TELMOX.LOG;_;2;2000",
       kFull},
      {"lower case works like upper case; file and device names keep their case",
       "com1;8;1;n;y;n;y;19200;9600;2400;1200;300;0;h;300;100;n;2;y;_;welcome.txt;telmox.log;_;2;"
       "2000",
       "Device=com1 Bits=8 Stop=1 Parity=N Cts=Y Xon=N Fifo=Y Speeds=19200,9600,2400,1200,300,0, "
       "Type=H Inact=300 Delay=100 Dcd=N Prty=2 Lock=Y Req= Welcome=welcome.txt Log=telmox.log "
       "Prn= Mode=2 Recheck=2000"},
      {"leading and repeated separators count once",
       ";;COM1;;;8;1;N;Y;N;Y;19200;9600;2400;1200;300;0;H;300;100;N;2;Y;_;WELCOME.TXT;"
       "TELMOX.LOG;_;2;2000;;",
       kFull},
      {"a left-out speed shifts the rest one place left",
       "COM1;8;1;N;Y;N;Y;19200;;2400;1200;300;0;H;300;100;N;2;Y;_;WELCOME.TXT;TELMOX.LOG;_;2;2000",
       "Device=COM1 Bits=8 Stop=1 Parity=N Cts=Y Xon=N Fifo=Y Speeds=19200,2400,1200,300,0,0, "
       "Type=3 Inact=100 Delay=N Dcd=2 Prty=Y Lock=_ Req=WELCOME.TXT Welcome=TELMOX.LOG Log= "
       "Prn=2 Mode=1 Recheck=5000"},
      {"paths keep their case",
       "/dev/ttyUSB0;8;1;N;N;N;N;9600;0;0;0;0;0;c;1;1;y;_;n;\\\\Srv:9\\pipe\\Req;/srv/Welcome;"
       "/var/log/Telmox.log;/run/Prn;2",
       "Device=/dev/ttyUSB0 Bits=8 Stop=1 Parity=N Cts=N Xon=N Fifo=N Speeds=9600,0,0,0,0,0, "
       "Type=C Inact=1 Delay=1 Dcd=Y Prty=_ Lock=N Req=\\\\Srv:9\\pipe\\Req "
       "Welcome=/srv/Welcome Log=/var/log/Telmox.log Prn=/run/Prn Mode=2 Recheck=5000"},
      {"a pipe name forces type P and carrier check Y",
       "\\pipe\\Telmox;8;1;N;Y;N;Y;19200;0;0;0;0;0;H;300;100;N",
       "Device=\\pipe\\Telmox Bits=8 Stop=1 Parity=N Cts=Y Xon=N Fifo=Y Speeds=19200,0,0,0,0,0, "
       "Type=P Inact=300 Delay=100 Dcd=Y Prty= Lock=\\0 Req= Welcome= Log= Prn= Mode=1 "
       "Recheck=5000"},
      {"printer mode 7, underscores, missing tail",
       "_;7;2;E;N;N;N;2400;0;0;0;0;0;C;60;50;Y;_;N;_;_;_;LPT1;7",
       "Device= Bits=7 Stop=2 Parity=E Cts=N Xon=N Fifo=N Speeds=2400,0,0,0,0,0, Type=C Inact=60 "
       "Delay=50 Dcd=Y Prty=_ Lock=N Req= Welcome= Log= Prn=LPT1 Mode=1 Recheck=5000"},
      {"printer mode a letter; numbers stop at a non-digit",
       "COM2;8x;1;N;N;N;N;38400baud;X;0;0;0;0;D;1;1;Y;1;N;_;_;_;LPT1;A;1000",
       "Device=COM2 Bits=8 Stop=1 Parity=N Cts=N Xon=N Fifo=N Speeds=38400,0,0,0,0,0, Type=D "
       "Inact=1 Delay=1 Dcd=Y Prty=1 Lock=N Req= Welcome= Log= Prn=LPT1 Mode=1 Recheck=1000"},
      {"widths cut long fields",
       "COM1;8;1;N;N;N;N;9600;0;0;0;0;0;H;1234567890123456789;12345678901234567;Y;123;N;" +
           std::string(100, 'R') + ";_;" + std::string(90, 'L') + ";_;3",
       "Device=COM1 Bits=8 Stop=1 Parity=N Cts=N Xon=N Fifo=N Speeds=9600,0,0,0,0,0, Type=H "
       "Inact=123456789012345 Delay=123456789012345 Dcd=Y Prty=12 Lock=N Req=" +
           std::string(80, 'R') + " Welcome= Log=" + std::string(80, 'L') +
           " Prn= Mode=3 Recheck=5000"},
  };
  // SCOPED_TRACE puts the row's name on any failure, and EXPECT rather than ASSERT lets every row
  // be checked in one run.
  for (const HostRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Describe(ParseHostLine(r.line)), r.expected);
  }
}

TEST(UserLineFields, Table) {
  // An underscore inside the program line becomes a space ("myprog_-x_%n" gives "myprog -x %n"),
  // while a lone underscore gives an empty field. The widths row shows the cuts at 40, 40, 70, 13
  // and 40 characters.
  const HostRow rows[] = {
      {"all fields, own case", "Jane;Secret;555-1234;myprog_-x_%n;N;vt100.prm;My Title",
       "Name=Jane Pw=Secret Cb=555-1234 Prog=[myprog -x %n] Sw=N Prm=vt100.prm Title=[My Title]"},
      {"all underscores but task switch", "bob;_;_;_;Y;_;_",
       "Name=bob Pw= Cb= Prog=[] Sw=Y Prm= Title=[]"},
      {"missing tail", "carl;pw", "Name=carl Pw=pw Cb= Prog=[] Sw=\\0 Prm= Title=[]"},
      {"widths", std::string(50, 'n') + ";" + std::string(50, 'p') + ";_;" +
                     std::string(80, 'x') + ";N;" + std::string(20, 'f') + ";" +
                     std::string(50, 't'),
       "Name=" + std::string(40, 'n') + " Pw=" + std::string(40, 'p') + " Cb= Prog=[" +
           std::string(70, 'x') + "] Sw=N Prm=" + std::string(13, 'f') + " Title=[" +
           std::string(40, 't') + "]"},
  };
  for (const HostRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Describe(ParseUserLine(r.line)), r.expected);
  }
}

TEST(UserLookup, FirstMatchWinsAndLinesAreReadAsTheFileSays) {
  // The lines end in CRLF and in LF, one line is blank, and \x1A (Ctrl-Z) sits in the middle of a
  // line. The first line is the host line.
  const std::string file =
      "com1;8;1;n;y;n;y;19200;0;0;0;0;0;h\r\n"
      "Jane;first;_;_;Y;_;_\r\n"
      "\r\n"
      "JANE;second;_;_;Y;_;_\n"
      "zed;z\x1A"
      "after;eof\n";
  struct Row {
    const char* name;
    const char* lookup;
    const char* expectedPassword;
    const char* expectedName;
  };
  // Lookups use upper case and match names stored in any case; the record keeps the file's own
  // spelling ("JANE" finds "Jane"). A name not found gives an empty name and password.
  const Row rows[] = {
      {"first of two duplicates", "JANE", "first", "Jane"},
      {"line before Ctrl-Z", "ZED", "z", "zed"},
      {"after Ctrl-Z is not read", "AFTER", "", ""},
      {"the host line is not a user", "COM1", "", ""},
      {"an empty name never matches the blank line", "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The search runs over text already in memory, not over a file.
    const UserRecord u = FindUser(file, r.lookup);
    EXPECT_EQ(u.UserName, r.expectedName);
    EXPECT_EQ(u.Password, r.expectedPassword);
  }
}

TEST(ConfigLineReader, CutsLongLinesAndSkipsTheirRest) {
  std::string text = std::string(300, 'a') + "\nnext\n";
  // The source hands out at most n bytes from the front of text and removes them, so each call
  // goes on where the last one stopped; once text is empty it returns 0, which ends the input.
  ConfigLineReader r([&text](char* buf, size_t n) {
    const size_t k = std::min(n, text.size());
    text.copy(buf, k);
    text.erase(0, k);
    return k;
  });
  std::string line;
  // The 300-character line comes back cut to 255 characters.
  ASSERT_TRUE(r.Next(kUserLineMax, &line));
  EXPECT_EQ(line, std::string(255, 'a'));
  // The remaining 45 characters of the long line are skipped, not returned as a line of their own.
  ASSERT_TRUE(r.Next(kUserLineMax, &line));
  EXPECT_EQ(line, "next");
  // After the last line, Next reports that nothing is left.
  EXPECT_FALSE(r.Next(kUserLineMax, &line));
}

TEST(ConfigFile, ReadHostLineAndLookupUserReadTheFile) {
  TempDir dir;
  const std::string path =
      dir.Write("TELMOX.CFG", "\\PIPE\\TX;8;1;N;N;N;N;9600\njane;pw;_;_;Y;_;_\n");
  Handle h = kNoHandle;
  ASSERT_EQ(OpenObject(path, Access::Read, Share::DenyNone, OpenAction::OpenExisting, false, &h),
            ApiRet::Ok);
  // ReadHostLine takes the handle and closes it, as the next check but one shows.
  const HostConfig c = ReadHostLine(h);
  EXPECT_EQ(c.Device, "\\PIPE\\TX");
  EXPECT_EQ(c.LineType, 'P');
  EXPECT_FALSE(IsOpenHandle(h));
  EXPECT_EQ(LookupUser("JANE", path).Password, "pw");
  // Read afresh on every call: a changed user line counts for the next caller.
  dir.Write("TELMOX.CFG", "\\PIPE\\TX\njane;new;_;_;Y;_;_\n");
  // The second lookup sees the rewritten password, so nothing from the first lookup is kept.
  EXPECT_EQ(LookupUser("JANE", path).Password, "new");
  // A file that does not exist gives an empty record rather than a failure.
  EXPECT_EQ(LookupUser("JANE", dir.File("missing.cfg")).UserName, "");
}

}  // namespace

// Faults found before host mode starts: each with its line, field and fatality. The
// sample's own lines pass.
TEST(ConfigCheck, Table) {
  // The sample host line has all 25 fields, ending in the recheck interval 5000.
  const std::string host =
      "\\PIPE\\TELMOX;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;14;N;_;WELCOME.TXT;TELMOX.LOG;_;1;5000\n";
  // A complete user line has seven fields; XTERM.PRM is the one parameter file that findPrm below
  // accepts.
  const std::string user = "demo;telmox;_;_;Y;XTERM.PRM;_\n";
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> problems;  // "line:field:F" (fatal) or "line:field:W"
  } rows[] = {
      {"the sample", host + user, {}},
      {"recheck interval left out", host.substr(0, host.rfind(';')) + "\n" + user, {}},
      {"blank lines and carriage returns", host + "\r\n\n" + user, {}},
      {"empty file", "", {"1:0:F"}},
      {"host line cut short", "\\PIPE\\X;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100\n" + user, {"1:17:F"}},
      {"host line too long", host.substr(0, host.size() - 1) + ";9\n" + user, {"1:26:F"}},
      {"numbers out of range and letters not taken",
       "\\PIPE\\X;9;3;Q;J;N;N;fast;0;0;0;0;0;P;-1;100;Y;40;N;_;_;_;_;4;5000\n" + user,
       {"1:2:F", "1:3:F", "1:4:F", "1:5:F", "1:8:F", "1:15:F", "1:18:F", "1:24:F"}},
      {"a number beyond 32 bits", "\\PIPE\\X;8;1;N;N;N;N;99999999999;0;0;0;0;0;P;600;100;Y;14;N;_;_;_;_;1\n",
       {"1:8:F"}},
      {"a user line with only a name is no account without password", host + "bob\n",
       {"2:2:F"}},
      {"a user line without its start title", host + "bob;pw;_;_;Y;_\n", {"2:7:F"}},
      {"task switching must be Y or N", host + "bob;pw;_;_;n;_;_\n", {"2:5:F"}},
      {"a parameter file that is not there", host + "bob;pw;_;_;Y;NONE;_\n", {"2:6:F"}},
      {"a password the prompt cannot take", host + "bob;0123456789abcdef;_;_;Y;_;_\n", {"2:2:W"}},
      {"the same name twice", host + user + "DEMO;x;_;_;N;_;_\n", {"3:1:W"}},
      {"a Linux account that exists", host + "alice;*;_;_;Y;_;_\n", {}},
      {"a Linux account that does not", host + "nobody2;*;_;_;Y;_;_\n", {"2:1:F"}},
  };
  const auto findPrm = [](const std::string& name) { return name == "XTERM.PRM"; };
  const auto accountExists = [](const std::string& name) { return name == "alice"; };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> got;
    // Problems are flattened in the order CheckConfig returns them, so each row also checks that
    // order. Fields count from 1, and field 0 stands for a line with none.
    for (const ConfigProblem& p : CheckConfig(r.text, findPrm, accountExists))
      got.push_back(std::to_string(p.line) + ":" + std::to_string(p.field) + ":" + (p.fatal ? "F" : "W"));
    EXPECT_EQ(got, r.problems);
  }
  // What the operator reads names the file, the line, the field and the fault.
  const std::vector<ConfigProblem> p = CheckConfig(host + "bob\n", findPrm);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(DescribeProblem(p[0], "TELMOX.CFG"),
            "TELMOX.CFG line 2, field 2 (password): missing (a user line has 7 fields; write _ for none)");
  const std::vector<ConfigProblem> q =
      CheckConfig("\\PIPE\\X;8;1;N;N;N;N;19200;0;0;0;0;0;P;600;100;Y;99;N;_;_;_;_;1\n", findPrm);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(DescribeProblem(q[0], "TELMOX.CFG"),
            "TELMOX.CFG line 1, field 18 (screen priority): \"99\" is not 0 to 39");
}

// A user line changed after start into one without its password field is refused at
// log-on, not taken as an account without password.
TEST(UserLookup, NameOnlyLineIsNoUser) {
  // A line without a single separator is no user; "bob;_" is an account whose password is empty.
  EXPECT_EQ(FindUser("host\nbob\n", "BOB").UserName, "");
  EXPECT_EQ(FindUser("host\nbob;_\n", "BOB").UserName, "bob");
  // "*" as the password: a Linux account, with no password of its own in the file.
  const UserRecord account = FindUser("host\nalice;*;_;_;Y;_;_\n", "ALICE");
  EXPECT_TRUE(account.LinuxAccount);
  EXPECT_EQ(account.Password, "");
  EXPECT_FALSE(PasswordAccepted(account, ""));
}
