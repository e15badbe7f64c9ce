// SPDX-License-Identifier: MIT
#include "engine/utf8keys.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/screen_testing.h"

namespace telmox {
namespace {

// A single Utf8Keys instance takes the bytes one at a time, so a sequence spread over several Feed
// calls decodes. Each call appends between 0 and kMaxOut bytes, and a sequence still unfinished at
// the end adds nothing.
std::string Typed(const std::string& bytes) {
  Utf8Keys keys;
  std::string out;
  for (char ch : bytes) {
    uint8_t chars[Utf8Keys::kMaxOut];
    const size_t n = keys.Feed(static_cast<uint8_t>(ch), chars);
    out.append(reinterpret_cast<const char*>(chars), n);
  }
  return out;
}

// Expected keys are code page 437 bytes. Anything unmappable or malformed, or whose glyph would
// land on a control code or DEL, becomes one '?'. The byte that cut a sequence short is then
// handled on its own.
TEST(Utf8Keys, TypedBytesToCodePage437) {
  const struct {
    const char* name;
    std::string typed;
    std::string keys;
  } cases[] = {
      {"ASCII and the escape commands", "ls -l\r\x1by\x1b?", "ls -l\r\x1by\x1b?"},
      {"accented letters", "caf\xc3\xa9 \xc3\x9c", "caf\x82 \x9a"},
      {"a box line and a block", "\xe2\x94\x80\xe2\x96\x88", "\xc4\xdb"},
      {"pound and yen", "\xc2\xa3\xc2\xa5", "\x9c\x9d"},
      {"a character CP437 lacks", "\xe2\x82\xac", "?"},
      {"four bytes", "\xf0\x9f\x98\x80", "?"},
      {"a control code's glyph would be a Ctrl key", "\xe2\x98\xba\xe2\x86\x90", "??"},
      {"the house glyph would be DEL", "\xe2\x8c\x82", "?"},
      {"a lone continuation byte", "a\x80" "b", "a?b"},
      {"a sequence cut short by ASCII", "\xc3" "a", "?a"},
      {"a sequence cut short by ESC", "\xe2\x94\x1b" "y", "?\x1by"},
      {"a sequence cut short by another", "\xc3\xc3\xa9", "?\x82"},
      {"an overlong form", "\xc0\xaf", "?"},
      {"a surrogate", "\xed\xa0\x80", "?"},
      {"bytes never in UTF-8", "\xff\xfe", "??"},
      {"an unfinished sequence waits", "x\xe2\x94", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides go through Show so a mismatch prints readably.
    EXPECT_EQ(testing::Show(Typed(c.typed)), testing::Show(c.keys));
  }
}

}  // namespace
}  // namespace telmox
