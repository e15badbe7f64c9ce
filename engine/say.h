// SPDX-License-Identifier: MIT
// Say: the engine's messages ("Telmox terminated." and the like). They go to standard
// output and, once the session console exists, into the session's own screen so the
// caller reads them too.
#pragma once
#include <functional>
#include <string>

namespace telmox {

// Writes text and a line end.
void Say(const std::string& text);
// Where messages go besides standard output (null: standard output only). With
// alsoStdout off, the sink is the only destination (the terminal shows the session).
void SetSayTarget(std::function<void(const std::string&)> sink, bool alsoStdout);

}  // namespace telmox
