// SPDX-License-Identifier: MIT
// Fuzz target: MODEM.CFG, read from memory through the configuration line reader, the
// modem strings compiled into their actions, and the same bytes taken as modem output
// into the response window. Byte 0 sets the size of each read (0: all it may); the rest
// is the file. Besides "no crash":
//   - no string is longer than 80 characters and no CONNECT text holds ";";
//   - a compiled string is its characters up to the first ";", each one action followed
//     by a 100 ms pause, and no command character is sent as text;
//   - the response window is always the last 80 bytes received (zeros as 0x01) and
//     finds a CONNECT text exactly when those bytes hold it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/modem.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

void CheckCompiled(const std::string& s) {
  const std::vector<ModemStep> steps = CompileModemString(s);
  const size_t used = std::min(s.find(';'), s.size());
  FUZZ_CHECK(steps.size() == 2 * used);
  for (size_t i = 0; i < steps.size(); i += 2) {
    const ModemStep& step = steps[i];
    FUZZ_CHECK((steps[i + 1] == ModemStep{ModemStep::Pause, 100}));
    const auto c = static_cast<uint8_t>(s[i / 2]);
    if (step.kind == ModemStep::SendEcho) {
      FUZZ_CHECK(step.value == c);
      FUZZ_CHECK(c != '~' && c != '^' && c != 0xF2 && c != 0xF3 && c != 0x07);
    } else if (step.kind == ModemStep::SendRaw) {
      FUZZ_CHECK((c == '^' && step.value == 0x0D) || (c == 0x07 && step.value == 0x07));
    } else if (step.kind == ModemStep::Pause) {
      FUZZ_CHECK(c == '~' && step.value == 1000);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t piece = in.Byte();
  std::string_view text = in.Rest();
  const std::string_view file = text;

  ConfigLineReader reader([&text, piece](char* buf, size_t n) {
    const size_t k = std::min({n, text.size(), piece == 0 ? n : piece});
    text.copy(buf, k);
    text.remove_prefix(k);
    return k;
  });
  const ModemStrings ms = ParseModemCfg(reader);
  for (const std::string* s : {&ms.AnswerInit, &ms.AnswerOff, &ms.CallbackInit, &ms.DialPrefix,
                               &ms.DialSuffix, &ms.HangUpString}) {
    FUZZ_CHECK(s->size() <= kModemStringMax);
    CheckCompiled(*s);
  }
  for (const std::string& s : ms.ConnectText) {
    FUZZ_CHECK(s.size() <= kModemStringMax);
    FUZZ_CHECK(s.find(';') == std::string::npos);
  }
  CheckCompiled(std::string(file.substr(0, 4 * kModemStringMax)));

  // The file's bytes as what the modem said, arriving in reads of the same size.
  HostConfig cfg;
  cfg.Speed = {300, 1200, 2400, 9600, 19200, 38400};
  ModemResponse resp;
  std::string heard(ModemResponse::kSize, '\x01');
  const size_t step = piece == 0 ? ModemResponse::kSize + 7 : piece;
  for (size_t pos = 0; pos < file.size(); pos += step) {
    const std::string_view part = file.substr(pos, step);
    resp.Append(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    for (char c : part) heard += c == 0 ? '\x01' : c;
    heard.erase(0, heard.size() - ModemResponse::kSize);
    const std::string_view last = heard;
    FUZZ_CHECK(resp.View() == last);
    for (int k = 1; k <= 6; ++k) {
      const std::string& want = ms.ConnectText[static_cast<size_t>(k - 1)];
      FUZZ_CHECK(ConnectEntryMatches(cfg, ms, resp, k) ==
                 (!want.empty() && last.find(want) != std::string_view::npos));
    }
  }
  return 0;
}
