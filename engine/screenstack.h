// SPDX-License-Identifier: MIT
// ScreenStack: the one owner of what the caller sees. At the bottom is the session's own
// screen or a followed console; above it any number of pop-up screens (key help, status,
// the service menu, the inactivity warning) drawn on the shared pop-up canvas. Pushing a
// pop-up keeps what the canvas showed beneath it; popping puts that back, also when the
// pop-up ends while another one is drawn over it. The top of the stack is what the screen
// capture sends (ScreenFlags::screenMode), and every change is a screen change.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/canvas.h"
#include "engine/screen.h"

namespace telmox {

class ScreenStack {
 public:
  using PopupId = uint32_t;

  // changed: called after every change of what is shown (wakes the screen thread).
  ScreenStack(ScreenFlags& flags, PopupCanvas& canvas, std::function<void()> changed = nullptr);

  // The picture under the pop-ups: ScreenLogical (the session) or ScreenPhysical (a
  // followed console).
  void SetBase(uint8_t mode);
  uint8_t base() const;
  // Switches the base between the session and a followed console.
  void ToggleBase();
  // A pop-up over whatever is shown now; the canvas content beneath it is kept.
  PopupId PushPopup();
  // Removes the pop-up. On top: the canvas is put back as it was beneath it; under
  // another pop-up: the one above will put back what this one covered.
  void Pop(PopupId id);
  // Drops every pop-up and shows the session (the session ends), unless a parting
  // message holds the screen.
  void ShowSession();
  // A parting message is on the canvas and the session is about to end: from now on
  // nothing is popped, so the last picture the caller gets shows the message.
  void HoldForEnd();
  // What the capture sends: ScreenPopup while any pop-up is up, else the base.
  uint8_t Top() const;
  size_t depth() const;

 private:
  struct Entry {
    PopupId id;
    PopupCanvas::Saved beneath;
  };
  void Publish();  // with mu_ held: the top to the capture's flag

  ScreenFlags& flags_;
  PopupCanvas& canvas_;
  std::function<void()> changed_;
  mutable std::mutex mu_;
  uint8_t base_ = ScreenLogical;
  std::vector<Entry> popups_;
  PopupId next_ = 1;
  bool held_ = false;
};

// A pop-up for the length of a scope.
class ScopedPopup {
 public:
  explicit ScopedPopup(ScreenStack& stack) : stack_(stack), id_(stack.PushPopup()) {}
  ~ScopedPopup() { stack_.Pop(id_); }
  ScopedPopup(const ScopedPopup&) = delete;
  ScopedPopup& operator=(const ScopedPopup&) = delete;

 private:
  ScreenStack& stack_;
  ScreenStack::PopupId id_;
};

}  // namespace telmox
