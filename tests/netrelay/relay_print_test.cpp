// SPDX-License-Identifier: MIT
// The relay printing: a fake engine on a socket pair sends screen output and printer
// packets, cut by writes in awkward places; the relay answers every packet on the pipe
// (ESC NAK for a damaged one), keeps the packets off the screen, prints the job through
// the terminal between ESC [5i and ESC [4i outside any escape sequence, or into a file
// of the print folder, and never puts an answer between an ESC the user typed and its
// key letter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes_printer.h"
#include "common/printerpacket.h"
#include "common/screenpacket.h"
#include "netrelay/relay.h"

#include "common/cp437.h"
#include "netrelay/picture.h"

namespace telmox {
namespace {

using testing::ShowBytes;
using Steady = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;
const std::string kAck = "\x1b\x06", kNak = "\x1b\x15";
const std::string kEnd(reinterpret_cast<const char*>(kEndOfSession), sizeof kEndOfSession);

std::string Packet(PrinterPacketType type, const std::string& data = "") {
  const PrinterPacket p =
      MakePrinterPacket(type, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return std::string(p.begin(), p.end());
}

class RelayPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    int sp[2], kb[2], sc[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    ASSERT_EQ(pipe2(kb, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(sc, O_CLOEXEC), 0);
    pipe_ = sp[0];
    engine_ = sp[1];
    keyboardRead_ = kb[0];
    keyboard_ = kb[1];
    screen_ = sc[0];
    screenWrite_ = sc[1];
    char tmpl[] = "/tmp/netrelay-relayprint-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    relay_.reset();
    for (int fd : {pipe_, engine_, keyboardRead_, keyboard_, screen_, screenWrite_})
      if (fd >= 0) close(fd);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void StartRelay(const std::string& folder = "") {
    RelayScreen screen;
    screen.utf8 = true;
    relay_ = std::make_unique<Relay>(RelayIo{pipe_, keyboardRead_, screenWrite_},
                                     KeyTranslatorOptions{}, screen, [] {});
    if (!folder.empty()) relay_->PrintToFolder(folder);
    ASSERT_TRUE(relay_->Start());
  }

  void FromEngine(const std::string& bytes) {
    ASSERT_EQ(write(engine_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(keyboard_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads fd into buf until it holds needle.
  static bool ReadUntil(int fd, std::string& buf, const std::string& needle) {
    const auto deadline = Steady::now() + std::chrono::milliseconds(kWaitMs);
    while (buf.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  // What an 80 x 25 terminal shows after bytes: the rows as text.
  static std::vector<std::string> Shows(const std::string& bytes) {
    Picture terminal;
    terminal.Feed(bytes);
    PictureFrame f;
    terminal.Frame(f);
    std::vector<std::string> rows;
    for (int r = 0; r < f.rows; ++r) {
      std::string row;
      for (int c = 0; c < f.columns; ++c) {
        char buf[4];
        row.append(buf, EncodeUtf8(f.At(r, c).ch, buf));
      }
      rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    return rows;
  }

  int pipe_ = -1, engine_ = -1, keyboardRead_ = -1, keyboard_ = -1, screen_ = -1, screenWrite_ = -1;
  std::filesystem::path dir_;
  std::unique_ptr<Relay> relay_;
  std::string shown_, answers_;
};

TEST_F(RelayPrinting, JobsThroughTheTerminalOutsideEscapeSequences) {
  StartRelay();
  // A job whose data holds CP437 bytes, NUL and the end-of-session record: printed as it
  // is, never shown as screen characters, never taken for the session's end.
  const std::string data = std::string("caf\x82\0", 5) + kEnd + "\r\n";
  const std::string stream = "\x1b[1;1HHello \xB3" + Packet(PrinterPacketType::JobOpened) +
                             "\x1b[2;" + Packet(PrinterPacketType::Data, data) +
                             Packet(PrinterPacketType::JobClosed) + "5H!";
  // Written in pieces cut inside packets and escape sequences.
  for (size_t at = 0; at < stream.size(); at += 37) FromEngine(stream.substr(at, 37));
  ASSERT_TRUE(ReadUntil(engine_, answers_, kAck + kAck + kAck));
  EXPECT_EQ(ShowBytes(kAck + kAck + kAck), ShowBytes(answers_));
  const std::string job = "\x1b[5i" + data + "\x1b[4i";
  ASSERT_TRUE(ReadUntil(screen_, shown_, "!")) << ShowBytes(shown_);
  const size_t at = shown_.find(job);
  ASSERT_NE(at, std::string::npos) << ShowBytes(shown_);
  EXPECT_EQ(shown_.find("\x1b[5i", at + 1), std::string::npos) << "printed once";
  // Around the job, the screen: the job sits between two complete updates.
  const std::vector<std::string> rows = Shows(shown_.substr(0, at) + shown_.substr(at + job.size()));
  EXPECT_EQ("Hello \u2502", rows[0]);
  EXPECT_EQ("    !", rows[1]);
  EXPECT_EQ(relay_->End(), RelayEnd::None) << "the record inside the job ended the relay";

  FromEngine("bye" + kEnd);
  ASSERT_TRUE(ReadUntil(screen_, shown_, "bye"));
  const auto deadline = Steady::now() + std::chrono::milliseconds(kWaitMs);
  while (relay_->End() == RelayEnd::None && Steady::now() < deadline) poll(nullptr, 0, 5);
  EXPECT_EQ(relay_->End(), RelayEnd::SessionEnded);
}

TEST_F(RelayPrinting, ADamagedPacketIsRejectedAndItsCopyPrintedOnce) {
  const std::string folder = (dir_ / "jobs").string();
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  StartRelay(folder);
  std::string damaged = Packet(PrinterPacketType::Data, "one copy");
  damaged[10] = 'X';
  FromEngine(Packet(PrinterPacketType::JobOpened) + damaged);
  ASSERT_TRUE(ReadUntil(engine_, answers_, kAck + kNak));
  FromEngine(Packet(PrinterPacketType::Data, "one copy") + Packet(PrinterPacketType::JobClosed) +
             "shown");
  ASSERT_TRUE(ReadUntil(engine_, answers_, kAck + kNak + kAck + kAck));
  ASSERT_TRUE(ReadUntil(screen_, shown_, "shown"));
  EXPECT_EQ(shown_.find("\x1b[5i"), std::string::npos) << "no printer-controller mode";
  EXPECT_EQ("shown", Shows(shown_)[0]) << "nothing of the packets on the screen";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0], std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "one copy");
}

TEST_F(RelayPrinting, AnAnswerWaitsUntilTheUsersEscapeCommandIsComplete) {
  StartRelay();
  Type("\x1b");  // the Esc key alone: the engine now waits for a key letter
  std::string keys;
  ASSERT_TRUE(ReadUntil(engine_, keys, "\x1b"));
  // A packet arrives meanwhile; the screen marker after it shows it has been read.
  FromEngine(Packet(PrinterPacketType::JobOpened) + "seen");
  ASSERT_TRUE(ReadUntil(screen_, shown_, "seen"));
  Type("y");
  ASSERT_TRUE(ReadUntil(engine_, keys, kAck));
  EXPECT_EQ(ShowBytes("\x1by" + kAck), ShowBytes(keys));
}

}  // namespace
}  // namespace telmox
