// SPDX-License-Identifier: MIT
// The driver of the fuzz targets in ordinary builds: runs LLVMFuzzerTestOneInput once on
// every file of the directories (or on the files) named on the command line, so a
// target's seed corpus runs as a test. A broken property aborts; an argument that names
// nothing readable, or a corpus without files, fails.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

bool RunFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  // A copy of exactly the file's size, so reading past it is caught by the sanitizers.
  static const uint8_t kNothing = 0;
  (void)LLVMFuzzerTestOneInput(input.empty() ? &kNothing : input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t run = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& p : files) {
        if (!RunFile(p)) return 1;
        ++run;
      }
    } else {
      if (!RunFile(arg)) return 1;
      ++run;
    }
  }
  std::printf("%zu inputs run\n", run);
  return run > 0 ? 0 : 1;
}
