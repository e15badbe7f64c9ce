// SPDX-License-Identifier: MIT
// Fuzz target: the X/Ymodem receiver over a scripted link. Byte 0 holds options (bits
// 0-1: the protocol variant; bit 2: overwrite, bit 3: rename on a name collision, bit 4:
// the link closes at the end instead of going silent, bit 5: discarded input is really
// discarded); the rest is what the sender says, whatever the receiver answers. Each input
// gets a fresh receive folder inside a private folder of this process, removed again
// afterwards. Besides "no crash": nothing appears or disappears outside the receive
// folder, and the receive folder holds nothing but plain files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tests/transfer/script_port.h"
#include "transfer/receiver.h"

using namespace telmox;
using telmox::fuzz::FuzzInput;
using telmox::testing::ScriptPort;

namespace fs = std::filesystem;

namespace {

// The private folder holding the receive folders, made once and removed at exit (kept
// outside static destruction, which would run before the removal).
const fs::path& PrivateFolder() {
  static const fs::path* folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "telmox-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr);
    auto* made = new fs::path(tmpl);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(PrivateFolder(), ec);
    });
    return made;
  }();
  return *folder;
}

// Everything under folder, with its kind, except the insides of skip.
std::set<std::string> Listing(const fs::path& folder, const fs::path& skip) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status st = it->symlink_status();
    names.insert(it->path().string() + " " + std::to_string(static_cast<int>(st.type())));
    if (it->path() == skip) it.disable_recursion_pending();
  }
  FUZZ_CHECK(!ec);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const auto variant = static_cast<TransferVariant>(options & 3);
  uint16_t flags = 0;
  if (options & 4) flags |= XF_OVERWRITE;
  if (options & 8) flags |= XF_RENAME;

  ScriptPort port;
  const std::string_view said = in.Rest();
  for (char c : said) port.Feed(static_cast<uint8_t>(c));
  if (options & 16) port.FeedClosed();
  port.dropOnFlush = (options & 32) != 0;

  const fs::path& parent = PrivateFolder();
  const fs::path folder = parent / "receive";
  std::error_code ec;
  fs::remove_all(folder, ec);
  FUZZ_CHECK(fs::create_directory(folder, ec));
  const std::set<std::string> before = Listing(parent, folder);

  TransferTimeouts timeouts;
  timeouts.finishRetries = 0;
  StatusChannel none;
  (void)ReceiveFiles(port, folder.string() + "/", flags, none, variant, timeouts);

  FUZZ_CHECK(Listing(parent, folder) == before);
  for (const auto& entry : fs::directory_iterator(folder, ec))
    FUZZ_CHECK(entry.symlink_status().type() == fs::file_type::regular);
  FUZZ_CHECK(!ec);
  fs::remove_all(folder, ec);
  FUZZ_CHECK(!ec);
  return 0;
}
