// SPDX-License-Identifier: MIT
// The X/Ymodem sender: sends the files matching a wildcard specification over a
// LinkPort, answering the receiver's start requests (C, G or NAK), and reports its
// progress on a status channel. One blocking call; every exit goes through
// FinishTransfer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/link_port.h"
#include "transfer/protocol.h"
#include "transfer/status_channel.h"

namespace telmox {

// The status banner that opens every send.
inline constexpr const char* kSendBanner = "Telmox X/Ymodem file transfer";

// True when XF_CARRIER is clear or the port reports a carrier.
bool CarrierPresent(LinkPort& port, uint16_t flags);

// Waits for ACK, NAK, C or G, skipping other bytes (each skip restarts the wait).
// Returns the character, or kXferCancelled (two CAN in a row), kXferCarrierLost or
// kXferTimeout.
int WaitResponse(LinkPort& port, uint16_t flags, uint32_t timeoutMs);

// The regular files a specification names, sorted. As in a shell, a wildcard matches a
// name that starts with "." only when the pattern's name part starts with "." too.
std::vector<std::string> MatchingFiles(const std::string& fileSpec);

// fileSpec is cut in place to its directory prefix (up to its last ":", "/" or "\").
// report, when set, hears of every file opened.
uint16_t SendFiles(LinkPort& port, std::string& fileSpec, uint16_t flags,
                   StatusChannel& status, TransferVariant variant,
                   const TransferTimeouts& timeouts, const FileReport& report = {});

}  // namespace telmox
