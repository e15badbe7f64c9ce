// SPDX-License-Identifier: MIT
// Test helpers: a temporary directory, file contents, and a status-pipe capture that
// collects the 41-byte records a transfer writes.
#pragma once
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/pipe.h"
#include "transfer/status_channel.h"

namespace telmox::testing {

// A unique directory under /tmp made by mkdtemp and removed with all its contents on destruction.
// The path ends in a slash, so dir / name is plain concatenation.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/telmox-xfer-XXXXXX";
    path_ = mkdtemp(tmpl);
    path_ += "/";
  }
  ~TempDir() {
    // FTW_DEPTH visits entries before their directory, so each directory is empty when removed.
    // FTW_PHYS removes symbolic links instead of following them.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step. Each byte is bits 16 to 23 of the state, so a given seed always
    // yields the same bytes.
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file reads as an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline time_t MTime(const std::string& path) {
  struct stat st;
  // Gives 0 when the file cannot be stat'ed.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// A status pipe for a transfer; Records() reads what was written once the transfer
// closed the write end.
class StatusCapture {
 public:
  StatusCapture() { (void)MakePipePair(&read_, &write_, false); }
  // Only the read end is closed here. The write end goes to the transfer through Channel().
  ~StatusCapture() { (void)Close(read_); }
  Handle writeEnd() const { return write_; }
  StatusChannel Channel() const {
    StatusChannel ch;
    ch.write = write_;
    return ch;
  }
  std::vector<StatusMessage> Records() {
    std::vector<StatusMessage> out;
    StatusMessage m;
    size_t got = 0;
    while (!Failed(Read(read_, m.data(), m.size(), &got)) && got == m.size()) out.push_back(m);
    return out;
  }
  // The texts of one kind, in order.
  static std::vector<std::string> Texts(const std::vector<StatusMessage>& recs, uint8_t kind) {
    std::vector<std::string> out;
    for (const auto& m : recs)
      if (m[0] == kind) out.emplace_back(reinterpret_cast<const char*>(m.data() + 1));
    return out;
  }

 private:
  Handle read_ = kNoHandle, write_ = kNoHandle;
};

}  // namespace telmox::testing
