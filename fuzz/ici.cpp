// SPDX-License-Identifier: MIT
// Fuzz target: the IEMSI log-on packet parser. Byte 0 sets the length of a planted
// password; the rest is the packet as the caller sent it. Besides "no crash":
//   - the name is at most 40 characters without lower-case letters, the password at
//     most 15;
//   - the copy for the log differs from the packet only in its password field, which
//     reads "PASSWORD" (parsed again, the copy gives that password); a packet without
//     a password field is logged as it came;
//   - with the packet's password field replaced by a planted password made of a byte
//     found nowhere else in the packet, the parser returns that password (cut to 15)
//     and the copy for the log holds not one byte of it.
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/logon.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

constexpr char kPlanted = 0x7F;

// Where the password field's text starts and ends: after the sixth "{" counted from the
// packet's second character, up to the next "}" or the end. False without such a field.
bool PasswordField(const std::string& p, size_t* start, size_t* end) {
  size_t pos = 1;
  for (int i = 0; i < 6; ++i) {
    if (pos > p.size()) return false;
    pos = p.find('{', pos);
    if (pos == std::string::npos) return false;
    ++pos;
  }
  *start = pos;
  const size_t close = p.find('}', pos);
  *end = close == std::string::npos ? p.size() : close;
  return true;
}

void CheckFields(const IciFields& f) {
  FUZZ_CHECK(f.name.size() <= kTypedNameMax);
  FUZZ_CHECK(f.password.size() <= kTypedPasswordMax);
  for (char c : f.name) FUZZ_CHECK(c < 'a' || c > 'z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t plantedLength = 1 + in.Byte() % 24;
  const std::string packet(in.Rest());

  const IciFields f = ParseIci(packet);
  CheckFields(f);
  size_t start = 0, end = 0;
  if (PasswordField(packet, &start, &end)) {
    FUZZ_CHECK(f.password == packet.substr(start, end - start).substr(0, kTypedPasswordMax));
    FUZZ_CHECK(f.logCopy == packet.substr(0, start) + "PASSWORD" + packet.substr(end));
    FUZZ_CHECK(ParseIci(f.logCopy).password == "PASSWORD");
  } else {
    FUZZ_CHECK(f.password.empty());
    FUZZ_CHECK(f.logCopy == packet);
  }

  // The planted password.
  std::string clean;
  for (char c : packet)
    if (c != kPlanted) clean += c;
  if (!PasswordField(clean, &start, &end)) return 0;
  const std::string secret(plantedLength, kPlanted);
  const std::string planted = clean.substr(0, start) + secret + clean.substr(end);
  const IciFields g = ParseIci(planted);
  CheckFields(g);
  FUZZ_CHECK(g.password == secret.substr(0, kTypedPasswordMax));
  FUZZ_CHECK(g.logCopy.find(kPlanted) == std::string::npos);
  return 0;
}
