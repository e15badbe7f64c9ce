// SPDX-License-Identifier: MIT
#include "engine/servicethread.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/file.h"
#include "platform/foreground.h"
#include "platform/pipe.h"
#include "transfer/sender.h"
#include "transfer/transfer.h"
#include "transfer/xferview.h"

namespace telmox {

namespace {

// Where the transfer boxes sit on the pop-up canvas. kSummaryFiles is how many files the summary
// lists by name.
constexpr int kBoxX = 10;
constexpr int kBoxY = 10;
constexpr int kBoxWidth = 60;  // text columns inside a transfer box
constexpr size_t kSummaryFiles = 8;

const char kSendTitle[] = "Telmox - Files to send";
const char kReceiveTitle[] = "Telmox - Directory to receive into";

// The part after the last '/', or the whole path when it has none.
std::string FileName(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Cuts from the end without any mark; shorter strings come back unchanged.
std::string Fit(std::string s, size_t width) {
  if (s.size() > width) s.resize(width);
  return s;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Keys go to the box until its Key reports the entry done. A stopped injector returns an empty
// string, which callers treat like an empty entry.
std::string ReadInputBox(InputBox& box, KeyInjector& injector) {
  box.Draw();
  for (;;) {
    uint8_t c = 0;
    (void)injector.ReadPopupKey(&c, false);
    if (injector.stopped()) return {};  // the session ends
    if (box.Key(c)) return box.Text();
  }
}

// Shows a transfer's progress on the operator's terminal: reads the transfer's status
// records from a pipe and draws them (as the status viewer does) over the session
// until the transfer closes the pipe. Without an operator's terminal there is no pipe.
class OperatorProgress {
 public:
  // Without a screen, a pop-up or a pipe, write_ stays kNoHandle, so TakeHandle gives 0 and the
  // destructor does nothing. A pipe failure gives the pop-up back first.
  explicit OperatorProgress(OperatorScreen* screen) : screen_(screen) {
    if (!screen_ || !screen_->OpenPopup()) return;
    Handle r = kNoHandle, w = kNoHandle;
    if (Failed(MakePipePair(&r, &w, false))) {
      screen_->ClosePopup();
      return;
    }
    // A terminal that stops taking output (the operator's Ctrl-S) must not stop the
    // transfer: when the pipe is full, records are dropped.
    (void)SetNonBlocking(w, true);
    write_ = w;
    // The reader owns the read end and closes it when Follow ends.
    reader_ = std::thread([this, r] { Follow(r); });
  }
  // The order matters. Closing an untaken write end lets the reader see end of file, so the join
  // can return. write_ is not reset by that close, so the pop-up is still closed whenever one was
  // opened.
  ~OperatorProgress() {
    // The transfer has closed the write end (FinishTransfer); one it never took is ours.
    if (!taken_ && write_ != kNoHandle) (void)Close(write_);
    if (reader_.joinable()) reader_.join();
    if (write_ != kNoHandle) screen_->ClosePopup();
  }
  OperatorProgress(const OperatorProgress&) = delete;
  OperatorProgress& operator=(const OperatorProgress&) = delete;

  // The status handle for the transfer, which closes it when it ends; 0: none.
  Handle TakeHandle() {
    if (write_ == kNoHandle) return 0;
    taken_ = true;
    return write_;
  }

 private:
  // Wraps every 2^32 ms; the unsigned difference in Follow still gives the right gap across a
  // wrap.
  static uint32_t NowMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  // Lines past the eighth row are dropped. The title row gets its own attribute, and the other
  // rows share one.
  void Draw(const XferViewState& state) {
    constexpr int kRows = 8;
    std::vector<uint8_t> cells(static_cast<size_t>(kRows) * PopupCanvas::kColumns * 2);
    std::vector<std::string> lines{"File Transfer status", ""};
    for (std::string& l : RenderStatus(state, NowMs(), 70)) lines.push_back(std::move(l));
    for (int row = 0; row < kRows; ++row) {
      const size_t r = static_cast<size_t>(row);
      const std::string text = r < lines.size() ? lines[r] : "";
      for (size_t i = 0; i < PopupCanvas::kColumns; ++i) {
        const size_t at = (r * PopupCanvas::kColumns + i) * 2;
        // Column 0 stays blank and text starts in column 1. The 70-column status text therefore
        // fits inside the canvas width.
        cells[at] = i >= 1 && i - 1 < text.size() ? static_cast<uint8_t>(text[i - 1]) : ' ';
        cells[at + 1] = row == 0 ? 0x71 : 0x1F;
      }
    }
    screen_->DrawPopup(cells.data(), kRows, PopupCanvas::kColumns, kRows - 1, 0);
  }
  // Only whole records are applied. A short read, from end of file or an error, ends the loop, so
  // a partial last record is discarded.
  void Follow(Handle r) {
    XferViewState state;
    StatusMessage m;
    uint32_t lastDraw = 0;
    Draw(state);
    for (;;) {
      size_t have = 0;
      while (have < m.size()) {
        size_t got = 0;
        if (Failed(Read(r, m.data() + have, m.size() - have, &got)) || got == 0) break;
        have += got;
      }
      if (have < m.size()) break;
      const uint32_t now = NowMs();
      ApplyStatus(state, m, now);
      // Byte-count records are redrawn at most once per 100 ms; any other record is drawn at once.
      // For example, records at 0, 40 and 120 ms with lastDraw 0 draw only at 120.
      if (now - lastDraw >= 100 || m[0] != kStatusBytesDone) {
        Draw(state);
        lastDraw = now;
      }
    }
    // The closing picture marks the transfer finished, even when the pipe ended early.
    state.finished = true;
    Draw(state);
    (void)Close(r);
  }

  OperatorScreen* screen_;
  Handle write_ = kNoHandle;
  bool taken_ = false;
  std::thread reader_;
};

// stat follows symbolic links, so a link to a directory counts. Any stat failure gives false.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// "in" becomes "in/", while "in/" and "C:" stay as they are.
std::string ReceiveDirectory(const std::string& typed) {
  if (typed.empty()) return typed;
  const char last = typed.back();
  if (last == '/' || last == '\\' || last == ':') return typed;
  return typed + "/";
}

// With folder "/home/a" and typed "x\y", the result is "/home/a/x/y". An empty entry returns
// folder without an added '/'.
std::string ResolveInFolder(const std::string& folder, const std::string& typed) {
  const std::string name = NativePath(typed);
  if (!name.empty() && name[0] == '/') return name;
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  return name.empty() ? folder : base + name;
}

// A 30-character folder at width 20 keeps 20-8-3=9 characters: "Folder: ..." plus the folder's
// last 9. At width 11 or less, keep is 0 and the result is "Folder: ..." alone.
std::string FolderNote(const std::string& folder, size_t width) {
  const std::string label = "Folder: ";
  if (label.size() + folder.size() <= width) return label + folder;
  const size_t keep = width > label.size() + 3 ? width - label.size() - 3 : 0;
  return label + "..." + folder.substr(folder.size() - keep);
}

// The leading " " or "!" is the entry kind that ServiceFunctions::logEvent expects.
std::string TransferLogText(bool sending, const FileOutcome& file) {
  return std::string(file.result == kXferOk ? " " : "!") +
         (sending ? "Sent file " : "Received file ") + file.path + ", " +
         Plural(file.bytes, "byte", "bytes") + ": " + TransferResultName(file.result);
}

// Totals count every file, including those not listed. With 11 files, first is 3: a "(3 files more
// before these)" line, then the last 8.
std::vector<std::string> TransferSummary(bool sending, const std::vector<FileOutcome>& files,
                                         uint16_t result, size_t width) {
  std::vector<std::string> lines;
  uint64_t bytes = 0;
  size_t errors = 0;
  for (const FileOutcome& f : files) {
    bytes += f.bytes;
    if (f.result != kXferOk) ++errors;
  }
  const size_t first = files.size() > kSummaryFiles ? files.size() - kSummaryFiles : 0;
  if (first > 0) lines.push_back("(" + Plural(first, "file", "files") + " more before these)");
  for (size_t i = first; i < files.size(); ++i) {
    const FileOutcome& f = files[i];
    const std::string tail = "  " + std::to_string(f.bytes) + "  " + TransferResultName(f.result);
    // The name is cut so that the byte count and result stay visible. A tail wider than width
    // leaves no room, and the final Fit then cuts the tail itself.
    const size_t room = width > tail.size() ? width - tail.size() : 0;
    lines.push_back(Fit(FileName(f.path), room) + tail);
  }
  lines.push_back(Plural(files.size() - errors, "file", "files") +
                  (sending ? " sent, " : " received, ") +
                  Plural(bytes, "byte", "bytes") + ", " +
                  (errors ? Plural(errors, "error", "errors") : std::string("no errors")));
  if (result != kXferOk)
    lines.push_back(std::string("Transfer ended: ") + TransferResultName(result));
  // The total line and the end line are cut too.
  for (std::string& l : lines) l = Fit(std::move(l), width);
  return lines;
}

// Taken is called on every path. A dropped request releases the poster at once instead of after
// its timeout.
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
  // The pop-up is up and keys are diverted before Taken. Keys typed once Post returns therefore
  // land here and not in the session.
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
      // A stopped injector counts as a cancel, so the menu loop ends with the session.
      result = p_.injector.stopped() ? std::optional<uint16_t>(kMenuCancelled) : menu.Key(c);
    }
    request = ServiceMenuChoice(*result, withChat);
  }
  // Stop may have come while the menu was up; then nothing is served.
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
  // Every path past UsePopup(true) reaches this line, so keys always return to the session.
  p_.injector.UsePopup(false);
}

// The carrier flag is added only when the settings ask for carrier checking.
uint16_t ServiceThread::TransferFlags() const {
  return p_.params.carrierCheck ? (XF_RENAME | XF_CARRIER | XF_AUTOSTART)
                                : (XF_RENAME | XF_AUTOSTART);
}

// Stops after quietMs without input, on a failed or empty read, or after 6×quietMs in all. At 500
// that is at most 3000 ms; quietMs 0 drops nothing.
void ServiceThread::DropLeftovers(RemoteLink& link, uint32_t quietMs, std::stop_token stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(6 * quietMs);
  uint8_t buf[256];
  while (quietMs > 0 && std::chrono::steady_clock::now() < until &&
         link.WaitInput(static_cast<int>(quietMs), stop) == LinkWait::Input) {
    size_t got = 0;
    if (Failed(link.Read(buf, sizeof buf, &got)) || got == 0) break;
  }
}

void ServiceThread::ShowMessage(const std::string& title, const std::vector<std::string>& lines) {
  p_.canvas.SetPopupColour(ColourText);
  p_.canvas.Clear();
  std::vector<std::string> shown = lines;
  shown.push_back("");
  shown.push_back("Press any key");
  DrawTextBox(p_.canvas, title, kBoxX, kBoxY - 2, shown, kBoxWidth);
  // A key ends the wait; so does the time running out, which types one for the caller.
  std::mutex mu;
  std::condition_variable_any cv;
  // Declared after mu and cv, so its join at scope end runs before they are destroyed.
  std::jthread timer([&](std::stop_token st) {
    std::unique_lock<std::mutex> l(mu);
    const auto wait = std::chrono::milliseconds(p_.timings.messageMs);
    if (!cv.wait_for(l, st, wait, [] { return false; }) && !st.stop_requested()) {
      KeyPacket enter;
      enter.charCode = '\r';
      enter.keyStatus = kKeyStatusFinal;
      p_.injector.PopupInject(enter, sizeof enter, false);
    }
  });
  uint8_t c = 0;
  (void)p_.injector.ReadPopupKey(&c, false);
  timer.request_stop();
}

bool ServiceThread::AskInForegroundFolder(const std::string& title, ProcessIdentity* identity,
                                          std::string* folder, std::string* typed) {
  // An unset callback gives 0, which counts as no program.
  const pid_t pid = p_.functions.foregroundProgram ? p_.functions.foregroundProgram() : 0;
  if (pid <= 0 || !ReadProcessIdentity(pid, identity) || !ProcessFolder(pid, folder)) {
    ShowMessage(title,
                {"The session's program has no current folder:", "no files can be transferred."});
    return false;
  }
  // The folder note goes three rows below the box top, four columns wider than the box text.
  p_.canvas.GotoXY(kBoxX, kBoxY + 3);
  p_.canvas.SetPopupColour(ColourText);
  p_.canvas.WriteString(FolderNote(*folder, kBoxWidth + 4));
  InputBox box(p_.canvas, title, kBoxX, kBoxY, "", kBoxWidth);
  *typed = ReadInputBox(box, p_.injector);
  return true;
}

// The read lock is taken before the write lock. If the write lock fails, the read lock is
// released, so a stop leaves nothing held.
template <typename Transfer>
void ServiceThread::RunTransfer(std::stop_token stop, bool sending,
                                const ProcessIdentity& identity, const std::string& title,
                                const std::string& prompt, Transfer transfer) {
  RemoteLink& link = p_.link;
  // The prompt in a box of its own, sent before the transfer takes the link.
  p_.canvas.SetPopupColour(ColourText);
  p_.canvas.Clear();
  DrawTextBox(p_.canvas, title, kBoxX, kBoxY, {prompt}, kBoxWidth);
  // LinkScreenOutput writes under writeLock. The pause lets the screen thread send the prompt
  // before this thread holds that lock for the whole transfer.
  std::this_thread::sleep_for(std::chrono::milliseconds(p_.timings.promptSettleMs));
  if (!link.readLock.Lock(stop)) return;
  if (!link.writeLock.Lock(stop)) {
    link.readLock.Unlock();
    return;
  }
  std::vector<FileOutcome> files;
  uint16_t result = kXferOk;
  {
    OperatorProgress progress(p_.operatorScreen);
    TransferOptions options;
    // The session ending counts as a lost carrier, so a transfer never outlives it.
    options.carrier = [&link, stop] { return !stop.stop_requested() && link.Carrier(); };
    const std::shared_ptr<SerialDevice> serial = link.SerialLine();
    options.serial = serial.get();
    options.onFile = [&files](const FileOutcome& f) { files.push_back(f); };
    options.timeouts.finishRetries = 0;  // our progress display reads to the end anyway
    // Files are read and written as the program's user, never as the engine's.
    ThreadFileIdentity as(identity);
    // When the identity cannot be taken, nothing is transferred. The untaken progress handle is
    // then closed by the OperatorProgress destructor.
    result = as.ok() ? transfer(options, progress.TakeHandle()) : kXferNoFile;
  }
  // Protocol bytes still arriving are not typing: they would close the summary before
  // the caller has seen it.
  DropLeftovers(link, p_.timings.leftoverQuietMs, stop);
  // The read lock is held until the leftovers are gone, so the input thread cannot take them as
  // keys.
  link.readLock.Unlock();
  link.writeLock.Unlock();
  // Files are logged even when the session is ending; only the summary is skipped.
  if (p_.functions.logEvent)
    for (const FileOutcome& f : files) p_.functions.logEvent(TransferLogText(sending, f));
  if (stop.stop_requested() || p_.injector.stopped()) return;
  ShowMessage(title, TransferSummary(sending, files, result, kBoxWidth));
}

// An empty entry sends nothing. Matching runs as the program's user, so files that user cannot see
// give the no-match message.
void ServiceThread::SendFiles(std::stop_token stop) {
  ProcessIdentity identity;
  std::string folder, typed;
  if (!AskInForegroundFolder(kSendTitle, &identity, &folder, &typed)) return;
  if (stop.stop_requested() || p_.injector.stopped() || typed.empty()) return;
  std::string fileSpec = ResolveInFolder(folder, typed);
  bool none = true;
  {
    ThreadFileIdentity as(identity);
    none = !as.ok() || MatchingFiles(fileSpec).empty();
  }
  if (none) {
    ShowMessage(kSendTitle, {"No file matches " + typed, FolderNote(folder, kBoxWidth)});
    return;
  }
  RunTransfer(stop, true, identity, kSendTitle,
              "Begin your Ymodem/Batch or Ymodem-G/Batch receive procedure",
              [&](const TransferOptions& options, Handle status) {
                return TransferSend(p_.link.handle(), fileSpec, TransferFlags(), "", status,
                                    options);
              });
}

void ServiceThread::ReceiveFiles(std::stop_token stop) {
  ProcessIdentity identity;
  std::string folder, typed;
  // Unlike sending, an empty entry is accepted and receives into the program's folder.
  if (!AskInForegroundFolder(kReceiveTitle, &identity, &folder, &typed)) return;
  if (stop.stop_requested() || p_.injector.stopped()) return;
  // An empty entry is the program's folder.
  const std::string dir = ReceiveDirectory(ResolveInFolder(folder, typed));
  bool exists = false;
  {
    ThreadFileIdentity as(identity);
    // Checked as the program's user. A folder that user cannot reach reports as not existing.
    exists = as.ok() && IsFolder(dir);
  }
  if (!exists) {
    ShowMessage(kReceiveTitle,
                {"The folder " + (typed.empty() ? folder : typed) + " does not exist."});
    return;
  }
  RunTransfer(stop, false, identity, kReceiveTitle, "Begin your Ymodem/Batch send procedure",
              [&](const TransferOptions& options, Handle status) {
                return TransferReceive(p_.link.handle(), dir, TransferFlags(), "", status, options);
              });
}

}  // namespace telmox
