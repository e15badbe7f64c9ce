// SPDX-License-Identifier: MIT
#include "netrelay/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "netrelay/keyinput.h"
#include "netrelay/printjob.h"
#include "netrelay/printpackets.h"
#include "netrelay/screenfilter.h"
#include "platform/clock.h"
#include "platform/keys.h"

namespace telmox {
namespace {

// Each read from the pipe takes at most this many bytes, and each read is followed by one Draw.
constexpr size_t kPipeChunk = 16384;
constexpr size_t kKeyboardChunk = 256;

}  // namespace

// EAGAIN (a non-blocking fd that is full) waits in poll for POLLOUT without a time-out and then
// tries again. EINTR retries. A zero write or any other error returns false.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      (void)poll(&p, 1, -1);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool Relay::Draw(const std::string& utf8, const std::string& extra) {
  // The lock is held from feeding the picture through writing, so a redraw from Resize or
  // DismissNotice cannot interleave with the pipe thread's output.
  std::lock_guard<std::mutex> l(screenMu_);
  std::string out;
  if (!utf8.empty()) picture_.Feed(utf8);
  picture_.Frame(frame_);
  view_.Render(frame_, out);
  // Each bell rung since the last Draw becomes one BEL byte, placed after the picture update.
  out.append(static_cast<size_t>(picture_.TakeBells()), '\a');
  out += extra;
  return WriteAll(io_.screen, out.data(), out.size());
}

void Relay::Resize(int rows, int columns) {
  {
    std::lock_guard<std::mutex> l(screenMu_);
    // The block must close before Draw, because Draw takes the same non-recursive mutex.
    view_.Resize(rows, columns);
  }
  (void)Draw("", "");
}

void Relay::DismissNotice() {
  // exchange lets only the first caller clear the notice, so later keys cost no redraw.
  if (!noticeShown_.exchange(false)) return;
  {
    std::lock_guard<std::mutex> l(screenMu_);
    view_.SetNotice("");
  }
  (void)Draw("", "");
}

void Relay::Leave() {
  std::lock_guard<std::mutex> l(screenMu_);
  std::string out;
  view_.Leave(out);
  (void)WriteAll(io_.screen, out.data(), out.size());
}

bool Relay::Start() {
  // When the terminal cannot be written, Start fails before any thread or pipe exists.
  if (!Draw("", "")) return false;
  // The wake pipe lets Stop bring KeyboardToPipe out of its poll.
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  pipeToScreen_ = std::thread([this] { PipeToScreen(); });
  keyboardToPipe_ = std::thread([this] { KeyboardToPipe(); });
  return true;
}

void Relay::Stop() {
  if (wake_[1] >= 0) {
    const char b = 0;
    (void)!write(wake_[1], &b, 1);
    // Unblocks a read (or a write) on the pipe in either thread.
    (void)shutdown(io_.pipe, SHUT_RDWR);
  }
  if (pipeToScreen_.joinable()) pipeToScreen_.join();
  if (keyboardToPipe_.joinable()) keyboardToPipe_.join();
  // The wake fds are closed and reset to -1, so the second Stop from the destructor only finds
  // threads that are not joinable.
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void Relay::Finish(RelayEnd why) {
  RelayEnd none = RelayEnd::None;
  // Only the first reason moves end_ away from None, so onEnd_ runs once even when both threads
  // end.
  if (end_.compare_exchange_strong(none, why) && onEnd_) onEnd_();
}

void Relay::WritePipe(const std::string& bytes) {
  if (bytes.empty()) return;
  // A byte that cannot be written is lost; a dead pipe ends the relay through the
  // reading thread.
  size_t written = 0;
  (void)Write(io_.pipe, bytes.data(), bytes.size(), &written);
}

void Relay::SendKeys(std::string_view keys) {
  // pipeMu_ keeps key bytes and printer answers from the two threads apart on the pipe.
  std::lock_guard<std::mutex> l(pipeMu_);
  WritePipe(gate_.Keys(keys));
}

void Relay::SendAnswer(std::string_view answer) {
  std::lock_guard<std::mutex> l(pipeMu_);
  WritePipe(gate_.Answer(answer));
}

void Relay::PipeToScreen() {
  // The picture takes UTF-8 whatever the user's terminal shows; the view chooses glyphs.
  ScreenFilter filter(true);
  PrinterPacketRecognizer packets;
  TerminalPrinter terminalPrinter;
  std::unique_ptr<FolderPrinter> folderPrinter;
  if (!printFolder_.empty()) folderPrinter = std::make_unique<FolderPrinter>(printFolder_);
  PrintJobs jobs(folderPrinter ? static_cast<PrintTarget&>(*folderPrinter) : terminalPrinter);
  std::vector<uint8_t> buf(kPipeChunk);
  std::vector<StreamPiece> pieces;
  std::string text;
  for (;;) {
    size_t got = 0;
    // A read of zero bytes is end of stream: any unfinished job is dropped and the link counts as
    // lost.
    if (Failed(Read(io_.pipe, buf.data(), buf.size(), &got)) || got == 0) {
      jobs.Abort();
      return Finish(RelayEnd::LinkLost);
    }
    text.clear();
    pieces.clear();
    // The recognizer keeps partial packets across reads, so pieces hold only whole packets and
    // screen bytes.
    packets.Feed(buf.data(), got, pieces);
    bool ended = false;
    for (const StreamPiece& piece : pieces) {
      if (piece.kind == StreamPiece::Kind::Packet) {
        SendAnswer(jobs.Take(piece.packet, piece.intact));
      } else if ((ended = filter.Feed(piece.screen, text))) {
        break;
      }
    }
    // Finished print jobs go out after the picture's update, the last one before the end
    // too; the update never leaves an escape sequence open.
    const std::string jobsOut = terminalPrinter.HasOutput() ? terminalPrinter.TakeOutput() : "";
    // Draw runs even with empty text, such as a chunk of packets only, so finished print jobs
    // still go out.
    if (!Draw(text, jobsOut)) {
      jobs.Abort();
      return Finish(RelayEnd::TerminalClosed);
    }
    // The session ends only after the last picture has been drawn.
    if (ended) {
      jobs.Abort();
      return Finish(RelayEnd::SessionEnded);
    }
  }
}

void Relay::KeyboardToPipe() {
  KeyInput decoder(keys_.commandKey != kNoCommandKey);
  KeyTranslator translator(keys_);
  std::vector<TerminalInput> inputs;
  std::string bytes;
  uint8_t buf[kKeyboardChunk];
  for (;;) {
    // A lone ESC waits for the decoder's time-out; otherwise wait for a key.
    const int timeout = decoder.Pending() ? static_cast<int>(decoder.MsUntilTimeout(clock_.Millis())) : -1;
    pollfd fds[2] = {{io_.keyboard, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Finish(RelayEnd::TerminalClosed);
    // A readable wake pipe means Stop was called. The thread returns without Finish.
    if (fds[1].revents != 0) return;
    inputs.clear();
    if (fds[0].revents != 0) {
      const ssize_t r = read(io_.keyboard, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) return Finish(RelayEnd::TerminalClosed);
      decoder.Feed(buf, static_cast<size_t>(r), clock_.Millis(), inputs);
    } else {
      // poll timed out, so the decoder settles the lone ESC it was waiting on.
      decoder.Timeout(clock_.Millis(), inputs);
    }
    bytes.clear();
    for (const TerminalInput& in : inputs) translator.Translate(in, bytes);
    // Input that translates to nothing neither reaches the pipe nor dismisses the notice.
    if (bytes.empty()) continue;
    SendKeys(bytes);
    DismissNotice();
  }
}

}  // namespace telmox
