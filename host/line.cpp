// SPDX-License-Identifier: MIT
#include "host/line.h"

#include <string>

#include "platform/file.h"
#include "platform/listener.h"
#include "platform/pipe.h"

namespace telmox {
namespace {

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Serial write errors that will not go away by writing again.
bool PermanentWriteError(ApiRet r) {
  return r == ApiRet::BrokenPipe || r == ApiRet::InvalidHandle || r == ApiRet::AccessDenied;
}

}  // namespace

uint8_t ParityCode(char letter) {
  switch (letter) {
    case 'O': return 1;
    case 'E': return 2;
    case 'M': return 3;
    case 'S': return 4;
    default: return 0;
  }
}

SerialSetup PrepareSerialDcb(const DcbInfo& old, char ctsRts, char xonXoff, char fifo) {
  SerialSetup s{old, 0};
  const bool cts = ctsRts == 'Y', xon = xonXoff == 'Y';
  if (cts) {
    s.dcb.handshake = static_cast<uint8_t>((old.handshake & 0x8D) | 0x09);
    s.dcb.flowReplace = xon ? static_cast<uint8_t>((old.flowReplace & 0xA3) | 0x83)
                            : static_cast<uint8_t>((old.flowReplace & 0xA0) | 0x80);
    s.modemOnMask = kModemDtr;
  } else {
    s.dcb.handshake = static_cast<uint8_t>((old.handshake & 0x85) | 0x01);
    s.dcb.flowReplace = xon ? static_cast<uint8_t>((old.flowReplace & 0x63) | 0x43)
                            : static_cast<uint8_t>((old.flowReplace & 0x60) | 0x40);
    s.modemOnMask = kModemDtr | kModemRts;
  }
  if ((old.timeoutFlags & 0x18) == 0) {
    s.dcb.timeoutFlags = 0x04;  // no extended buffering on this device
  } else if (fifo == 'Y') {
    s.dcb.timeoutFlags = 0xD5;
  } else if (fifo == 'N') {
    s.dcb.timeoutFlags = 0x0D;
  }
  return s;
}

ApiRet HostLine::OpenLine(const std::function<ApiRet(uint32_t)>& setSpeed) {
  if (IsPipeLine()) {
    if (cfg_.Device.find("\\\\") == std::string::npos) {
      // A local pipe: created once and waited on for every caller.
      if (handle != kNoHandle) return ApiRet::Ok;  // made on an earlier call, kept for life
      return MakeNmPipe(cfg_.Device, true, &handle);
    }
    isClientPipe = true;
    return ApiRet::Ok;
  }
  return OpenSerial(setSpeed);
}

ApiRet HostLine::OpenSerial(const std::function<ApiRet(uint32_t)>& setSpeed) {
  const std::string& dev = cfg_.Device;
  bool openedHere = false;
  if (AllDigits(dev)) {
    handle = static_cast<Handle>(ParseDecimal(dev));
    adopted = true;
  } else if (!dev.empty() && dev[0] == '%') {
    handle = static_cast<Handle>(ParseDecimal(std::string_view(dev).substr(1)));
    adopted = true;
  } else {
    if (handle != kNoHandle && !adopted) {
      (void)Close(handle);  // left by an earlier attempt
      handle = kNoHandle;
    }
    const ApiRet r = OpenObject(dev, Access::ReadWrite, Share::DenyReadWrite,
                                OpenAction::OpenExisting, true, &handle);
    if (Failed(r)) {
      handle = kNoHandle;
      return r;
    }
    openedHere = true;
  }
  auto fail = [&](ApiRet r) {
    if (openedHere) {
      (void)Close(handle);
      handle = kNoHandle;
    }
    return r;
  };
  if (ApiRet r = QueryDcb(handle, &savedDcb); Failed(r)) return fail(r);
  workDcb = savedDcb;
  if (!adopted) {
    SerialDevice* sd = SerialFor(handle);
    if (!sd) return fail(ApiRet::InvalidFunction);
    if (ApiRet r = setSpeed(cfg_.Speed[0]); Failed(r)) return fail(r);
    const uint8_t stop = cfg_.StopBits == 2 ? 2 : 0;
    if (ApiRet r = sd->SetLineControl(cfg_.DataBits, ParityCode(cfg_.Parity), stop); Failed(r))
      return fail(r);
    const SerialSetup s = PrepareSerialDcb(workDcb, cfg_.CtsRts, cfg_.XonXoff, cfg_.Fifo);
    workDcb = s.dcb;
    modemOnMask = s.modemOnMask;
    modemOffMask = 0xFF;
    uint16_t err = 0;
    if (ApiRet r = sd->SetModemControl(modemOnMask, modemOffMask, &err); Failed(r))
      return fail(r);
  }
  workDcb.writeTimeout = 6000;
  workDcb.readTimeout = 10;
  if (ApiRet r = SetDcb(handle, workDcb); Failed(r)) return fail(r);
  return ApiRet::Ok;
}

void HostLine::FlushLine() {
  if (!IsPipeLine()) {
    // Only what the caller sent is discarded: the line's output buffer still holds text
    // just written for the caller (the prompt, the welcome file) that must not be lost.
    (void)FlushInput(handle);
    if (SerialDevice* sd = SerialFor(handle)) {
      uint16_t err = 0;
      (void)sd->GetCommError(&err);
    }
    char buf[1024];
    for (;;) {
      size_t got = 0;
      if (Failed(Read(handle, buf, sizeof buf, &got)) || got == 0) break;
    }
  }
  console_.FlushKeys();
}

bool HostLine::LineConnected() {
  if (IsPipeLine()) return pipeConnected;
  if (modemWatch) modemWatch();
  if (!cfg_.RequestPipe.empty()) {
    if (requestPipeRemote) {
      if (requestPipe == kNoHandle &&
          !Failed(OpenObject(cfg_.RequestPipe, Access::ReadWrite, Share::DenyReadWrite,
                             OpenAction::OpenExisting, false, &requestPipe)))
        requestPending = true;
    } else if (requestPipe != kNoHandle) {
      if (ConnectNmPipe(requestPipe) != ApiRet::PipeNotConnected) requestPending = true;
    }
  }
  if (requestPending) return false;
  if (cfg_.LineType == 'C') return true;
  uint8_t signals = 0;
  if (Failed(GetModemInput(handle, &signals))) return false;  // no answer: no carrier
  return (signals & kSignalDcd) != 0;
}

void HostLine::WriteLineRaw(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    size_t written = 0;
    const ApiRet r = Write(handle, p, n, &written);
    p += written;
    n -= written;
    if (!Failed(r)) continue;
    if (IsPipeLine()) {
      pipeConnected = false;
      return;
    }
    if (PermanentWriteError(r)) return;
  }
}

void HostLine::SendText(std::string_view text) {
  WriteLineRaw(text);
  console_.Write(text);
}

void HostLine::SendLineEnd() {
  WriteLineRaw("\r\n");
  console_.NewLine();
}

bool HostLine::TakeCallerChar(uint8_t* c) {
  if (!IsPipeLine()) {
    size_t got = 0;
    ApiRet r;
    do {
      r = Read(handle, c, 1, &got);
    } while (Failed(r) && r != ApiRet::InvalidHandle);
    if (!Failed(r) && got == 1) return true;
  } else {
    size_t avail = 0;
    PipeState state = PipeState::Disconnected;
    const ApiRet r = PeekNmPipe(handle, &avail, &state);
    if (!Failed(r) && avail > 0) {
      size_t got = 0;
      if (!Failed(Read(handle, c, 1, &got)) && got == 1) return true;
    }
    if (Failed(r) || (avail == 0 && state != PipeState::Connected)) {
      pipeConnected = false;
      *c = kConnectionLost;
      return true;
    }
  }
  if (hasKeyboardFocus) {
    const int key = console_.ReadKey();
    if (key >= 0) {
      *c = static_cast<uint8_t>(key);
      return true;
    }
  }
  return false;
}

uint8_t HostLine::ReadCallerChar() {
  constexpr uint32_t kQuietMs = 100;
  if (!LineConnected()) return kConnectionLost;
  uint8_t c = kNoChar;
  if (TakeCallerChar(&c)) return c;
  if (IsPipeLine()) {
    size_t written = 0;
    (void)Write(handle, " \b", 2, &written);  // probes the connection, leaves the screen as is
  }
  // Sleeps until the caller or the operator types, for at most the quiet time.
  const uint32_t start = clock_.Millis();
  const int keys = hasKeyboardFocus ? console_.KeyFd() : -1;
  if (clock_.WaitReadable({handle, keys}, kQuietMs) < 0) return kNoChar;
  if (TakeCallerChar(&c)) return c;
  // Readable without a character (end of file, part of a key sequence): quiet for the rest.
  const uint32_t spent = clock_.Millis() - start;
  if (spent < kQuietMs) clock_.Sleep(kQuietMs - spent);
  return kNoChar;
}

int HostLine::PipeListener() const {
  if (!IsPipeLine() || isClientPipe) return -1;
  return FindListeningSocket(PipeSocketPath(cfg_.Device));
}

int HostLine::RequestListener() const {
  if (cfg_.RequestPipe.empty() || requestPipeRemote || requestPipe == kNoHandle) return -1;
  return FindListeningSocket(PipeSocketPath(cfg_.RequestPipe));
}

}  // namespace telmox
