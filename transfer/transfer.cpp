// SPDX-License-Identifier: MIT
#include "transfer/transfer.h"

#include "platform/pipe.h"
#include "transfer/link_port.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/status_channel.h"

namespace telmox {

PortState PreparePort(Handle link) {
  PortState s;
  if (IsSocketHandle(link)) {
    s.isPipe = true;
    bool nonBlocking = false;
    if (!Failed(QueryNmPHandState(link, &nonBlocking))) s.pipeState = nonBlocking ? kPipeNoWait : 0;
    (void)SetNmPHandState(link, false);
    return s;
  }
  if (Failed(QueryDcb(link, &s.dcb))) return s;
  s.haveDcb = true;
  DcbInfo d = s.dcb;
  d.writeTimeout = 6000;
  d.readTimeout = 1000;
  d.timeoutFlags = static_cast<uint8_t>((d.timeoutFlags & 0xFA) | 0x02);
  (void)SetDcb(link, d);
  return s;
}

void RestorePort(Handle link, const PortState& s) {
  if (s.isPipe) {
    (void)SetNmPHandState(link, (s.pipeState & kPipeNoWait) != 0);
  } else if (s.haveDcb) {
    (void)SetDcb(link, s.dcb);
  }
}

void SetReadTimeout(Handle link, uint16_t hundredths) {
  DcbInfo d;
  if (Failed(QueryDcb(link, &d))) return;
  d.readTimeout = hundredths;
  (void)SetDcb(link, d);
}

namespace {

StatusChannel OpenStatus(Handle link, const std::string& viewerRequest, Handle statusHandle) {
  if (statusHandle > 0) {
    StatusChannel ch;
    ch.write = statusHandle;
    return ch;
  }
  if (!viewerRequest.empty()) return StartStatusViewer(link);
  return StatusChannel{};
}

}  // namespace

uint16_t TransferSend(Handle link, std::string& fileSpec, uint16_t flags,
                      const std::string& viewerRequest, Handle statusHandle,
                      const TransferOptions& options) {
  PortState saved = PreparePort(link);
  StatusChannel status = OpenStatus(link, viewerRequest, statusHandle);
  SetReadTimeout(link, 6000);
  HandlePort port(link, options.carrier);
  uint16_t result = SendFiles(port, fileSpec, flags, status, options.variant, options.timeouts);
  RestorePort(link, saved);
  return result;
}

uint16_t TransferReceive(Handle link, const std::string& directory, uint16_t flags,
                         const std::string& viewerRequest, Handle statusHandle,
                         const TransferOptions& options) {
  PortState saved = PreparePort(link);
  StatusChannel status = OpenStatus(link, viewerRequest, statusHandle);
  SetReadTimeout(link, 1000);
  HandlePort port(link, options.carrier);
  uint16_t result =
      ReceiveFiles(port, directory, flags, status, options.variant, options.timeouts);
  RestorePort(link, saved);
  return result;
}

}  // namespace telmox
