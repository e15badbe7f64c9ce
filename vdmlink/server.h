// SPDX-License-Identifier: MIT
// The DOS keyboard server's loop: one request after another from the request pipe,
// carried out through the driver, the reply of a query written to the reply pipe. It
// ends after a request with session 0 (the engine's stop), or when the request pipe
// gives less than a whole request (the engine has gone without one). A thin loop around
// the pure request functions (request.h, keycodes.h).
#pragma once
#include <optional>

#include "platform/handle.h"
#include "platform/rawconsole.h"
#include "vdmlink/request.h"

namespace telmox {

// Carries one request out; the reply to write, if it asks for one. A driver that cannot
// serve (no such console, no access) leaves a key untyped and answers a query with zeros.
std::optional<DosLinkReply> CarryOut(const DosLinkMessage& request, DosSessionDriver& driver);

void ServeRequests(Handle requests, Handle replies, DosSessionDriver& driver);

}  // namespace telmox
