// SPDX-License-Identifier: MIT
// Random bytes into every host-mode decoder of outside input: nothing may crash, and the
// limits the decoders promise hold. Run under AddressSanitizer to catch overruns.
#include <gtest/gtest.h>

#include <random>

#include "host/config.h"
#include "host/logon.h"
#include "host/modem.h"
#include "host/spawn.h"

using namespace telmox;

namespace {

// The length is uniform in 0..maxLen. Each byte comes from the alphabet when the first draw is
// below 160 (160 of 256), and is otherwise any byte. Inputs stay close to the formats' tokens yet
// still reach arbitrary bytes. The alphabet must not be empty, since pick spans 0..size-1.
std::string RandomBytes(std::mt19937& rng, size_t maxLen, const std::string& alphabet) {
  std::uniform_int_distribution<size_t> len(0, maxLen);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s(len(rng), '\0');
  for (char& c : s) c = (any(rng) < 160) ? alphabet[pick(rng)] : static_cast<char>(any(rng));
  return s;
}

TEST(HostDecoders, RandomInputKeepsTheLimits) {
  // The fixed seed makes all 3000 cases repeatable, and SCOPED_TRACE(i) names the failing one.
  std::mt19937 rng(20261212);
  const std::string alphabet = "{}*;_%EMSI_ICIACKnptc\r\x08\x1A\n\\PIPE";
  for (int i = 0; i < 3000; ++i) {
    const std::string s = RandomBytes(rng, 400, alphabet);
    SCOPED_TRACE(i);

    const IciFields f = ParseIci(s);
    ASSERT_LE(f.name.size(), kTypedNameMax);
    ASSERT_LE(f.password.size(), kTypedPasswordMax);

    const HostConfig c = ParseHostLine(s);
    ASSERT_LE(c.Device.size(), 255u);
    ASSERT_LE(c.LogFile.size(), 80u);
    ASSERT_TRUE(c.PrinterMode >= 1 && c.PrinterMode <= 3);
    const UserRecord u = ParseUserLine(s);
    ASSERT_LE(u.UserName.size(), 40u);
    ASSERT_LE(u.ProgramLine.size(), 70u);
    ASSERT_EQ(u.ProgramLine.find('_'), std::string::npos);
    (void)FindUser(s, UserLineKey(s));
    (void)ExpandPlaceholders(s, u);

    ModemResponse r;
    r.Append(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ASSERT_EQ(r.View().find('\0'), std::string_view::npos);
    (void)CompileModemString(s);

    // Bytes are fed until Feed stops returning More. The text never exceeds kEmsiPacketMax, and
    // without IEMSI it never exceeds the 15 given to the editor.
    for (bool iemsi : {false, true}) {
      CallerLineEditor ed(15, true, iemsi);
      CallerLineEditor::Effect fx;
      for (char ch : s) {
        if (ed.Feed(static_cast<uint8_t>(ch), &fx) != CallerLineEditor::Result::More) break;
        ASSERT_LE(ed.Text().size(), kEmsiPacketMax);
        if (!iemsi) {
          ASSERT_LE(ed.Text().size(), 15u);
        }
      }
    }
  }
}

}  // namespace
