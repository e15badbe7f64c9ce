// SPDX-License-Identifier: MIT
#include "host/waitloop.h"

#include <algorithm>

#include "host/hostclock.h"
#include "host/runsession.h"
#include "platform/file.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace telmox {
namespace {

constexpr std::string_view kCtrlBreakHint = "Press Ctrl-C to exit program";
constexpr size_t kBlock = 1024;

}  // namespace

void WaitLoop::Say(std::string_view text) {
  screen_.Write(text);
  screen_.NewLine();
}

void WaitLoop::DebugLog(std::string_view text) {
  if (log_.debugMode) log_.LogEvent(text);
}

void WaitLoop::CloseCallWindows() {
  screen_.Close(HostWindow::Status);
  screen_.Close(HostWindow::User);
}

WaitLoop::State WaitLoop::NoUser() {
  CloseCallWindows();
  return State::ReturnNoUser;
}

void WaitLoop::ReapServers() {
  std::erase_if(servers_, [](pid_t pid) {
    return WaitChild(pid, false, nullptr) != ApiRet::ChildNotComplete;
  });
}

WaitOutcome WaitLoop::WaitForCaller(UserRecord* user) {
  *user = UserRecord{};
  State st = State::Cycle;
  for (;;) {
    switch (st) {
      case State::Cycle: st = Cycle(); break;
      case State::Adopted:
        Say("Spawned with hot handle " + std::to_string(line_.handle));
        Say(kCtrlBreakHint);
        st = State::Connected;
        break;
      case State::PipeWait: st = PipeWait(); break;
      case State::PipeConnected:
        line_.pipeConnected = true;
        DebugLog(" Pipe connection established");
        screen_.Clear(HostWindow::Status);
        Say("Pipe connection established");
        Say("Waiting for user to log on");
        st = State::Connected;
        break;
      case State::ModemWait: st = ModemWait(); break;
      case State::Carrier: st = Carrier(); break;
      case State::Connected: st = Connected(); break;
      case State::Check: st = Check(); break;
      case State::LogOn: st = LogOnStep(user); break;
      case State::NetworkRequest: st = NetworkRequest(); break;
      case State::Suspend: st = Suspend(); break;
      case State::Gateway: st = Gateway(); break;
      case State::ReturnUser: return WaitOutcome::User;
      case State::ReturnNoUser: *user = UserRecord{}; return WaitOutcome::NoUser;
      case State::OperatorExit: *user = UserRecord{}; return WaitOutcome::OperatorExit;
    }
  }
}

WaitLoop::State WaitLoop::Cycle() {
  CloseCallWindows();
  logon_.refusedCount = 0;
  ReapServers();
  screen_.Open(HostWindow::User);
  screen_.Open(HostWindow::Status);
  Say(kProductBanner);
  Say("");
  if (line_.adopted) return State::Adopted;
  if (line_.IsPipeLine()) return State::PipeWait;
  return State::ModemWait;
}

WaitLoop::State WaitLoop::PipeWait() {
  HostClock& clock = line_.GetClock();
  const HostConfig& cfg = line_.Config();
  if (!serverProgram.empty()) {
    pid_t pid = 0;
    if (StartServerProgram(serverProgram, serverArguments, &pid)) servers_.push_back(pid);
  }
  if (!line_.isClientPipe) {
    DebugLog(" Waiting for pipe");
    Say("Waiting for pipe...");
    Say(kCtrlBreakHint);
    // Host mode sleeps in poll() on the pipe's listening socket (and the end request)
    // until a client is there, then takes it without blocking; the connection itself is
    // blocking, as the session instance expects.
    const int listener = line_.PipeListener();
    for (;;) {
      const ApiRet r = line_.AcceptPipeCaller();
      if (r == ApiRet::Ok) break;
      if (r == ApiRet::PipeNotConnected && listener >= 0)
        (void)clock.WaitReadable({listener}, HostClock::kForever);
      else
        clock.Sleep(1000);  // a failed look, or no listener to sleep on: again in a second
    }
    return State::PipeConnected;
  }
  DebugLog(" Waiting for bridged pipe");
  Say("Waiting for NetSpan pipe " + cfg.Device);
  Say(kCtrlBreakHint);
  if (line_.handle != kNoHandle) {
    // The connection of a caller who left before logging on.
    (void)Close(line_.handle);
    line_.handle = kNoHandle;
  }
  for (;;) {
    const ApiRet r = OpenObject(cfg.Device, Access::ReadWrite, Share::DenyReadWrite,
                                OpenAction::OpenExisting, true, &line_.handle);
    if (r == ApiRet::Ok) break;
    line_.handle = kNoHandle;
    clock.Sleep(r == ApiRet::PipeBusy ? 5000 : 1000);
  }
  clock.Sleep(1000);
  return State::PipeConnected;
}

WaitLoop::State WaitLoop::ModemWait() {
  HostClock& clock = line_.GetClock();
  modem_.ResetScan();
  (void)modem_.SetLineSpeed(line_.Config().Speed[0], true);
  Say("Initializing modem...");
  modem_.SendModemString(modem_.strings.AnswerInit);
  line_.FlushLine();
  DebugLog(" Waiting for carrier");
  modem_.response.Reset();
  modem_.SetModemWatch(true);
  screen_.NewLine();
  Say("Waiting for carrier...");
  Say("Press <Esc> to exit program");
  // The modem is asked for the carrier once a second; a requester on the local request
  // pipe and the operator's keys wake the wait at once.
  const int requests = line_.RequestListener();
  bool keysWake = true;
  for (;;) {
    if (line_.LineConnected()) return State::Carrier;
    if (line_.requestPending) {
      modem_.SetModemWatch(false);
      return State::NetworkRequest;
    }
    const int keys = line_.hasKeyboardFocus && keysWake ? screen_.KeyFd() : -1;
    const int woke = clock.WaitReadable({requests, keys}, 1000);
    if (line_.hasKeyboardFocus) {
      const int key = screen_.ReadKey();
      if (key == 0x1B) {
        modem_.SetModemWatch(false);
        return OperatorExit(false);
      }
      // Readable without a key: the keyboard is looked at once a second from now on.
      if (woke == 1 && key < 0) keysWake = false;
    }
  }
}

WaitLoop::State WaitLoop::OperatorExit(bool hangUp) {
  log_.LogEvent(" Telmox terminated");
  if (hangUp) modem_.HangUpLine();
  modem_.SendModemString(modem_.strings.AnswerOff);
  return State::OperatorExit;
}

WaitLoop::State WaitLoop::Carrier() {
  modem_.SetModemWatch(false);
  line_.GetClock().Sleep(1000);
  log_.LogEvent(" Carrier detected");
  screen_.Clear(HostWindow::Status);
  if (line_.Config().LineType == 'H') {
    const SpeedResult r = modem_.MatchConnectSpeed();
    if (r.outcome == SpeedOutcome::OperatorExit) return OperatorExit(true);
    return State::Connected;
  }
  const SpeedResult r = modem_.ScanSpeed();
  if (r.outcome == SpeedOutcome::CarrierLost) return NoUser();
  return State::Connected;
}

WaitLoop::State WaitLoop::Connected() {
  logon_.BeginConnection();
  // Who called, where the line can tell (a local socket's process and user, a network
  // peer, the terminal device), so the log shows more than a name typed by the caller.
  if (const std::string peer = DescribePeer(line_.handle); !peer.empty())
    log_.LogEvent(" Connection from: " + peer);
  screen_.Select(HostWindow::User);
  // The clear leaves the cursor where it was on some terminals: home follows it.
  line_.SendText("\x1b[0m\x1b[2J\x1b[H");
  screen_.Clear(HostWindow::User);
  SendWelcomeFile(line_, line_.Config().WelcomeFile);
  line_.SendLineEnd();
  line_.SendLineEnd();
  line_.SendText(kProductBanner);
  line_.SendLineEnd();
  line_.SendLineEnd();
  return State::Check;
}

WaitLoop::State WaitLoop::Check() {
  if (line_.LineConnected()) return State::LogOn;
  if (line_.IsPipeLine()) modem_.HangUpLine();
  return State::Cycle;
}

WaitLoop::State WaitLoop::LogOnStep(UserRecord* user) {
  switch (logon_.LogOnCaller(user)) {
    case LogOnOutcome::Accepted: CloseCallWindows(); return State::ReturnUser;
    case LogOnOutcome::TryAgain: return State::Check;
    case LogOnOutcome::GiveUp: return State::ReturnNoUser;
  }
  return State::Check;
}

ApiRet WaitLoop::WriteRequestPipe(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    size_t written = 0;
    const ApiRet r = Write(line_.requestPipe, p, n, &written);
    if (Failed(r)) return r;
    if (written == 0) return ApiRet::WriteFault;
    p += written;
    n -= written;
  }
  return ApiRet::Ok;
}

void WaitLoop::ReleaseRequestPipe() {
  if (line_.requestPipeRemote) {
    (void)Close(line_.requestPipe);
    line_.requestPipe = kNoHandle;
    return;
  }
  line_.ReleaseRequester();
}

WaitLoop::State WaitLoop::NetworkRequest() {
  HostClock& clock = line_.GetClock();
  modem_.SendModemString(modem_.strings.AnswerOff);
  screen_.NewLine();
  Say("Telmox network request received");
  (void)SetNonBlocking(line_.requestPipe, false);
  const uint8_t noticed = 0x00;
  (void)WriteRequestPipe(&noticed, 1);
  // One read of the requester's message, once the pipe has something for it (or the
  // requester has gone); until then host mode sleeps on the pipe and the end request.
  requestMessage_.clear();
  for (;;) {
    size_t avail = 0;
    bool peerGone = false;
    const ApiRet p = PeekSocket(line_.requestPipe, &avail, &peerGone);
    if (Failed(p) || avail > 0 || peerGone) break;
    (void)clock.WaitReadable({line_.requestPipe}, HostClock::kForever);
  }
  char buf[kBlock];
  size_t got = 0;
  if (!Failed(Read(line_.requestPipe, buf, sizeof buf, &got))) requestMessage_.assign(buf, got);
  if (!requestMessage_.empty() && requestMessage_[0] == 0x00) return State::Suspend;
  return State::Gateway;
}

WaitLoop::State WaitLoop::Suspend() {
  Clock& clock = line_.GetClock();
  log_.LogEvent(" Telmox temporarily suspended at network request");
  clock.Sleep(1000);
  line_.CloseLine();
  const uint8_t free = 0x01;
  (void)WriteRequestPipe(&free, 1);
  ReleaseRequestPipe();
  screen_.NewLine();
  Say("Telmox temporarily suspended at network request!");
  clock.Sleep(60000);
  // requestPending stays on: the driver opens the line again once the requester lets go.
  return NoUser();
}

WaitLoop::State WaitLoop::Gateway() {
  log_.LogEvent(" Asynchronous gateway started");
  screen_.NewLine();
  Say("Telmox asynchronous gateway");
  (void)SetNonBlocking(line_.requestPipe, true);
  (void)modem_.SetLineSpeed(line_.Config().Speed[0], true);
  line_.WriteLineRaw(requestMessage_);
  bool idleNotice = false;
  char buf[kBlock];
  for (;;) {
    line_.GetClock().Sleep(0);  // lets a request to end host mode through
    // Line to requester; the line's read time-out (about 0.1 s) paces the loop.
    size_t got = 0;
    ApiRet last = ReadSerial(line_.handle, line_.serial.get(), buf, sizeof buf, &got);
    if (last == ApiRet::BrokenPipe) break;
    if (got > 0) {
      last = WriteRequestPipe(buf, got);
    } else if (idleNotice) {
      const uint8_t quiet = 0x00;
      last = WriteRequestPipe(&quiet, 1);
    }
    if (last == ApiRet::BrokenPipe) break;
    if (Failed(last) && (got > 0 || idleNotice)) continue;
    // Requester to line.
    got = 0;
    last = Read(line_.requestPipe, buf, sizeof buf, &got);
    if (last == ApiRet::BrokenPipe || (last == ApiRet::Ok && got == 0)) break;
    if (got > 0) {
      line_.WriteLineRaw(buf, got);
      const std::string_view data(buf, got);
      if (data.find('\x00') != std::string_view::npos)
        idleNotice = true;
      else if (data.find('\x01') != std::string_view::npos)
        idleNotice = false;
    }
  }
  ReleaseRequestPipe();
  line_.requestPending = false;
  log_.LogEvent(" Asynchronous gateway stopped");
  return NoUser();
}

}  // namespace telmox
