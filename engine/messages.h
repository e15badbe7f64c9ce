// SPDX-License-Identifier: MIT
// Messages: where a session's own messages go ("Telmox terminated." and the like):
// standard output and, once the session console exists, the session's screen, so the
// caller reads them too. Each session owns one; nothing here is process-wide.
#pragma once
#include <functional>
#include <mutex>
#include <string>

namespace telmox {

class Messages {
 public:
  using Sink = std::function<void(const std::string&)>;

  // Writes text and a line end.
  void Say(const std::string& text);
  // A failure: as Say, but to standard error instead of standard output.
  void Error(const std::string& text);
  // Where messages go besides standard output (null: standard output only). With
  // alsoStdout off, the sink is the only destination (the terminal shows the session).
  void SetTarget(Sink sink, bool alsoStdout);
  // Standard output off entirely (a session run inside another program's process).
  void SetStdout(bool on);

 private:
  std::mutex mu_;
  Sink sink_;
  bool stdout_ = true;
  bool stdoutAllowed_ = true;
};

}  // namespace telmox
