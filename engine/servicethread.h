// SPDX-License-Identifier: MIT
// ServiceThread: waits for a request from the ServiceQueue, then serves it on a pop-up
// screen with the caller's keys diverted to it: the service menu, file transfer in both
// directions, and the dispatch to chat and the task list (engine/chat.h, engine/tasklist.h).
#pragma once
#include <atomic>
#include <functional>
#include <stop_token>

#include "engine/canvas.h"
#include "engine/inject.h"
#include "engine/link.h"
#include "engine/params.h"
#include "engine/screenstack.h"
#include "engine/servicequeue.h"

namespace telmox {

struct ServiceFunctions {
  std::function<void()> chat;
  std::function<void()> taskList;
  // An automatic switch by start title waits for the task list (requests are served
  // then also without task switching); unset: the start title of the settings says so.
  std::function<bool()> autoSwitchPending;
  // Whether there is an operator to chat with (the menu offers chat then); unset: yes.
  std::function<bool()> chatAvailable;
};

// What the service thread works with.
struct ServiceParts {
  ServiceQueue& queue;
  PopupCanvas& canvas;
  ScreenStack& screens;
  KeyInjector& injector;
  RemoteLink& link;
  const std::atomic<bool>& allowTaskSwitch;
  const SessionParams& params;
  ServiceFunctions functions;
};

class ServiceThread {
 public:
  explicit ServiceThread(ServiceParts parts) : p_(std::move(parts)) {}

  // Waits for one request and serves it; returns at once when stop is requested.
  void ServeOne(std::stop_token stop);
  // The thread body.
  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) ServeOne(stop);
  }

  void SendFiles(std::stop_token stop);
  void ReceiveFiles(std::stop_token stop);

 private:
  uint16_t TransferFlags() const;
  ServiceParts p_;
};

// "dir" -> "dir/" unless it already ends in a separator or ":"; empty stays empty.
std::string ReceiveDirectory(const std::string& typed);

}  // namespace telmox
