// SPDX-License-Identifier: MIT
#include "netrelay/engineconnect.h"

#include "host/config.h"
#include "platform/file.h"

namespace telmox {

std::string FindConfigFile() { return SearchPath(kConfigFileName, "PATH"); }

bool ReadPipeName(const std::string& configPath, std::string* pipeName) {
  Handle h = kNoHandle;
  if (Failed(OpenObject(configPath, Access::Read, Share::DenyNone, OpenAction::OpenExisting,
                        false, &h)))
    return false;
  *pipeName = ReadHostLine(h).Device;  // closes h
  return true;
}

ConnectResult ConnectWithRetries(const std::function<ApiRet(Handle*)>& open,
                                 const std::function<bool(uint32_t ms)>& pause,
                                 ConnectPolicy policy, Handle* out) {
  // With the default policy, 101 attempts and 100 pauses of 100 ms give about ten seconds; no
  // pause follows the last attempt, so the result is then Failed at once.
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    // Any result that is not a failure counts as connected, and *out keeps whatever open stored.
    if (!Failed(open(out))) return ConnectResult::Connected;
    if (attempt < policy.attempts && !pause(policy.intervalMs)) return ConnectResult::Interrupted;
  }
  return ConnectResult::Failed;
}

}  // namespace telmox
