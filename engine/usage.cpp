// SPDX-License-Identifier: MIT
#include "engine/usage.h"

#include <cstdio>

namespace telmox {

// Prints the command-line usage text to standard output. The text covers both forms of the
// command, every option with its defaults, and the exit codes of session and host mode.
// ShowCommandLineHelp returns true only when the text was both written and flushed.
static const char kUsage[] =
    "Usage: telmox [options] [-e program [arguments...]]\n"
    "       telmox link [program [arguments...]]\n"
    "\n"
    "Without a link, telmox runs host mode with the line named in TELMOX.CFG.\n"
    "Words of the TELMOX environment variable are read before the arguments.\n"
    "\n"
    "Command line options:\n"
    "  -l link       remote link: a device (COM2, /dev/ttyUSB0), a pipe (\\PIPE\\NAME),\n"
    "                or an inherited handle number (5 or %5)\n"
    "  -c file       configuration file (host mode, callback lookup)\n"
    "  -h            host mode even when a link is named\n"
    "  -e program    program to run in the session (default: your shell); the\n"
    "                remaining words are its arguments\n"
    "  -d            do not watch the carrier (the session stays when the caller goes)\n"
    "  -f ms         screen update interval (default 100)\n"
    "  -cf ms        a followed console's screen is looked up afresh this often\n"
    "                (default 5000, 0 = never)\n"
    "  -i seconds    log the caller off after this much silence (0 = never)\n"
    "  -g title      follow the console with this title from the start: its task\n"
    "                list title (\"tty5: htop\") or its name (tty5); tried for 31 s\n"
    "  -n user       call this user back (user line of the configuration file)\n"
    "  -t file       terminal parameter file (.PRM), searched along DPATH\n"
    "  -p            start on the machine's screen (the task list comes first)\n"
    "  -s            no task switching and no service functions (menu, chat,\n"
    "                file transfer); after -p when both are given\n"
    "  -prn device   printer device to watch\n"
    "  -redir 1..3   printer output: 1 local, 2 remote, 3 both\n"
    "  -prty 0..39   screen thread priority (default 14)\n"
    "  -a text       ignored\n"
    "\n"
    "Exit codes: session mode 0 session ended, 1 start-up failure; host mode\n"
    "1 ended (Esc, an end signal, the caller of a handed-over line has gone),\n"
    "3 could not start (configuration file or line not usable); 2 invalid\n"
    "command line.\n";

bool ShowCommandLineHelp() {
  // fputs returns a non-negative value on success and EOF on failure, so ok records whether the
  // text reached the stream.
  const bool ok = std::fputs(kUsage, stdout) >= 0;
  // The flush comes first in the && so it runs even when fputs failed. A buffered write error may
  // appear only at the flush, so both results must succeed for true.
  return std::fflush(stdout) == 0 && ok;
}

}  // namespace telmox
