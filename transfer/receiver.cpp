// SPDX-License-Identifier: MIT
#include "transfer/receiver.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/file.h"
#include "transfer/block.h"
#include "transfer/sender.h"

namespace telmox {

namespace {

// Collects written blocks and hands them to the file in large pieces.
class FileSink {
 public:
  explicit FileSink(Handle* h) : h_(h) { buf_.reserve(kChunk); }
  bool Put(const uint8_t* data, size_t n) {
    buf_.insert(buf_.end(), data, data + n);
    return buf_.size() < kChunk || Flush();
  }
  bool Flush() {
    if (buf_.empty() || *h_ == kNoHandle) return true;
    size_t written = 0;
    bool ok = !Failed(Write(*h_, buf_.data(), buf_.size(), &written)) && written == buf_.size();
    buf_.clear();
    return ok;
  }
  void Drop() { buf_.clear(); }

 private:
  static constexpr size_t kChunk = 1 << 18;
  Handle* h_;
  std::vector<uint8_t> buf_;
};

// Creation of the output file, with the collision renaming: the last character of the
// path is replaced by "0".."9", then "A".."Z"; beyond that the file counts as not
// creatable.
bool CreateOutput(std::string* path, uint16_t flags, Handle* file) {
  if (flags & XF_OVERWRITE)
    return !Failed(OpenObject(*path, Access::Write, Share::DenyReadWrite, OpenAction::Replace,
                              false, file));
  if (!Failed(OpenObject(*path, Access::Write, Share::DenyReadWrite, OpenAction::CreateNew,
                         false, file)))
    return true;
  if (!(flags & XF_RENAME) || path->empty()) return false;
  static const char kTail[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const char* c = kTail; *c; ++c) {
    std::string p = *path;
    p.back() = *c;
    if (!Failed(OpenObject(p, Access::Write, Share::DenyReadWrite, OpenAction::CreateNew, false,
                           file))) {
      *path = p;
      return true;
    }
  }
  return false;
}

const char* ProtocolMessage(int variant) {
  switch (variant) {
    case 0: return "Xmodem(-1K) Receive";
    case 2: return "Ymodem Receive";
    case 3: return "Ymodem-G Receive";
    default: return nullptr;
  }
}

}  // namespace

int ReadExact(LinkPort& port, uint8_t* buf, size_t count, uint8_t response, uint16_t flags,
              uint32_t timeoutMs, bool* fellBack, int maxAttempts) {
  int attempts = 0;
  for (;;) {
    if (!CarrierPresent(port, flags)) return kXferCarrierLost;
    size_t got = 0;
    PortRead r = port.Read(buf, count, timeoutMs, &got);
    if (r == PortRead::Ok) return 0;
    if (r == PortRead::Closed) return kXferCarrierLost;
    port.FlushInput();
    if (!port.Write(&response, 1)) return kXferLinkWrite;
    if (attempts >= 3 && response == kNak) *fellBack = true;
    if (++attempts == 3) response = kNak;
    if (attempts == maxAttempts) return kXferTimeout;
  }
}

uint16_t ReceiveFiles(LinkPort& port, const std::string& directory, uint16_t flags,
                      StatusChannel& status, TransferVariant variantIn,
                      const TransferTimeouts& t, const FileReport& report) {
  const int variant = static_cast<int>(variantIn);
  Handle file = kNoHandle;
  FileSink sink(&file);
  FileTracker current(report);  // the file being received
  auto finish = [&](bool cancel, uint16_t code) {
    (void)sink.Flush();
    current.End(code);
    FinishTransfer(port, &file, &status, cancel, t);
    return code;
  };
  auto send = [&](uint8_t c) { (void)port.Write(&c, 1); };

  std::string dir = NativePath(directory);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // Never a bare received name: "COM1" or a pipe name must stay a plain file here.
  if (dir.empty()) dir = "./";

  status.Text(kStatusAction, "Waiting on sender");
  if (flags & XF_AUTOSTART) {
    std::string seq = ReceiverAutoStart(static_cast<uint8_t>(variant));
    if (!seq.empty()) (void)port.Write(reinterpret_cast<const uint8_t*>(seq.data()), seq.size());
  }

  // Once a sender needed the NAK fallback, the rest of the batch stays in checksum mode
  // and NAK is the start request, so what we ask for and what we check agree.
  bool checksumOnly = false;
  int filesDone = 0;
  for (;;) {  // one file
    bool expectingHeader = true, endOfBatch = false, headerless = false, blockSeen = false;
    uint8_t previous = 0, expected = 1;
    uint8_t response = variant == 3 ? kStartG : checksumOnly ? kNak : kStartCrc;
    bool crc = !checksumOnly;
    FileHeader header;
    uint32_t bytesDone = 0;
    std::string path;
    if (const char* m = ProtocolMessage(variant)) status.Text(kStatusProtocol, m);
    send(response);

    int cans = 0;
    for (;;) {  // wait for a block
      status.Text(kStatusAction, "Waiting on sender");
      uint8_t c = 0;
      bool fellBack = false;
      // After a complete file of a batch a sender may already be gone: a streaming
      // sender that exits at once can lose its end-of-batch header in its own flush.
      // A short wait, then the batch counts as ended.
      const bool mayEnd = filesDone > 0 && !blockSeen && variant >= 2;
      int rc = mayEnd ? ReadExact(port, &c, 1, response, flags, t.endOfBatchAckMs, &fellBack, 3)
                      : ReadExact(port, &c, 1, response, flags, t.receiveReadMs, &fellBack);
      if (mayEnd && (rc == kXferTimeout || rc == kXferCarrierLost)) {
        status.Text(kStatusAction, "Receive completed");
        return finish(false, kXferOk);
      }
      // A sender answering the NAK fallback before any block sends checksum blocks.
      if (fellBack && !blockSeen) crc = false, checksumOnly = true;
      if (rc != 0) {
        status.Text(kStatusAction, "Cancelled");
        return finish(true, static_cast<uint16_t>(rc));
      }
      if (c == kCan) {
        if (++cans == 2) return finish(true, kXferCancelled);
        continue;
      }
      cans = 0;
      if (c == kEot) break;
      if (c != kSoh && c != kStx) continue;

      status.Text(kStatusAction, "Receiving data block");
      response = kNak;
      blockSeen = true;
      const size_t size = c == kSoh ? kShortBlock : kLongBlock;
      uint8_t rest[kLongBlock + 4];
      size_t got = 0;
      PortRead pr = port.Read(rest, size + (crc ? 4 : 3), t.receiveReadMs, &got);
      if (pr != PortRead::Ok || !BlockIsGood(rest, size, crc)) {
        status.Text(kStatusAction, "Bad block");
        port.FlushInput();
        if (variant == 3) {
          status.Text(kStatusAction, "Bad block.  Cancelling");
          return finish(true, kXferOutOfSync);
        }
        send(kNak);
        continue;
      }
      const uint8_t number = rest[0];
      const uint8_t* data = rest + 2;
      if (number != previous && number != expected) {
        status.Text(kStatusAction, "Fatal out of sync.");
        return finish(true, kXferOutOfSync);
      }
      bool opened = false;
      if (expectingHeader) {
        if (number == 0) {
          status.Text(kStatusAction, "File header received");
          header = ParseHeader(data, size);
          if (header.name.empty()) {
            endOfBatch = true;
            break;
          }
          response = variant == 3 ? kStartG : kStartCrc;
        } else {
          header = FileHeader{};
          headerless = true;
        }
        bytesDone = 0;
        status.Value(kStatusFileSize, header.size);
        status.Text(kStatusFileName, header.name);
        status.Value(kStatusBytesDone, bytesDone);
        path = dir + SafeFileName(header.name, kUnnamedFile);
        const bool created = CreateOutput(&path, flags, &file);
        current.Begin(path);
        if (!created) return finish(true, kXferNoFile);
        expectingHeader = false;
        opened = number == 0;
      }
      if (number == expected) {
        previous = expected;
        expected = static_cast<uint8_t>(expected + 1);
        bytesDone += static_cast<uint32_t>(size);
        current.bytes() += size;
        status.Value(kStatusBytesDone, bytesDone);
        if (!sink.Put(data, size)) {
          status.Text(kStatusAction, "Disk write error");
          return finish(true, kXferDiskWrite);
        }
      }
      if (variant <= 2) {
        send(kAck);
        if (opened) send(kStartCrc);
      } else if (opened) {
        send(kStartG);
      }
    }

    // End of the file: EOT, or the end-of-batch header.
    status.Text(kStatusAction, "File received");
    send(kAck);
    if (file != kNoHandle) {
      if (!sink.Flush()) {
        status.Text(kStatusAction, "Disk write error");
        return finish(true, kXferDiskWrite);
      }
      // Cut the fill of the last block; a header size beyond what came is not padded.
      if (header.size != 0 && header.size < bytesDone) {
        (void)::ftruncate(file, header.size);
        current.bytes() = header.size;
      }
      (void)Close(file);
      file = kNoHandle;
      if (header.hasTime) (void)SetFileTime(path, static_cast<time_t>(header.mtime));
      ++filesDone;
      current.End(kXferOk);
    }
    // Xmodem carries one file, so a file that came without a header ends the call.
    if (variant <= 1 || endOfBatch || headerless) {
      status.Text(kStatusAction, "Receive completed");
      return finish(false, kXferOk);
    }
  }
}

}  // namespace telmox
