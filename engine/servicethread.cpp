// SPDX-License-Identifier: MIT
#include "engine/servicethread.h"

#include "transfer/transfer.h"

namespace telmox {

void RequestService(EngineState& s, ServiceRequest code, uint32_t waitMs) {
  s.serviceRequest.store(code);
  s.serviceDoneEvent.Set();
  s.serviceRequestEvent.Clear();
  (void)s.serviceDoneEvent.Wait(waitMs);
}

std::string ReceiveDirectory(const std::string& typed) {
  if (typed.empty()) return typed;
  const char last = typed.back();
  if (last == '/' || last == '\\' || last == ':') return typed;
  return typed + "/";
}

void ServiceThread::ServeOne() {
  (void)s_.serviceRequestEvent.Request(kWaitForever);
  if (!s_.allowTaskSwitch.load() && s_.params.autoSwitchName.empty()) {
    s_.serviceDoneEvent.Clear();  // dropped
    return;
  }
  canvas_.SetPopupColour(0);
  canvas_.Clear();
  uint8_t savedMode;
  {
    GlobalLockGuard g(s_.globalLock);
    savedMode = s_.screen.screenMode.load();
    s_.screen.screenMode.store(ScreenPopup);
  }
  injector_.UsePopup(true);
  s_.serviceDoneEvent.Clear();

  ServiceRequest request = static_cast<ServiceRequest>(s_.serviceRequest.load());
  if (request == RequestServiceMenu) {
    MenuBox menu = MakeServiceMenu(canvas_);
    menu.Draw();
    std::optional<uint16_t> result;
    while (!result) {
      uint8_t c = 0;
      (void)injector_.ReadPopupKey(&c, false);
      result = menu.Key(c);
    }
    request = ServiceMenuChoice(*result);
  }
  switch (request) {
    case RequestChat:
      if (fn_.chat) fn_.chat();
      break;
    case RequestSendFiles:
      SendFiles();
      break;
    case RequestReceiveFiles:
      ReceiveFiles();
      break;
    case RequestTaskList:
      if (fn_.taskList) fn_.taskList();
      break;
    default:
      break;
  }
  {
    GlobalLockGuard g(s_.globalLock);
    s_.screen.screenMode.store(savedMode);
  }
  injector_.UsePopup(false);
}

uint16_t ServiceThread::TransferFlags() const {
  return s_.params.carrierCheck ? (XF_RENAME | XF_CARRIER | XF_AUTOSTART) : (XF_RENAME | XF_AUTOSTART);
}

namespace {

std::string ReadInputBox(InputBox& box, KeyInjector& injector) {
  box.Draw();
  for (;;) {
    uint8_t c = 0;
    (void)injector.ReadPopupKey(&c, false);
    if (box.Key(c)) return box.Text();
  }
}

}  // namespace

void ServiceThread::SendFiles() {
  InputBox box(canvas_, "Telmox - Files to send", 10, 10, "", 60);
  std::string fileSpec = ReadInputBox(box, injector_);
  (void)s_.link.readLock.Request(kWaitForever);
  (void)s_.link.writeLock.Request(kWaitForever);
  const std::string prompt = "\rBegin your Ymodem/Batch or Ymodem-G/Batch receive procedure";
  (void)s_.link.WriteLocked(prompt.data(), prompt.size());
  TransferOptions options;
  options.carrier = [this] { return s_.link.Carrier(); };
  (void)TransferSend(s_.link.handle(), fileSpec, TransferFlags(), "", 0, options);
  s_.link.readLock.Clear();
  s_.link.writeLock.Clear();
}

void ServiceThread::ReceiveFiles() {
  InputBox box(canvas_, "Telmox - Directory to receive into", 10, 10, "", 60);
  const std::string dir = ReceiveDirectory(ReadInputBox(box, injector_));
  (void)s_.link.readLock.Request(kWaitForever);
  (void)s_.link.writeLock.Request(kWaitForever);
  const std::string prompt = "\rBegin your Ymodem/Batch send procedure";
  (void)s_.link.WriteLocked(prompt.data(), prompt.size());
  TransferOptions options;
  options.carrier = [this] { return s_.link.Carrier(); };
  (void)TransferReceive(s_.link.handle(), dir, TransferFlags(), "", 0, options);
  s_.link.readLock.Clear();
  s_.link.writeLock.Clear();
}

}  // namespace telmox
