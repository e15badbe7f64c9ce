// SPDX-License-Identifier: MIT
#include "netrelay/options.h"

#include <string_view>

#include "netrelay/keytranslator.h"

namespace telmox {
namespace {

constexpr std::string_view kPrintDir = "--print-dir";

}  // namespace

NetRelayOptions ParseNetRelayOptions(int argc, const char* const* argv) {
  NetRelayOptions o;
  o.doubleEsc = EscDoublingRequested(argc, argv);
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "-E" || a == "-e") {
      o.doubleEsc = true;
    } else if (a == kPrintDir) {
      if (i + 1 >= argc || argv[i + 1] == nullptr || argv[i + 1][0] == '\0') {
        o.invalid = true;
      } else {
        o.printDir = argv[++i];
      }
    } else if (a.size() > kPrintDir.size() && a.substr(0, kPrintDir.size() + 1) == "--print-dir=") {
      o.printDir = std::string(a.substr(kPrintDir.size() + 1));
    }
  }
  return o;
}

const char* NetRelayUsage() {
  return "Usage: netrelay [-E] [--print-dir DIR]\r\n"
         "\r\n"
         "Starts telmox -c TELMOX.CFG in the background (TELMOX.CFG from the current folder,\r\n"
         "else from PATH), connects to the pipe its first line names, and relays this terminal\r\n"
         "to the session until it ends.\r\n"
         "\r\n"
         "  -E               the Esc key sends ESC twice (Shift+Esc sends it once)\r\n"
         "  --print-dir DIR  print jobs become files in DIR, one per job, readable by you\r\n"
         "                   only (DIR is made when missing)\r\n"
         "  --help           this text\r\n"
         "  --version        the version\r\n"
         "\r\n"
         "Printing: when the host line of TELMOX.CFG names a printer device with printer\r\n"
         "mode 2 or 3, what programs in the session print (to the FIFO named in their\r\n"
         "TELMOX_PRINTER variable) comes here one job at a time. Without --print-dir each\r\n"
         "job is sent to this terminal between ESC [5i and ESC [4i (printer-controller\r\n"
         "mode), which xterm and most terminal programs hand to their print command\r\n"
         "(xterm: the printerCommand resource). A job containing ESC [4i itself ends that\r\n"
         "mode early there: use --print-dir for such data.\r\n";
}

}  // namespace telmox
