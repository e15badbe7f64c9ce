// SPDX-License-Identifier: MIT
#include "transfer/transfer.h"

#include <memory>

#include "platform/pipe.h"
#include "platform/serial_port.h"
#include "transfer/link_port.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/status_channel.h"

namespace telmox {

// For a socket it records in pipeState whether the link was non-blocking and then forces blocking
// I/O. For a serial device it saves the full settings and applies transfer settings. If the
// settings cannot be read, both flags stay false, so RestorePort later changes nothing.
PortState PreparePort(Handle link, SerialDevice* serial) {
  PortState s;
  if (IsSocket(link)) {
    s.isPipe = true;
    bool nonBlocking = false;
    // If the query fails, pipeState stays 0, so RestorePort will leave the link blocking
    // afterwards.
    if (!Failed(IsNonBlocking(link, &nonBlocking))) s.pipeState = nonBlocking ? kPipeNoWait : 0;
    (void)SetNonBlocking(link, false);
    return s;
  }
  if (!serial || Failed(serial->GetSettings(&s.serial))) return s;
  s.isSerial = true;
  // The changes go to a copy so that s.serial keeps the original settings for RestorePort.
  SerialSettings d = s.serial;
  d.writeTimeout = std::chrono::seconds(60);
  d.readTimeout = std::chrono::seconds(10);
  d.readMode = ReadMode::WaitAll;
  d.infiniteWrite = false;
  (void)serial->SetSettings(d);
  return s;
}

// isPipe is checked first. A state with neither flag set, such as a plain file or unreadable
// settings, restores nothing.
void RestorePort(Handle link, SerialDevice* serial, const PortState& s) {
  if (s.isPipe) {
    (void)SetNonBlocking(link, (s.pipeState & kPipeNoWait) != 0);
  } else if (s.isSerial && serial) {
    (void)serial->SetSettings(s.serial);
  }
}

// It reads the current settings first, so only readTimeout changes. It is called after PreparePort
// to override the 10-second read timeout that PreparePort sets.
void SetReadTimeout(SerialDevice* serial, std::chrono::milliseconds timeout) {
  SerialSettings d;
  if (!serial || Failed(serial->GetSettings(&d))) return;
  d.readTimeout = timeout;
  (void)serial->SetSettings(d);
}

namespace {

// A status handle above 0 takes precedence over a viewer request. The channel built from it has
// read kNoHandle and viewer 0. With neither a handle nor a request, write stays 0 and every status
// send is skipped.
StatusChannel OpenStatus(Handle link, const std::string& viewerRequest, Handle statusHandle) {
  if (statusHandle > 0) {
    StatusChannel ch;
    ch.write = statusHandle;
    return ch;
  }
  if (!viewerRequest.empty()) return StartStatusViewer(link);
  return StatusChannel{};
}

// The link's serial device: the caller's, else for a tty a SerialPort of the transfer's
// own, kept in *own until the transfer ends.
SerialDevice* LinkSerial(Handle link, const TransferOptions& options,
                         std::unique_ptr<SerialPort>* own) {
  if (options.serial) return options.serial;
  if (IsSocket(link)) return nullptr;
  *own = SerialPort::Open(link, false);
  return own->get();
}

}  // namespace

uint16_t TransferSend(Handle link, std::string& fileSpec, uint16_t flags,
                      const std::string& viewerRequest, Handle statusHandle,
                      const TransferOptions& options) {
  // ownPort is declared before serial is used, so the port it may own lives until after
  // RestorePort.
  std::unique_ptr<SerialPort> ownPort;
  SerialDevice* serial = LinkSerial(link, options, &ownPort);
  PortState saved = PreparePort(link, serial);
  StatusChannel status = OpenStatus(link, viewerRequest, statusHandle);
  // This must follow PreparePort, which would otherwise leave the sender with PreparePort's
  // 10-second read timeout instead of 60 seconds.
  SetReadTimeout(serial, std::chrono::seconds(60));
  HandlePort port(link, options.carrier, serial);
  uint16_t result =
      SendFiles(port, fileSpec, flags, status, options.variant, options.timeouts, options.onFile);
  RestorePort(link, serial, saved);
  return result;
}

uint16_t TransferReceive(Handle link, const std::string& directory, uint16_t flags,
                         const std::string& viewerRequest, Handle statusHandle,
                         const TransferOptions& options) {
  std::unique_ptr<SerialPort> ownPort;
  SerialDevice* serial = LinkSerial(link, options, &ownPort);
  PortState saved = PreparePort(link, serial);
  StatusChannel status = OpenStatus(link, viewerRequest, statusHandle);
  // The receiver keeps the same 10-second read timeout that PreparePort already set.
  SetReadTimeout(serial, std::chrono::seconds(10));
  HandlePort port(link, options.carrier, serial);
  uint16_t result =
      ReceiveFiles(port, directory, flags, status, options.variant, options.timeouts,
                   options.onFile);
  RestorePort(link, serial, saved);
  return result;
}

}  // namespace telmox
