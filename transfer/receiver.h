// SPDX-License-Identifier: MIT
// The X/Ymodem receiver: asks the sender to start (C, G, or NAK after repeated
// silence), checks and acknowledges blocks, writes the files into one directory, cuts
// each to the size its header gives and sets its time. One blocking call; every exit
// goes through FinishTransfer.
#pragma once
#include <cstdint>
#include <string>

#include "transfer/link_port.h"
#include "transfer/protocol.h"
#include "transfer/status_channel.h"

namespace telmox {

// The name a file gets when the sender gave none (Xmodem) or an unusable one.
inline constexpr const char* kUnnamedFile = "received.dat";

// Reads exactly count bytes. After each failed read the input is discarded and
// response is written (C or G three times, then NAK); maxAttempts failures give
// kXferTimeout.
// Returns 0, kXferTimeout, kXferLinkWrite or kXferCarrierLost; *fellBack is set when
// the NAK fallback was used.
int ReadExact(LinkPort& port, uint8_t* buf, size_t count, uint8_t response, uint16_t flags,
              uint32_t timeoutMs, bool* fellBack, int maxAttempts = 10);

// directory: empty, or a directory ending in a separator ("/" or "\"); one is added
// when missing. report, when set, hears of every file created.
uint16_t ReceiveFiles(LinkPort& port, const std::string& directory, uint16_t flags,
                      StatusChannel& status, TransferVariant variant,
                      const TransferTimeouts& timeouts, const FileReport& report = {});

}  // namespace telmox
