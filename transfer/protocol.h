// SPDX-License-Identifier: MIT
// The X/Ymodem vocabulary shared by the sender, the receiver and the front-end:
// control characters, protocol variants, caller flags, result codes and the
// timing settings of a transfer. Nothing here does I/O.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace telmox {

class SerialDevice;

// Control characters on the wire.
inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kBs = 0x08;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kCan = 0x18;
inline constexpr uint8_t kCpmEof = 0x1A;  // fill of the last, partly used block
inline constexpr uint8_t kStartCrc = 'C';
inline constexpr uint8_t kStartG = 'G';

enum class TransferVariant : uint8_t {
  XmodemCrc = 0,  // 128-byte blocks, one file
  Xmodem1k = 1,   // 1024-byte blocks, one file
  Ymodem = 2,     // batch with a header block per file
  YmodemG = 3,    // batch, streaming without per-block acknowledgement
};

// TransferFlags bits.
inline constexpr uint16_t XF_OVERWRITE = 0x01;
inline constexpr uint16_t XF_RENAME = 0x02;
inline constexpr uint16_t XF_CARRIER = 0x04;
inline constexpr uint16_t XF_AUTOSTART = 0x08;

// 16-bit results of a transfer.
inline constexpr uint16_t kXferOk = 0;
inline constexpr uint16_t kXferNoFile = 256;       // no match / cannot open or create
inline constexpr uint16_t kXferNoReceiver = 257;   // no valid start request
inline constexpr uint16_t kXferReadError = 258;    // file read failed
inline constexpr uint16_t kXferDiskWrite = 259;    // file write failed
inline constexpr uint16_t kXferLinkWrite = 261;    // link write failed
inline constexpr uint16_t kXferCancelled = 262;    // two CAN from the remote
inline constexpr uint16_t kXferOutOfSync = 263;    // block out of sequence / bad block in -G
inline constexpr uint16_t kXferCarrierLost = 264;  // carrier gone (or the link closed)
inline constexpr uint16_t kXferTimeout = 0xFFFF;   // nothing arrived in time

// Printable name of a result code ("ok", "timeout", ...).
const char* TransferResultName(uint16_t result);

// Waits of a transfer. The defaults are the protocol's; tests shorten them.
struct TransferTimeouts {
  uint32_t sendReadMs = 60000;     // sender: an answer from the receiver
  uint32_t receiveReadMs = 10000;  // receiver: a block from the sender
  // The last exchange of a transfer, once every file was acknowledged: the sender's
  // wait for the answer to the end-of-batch header (or to an Xmodem EOT), and the
  // receiver's wait, three times, for a next header. Peers often lose these last
  // bytes as they exit, so their absence after this wait counts as success.
  uint32_t endOfBatchAckMs = 3000;
  // Sender on a terminal line: the pause between a start request (C, G, NAK) and the
  // block it asks for. Receivers such as lrzsz discard their input just after sending
  // the request, so on a pty a block sent at once is often lost and costs the
  // receiver's long time-out.
  uint32_t startSettleMs = 20;
  // Sender on a terminal line: the pause between an ACK and the next block or EOT. The
  // same receivers discard their input after every ACK too; on a pty the next block,
  // written the moment the ACK arrives, can beat that discard. A short pause lets the
  // receiver finish answering; each block lost anyway (answered by a NAK) doubles it,
  // up to startSettleMs. On a real line it is a fraction of a block's time; 0: none.
  uint32_t ackSettleUs = 50;
  uint32_t finishRetryMs = 100;    // pause between "Finished" records to the viewer
  int finishRetries = 100;
};

// What became of one file of a transfer, for the caller's summary and the event log:
// every file that was opened or created gets one, also when the transfer failed on it.
struct FileOutcome {
  std::string path;    // as opened (sender) or created (receiver)
  uint64_t bytes = 0;  // file bytes sent, or kept by the receiver
  uint16_t result = 0; // kXferOk or the code the transfer ended with
};
using FileReport = std::function<void(const FileOutcome&)>;

// The file a transfer is on, reported once when it ends, however it ends.
class FileTracker {
 public:
  explicit FileTracker(const FileReport& report) : report_(report) {}
  void Begin(std::string path) {
    current_ = FileOutcome{std::move(path), 0, 0};
    open_ = true;
  }
  uint64_t& bytes() { return current_.bytes; }
  // Reports the file with code (kXferOk or what ended the transfer); nothing when no
  // file is open.
  void End(uint16_t code) {
    if (!open_) return;
    open_ = false;
    current_.result = code;
    if (report_) report_(current_);
  }

 private:
  const FileReport& report_;
  FileOutcome current_;
  bool open_ = false;
};

// What the caller of a transfer may supply besides the link, names and flags.
struct TransferOptions {
  TransferVariant variant = TransferVariant::Ymodem;
  // Carrier test used with XF_CARRIER (the engine passes its link's carrier test). Empty: the
  // modem signals of a serial link are read; a link without them counts as present.
  std::function<bool()> carrier;
  TransferTimeouts timeouts;
  // The link's serial device when the caller holds one. Without it a tty link gets a
  // SerialPort of the transfer's own, which puts the tty's settings back at the end.
  SerialDevice* serial = nullptr;
  // Called once per file, when it is done or the transfer ends on it.
  FileReport onFile;
};

}  // namespace telmox
