// SPDX-License-Identifier: MIT
#include "host/line.h"

#include <algorithm>
#include <string>

#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/serial_port.h"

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

Parity ParityFromLetter(char letter) {
  switch (letter) {
    case 'O': return Parity::Odd;
    case 'E': return Parity::Even;
    case 'M': return Parity::Mark;
    case 'S': return Parity::Space;
    default: return Parity::None;
  }
}

SerialSetup PrepareSerialSettings(const SerialSettings& old, char ctsRts, char xonXoff,
                                  char fifo) {
  SerialSetup s{old, 0};
  const bool cts = ctsRts == 'Y', xon = xonXoff == 'Y';
  // With CTS/RTS the driver works RTS itself, so only DTR is raised by hand.
  s.settings.dtrOn = true;
  s.settings.rtsCts = cts;
  s.settings.xonXoffOutput = xon;
  s.settings.xonXoffInput = xon;
  s.modemLines = cts ? kModemDtr : kModemDtr | kModemRts;
  s.settings.readMode = ReadMode::WaitSomething;
  if (old.fifo == UartFifo::NotSwitchable) {
    s.settings.infiniteWrite = false;
  } else if (fifo == 'Y' || fifo == 'N') {
    // A line whose FIFO we switch writes without a time-out.
    s.settings.fifo = fifo == 'Y' ? UartFifo::On : UartFifo::Off;
    s.settings.infiniteWrite = true;
  } else {
    // Fifo left as it is: so are the read mode and the write time-out.
    s.settings.readMode = old.readMode;
    s.settings.infiniteWrite = old.infiniteWrite;
  }
  return s;
}

ApiRet HostLine::OpenLine(const std::function<ApiRet(uint32_t)>& setSpeed) {
  if (IsPipeLine()) {
    if (cfg_.Device.find("\\\\") == std::string::npos) {
      // A local pipe: created once and waited on for every caller.
      if (linePipe_) return ApiRet::Ok;  // made on an earlier call, kept for life
      auto server = std::make_unique<PipeServer>();
      if (const ApiRet r = server->Listen(cfg_.Device, true); Failed(r)) return r;
      linePipe_ = std::move(server);
      handle = linePipe_->handle();
      return ApiRet::Ok;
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
    if (handle != kNoHandle && !adopted) CloseLine();  // left by an earlier attempt
    const ApiRet r = OpenObject(dev, Access::ReadWrite, Share::DenyReadWrite,
                                OpenAction::OpenExisting, true, &handle);
    if (Failed(r)) {
      handle = kNoHandle;
      return r;
    }
    openedHere = true;
  }
  auto fail = [&](ApiRet r) {
    if (openedHere) CloseLine();
    return r;
  };
  if (!serial) {
    // The port owns a descriptor opened here; an adopted one stays its owner's.
    serial = SerialPort::Open(handle, openedHere);
    portMadeHere_ = serial != nullptr;
  }
  if (!serial) return fail(ApiRet::InvalidFunction);  // not a serial line
  SerialDevice* sd = serial.get();
  if (ApiRet r = sd->GetSettings(&savedSettings); Failed(r)) return fail(r);
  workSettings = savedSettings;
  if (!adopted) {
    if (ApiRet r = setSpeed(cfg_.Speed[0]); Failed(r)) return fail(r);
    const uint8_t stop = cfg_.StopBits == 2 ? 2 : 1;
    if (ApiRet r = sd->SetCharacterFormat(cfg_.DataBits, ParityFromLetter(cfg_.Parity), stop);
        Failed(r))
      return fail(r);
    const SerialSetup s =
        PrepareSerialSettings(workSettings, cfg_.CtsRts, cfg_.XonXoff, cfg_.Fifo);
    workSettings = s.settings;
    modemLines = s.modemLines;
    if (ApiRet r = sd->SetModemLines(modemLines, 0); Failed(r)) return fail(r);
  }
  workSettings.writeTimeout = std::chrono::seconds(60);
  workSettings.readTimeout = std::chrono::milliseconds(100);
  if (ApiRet r = sd->SetSettings(workSettings); Failed(r)) return fail(r);
  return ApiRet::Ok;
}

void HostLine::CloseLine() {
  const bool portCloses = portMadeHere_ && !adopted;
  if (portMadeHere_) {
    serial.reset();  // puts the tty's settings back
    portMadeHere_ = false;
  }
  if (!portCloses && handle != kNoHandle) (void)Close(handle);
  handle = kNoHandle;
}

void HostLine::FlushLine() {
  if (!IsPipeLine()) {
    // Only what the caller sent is discarded: the line's output buffer still holds text
    // just written for the caller (the prompt, the welcome file) that must not be lost.
    (void)FlushSerialInput(handle, serial.get());
    if (SerialDevice* sd = serial.get()) {
      uint16_t errors = 0;
      (void)sd->TakeLineErrors(&errors);  // errors of what was just discarded do not count
    }
    char buf[1024];
    for (;;) {
      size_t got = 0;
      if (Failed(ReadSerial(handle, serial.get(), buf, sizeof buf, &got)) || got == 0) break;
    }
  }
  console_.FlushKeys();
}

void HostLine::DrainLine() { (void)DrainOutput(handle); }

void HostLine::DiscardInput() {
  if (!IsPipeLine()) {
    FlushLine();
    return;
  }
  char buf[2048];
  for (;;) {
    size_t avail = 0, got = 0;
    bool peerGone = false;
    if (Failed(PeekSocket(handle, &avail, &peerGone)) || avail == 0) break;
    if (Failed(Read(handle, buf, std::min(avail, sizeof buf), &got)) || got == 0) break;
  }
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
    } else if (requestServer_) {
      if (AcceptRequester() != ApiRet::PipeNotConnected) requestPending = true;
    }
  }
  if (requestPending) return false;
  if (cfg_.LineType == 'C') return true;
  uint8_t lines = 0;
  // No device or no answer: no carrier.
  if (!serial || Failed(serial->ReadModemLines(&lines))) return false;
  return (lines & kSignalDcd) != 0;
}

void HostLine::WriteLineRaw(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    size_t written = 0;
    const ApiRet r = WriteSerial(handle, serial.get(), p, n, &written);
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

bool HostLine::TakeCallerChar(int* c) {
  uint8_t byte = 0;
  if (!IsPipeLine()) {
    size_t got = 0;
    ApiRet r;
    do {
      r = ReadSerial(handle, serial.get(), &byte, 1, &got);
    } while (Failed(r) && r != ApiRet::InvalidHandle);
    if (!Failed(r) && got == 1) {
      *c = byte;
      return true;
    }
  } else {
    size_t avail = 0;
    bool peerGone = false;
    const ApiRet r = PeekSocket(handle, &avail, &peerGone);
    if (!Failed(r) && avail > 0) {
      size_t got = 0;
      if (!Failed(Read(handle, &byte, 1, &got)) && got == 1) {
        *c = byte;
        return true;
      }
    }
    const bool listening = linePipe_ && !linePipe_->connected();
    if (Failed(r) || (avail == 0 && (peerGone || listening))) {
      pipeConnected = false;
      *c = kConnectionLost;
      return true;
    }
  }
  if (hasKeyboardFocus) {
    const int key = console_.ReadKey();
    if (key >= 0) {
      *c = key & 0xFF;
      return true;
    }
  }
  return false;
}

int HostLine::ReadCallerChar() {
  constexpr uint32_t kQuietMs = 100;
  if (!LineConnected()) return kConnectionLost;
  int c = kNoChar;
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

int HostLine::PipeListener() const { return linePipe_ ? linePipe_->listenFd() : -1; }

int HostLine::RequestListener() const { return requestServer_ ? requestServer_->listenFd() : -1; }

ApiRet HostLine::AcceptPipeCaller() {
  if (!linePipe_) return ApiRet::BadPipe;
  return linePipe_->Accept();
}

void HostLine::DisconnectPipe() {
  if (linePipe_)
    (void)linePipe_->Disconnect();
  else
    (void)ShutdownSocket(handle);
}

bool HostLine::ServeRequestPipe() {
  auto server = std::make_unique<PipeServer>();
  if (Failed(server->Listen(cfg_.RequestPipe, false))) return false;
  requestServer_ = std::move(server);
  requestPipe = requestServer_->handle();
  return true;
}

ApiRet HostLine::AcceptRequester() {
  if (!requestServer_) return ApiRet::BadPipe;
  return requestServer_->Accept();
}

void HostLine::ReleaseRequester() {
  if (requestServer_) (void)requestServer_->Disconnect();
}

void HostLine::ClosePipes() {
  if (linePipe_) handle = kNoHandle;
  if (requestServer_) requestPipe = kNoHandle;
  linePipe_.reset();
  requestServer_.reset();
}

}  // namespace telmox
