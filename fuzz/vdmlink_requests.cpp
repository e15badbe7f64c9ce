// SPDX-License-Identifier: MIT
// Fuzz target: vdmlink's request decoder and what it does with each request, fed the
// request pipe's bytes. Byte 0 picks whether the DOS session's program reads scan codes
// or key codes, and whether the driver serves at all; the rest is cut into requests the
// way the pipe may deliver them (an 18-byte request, or a short last piece). Besides
// "no crash":
//   - exactly the 18-byte pieces decode, and decode to the same bytes;
//   - a reply comes for the two queries only, and zeros where the driver cannot serve;
//   - a key is typed only on a release packet, as 1, 2 or 4 bytes of key text, and what
//     is typed is whole keystrokes: every make code has its break code, in reverse order,
//     after the same 0xE0 prefixes.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "vdmlink/keycodes.h"
#include "vdmlink/server.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;

namespace {

class RecordingDriver : public DosSessionDriver {
 public:
  RecordingDriver(RawKeyCodes codes, bool serves) : codes_(codes), serves_(serves) {}
  ApiRet KeyboardCodes(uint16_t, RawKeyCodes* codes) override {
    *codes = codes_;
    return serves_ ? ApiRet::Ok : ApiRet::AccessDenied;
  }
  ApiRet Type(uint16_t, const std::string& bytes) override {
    typed.push_back(bytes);
    return ApiRet::Ok;
  }
  ApiRet Cursor(uint16_t n, uint16_t* row, uint16_t* column) override {
    *row = static_cast<uint16_t>(n + 1);
    *column = 7;
    return serves_ ? ApiRet::Ok : ApiRet::AccessDenied;
  }
  ApiRet ScreenSize(uint16_t, uint16_t* rows, uint16_t* columns) override {
    *rows = 25;
    *columns = 80;
    return serves_ ? ApiRet::Ok : ApiRet::AccessDenied;
  }
  std::vector<std::string> typed;

 private:
  RawKeyCodes codes_;
  bool serves_;
};

// Whole keystrokes: makes (each after an optional 0xE0) then the breaks in reverse order.
void CheckKeystrokes(const std::string& bytes, RawKeyCodes codes) {
  std::vector<std::pair<bool, uint8_t>> makes;  // (grey, code)
  size_t i = 0;
  while (i < bytes.size()) {
    bool grey = false;
    if (codes == RawKeyCodes::ScanCodes && static_cast<uint8_t>(bytes[i]) == 0xE0) {
      grey = true;
      ++i;
      FUZZ_CHECK(i < bytes.size());
    }
    const auto b = static_cast<uint8_t>(bytes[i++]);
    if ((b & 0x80) == 0) {
      makes.emplace_back(grey, b);
      continue;
    }
    FUZZ_CHECK(!makes.empty());
    FUZZ_CHECK(makes.back().first == grey && (makes.back().second | 0x80) == b);
    makes.pop_back();
  }
  FUZZ_CHECK(makes.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const RawKeyCodes codes = (options & 1) ? RawKeyCodes::KeyCodes : RawKeyCodes::ScanCodes;
  const bool serves = (options & 2) == 0;
  RecordingDriver driver(codes, serves);

  while (!in.Empty()) {
    const std::string_view piece = in.Take(kDosRequestSize);
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    DosLinkMessage request;
    const bool decoded = DecodeRequest(bytes, piece.size(), &request);
    FUZZ_CHECK(decoded == (piece.size() == kDosRequestSize));
    if (!decoded) break;
    FUZZ_CHECK(std::memcmp(&request, bytes, kDosRequestSize) == 0);

    const DosAction action = ActionOf(request);
    const size_t typedBefore = driver.typed.size();
    const std::optional<DosLinkReply> reply = CarryOut(request, driver);
    FUZZ_CHECK(reply.has_value() == Replies(action));
    FUZZ_CHECK(Replies(action) ==
               (request.command == kDosCursorQuery || request.command == kDosModeQuery));
    if (reply && !serves) FUZZ_CHECK(reply->first == 0 && reply->second == 0);

    const std::string text = KeyText(request.key);
    FUZZ_CHECK(text.size() == 1 || text.size() == 2 || text.size() == 4);
    if (action != DosAction::DeliverKey) {
      FUZZ_CHECK(driver.typed.size() == typedBefore);
    } else if (driver.typed.size() != typedBefore) {
      FUZZ_CHECK(serves);
      FUZZ_CHECK(driver.typed.back() == KeyTextBytes(text, codes));
      CheckKeystrokes(driver.typed.back(), codes);
    }
    // Any text, not only those of real keys.
    CheckKeystrokes(KeyTextBytes(std::string(piece.substr(2, 4)), codes), codes);
    if (EndsServer(request)) break;
  }
  return 0;
}
