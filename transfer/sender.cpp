// SPDX-License-Identifier: MIT
#include "transfer/sender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "transfer/block.h"

namespace telmox {

namespace {

// Reads a file in large pieces and hands it out block by block; Unread puts back
// what a short 1024-byte read returned so the tail goes out in 128-byte blocks.
class FileSource {
 public:
  explicit FileSource(Handle* h) : h_(h), buf_(1 << 18) {}
  // Up to n bytes; -1 on a read failure.
  long Take(uint8_t* out, size_t n) {
    while (end_ - pos_ < n && !eof_) {
      if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      size_t got = 0;
      if (Failed(Read(*h_, buf_.data() + end_, buf_.size() - end_, &got))) return -1;
      if (got == 0) eof_ = true;
      end_ += got;
    }
    size_t take = std::min(n, end_ - pos_);
    std::memcpy(out, buf_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }
  void Unread(size_t n) { pos_ -= n; }

 private:
  Handle* h_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

constexpr size_t kStreamBatch = 1 << 17;

// The pause before the next write, chosen by the receiver's last answer: the settle
// after a start request or a NAK, the short ACK pause after an ACK, none while
// streaming. A NAK to a block sent after the ACK pause means that block was probably
// discarded with the receiver's input, so the ACK pause doubles (up to the settle).
class Pacer {
 public:
  explicit Pacer(const TransferTimeouts& t)
      : settleUs_(t.startSettleMs * 1000), ackUs_(std::min(t.ackSettleUs, settleUs_)) {}
  // The receiver's answer: ACK, NAK, C or G.
  void Answered(int r) {
    if (r == kNak && lastAfterAck_) ackUs_ = std::min(ackUs_ * 2, settleUs_);
    afterAck_ = r == kAck;
    nextUs_ = afterAck_ ? ackUs_ : settleUs_;
  }
  void BeforeWrite(LinkPort& port) {
    if (nextUs_ > 0) port.Settle(nextUs_);
    lastAfterAck_ = afterAck_;
    nextUs_ = 0;
    afterAck_ = false;
  }

 private:
  uint32_t settleUs_;
  uint32_t ackUs_;
  uint32_t nextUs_ = 0;
  bool afterAck_ = false;      // the pending pause follows an ACK
  bool lastAfterAck_ = false;  // the last write followed an ACK
};

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

const char* ProtocolMessage(int variant) {
  switch (variant) {
    case 0: return "Xmodem/CRC Send";
    case 1: return "Xmodem-1K/CRC Send";
    case 2: return "Ymodem Send";
    default: return nullptr;
  }
}

}  // namespace

std::vector<std::string> MatchingFiles(const std::string& fileSpec) {
  std::vector<std::string> matches = FindFiles(NativePath(fileSpec));
  const std::string mask = BaseName(NativePath(fileSpec));
  if (mask.empty() || mask[0] != '.')
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [](const std::string& m) { return BaseName(m)[0] == '.'; }),
                  matches.end());
  std::sort(matches.begin(), matches.end());
  return matches;
}

bool CarrierPresent(LinkPort& port, uint16_t flags) {
  return (flags & XF_CARRIER) == 0 || port.Carrier();
}

int WaitResponse(LinkPort& port, uint16_t flags, uint32_t timeoutMs) {
  int cans = 0;
  for (;;) {
    if (!CarrierPresent(port, flags)) return kXferCarrierLost;
    uint8_t c = 0;
    size_t got = 0;
    PortRead r = port.Read(&c, 1, timeoutMs, &got);
    if (r == PortRead::Closed) return kXferCarrierLost;
    if (r == PortRead::Timeout) return kXferTimeout;
    if (c == kCan) {
      if (++cans == 2) return kXferCancelled;
      continue;
    }
    cans = 0;
    if (c == kAck || c == kNak || c == kStartCrc || c == kStartG) return c;
  }
}

uint16_t SendFiles(LinkPort& port, std::string& fileSpec, uint16_t flags,
                   StatusChannel& status, TransferVariant variantIn,
                   const TransferTimeouts& t, const FileReport& report) {
  int variant = static_cast<int>(variantIn);
  FileTracker current(report);  // the file being sent
  Handle file = kNoHandle;
  std::vector<uint8_t> block;     // the block being sent
  std::vector<uint8_t> streamed;  // Ymodem-G data blocks not yet written
  Pacer pacer(t);
  auto flushStreamed = [&] {
    if (streamed.empty()) return true;
    pacer.BeforeWrite(port);
    port.FlushInput();
    bool ok = port.Write(streamed.data(), streamed.size());
    streamed.clear();
    return ok;
  };
  auto finish = [&](bool cancel, uint16_t code) {
    current.End(code);
    FinishTransfer(port, &file, &status, cancel, t);
    return code;
  };
  status.Text(kStatusAction, kSendBanner);

  std::vector<std::string> matches = MatchingFiles(fileSpec);
  if (matches.empty()) {
    status.Text(kStatusAction, "Failed to open file");
    return finish(true, kXferNoFile);
  }
  size_t cut = fileSpec.find_last_of(":/\\");
  fileSpec = cut == std::string::npos ? std::string() : fileSpec.substr(0, cut + 1);
  // A bare name is a file of the current directory, never a device such as "COM1".
  const std::string prefix = fileSpec.empty() ? std::string("./") : NativePath(fileSpec);

  if (flags & XF_AUTOSTART) {
    std::string seq = SenderAutoStart(static_cast<uint8_t>(variant));
    if (!seq.empty()) (void)port.Write(reinterpret_cast<const uint8_t*>(seq.data()), seq.size());
  }

  size_t next = 0;
  std::string name = BaseName(matches[next++]);
  bool crc = true;
  bool endOfBatch = false;
  for (;;) {
    FileHeader header;
    if (!name.empty()) {
      time_t mtime = 0;
      long long size = 0;
      if (!Failed(GetFileTime(prefix + name, &mtime, &size))) {
        header.size = static_cast<uint32_t>(size);
        header.mtime = mtime;
        header.hasTime = true;
      }
      header.name = name;
    }
    uint32_t bytesDone = 0;
    bool firstBlock = true;
    status.Text(kStatusFileName, name);
    status.Value(kStatusFileSize, header.size);
    status.Value(kStatusBytesDone, bytesDone);
    uint8_t blockNo = variant <= 1 ? 1 : 0;

    FileSource source(&file);
    if (!name.empty()) {
      current.Begin(prefix + name);
      if (Failed(OpenObject(prefix + name, Access::Read, Share::DenyWrite,
                            OpenAction::OpenExisting, false, &file)))
        return finish(true, kXferNoFile);
    } else {
      endOfBatch = true;
    }

    status.Text(kStatusAction, "Waiting on receiver");
    int r = WaitResponse(port, flags, t.sendReadMs);
    if (r == kStartCrc) {
      crc = true;
      if (const char* m = ProtocolMessage(variant)) status.Text(kStatusProtocol, m);
    } else if (r == kStartG) {
      crc = true;
      variant = 3;
      status.Text(kStatusProtocol, "Ymodem-G Send");
    } else if (r == kNak) {
      crc = false;
      status.Text(kStatusProtocol, "Xmodem/CHSUM Send");
    } else {
      status.Text(kStatusAction, "Receiver not responding");
      return finish(true, kXferNoReceiver);
    }
    pacer.Answered(r);

    for (;;) {
      size_t size = variant == 0 ? kShortBlock : kLongBlock;
      uint8_t data[kLongBlock];
      size_t count;
      bool isHeader = blockNo == 0 && firstBlock;
      if (isHeader) {
        status.Text(kStatusAction, "Sending file header");
        size = BuildHeader(header, data);
        count = size;
      } else {
        status.Text(kStatusAction, "Sending data block");
        long got = source.Take(data, size);
        if (got >= 0 && size == kLongBlock && static_cast<size_t>(got) < kLongBlock) {
          source.Unread(static_cast<size_t>(got));
          size = kShortBlock;
          got = source.Take(data, size);
        }
        if (got < 0) return finish(true, kXferReadError);
        if (got == 0) break;
        count = static_cast<size_t>(got);
        std::memset(data + count, kCpmEof, size - count);
        bytesDone += static_cast<uint32_t>(count);
        current.bytes() += count;
        status.Value(kStatusBytesDone, bytesDone);
      }
      bool lastHeader = isHeader && endOfBatch;
      block.clear();
      if (variant != 3 || isHeader) AppendFrame(block, blockNo, data, size, crc);
      for (;;) {
        if (variant == 3 && !isHeader) {
          // Streaming: nothing is awaited per block, so whole blocks go out together
          // (fewer, larger writes; the receiver wakes once per batch, not per block);
          // the input is discarded once per batch, just before it is written.
          AppendFrame(streamed, blockNo, data, size, crc);
          if (streamed.size() >= kStreamBatch && !flushStreamed()) {
            status.Text(kStatusAction, "COM-write error");
            return finish(true, kXferLinkWrite);
          }
          break;
        }
        if (!flushStreamed()) {
          status.Text(kStatusAction, "COM-write error");
          return finish(true, kXferLinkWrite);
        }
        pacer.BeforeWrite(port);
        port.FlushInput();
        if (!port.Write(block.data(), block.size())) {
          status.Text(kStatusAction, "COM-write error");
          return finish(true, kXferLinkWrite);
        }
        if (variant == 3) break;
        if (lastHeader) {
          // Every file was acknowledged; receivers often lose this last ACK, so only
          // a request to send again or a cancel counts.
          r = WaitResponse(port, flags, t.endOfBatchAckMs);
          if (r == kAck || r == kXferTimeout || r == kXferCarrierLost) break;
          if (r == kXferCancelled) {
            status.Text(kStatusAction, "Cancelled");
            return finish(true, static_cast<uint16_t>(r));
          }
          pacer.Answered(r);
          continue;
        }
        r = WaitResponse(port, flags, t.sendReadMs);
        if (r < 256) pacer.Answered(r);
        if (r == kAck) break;
        if (r == kNak) {
          status.Text(kStatusAction, "Resending block");
          continue;
        }
        if (r == kStartCrc || r == kStartG) continue;
        status.Text(kStatusAction, "Cancelled");
        return finish(true, static_cast<uint16_t>(r));
      }
      if (isHeader && !endOfBatch) {
        r = WaitResponse(port, flags, t.sendReadMs);
        if (r != kStartCrc && r != kStartG) {
          status.Text(kStatusAction, "Receiver not responding");
          return finish(true, kXferNoReceiver);
        }
        pacer.Answered(r);
      }
      blockNo = static_cast<uint8_t>(blockNo + 1);
      firstBlock = false;
      if (count < size || lastHeader) break;
    }

    status.Text(kStatusAction, "File complete");
    if (!endOfBatch) {
      for (;;) {
        if (!flushStreamed()) {
          status.Text(kStatusAction, "COM-write error");
          return finish(true, kXferLinkWrite);
        }
        pacer.BeforeWrite(port);
        port.FlushInput();
        const uint8_t eot = kEot;
        (void)port.Write(&eot, 1);
        if (variant <= 1) {
          // The answer to an Xmodem EOT is the last byte of the transfer; receivers
          // often lose it when they exit, so its absence after the short wait is
          // success (every data block was acknowledged).
          r = WaitResponse(port, flags, t.endOfBatchAckMs);
          if (r == kXferTimeout || r == kXferCarrierLost) break;
        } else {
          r = WaitResponse(port, flags, t.sendReadMs);
        }
        if (r >= 256) return finish(true, static_cast<uint16_t>(r));
        pacer.Answered(r);
        if (variant <= 1 || r == kAck) break;
      }
    }
    if (file != kNoHandle) {
      (void)Close(file);
      file = kNoHandle;
    }
    current.End(kXferOk);
    name = next < matches.size() ? BaseName(matches[next++]) : std::string();
    if (variant <= 1 || endOfBatch) return finish(false, kXferOk);
  }
}

}  // namespace telmox
