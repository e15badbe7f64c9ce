// SPDX-License-Identifier: MIT
// The door of the file-transfer subsystem: TransferSend and TransferReceive borrow a
// link the caller already owns, switch it to transfer settings (PreparePort), run the
// sender or receiver over it and put the settings back exactly (RestorePort).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/handle.h"
#include "platform/serial.h"
#include "transfer/protocol.h"

namespace telmox {

// Link settings saved before a transfer.
struct PortState {
  bool isPipe = false;
  bool isSerial = false;    // a serial line whose settings could be read
  SerialSettings serial{};
  uint16_t pipeState = 0;   // 0x8000 = non-blocking
};

inline constexpr uint16_t kPipeNoWait = 0x8000;

// serial is the link's serial device, null for a socket or a plain file.
PortState PreparePort(Handle link, SerialDevice* serial);
void RestorePort(Handle link, SerialDevice* serial, const PortState& state);
// Replaces the read time-out of a serial link; without a device nothing changes.
void SetReadTimeout(SerialDevice* serial, std::chrono::milliseconds timeout);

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
