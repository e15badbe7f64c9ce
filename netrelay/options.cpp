// SPDX-License-Identifier: MIT
#include "netrelay/options.h"

#include <cstdlib>
#include <string_view>

#include "netrelay/keytranslator.h"

namespace telmox {
namespace {

// Long option names are matched case-sensitively, either alone with the value in the next
// argument, or followed by '=' and the value.
constexpr std::string_view kPrintDir = "--print-dir";
constexpr std::string_view kCommandKey = "--command-key";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so prefix must be given in lower case; "CTRL-x" matches "ctrl-".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

// The value of an option given as "NAME VALUE" or "NAME=VALUE"; false when a is not it.
bool OptionValue(int argc, const char* const* argv, int& i, std::string_view name,
                 std::string_view shortName, std::string* value, bool* missing) {
  const std::string_view a = argv[i];
  if (a == name || (!shortName.empty() && a == shortName)) {
    // The next argument is taken whatever it holds, so "--print-dir -E" makes "-E" the folder; an
    // absent or empty one only sets *missing, and i is not moved.
    if (i + 1 >= argc || argv[i + 1] == nullptr || argv[i + 1][0] == '\0') {
      *missing = true;
    } else {
      *value = argv[++i];
    }
    return true;
  }
  // "--print-dir=" is recognised but reports missing, since an empty value is no folder.
  if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=') {
    *value = std::string(a.substr(name.size() + 1));
    *missing = value->empty();
    return true;
  }
  return false;
}

}  // namespace

bool ParseCommandKey(std::string_view text, int* key) {
  std::string t;
  // Everything below compares the lowered copy, so "^X", "Ctrl-X" and "ctrl-x" are the same key.
  for (char c : text) t += Lower(c);
  // These spellings choose Esc as the command key, stored as -1, the value of kNoCommandKey.
  if (t == "esc" || t == "none" || t == "^[") {
    *key = -1;
    return true;
  }
  std::string_view rest;
  if (t.size() == 2 && t[0] == '^') {
    rest = std::string_view(t).substr(1);
  } else if (StartsWithNoCase(t, "ctrl-") || StartsWithNoCase(t, "ctrl+")) {
    rest = std::string_view(t).substr(5);
  } else if (StartsWithNoCase(t, "c-")) {
    rest = std::string_view(t).substr(2);
  } else if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
    // Hex form: "0x1d" gives 29; non-hex digits, zero, values of 0x20 and above, and 0x1B are
    // refused.
    const unsigned long v = std::strtoul(t.c_str() + 2, nullptr, 16);
    if (t.find_first_not_of("0123456789abcdef", 2) != std::string::npos || v == 0 || v >= 0x20 ||
        v == 0x1B)
      return false;
    *key = static_cast<int>(v);
    return true;
  } else {
    return false;
  }
  // A false return never writes *key, so the caller's previous key stays. Worked example: "ctrl-]"
  // leaves "]", and ']' - '@' is 0x1D; "^x" gives 24.
  if (rest.size() != 1) return false;
  const char c = rest[0];
  // Ctrl with a letter or one of @ [ \ ] ^ _ ; Ctrl-@ (NUL) and Ctrl-[ (Esc) are no use.
  int v;
  if (c >= 'a' && c <= 'z') v = c - 'a' + 1;
  else if (c == '\\' || c == ']' || c == '^' || c == '_') v = c - '@';
  else return false;
  *key = v;
  return true;
}

// The inverse of the control mapping: adding '@' turns 0x1D into ']' and 24 into 'X', so letters
// are always shown in upper case; any negative key is Esc.
std::string CommandKeyName(int key) {
  if (key < 0) return "Esc";
  const char c = static_cast<char>(key + '@');
  return std::string("Ctrl-") + c;
}

NetRelayOptions ParseNetRelayOptions(int argc, const char* const* argv) {
  NetRelayOptions o;
  // Only the first argument is checked here; the loop below also sets doubleEsc for an exact -E or
  // -e anywhere.
  o.doubleEsc = EscDoublingRequested(argc, argv);
  bool keyGiven = false;
  // Arguments are read left to right, stopping at a null entry; a later value overrides an earlier
  // one, and the last error message is the one kept.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view a = argv[i];
    std::string value;
    bool missing = false;
    // Help and version only set flags; parsing goes on, so an invalid option after them is still
    // recorded.
    if (a == "--help" || a == "-h" || a == "-?") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "-E" || a == "-e") {
      o.doubleEsc = true;
    } else if (OptionValue(argc, argv, i, kPrintDir, "", &value, &missing)) {
      if (missing) o.invalid = "--print-dir needs a folder.";
      else o.printDir = value;
    } else if (OptionValue(argc, argv, i, kCommandKey, "-k", &value, &missing)) {
      // Set even when the value is refused, so a bad key given with -E does not fall back to Esc.
      keyGiven = true;
      if (missing || !ParseCommandKey(value, &o.commandKey))
        o.invalid = "--command-key needs a key such as ^] or ctrl-x, or esc.";
    }
  }
  // -E alone keeps the Esc key as the command prefix, as it always was.
  if (o.doubleEsc && !keyGiven) o.commandKey = -1;
  return o;
}

// Lines end in CR LF, like the program's other messages written by Say.
const char* NetRelayUsage() {
  return "Usage: netrelay [-k KEY] [-E] [--print-dir DIR]\r\n"
         "\r\n"
         "Connects to the pipe that the first line of TELMOX.CFG names (TELMOX.CFG from\r\n"
         "the current folder, else from PATH) and relays this terminal to the session\r\n"
         "until it ends. When nobody serves that pipe, it first starts host mode (telmox\r\n"
         "-c TELMOX.CFG) in the background, which then stays, serving the pipe for the\r\n"
         "next call, until it is stopped. The session's 80 x 25 screen is drawn to fit\r\n"
         "this terminal: a smaller one shows the part around the cursor and, on its last\r\n"
         "row, which part that is.\r\n"
         "\r\n"
         "  -k, --command-key KEY\r\n"
         "                   the key for Telmox's commands, Ctrl-] unless told (^] or\r\n"
         "                   ctrl-], ^X or ctrl-x for another); KEY and a pause open the\r\n"
         "                   key help, KEY y the service menu, KEY ? the status, KEY\r\n"
         "                   twice sends KEY itself. Esc is then always Esc. With \"esc\"\r\n"
         "                   Esc is the command key, as in the key help (Esc Esc: Esc)\r\n"
         "  -E               Esc as the command key, and the Esc key sends ESC twice\r\n"
         "                   (Shift+Esc sends it once)\r\n"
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
