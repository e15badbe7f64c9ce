// SPDX-License-Identifier: MIT
#include "engine/screenstack.h"

#include <algorithm>

namespace telmox {

// Keeps a stack of pop-ups over a base screen and publishes its top to ScreenFlags::screenMode:
// ScreenPopup while any pop-up is up, otherwise the base. Each change is made and published under
// mu_, and changed_ runs after the lock is released, so the callback can call back into the stack.
// Once HoldForEnd sets held_, Pop and ShowSession do nothing.
ScreenStack::ScreenStack(ScreenFlags& flags, PopupCanvas& canvas, std::function<void()> changed)
    : flags_(flags), canvas_(canvas), changed_(std::move(changed)) {
  std::lock_guard<std::mutex> l(mu_);
  base_ = flags_.screenMode.load() == ScreenPhysical ? ScreenPhysical : ScreenLogical;
  Publish();
}

void ScreenStack::Publish() { flags_.screenMode.store(popups_.empty() ? base_ : uint8_t{ScreenPopup}); }

void ScreenStack::SetBase(uint8_t mode) {
  {
    std::lock_guard<std::mutex> l(mu_);
    base_ = mode == ScreenPhysical ? ScreenPhysical : ScreenLogical;
    Publish();
  }
  if (changed_) changed_();
}

uint8_t ScreenStack::base() const {
  std::lock_guard<std::mutex> l(mu_);
  return base_;
}

void ScreenStack::ToggleBase() {
  {
    std::lock_guard<std::mutex> l(mu_);
    base_ = base_ == ScreenLogical ? ScreenPhysical : ScreenLogical;
    Publish();
  }
  if (changed_) changed_();
}

ScreenStack::PopupId ScreenStack::PushPopup() {
  PopupId id;
  {
    std::lock_guard<std::mutex> l(mu_);
    id = next_++;
    // The canvas as it is now, put back when this pop-up is popped from the top.
    popups_.push_back(Entry{id, canvas_.Save()});
    Publish();
  }
  if (changed_) changed_();
  return id;
}

void ScreenStack::Pop(PopupId id) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (held_) return;
    const auto it = std::find_if(popups_.begin(), popups_.end(),
                                 [id](const Entry& e) { return e.id == id; });
    if (it == popups_.end()) return;  // already dropped (the session ended)
    // Example: with A under B, popping A hands A's saved canvas to B, so popping B restores the
    // canvas as it was before A.
    if (it + 1 == popups_.end()) {
      canvas_.Restore(it->beneath);
    } else {
      // The pop-up above covered this one: it now covers what this one covered.
      (it + 1)->beneath = std::move(it->beneath);
    }
    popups_.erase(it);
    Publish();
  }
  if (changed_) changed_();
}

void ScreenStack::ShowSession() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (held_) return;
    // The saved canvases are discarded without being restored.
    popups_.clear();
    base_ = ScreenLogical;
    Publish();
  }
  if (changed_) changed_();
}

void ScreenStack::HoldForEnd() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // With no pop-up up, one is pushed so the mode becomes ScreenPopup and the message on the
    // canvas is what is sent.
    if (popups_.empty()) popups_.push_back(Entry{next_++, canvas_.Save()});
    held_ = true;
    Publish();
  }
  if (changed_) changed_();
}

uint8_t ScreenStack::Top() const {
  std::lock_guard<std::mutex> l(mu_);
  return popups_.empty() ? base_ : uint8_t{ScreenPopup};
}

size_t ScreenStack::depth() const {
  std::lock_guard<std::mutex> l(mu_);
  return popups_.size();
}

}  // namespace telmox
