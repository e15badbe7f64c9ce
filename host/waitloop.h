// SPDX-License-Identifier: MIT
// WaitLoop: one wait cycle of host mode. It shows the status and user windows, waits until
// somebody is on the line (a pipe client connects, or a modem reports a carrier and the
// speed is found), greets the caller and runs the log-on until a user is accepted or the
// caller is gone. While a modem line waits, a program on the network may ask for the line
// through the request pipe: host mode then lends the device for a while (suspension) or
// relays between the requester and the line itself (asynchronous gateway).
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/config.h"
#include "host/eventlog.h"
#include "host/line.h"
#include "host/logon.h"
#include "host/modem.h"
#include "host/welcomefile.h"
#include "host/windows.h"

namespace telmox {

// The product banner, shown in the status window and sent to every caller.
inline constexpr std::string_view kProductBanner = "Telmox 2.8 Remote - remote access to this host";

enum class WaitOutcome {
  User,          // a user logged on
  NoUser,        // nobody this time: a lost caller, a suspension, the end of a gateway
  OperatorExit,  // the local operator pressed Esc: host mode ends
};

class WaitLoop {
 public:
  WaitLoop(HostLine& line, Modem& modem, LogOn& logon, EventLog& log, HostScreen& screen)
      : line_(line), modem_(modem), logon_(logon), log_(log), screen_(screen) {}

  // One wait cycle; *user is the accepted user for WaitOutcome::User, else empty.
  WaitOutcome WaitForCaller(UserRecord* user);

  // The network server program started at every pipe wait (line type N); empty = none.
  std::string serverProgram;
  std::string serverArguments;

 private:
  enum class State {
    Cycle, Adopted, PipeWait, PipeConnected, ModemWait, Carrier, Connected, Check, LogOn,
    NetworkRequest, Suspend, Gateway, ReturnUser, ReturnNoUser, OperatorExit
  };
  State Cycle();
  State PipeWait();
  State ModemWait();
  State Carrier();
  State Connected();
  State Check();
  State LogOnStep(UserRecord* user);
  State NetworkRequest();
  State Suspend();
  State Gateway();
  State OperatorExit(bool hangUp);
  State NoUser();

  void Say(std::string_view text);
  void DebugLog(std::string_view text);
  void CloseCallWindows();
  // Puts the request pipe back for the next requester.
  void ReleaseRequestPipe();
  // Writes all bytes to the request pipe; the last result.
  ApiRet WriteRequestPipe(const void* bytes, size_t n);
  void ReapServers();

  HostLine& line_;
  Modem& modem_;
  LogOn& logon_;
  EventLog& log_;
  HostScreen& screen_;
  std::string requestMessage_;
  std::vector<pid_t> servers_;
};

}  // namespace telmox
