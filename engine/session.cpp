// SPDX-License-Identifier: MIT
#include "engine/session.h"

#include <unistd.h>

#include "engine/say.h"
#include "engine/workers.h"
#include "platform/clock.h"

namespace telmox {

bool SessionRuntime::OpenConsole() {
  if (Failed(console_.Open(kConsoleRows, kConsoleColumns))) return false;
  consoleOpen_ = true;
  // The operator's terminal shows the session while it runs.
  const bool shown = isatty(STDOUT_FILENO) && local_.Acquire(STDIN_FILENO);
  if (shown) {
    console_.SetEcho([](const uint8_t* p, size_t n) {
      size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(STDOUT_FILENO, p + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
    });
  }
  SetSayTarget([this](const std::string& text) { console_.Write(text); }, !shown);
  return true;
}

bool SessionRuntime::RegisterMonitor() {
  if (!consoleOpen_) return false;
  const Handle operatorIn = local_.active() ? STDIN_FILENO : kNoHandle;
  const auto toSession = [this](const uint8_t* p, size_t n) { return console_.WriteInput(p, n); };
  if (Failed(monitor_.Open(toSession, operatorIn))) return false;
  injector_ = std::make_unique<KeyInjector>(
      s_, [this](const KeyPacket& k, bool fromLocal) {
        // Cursor and keypad keys follow the modes the program has asked for.
        monitor_.SetModes(console_.KeyModes());
        (void)monitor_.Write(k, fromLocal);
      });
  return true;
}

void SessionRuntime::StartThreads() {
  input_ = std::make_unique<RemoteInputThread>(s_, canvas_, *injector_);
  sources_ = std::make_unique<EngineScreenSources>(s_, console_, canvas_, [this] {
    // The followed session is gone: the task list when allowed, else the end.
    if (s_.allowTaskSwitch.load()) {
      RequestService(s_, RequestTaskList);
      return;
    }
    canvas_.Clear();
    for (const char* line : {"The current session was terminated or switched to background,",
                             "and you have not access to the task list!", "", "Terminating..."}) {
      canvas_.WriteString(line);
      canvas_.NewLine();
    }
    s_.exitRequested.store(true);
  });
  service_ = std::make_unique<ServiceThread>(s_, canvas_, *injector_);

  WorkerBodies bodies;
  bodies.remoteInput = [this] { input_->Run(); };
  bodies.screen = [this] { RunScreenThread(s_, *sources_); };
  bodies.keyboardMonitor = [this] {
    for (;;) {
      MonitorItem item;
      if (Failed(monitor_.Read(&item, -1))) {
        SleepMs(1000);
        continue;
      }
      if (item.isKey)
        injector_->MonitorInject(item.packet, sizeof(KeyPacket), true);
      else
        (void)monitor_.WriteRaw(item.raw);
    }
  };
  loan_ = std::make_unique<LinkLoan>(s_);
  if (loan_->Create(LinkLoanPipeName(s_.sessionNumber))) bodies.linkLoan = [this] { loan_->Run(); };
  bodies.service = [this] { service_->Run(); };
  StartWorkers(bodies, s_.params.screenPriority);
  // The console follows the program's output for the life of the session.
  std::thread([this] {
    for (;;) {
      size_t got = 0;
      if (console_.Pump(1000, &got) == ApiRet::BrokenPipe) SleepMs(100);
    }
  }).detach();
}

SessionHooks SessionRuntime::Hooks() {
  SessionHooks h;
  h.controllingTty = console_.slavePath();
  h.extraEnv = {std::string("TERM=") + kConsoleTerm,
                "TELMOX_SESSION=" + std::to_string(s_.sessionNumber),
                "TELMOX_LINK=" + std::to_string(s_.link.handle())};
  h.flushKeyboard = [this] { monitor_.FlushInput(); };
  h.closeMonitor = [this] { monitor_.Close(); };
  h.afterStart = [this] { console_.CloseSlave(); };
  h.releasePipes = [this] {
    if (loan_) loan_->Unlink();
  };
  return h;
}

void SessionRuntime::RestoreTerminal() { local_.Restore(); }

}  // namespace telmox
