// SPDX-License-Identifier: MIT
// The command key (Ctrl-] unless told): reads of the user's terminal through KeyInput and
// the KeyTranslator into the engine's own remote input decoder, which tells what the
// engine makes of them: keys for the program, or its commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes_printer.h"
#include "engine/input.h"
#include "netrelay/keyinput.h"
#include "netrelay/keytranslator.h"

namespace telmox {
namespace {

using testing::ShowBytes;

constexpr uint8_t kCtrlBracket = 0x1D;

// What the engine got: "k:XX" a key with that character code ("k:00/3B" with the scan
// code for keys without one), "cmd:NAME" a command, "help" when it would show the key help.
struct EngineView {
  std::string bytes;
  std::vector<std::string> events;
};

EngineView Through(const std::vector<std::string>& reads, int commandKey, bool pauseAfter = true) {
  KeyTranslatorOptions options;
  options.commandKey = commandKey;
  KeyInput input(commandKey != kNoCommandKey);
  KeyTranslator translator(options);
  RemoteInputDecoder engine;
  EngineView v;
  uint32_t now = 1000;
  for (const std::string& read : reads) {
    std::vector<TerminalInput> inputs;
    input.Feed(reinterpret_cast<const uint8_t*>(read.data()), read.size(), now += 10, inputs);
    // The next read comes well after the decoder's time-out, as a person types.
    if (pauseAfter) input.Timeout(now += 1000, inputs);
    std::string bytes;
    for (const TerminalInput& in : inputs) translator.Translate(in, bytes);
    v.bytes += bytes;
    for (const char sb : bytes) {
      const DecodedInput d = engine.Feed(static_cast<uint8_t>(sb), {}, true);
      if (d.hasKey) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "k:%02X", d.press.charCode);
        std::string e = buf;
        if (d.press.charCode == 0) {
          std::snprintf(buf, sizeof buf, "/%02X", d.press.scanCode);
          e += buf;
        }
        v.events.push_back(e);
      }
      if (d.command != InputCommand::None) v.events.push_back(std::string("cmd:") + InputCommandName(d.command));
    }
  }
  if (engine.escPending()) v.events.push_back("help");  // a pause now opens the key help
  return v;
}

struct Row {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> events;
};

TEST(CommandKey, CtrlBracketCommandsAndEscForVi) {
  const std::string E = "\x1b", K = "\x1d";
  const std::string service = std::string("cmd:") + InputCommandName(InputCommand::RequestService);
  const std::string status = std::string("cmd:") + InputCommandName(InputCommand::ShowStatus);
  const std::vector<Row> rows = {
      {"Esc alone is the Esc key", {E}, {"k:1B"}},
      {"vi: i, text, Esc, :wq", {"i", "ab", E, ":wq\r"},
       {"k:69", "k:61", "k:62", "k:1B", "k:3A", "k:77", "k:71", "k:0D"}},
      {"Esc and a letter in one read: Esc, then the letter", {E + "y"}, {"k:1B", "k:79"}},
      {"Esc : w q in one read", {E + ":wq"}, {"k:1B", "k:3A", "k:77", "k:71"}},
      {"Esc at the end of a read, the letter in the next", {"x" + E, "j"}, {"k:78", "k:1B", "k:6A"}},
      {"Esc Esc in one read: two Esc keys", {E + E}, {"k:1B", "k:1B"}},
      {"Esc O and text in one read (vi: a line above)", {E + "Ohi"}, {"k:1B", "k:4F", "k:68", "k:69"}},
      {"F1 and Up in one read", {E + "OP" + E + "[A"}, {"k:00/3B", "k:E0"}},
      {"the command key and y: the service menu", {K, "y"}, {service}},
      {"the command key and y in one read", {K + "y"}, {service}},
      {"the command key and ?: the status", {K, "?"}, {status}},
      {"the command key alone: the key help after a pause", {K}, {"help"}},
      {"the command key, then Esc: the Esc key", {K, E}, {"k:1B"}},
      {"the command key twice: Ctrl-] for the program", {K, K}, {"k:1D"}},
      {"the command key and Q: Alt-Q", {K, "Q"}, {"k:00/10"}},
      {"cursor keys still work", {E + "[A", E + "OP"}, {"k:E0", "k:00/3B"}},
      {"a key after the command key's command: itself", {K, "y", "a"}, {service, "k:61"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EngineView v = Through(row.reads, kCtrlBracket);
    EXPECT_EQ(row.events, v.events) << ShowBytes(v.bytes);
  }
}

// Reads that follow each other within the decoder's time-out.
TEST(CommandKey, EscAtTheEndOfAReadAndWhatFollowsInTheNext) {
  const std::string E = "\x1b";
  const std::vector<Row> rows = {
      {"a letter", {"x" + E, "j"}, {"k:78", "k:1B", "k:6A"}},
      {"O and text (vi: a line above)", {"x" + E, "Ok"}, {"k:78", "k:1B", "k:4F", "k:6B"}},
      {"[ A: the Up key", {"x" + E, "[A"}, {"k:78", "k:E0"}},
      {"O P: F1", {"x" + E, "OP"}, {"k:78", "k:00/3B"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EngineView v = Through(row.reads, kCtrlBracket, false);
    EXPECT_EQ(row.events, v.events) << ShowBytes(v.bytes);
  }
}

TEST(CommandKey, EscAsTheCommandKeyAsBefore) {
  const std::string E = "\x1b", K = "\x1d";
  const std::string service = std::string("cmd:") + InputCommandName(InputCommand::RequestService);
  const std::vector<Row> rows = {
      {"Esc y: the service menu", {E, "y"}, {service}},
      {"Esc alone: the key help", {E}, {"help"}},
      {"Ctrl-] is a character", {K}, {"k:1D"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EngineView v = Through(row.reads, kNoCommandKey);
    EXPECT_EQ(row.events, v.events) << ShowBytes(v.bytes);
  }
}

TEST(CommandKey, AnotherKeyChosen) {
  const std::string service = std::string("cmd:") + InputCommandName(InputCommand::RequestService);
  EXPECT_EQ((std::vector<std::string>{service}), Through({"\x18", "y"}, 0x18).events);
  EXPECT_EQ((std::vector<std::string>{"k:1D"}), Through({"\x1d"}, 0x18).events);
}

}  // namespace
}  // namespace telmox
