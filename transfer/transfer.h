// SPDX-License-Identifier: MIT
// The door of the file-transfer subsystem: TransferSend and TransferReceive borrow a
// link the caller already owns, switch it to transfer settings (PreparePort), run the
// sender or receiver over it and put the settings back exactly (RestorePort).
#pragma once
#include <cstdint>
#include <string>

#include "platform/handle.h"
#include "platform/serial.h"
#include "transfer/protocol.h"

namespace telmox {

// Link settings saved before a transfer.
struct PortState {
  bool isPipe = false;
  bool haveDcb = false;     // a device whose control block could be read
  DcbInfo dcb{};
  uint16_t pipeState = 0;   // 0x8000 = non-blocking
};

inline constexpr uint16_t kPipeNoWait = 0x8000;

PortState PreparePort(Handle link);
void RestorePort(Handle link, const PortState& state);
// Replaces the read time-out of a serial link's control block; pipes are left alone.
void SetReadTimeout(Handle link, uint16_t hundredths);

// Sends the files matching fileSpec (wildcards allowed; cut in place to its directory
// part). viewerRequest non-empty with statusHandle <= 0 starts the status viewer;
// statusHandle > 0 is an open status pipe to report to. Returns the transfer result.
uint16_t TransferSend(Handle link, std::string& fileSpec, uint16_t flags,
                      const std::string& viewerRequest, Handle statusHandle,
                      const TransferOptions& options = {});

// Receives files into directory (empty = current directory).
uint16_t TransferReceive(Handle link, const std::string& directory, uint16_t flags,
                         const std::string& viewerRequest, Handle statusHandle,
                         const TransferOptions& options = {});

}  // namespace telmox
