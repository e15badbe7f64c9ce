// SPDX-License-Identifier: MIT
// The entry of telmox: reads the command line (after the TELMOX words), chooses host
// mode or session mode, and carries a session through its start-up into the user's
// program. Returns the process exit code: 2 after the help, 0 when host mode returns
// or the program was started, 1 for every start-up failure.
#pragma once
#include <string>
#include <vector>

#include "engine/state.h"
#include "engine/tokens.h"
#include "platform/clock.h"

namespace telmox {

int RunTelmox(const std::vector<std::string>& args, const char* envWords);

class Session;
// Session mode from the banner to the end of the session: link, callback, program
// token, parameter file, monitor, threads, then the program. Returns the exit code.
int SessionStartup(Session& session, TokenSource& tokens, bool haveConsole);

// A whole session inside this process, from telmox's command-line words ("-l", "%5",
// "-e", program...): no operator terminal, no standard output, no signal handlers, no
// pauses after failure messages. sessionNumber names its link-loan pipe. Returns the
// exit code telmox would.
int RunSessionInProcess(const std::vector<std::string>& args, uint32_t sessionNumber, Clock& clock);

// Start-up step 4: takes the "-e" (or the positional link name) and the program token;
// the rest become the program's arguments.
void TakeProgram(TokenSource& tokens, SessionParams& params, std::vector<std::string>* args);

// Start-up step 5: reads a .PRM file over the defaults; an unreadable file keeps them.
void LoadParameterFile(const std::string& path, TerminalParams* terminal);

}  // namespace telmox
