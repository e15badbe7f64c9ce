// SPDX-License-Identifier: MIT
// The driver's pure parts: the host line as served (network-server lines, a line named on
// the command line) and the configuration window; and the text windows without a terminal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/driver.h"
#include "host/windows.h"

using namespace telmox;

namespace {

// Each row parses a host line, applies a line override and passes 42, which shows up in the
// network server line's pipe name: the 'n' row on lan1 becomes device \Pipe\Telmox\P42 with
// arguments "\Pipe\Telmox\P42 lan1 0 H". With "#HOST" the configured device stays; any other
// override replaces it, and the type then follows the override, not the file: COM1 and %7 give
// 'H', \pipe\other gives 'P'.
TEST(HostSetup, NetworkLinesAndCommandLineLines) {
  const struct {
    const char* name;
    const char* hostLine;
    const char* lineOverride;
    const char* device;
    char lineType;
    const char* serverProgram;
    const char* serverArguments;
  } rows[] = {
      {"configured serial line", "COM2;8;1;N;N;N;N;2400;0;0;0;0;0;H", "#HOST", "COM2", 'H', "", ""},
      {"configured pipe", "\\PIPE\\LINE1;8;1;N;N;N;N;0;0;0;0;0;0;X", "#HOST", "\\PIPE\\LINE1", 'P',
       "", ""},
      {"network server line", "lan1;8;1;N;N;N;N;0;0;0;0;0;0;n", "#HOST", "\\Pipe\\Telmox\\P42",
       'P', "LANDOOR.EXE", "\\Pipe\\Telmox\\P42 lan1 0 H"},
      {"command line names a device: a modem", "\\PIPE\\LINE1;8;1;N;N;N;N;0;0;0;0;0;0;P", "COM1",
       "COM1", 'H', "", ""},
      {"command line names a handle", "COM2;8;1;N;N;N;N;2400;0;0;0;0;0;C", "%7", "%7", 'H', "", ""},
      {"command line names a pipe: served as a pipe", "COM2;8;1;N;N;N;N;2400;0;0;0;0;0;C",
       "\\pipe\\other", "\\pipe\\other", 'P', "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const HostSetup s = PrepareHostSetup(ParseHostLine(r.hostLine), r.lineOverride, 42);
    EXPECT_EQ(s.cfg.Device, r.device);
    EXPECT_EQ(s.cfg.LineType, r.lineType);
    EXPECT_EQ(s.serverProgram, r.serverProgram);
    EXPECT_EQ(s.serverArguments, r.serverArguments);
  }
  // A pipe named on the command line has no carrier to watch, as in the file.
  EXPECT_EQ(PrepareHostSetup(ParseHostLine("COM2;8;1;N;N;N;N;2400;0;0;0;0;0;C;0;100;N"),
                             "\\PIPE\\X", 1).cfg.DcdCheck, 'Y');
}

// Fields map to window text, e.g. 19200 with 8, N, 1 becomes "Speed.....: 19200,8,N,1". The 17th
// field 'N' shows "DCD check.: Disabled" and 'Y' shows "Enabled". The last field 1, 2 or 3 picks
// local, remote or both for printer redirection. A 'P' line leaves out the speed, handshake and
// FIFO lines.
TEST(ConfigurationWindow, LinesForPipeAndSerialLines) {
  const struct {
    const char* name;
    const char* hostLine;
    bool debug;
    std::vector<std::string> lines;
  } rows[] = {
      {"serial line with everything on",
       "COM1;8;1;N;Y;Y;Y;19200;9600;0;0;0;0;H;300;100;N;14;Y;_;_;_;LPT1;2;5000", true,
       {"Device....: COM1", "Speed.....: 19200,8,N,1", "Handshake.: CTS/RTS Xon/Xoff ",
        "FIFO......: Enabled", "DCD check.: Disabled", "Inactivity: 300", "Delay.....: 100",
        "Locked cfg: Yes", "Printer...: LPT1", "Prn redir.: Remote printer", "Debugging.: ON"}},
      {"pipe: no serial settings shown",
       "\\PIPE\\X;7;2;E;N;N;N;2400;0;0;0;0;0;P;0;50;N;14;N;_;_;_;_;3", false,
       {"Device....: \\PIPE\\X", "DCD check.: Enabled", "Inactivity: 0", "Delay.....: 50",
        "Locked cfg: No", "Printer...: ", "Prn redir.: Local and remote", "Debugging.: OFF"}},
      {"serial line with everything off",
       "COM2;7;2;E;N;N;N;2400;0;0;0;0;0;D;0;50;Y;14;N;_;_;_;_;1", false,
       {"Device....: COM2", "Speed.....: 2400,7,E,2", "Handshake.: ", "FIFO......: Disabled",
        "DCD check.: Enabled", "Inactivity: 0", "Delay.....: 50", "Locked cfg: No", "Printer...: ",
        "Prn redir.: Local printer", "Debugging.: OFF"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ConfigurationLines(ParseHostLine(r.hostLine), r.debug), r.lines);
  }
}

// With TERM unset, TextWindows must still track which windows are open and selected. ReadKey
// returns -1 because there is no terminal to read from.
TEST(TextWindows, WorkWithoutATerminal) {
  const char* term = getenv("TERM");
  const std::string saved = term ? term : "";
  // Unset here so the outcome does not depend on the terminal the tests are run from.
  unsetenv("TERM");
  {
    // Scoped so the windows are destroyed while TERM is still unset.
    TextWindows w;
    EXPECT_FALSE(w.HasTerminal());
    w.Open(HostWindow::Log);
    w.Open(HostWindow::Config);
    EXPECT_EQ(w.Selected(), HostWindow::Config) << "output goes to the window opened last";
    w.Write("Device....: COM1");
    w.NewLine();
    w.Hide(HostWindow::Log);
    w.PutOnTop(HostWindow::Log);
    w.Select(HostWindow::Log);
    EXPECT_EQ(w.Selected(), HostWindow::Log);
    w.Close(HostWindow::Config);
    EXPECT_FALSE(w.IsOpen(HostWindow::Config));
    EXPECT_TRUE(w.IsOpen(HostWindow::Log));
    w.Release("");
    w.Restore();
    EXPECT_EQ(w.ReadKey(), -1);
  }
  // TERM is restored only if it was set, so an unset TERM stays unset for later tests.
  if (term) setenv("TERM", saved.c_str(), 1);
}

}  // namespace
