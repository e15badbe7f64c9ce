// SPDX-License-Identifier: MIT
#include "engine/servicethread.h"

#include "transfer/transfer.h"

namespace telmox {

std::string ReceiveDirectory(const std::string& typed) {
  if (typed.empty()) return typed;
  const char last = typed.back();
  if (last == '/' || last == '\\' || last == ':') return typed;
  return typed + "/";
}

void ServiceThread::ServeOne(std::stop_token stop) {
  const std::optional<ServiceRequest> taken = p_.queue.Take(stop);
  if (!taken) return;
  const bool autoSwitch = p_.functions.autoSwitchPending ? p_.functions.autoSwitchPending()
                                                         : !p_.params.autoSwitchName.empty();
  const bool withChat = !p_.functions.chatAvailable || p_.functions.chatAvailable();
  // Dropped: without task switching (unless a start title waits), and chat with nobody
  // to chat with, which shows nothing.
  if ((!p_.allowTaskSwitch.load() && !autoSwitch) || (*taken == RequestChat && !withChat)) {
    p_.queue.Taken();
    return;
  }
  ScopedPopup popup(p_.screens);
  p_.canvas.SetPopupColour(0);
  p_.canvas.Clear();
  p_.injector.UsePopup(true);
  p_.queue.Taken();

  ServiceRequest request = *taken;
  if (request == RequestServiceMenu) {
    MenuBox menu = MakeServiceMenu(p_.canvas, withChat);
    menu.Draw();
    std::optional<uint16_t> result;
    while (!result) {
      uint8_t c = 0;
      (void)p_.injector.ReadPopupKey(&c, false);
      result = p_.injector.stopped() ? std::optional<uint16_t>(kMenuCancelled) : menu.Key(c);
    }
    request = ServiceMenuChoice(*result, withChat);
  }
  if (!stop.stop_requested() && !p_.injector.stopped()) {
    switch (request) {
      case RequestChat:
        if (p_.functions.chat) p_.functions.chat();
        break;
      case RequestSendFiles:
        SendFiles(stop);
        break;
      case RequestReceiveFiles:
        ReceiveFiles(stop);
        break;
      case RequestTaskList:
        if (p_.functions.taskList) p_.functions.taskList();
        break;
      default:
        break;
    }
  }
  p_.injector.UsePopup(false);
}

uint16_t ServiceThread::TransferFlags() const {
  return p_.params.carrierCheck ? (XF_RENAME | XF_CARRIER | XF_AUTOSTART) : (XF_RENAME | XF_AUTOSTART);
}

namespace {

std::string ReadInputBox(InputBox& box, KeyInjector& injector) {
  box.Draw();
  for (;;) {
    uint8_t c = 0;
    (void)injector.ReadPopupKey(&c, false);
    if (injector.stopped()) return {};  // the session ends
    if (box.Key(c)) return box.Text();
  }
}

// Runs a transfer with the whole link: both link locks held, the prompt written first.
template <typename Transfer>
void WithWholeLink(RemoteLink& link, std::stop_token stop, const std::string& prompt,
                   Transfer transfer) {
  if (!link.readLock.Lock(stop)) return;
  if (!link.writeLock.Lock(stop)) {
    link.readLock.Unlock();
    return;
  }
  (void)link.WriteLocked(prompt.data(), prompt.size());
  TransferOptions options;
  // The session ending counts as a lost carrier, so a transfer never outlives it.
  options.carrier = [&link, stop] { return !stop.stop_requested() && link.Carrier(); };
  const std::shared_ptr<SerialDevice> serial = link.SerialLine();
  options.serial = serial.get();
  transfer(options);
  link.readLock.Unlock();
  link.writeLock.Unlock();
}

}  // namespace

void ServiceThread::SendFiles(std::stop_token stop) {
  InputBox box(p_.canvas, "Telmox - Files to send", 10, 10, "", 60);
  std::string fileSpec = ReadInputBox(box, p_.injector);
  if (stop.stop_requested() || p_.injector.stopped()) return;
  WithWholeLink(p_.link, stop, "\rBegin your Ymodem/Batch or Ymodem-G/Batch receive procedure",
                [&](const TransferOptions& options) {
                  (void)TransferSend(p_.link.handle(), fileSpec, TransferFlags(), "", 0, options);
                });
}

void ServiceThread::ReceiveFiles(std::stop_token stop) {
  InputBox box(p_.canvas, "Telmox - Directory to receive into", 10, 10, "", 60);
  const std::string dir = ReceiveDirectory(ReadInputBox(box, p_.injector));
  if (stop.stop_requested() || p_.injector.stopped()) return;
  WithWholeLink(p_.link, stop, "\rBegin your Ymodem/Batch send procedure",
                [&](const TransferOptions& options) {
                  (void)TransferReceive(p_.link.handle(), dir, TransferFlags(), "", 0, options);
                });
}

}  // namespace telmox
