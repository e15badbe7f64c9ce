// SPDX-License-Identifier: MIT
// ServiceThread: sleeps until another thread hands it a request code (RequestService),
// then serves it on the pop-up canvas with the remote keys diverted to it: the service
// menu, file transfer in both directions, and the dispatch to chat and the task list.
#pragma once
#include <functional>

#include "engine/canvas.h"
#include "engine/inject.h"
#include "engine/state.h"

namespace telmox {

// RequestService: posts code and waits at most waitMs for the service thread to take it.
void RequestService(EngineState& s, ServiceRequest code, uint32_t waitMs = 10000);

struct ServiceFunctions {
  std::function<void()> chat;      // until chat exists: returns at once
  std::function<void()> taskList;  // until the task list exists: returns at once
};

class ServiceThread {
 public:
  ServiceThread(EngineState& s, PopupCanvas& canvas, KeyInjector& injector,
                ServiceFunctions functions = {})
      : s_(s), canvas_(canvas), injector_(injector), fn_(std::move(functions)) {}

  // Waits for one request and serves it.
  void ServeOne();
  // The thread body.
  void Run() {
    for (;;) ServeOne();
  }

  void SendFiles();
  void ReceiveFiles();

 private:
  uint16_t TransferFlags() const;
  EngineState& s_;
  PopupCanvas& canvas_;
  KeyInjector& injector_;
  ServiceFunctions fn_;
};

// "dir" -> "dir/" unless it already ends in a separator or ":"; empty stays empty.
std::string ReceiveDirectory(const std::string& typed);

}  // namespace telmox
