// SPDX-License-Identifier: MIT
// The text windows of host mode on the operator's terminal: log, configuration, status and
// user window, each framed, titled and coloured at a fixed place of an 80 x 25 screen.
// Output goes to the window opened or selected last. Without a terminal (standard output
// not a terminal, TERM unset, or a screen that curses cannot set up) nothing is drawn and
// every call still works, so host mode runs unseen.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "host/console.h"

struct _win_st;

namespace telmox {

// What host mode does with its windows beyond writing to them.
class HostScreen : public HostConsole {
 public:
  // Opens w (blank, on top of the others) and selects it for output.
  virtual void Open(HostWindow w) = 0;
  virtual void Close(HostWindow w) = 0;
  virtual bool IsOpen(HostWindow w) const = 0;
  virtual void Clear(HostWindow w) = 0;
  virtual void Hide(HostWindow w) = 0;
  // Shows w again, above the others.
  virtual void PutOnTop(HostWindow w) = 0;
  // Gives the terminal up, so that a session instance can use it; then writes raw (for
  // example a screen reset) straight to the terminal.
  virtual void Release(std::string_view raw) = 0;
  // Takes the terminal back and redraws the windows as they were.
  virtual void Restore() = 0;
  // True when an operator terminal shows the windows (and keys can be read).
  virtual bool HasTerminal() const = 0;
};

// Geometry, colours and title of one window. Colours are curses colour numbers; bright
// ones are drawn bold.
struct WindowDefinition {
  int left, top, right, bottom;  // corners, column,row from 0,0, frame included
  int textFg, textBg;
  bool textBright;
  int frameFg, frameBg;
  bool frameBright;
  const char* title;
};
const WindowDefinition& DefinitionOf(HostWindow w);

// The windows drawn with curses.
class TextWindows : public HostScreen {
 public:
  TextWindows();
  ~TextWindows() override;
  TextWindows(const TextWindows&) = delete;
  TextWindows& operator=(const TextWindows&) = delete;

  void Select(HostWindow w) override { selected_ = w; }
  HostWindow Selected() const override { return selected_; }
  void Write(std::string_view text) override;
  void NewLine() override;
  int ReadKey() override;
  void FlushKeys() override;
  int KeyFd() const override;

  void Open(HostWindow w) override;
  void Close(HostWindow w) override;
  bool IsOpen(HostWindow w) const override { return state_[Index(w)].open; }
  void Clear(HostWindow w) override;
  void Hide(HostWindow w) override;
  void PutOnTop(HostWindow w) override;
  void Release(std::string_view raw) override;
  void Restore() override;
  bool HasTerminal() const override { return screen_ != nullptr; }

 private:
  struct State {
    bool open = false;
    bool visible = false;
    int order = 0;              // drawing order: higher is on top
    _win_st* frame = nullptr;   // the window with its frame
    _win_st* inner = nullptr;   // the text area inside the frame
    bool lineFull = false;      // the cursor line reached the right edge
  };
  static size_t Index(HostWindow w) { return static_cast<size_t>(w); }
  void DrawFrame(HostWindow w);
  void Redraw();
  void Destroy(State& s);

  enum class Escape { None, Start, Csi };
  void* screen_ = nullptr;  // the curses SCREEN, null without a terminal
  Escape escape_ = Escape::None;
  bool released_ = false;
  bool mono_ = false;
  int nextOrder_ = 0;
  HostWindow selected_ = HostWindow::Config;
  std::array<State, 4> state_{};
};

}  // namespace telmox
