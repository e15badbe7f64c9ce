// SPDX-License-Identifier: MIT
#include "transfer/status_channel.h"

#include <cstring>
#include <thread>

#include "common/bytes.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace telmox {

// Builds a fixed-size record: the kind byte, then at most kStatusPayload bytes of payload, the
// rest left zero. A null or short payload still gives a full record.
StatusMessage MakeStatusMessage(uint8_t kind, const void* bytes, size_t length) {
  StatusMessage m{};
  m[0] = kind;
  if (bytes) std::memcpy(m.data() + 1, bytes, length < kStatusPayload ? length : kStatusPayload);
  return m;
}

// A handle of zero or below, a failed write or a short write all give false. FinishTransfer reads
// that as the viewer having stopped reading.
bool SendStatus(Handle statusHandle, uint8_t kind, const void* bytes, size_t length) {
  if (statusHandle <= 0) return false;
  StatusMessage m = MakeStatusMessage(kind, bytes, length);
  size_t written = 0;
  return !Failed(Write(statusHandle, m.data(), m.size(), &written)) && written == m.size();
}

bool StatusChannel::Value(uint8_t kind, uint32_t v) const {
  uint8_t b[4];
  // The value goes out little-endian, so 0x01020304 is sent as 04 03 02 01.
  PutLe32(b, v);
  return SendStatus(write, kind, b, sizeof b);
}

StatusChannel StartStatusViewer(Handle link) {
  StatusChannel ch;
  Handle r = kNoHandle, w = kNoHandle;
  // On any failure the channel is returned as default-built, with no viewer and no pipe.
  if (Failed(MakePipePair(&r, &w, true))) return ch;
  (void)SetInherit(w, false);
  std::string program = ResolveProgram("XferView.EXE");
  pid_t pid = 0;
  SpawnOptions options;
  // The viewer learns the read end's number and the link handle from its arguments.
  options.inheritFds = {static_cast<int>(r)};  // the viewer's only descriptor besides its terminal
  if (program.empty() ||
      Failed(ExecAsync(program, {program, std::to_string(r), std::to_string(link)}, &pid,
                       options))) {
    (void)Close(r);
    (void)Close(w);
    return ch;
  }
  ch.write = w;
  ch.read = r;
  ch.viewer = pid;
  return ch;
}

void SendCancel(LinkPort& port) {
  static const uint8_t kCans[5] = {kCan, kCan, kCan, kCan, kCan};
  static const uint8_t kBss[5] = {kBs, kBs, kBs, kBs, kBs};
  // Pending input is discarded before the five CAN bytes and the five backspaces go out.
  port.FlushInput();
  (void)port.Write(kCans, sizeof kCans);
  (void)port.Write(kBss, sizeof kBss);
}

void FinishTransfer(LinkPort& port, Handle* file, StatusChannel* status, bool cancel,
                    const TransferTimeouts& timeouts) {
  if (status->read != kNoHandle) {
    (void)Close(status->read);
    status->read = kNoHandle;
  }
  // Repeat "Finished" while the viewer still reads; its closing end stops the loop.
  if (status->Text(kStatusFinished, "Finished")) {
    for (int i = 0; i < timeouts.finishRetries; ++i) {
      SystemClock().Sleep(timeouts.finishRetryMs);
      if (!status->Text(kStatusFinished, "Finished")) break;
    }
  }
  // The cancel bytes are sent only after the viewer has been told the transfer is finished.
  if (cancel) SendCancel(port);
  if (status->write > 0) {
    (void)Close(status->write);
    status->write = 0;
  }
  if (status->viewer > 0) {
    // The viewer ends after "Finished"; collect it, without waiting on one that hangs.
    ExecResult res;
    // At most 20 polls, 50 ms apart, so about one second in all.
    for (int i = 0; i < 20 && WaitChild(status->viewer, false, &res) == ApiRet::ChildNotComplete; ++i)
      SystemClock().Sleep(50);
    status->viewer = 0;
  }
  if (*file != kNoHandle) {
    (void)Close(*file);
    *file = kNoHandle;
  }
}

}  // namespace telmox
