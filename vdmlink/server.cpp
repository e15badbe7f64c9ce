// SPDX-License-Identifier: MIT
#include "vdmlink/server.h"

#include "vdmlink/keycodes.h"

namespace telmox {
namespace {

void DeliverKey(const DosLinkMessage& request, DosSessionDriver& driver) {
  RawKeyCodes codes;
  // If the console's code kind cannot be read, nothing is typed. A text that no key makes yields
  // empty bytes and is also skipped.
  if (Failed(driver.KeyboardCodes(request.session, &codes))) return;
  const std::string bytes = KeyTextBytes(KeyText(request.key), codes);
  if (!bytes.empty()) (void)driver.Type(request.session, bytes);
}

}  // namespace

std::optional<DosLinkReply> CarryOut(const DosLinkMessage& request, DosSessionDriver& driver) {
  DosLinkReply reply;
  switch (ActionOf(request)) {
    case DosAction::Nothing: return std::nullopt;
    case DosAction::DeliverKey:
      DeliverKey(request, driver);
      return std::nullopt;
    case DosAction::CursorQuery:
      // A failed query clears both words, so the engine gets zeros rather than partial values.
      if (Failed(driver.Cursor(request.session, &reply.first, &reply.second))) reply = {};
      return reply;
    case DosAction::ModeQuery:
      // The first word is not used by the engine: the number of rows.
      if (Failed(driver.ScreenSize(request.session, &reply.first, &reply.second))) reply = {};
      return reply;
  }
  return std::nullopt;
}

void ServeRequests(Handle requests, Handle replies, DosSessionDriver& driver) {
  for (;;) {
    uint8_t bytes[kDosRequestSize];
    size_t got = 0;
    DosLinkMessage request;
    // A read error, or a read that is not exactly one request, ends the server without a reply.
    if (Failed(Read(requests, bytes, sizeof bytes, &got)) || !DecodeRequest(bytes, got, &request))
      return;
    if (const std::optional<DosLinkReply> reply = CarryOut(request, driver)) {
      const auto out = EncodeReply(reply->first, reply->second);
      size_t written = 0;
      (void)Write(replies, out.data(), out.size(), &written);
    }
    // The stop check comes after CarryOut, so a session-0 request is still carried out and
    // answered before the loop ends.
    if (EndsServer(request)) return;
  }
}

}  // namespace telmox
