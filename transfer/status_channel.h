// SPDX-License-Identifier: MIT
// The status channel: 41-byte StatusMessage records written to an anonymous pipe
// whose read end a status viewer (xferview) inherited. A transfer without a channel
// (handle 0 or below) sends nothing. FinishTransfer ends every transfer through here.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/handle.h"
#include "transfer/link_port.h"
#include "transfer/protocol.h"

namespace telmox {

inline constexpr size_t kStatusMessageSize = 41;
inline constexpr size_t kStatusPayload = 39;

// Record kinds.
inline constexpr uint8_t kStatusAction = 0;
inline constexpr uint8_t kStatusProtocol = 1;
inline constexpr uint8_t kStatusFileSize = 2;
inline constexpr uint8_t kStatusBytesDone = 3;
inline constexpr uint8_t kStatusFileName = 4;
inline constexpr uint8_t kStatusFinished = 255;

using StatusMessage = std::array<uint8_t, kStatusMessageSize>;

// 41 zero bytes, the kind, then at most 39 payload bytes.
StatusMessage MakeStatusMessage(uint8_t kind, const void* bytes, size_t length);

// Writes one record; false when statusHandle is none (<= 0) or the write failed.
bool SendStatus(Handle statusHandle, uint8_t kind, const void* bytes, size_t length);

// The status pipe of one transfer and the viewer reading it.
struct StatusChannel {
  Handle write = 0;      // 0: no channel
  Handle read = kNoHandle;  // our copy of the viewer's end, when we made the pipe
  pid_t viewer = 0;

  // Text records are NUL-terminated unless they fill all 39 bytes.
  bool Text(uint8_t kind, std::string_view s) const {
    return SendStatus(write, kind, s.data(), s.size());
  }
  bool Value(uint8_t kind, uint32_t v) const;
};

// Makes the pipe and starts "XferView.EXE" with the read end's and the link's handle
// numbers as its arguments. On failure the channel stays off (write 0).
StatusChannel StartStatusViewer(Handle link);

// The cancel sequence: input discarded, five CAN, five BS.
void SendCancel(LinkPort& port);

// Ends a transfer: tells the viewer "Finished" (repeating while it still reads, as the
// timeouts say), sends the cancel sequence when asked, closes the channel and the file.
void FinishTransfer(LinkPort& port, Handle* file, StatusChannel* status, bool cancel,
                    const TransferTimeouts& timeouts);

}  // namespace telmox
