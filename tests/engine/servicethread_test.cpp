// SPDX-License-Identifier: MIT
// The texts of the transfer screens: names taken relative to the program's folder, the
// folder line under the input boxes, the event-log entry of a file and the outcome the
// caller is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/servicethread.h"

using namespace telmox;

// ResolveInFolder puts a relative name under the folder. These rows show that a backslash becomes
// a slash, that ".." stays unresolved, that an absolute name is kept as typed, that an empty entry
// gives the folder alone and that the root folder does not double its slash.
TEST(TransferTexts, NamesAreTakenInTheProgramsFolder) {
  struct Row {
    const char* folder;
    const char* typed;
    const char* path;
  };
  for (const Row& r : std::vector<Row>{{"/home/ann", "*", "/home/ann/*"},
                                       {"/home/ann", "docs/*.txt", "/home/ann/docs/*.txt"},
                                       {"/home/ann", "docs\\a.txt", "/home/ann/docs/a.txt"},
                                       {"/home/ann", "../bob/x", "/home/ann/../bob/x"},
                                       {"/home/ann", "/etc/motd", "/etc/motd"},
                                       {"/home/ann", "", "/home/ann"},
                                       {"/", "x", "/x"}}) {
    SCOPED_TRACE(std::string(r.folder) + " + " + r.typed);
    EXPECT_EQ(ResolveInFolder(r.folder, r.typed), r.path);
  }
  // An empty receive entry is the folder itself, with the separator the receiver wants.
  EXPECT_EQ(ReceiveDirectory(ResolveInFolder("/home/ann", "")), "/home/ann/");
  // ReceiveDirectory ends the path with a slash, so "in" under /home/ann becomes /home/ann/in/.
  EXPECT_EQ(ReceiveDirectory(ResolveInFolder("/home/ann", "in")), "/home/ann/in/");
}

// FolderNote puts "Folder: " before the path. The deep path is 10 + 70 + 5 = 85 characters, so 93
// with the prefix; at width 64 the note keeps "Folder: ..." (11) and then the last 53 characters
// of the path.
TEST(TransferTexts, TheFolderLineFitsItsWidthKeepingTheEnd) {
  EXPECT_EQ(FolderNote("/tmp/x", 64), "Folder: /tmp/x");
  const std::string deep = "/home/ann/" + std::string(70, 'd') + "/last";
  const std::string note = FolderNote(deep, 64);
  EXPECT_EQ(note.size(), 64u);
  EXPECT_EQ(note.substr(0, 11), "Folder: ...");
  EXPECT_EQ(note.substr(note.size() - 5), "/last");
}

// A successful entry starts with a space and a failed one with '!'. Exactly 1 byte is written in
// the singular, while 0 and larger counts read "bytes".
TEST(TransferTexts, OneLogEntryPerFileWithItsBytesAndResult) {
  struct Row {
    bool sending;
    FileOutcome file;
    const char* text;
  };
  for (const Row& r : std::vector<Row>{
           {true, {"/tmp/x/a.txt", 1234, kXferOk}, " Sent file /tmp/x/a.txt, 1234 bytes: ok"},
           {false, {"/tmp/x/b", 1, kXferOk}, " Received file /tmp/x/b, 1 byte: ok"},
           {true,
            {"/tmp/x/c", 2048, kXferCarrierLost},
            "!Sent file /tmp/x/c, 2048 bytes: carrier lost"},
           {false, {"/tmp/x/d", 0, kXferNoFile}, "!Received file /tmp/x/d, 0 bytes: no file"}}) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(TransferLogText(r.sending, r.file), r.text);
  }
}

// Each file line holds the base name, the byte count and the result. The total line counts files,
// bytes (10 + 20 = 30; 5 + 1024 = 1029) and errors. A "Transfer ended" line follows only when the
// transfer did not end ok.
TEST(TransferTexts, TheCallerSeesEachFileTheTotalAndHowItEnded) {
  const std::vector<FileOutcome> two{{"/tmp/x/a.txt", 10, kXferOk}, {"/tmp/x/b.txt", 20, kXferOk}};
  EXPECT_EQ(TransferSummary(true, two, kXferOk, 60),
            (std::vector<std::string>{"a.txt  10  ok", "b.txt  20  ok",
                                      "2 files sent, 30 bytes, no errors"}));
  const std::vector<FileOutcome> failed{{"/in/a", 5, kXferOk}, {"/in/big.bin", 1024, kXferTimeout}};
  EXPECT_EQ(TransferSummary(false, failed, kXferTimeout, 60),
            (std::vector<std::string>{"a  5  ok", "big.bin  1024  timeout",
                                      "1 file received, 1029 bytes, 1 error",
                                      "Transfer ended: timeout"}));
  EXPECT_EQ(TransferSummary(false, {}, kXferNoReceiver, 60),
            (std::vector<std::string>{"0 files received, 0 bytes, no errors",
                                      "Transfer ended: receiver not responding"}));
  // Many files: the last ones, and how many came before; every line fits the box.
  std::vector<FileOutcome> many;
  // Each base name is 80 characters, longer than the 60-column box, so the file lines must be
  // shortened; the last check shows that their end is kept.
  for (int i = 0; i < 12; ++i) many.push_back({"/d/" + std::string(80, char('a' + i)), 1, kXferOk});
  const std::vector<std::string> lines = TransferSummary(true, many, kXferOk, 60);
  // Ten lines: the "more before" note, eight file lines and the total. 12 - 8 = 4 files are left
  // out, so the first file shown is the fifth, whose name is made of 'e'.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "(4 files more before these)");
  EXPECT_EQ(lines[1][0], 'e');
  EXPECT_EQ(lines.back(), "12 files sent, 12 bytes, no errors");
  for (const std::string& l : lines) EXPECT_LE(l.size(), 60u) << l;
  EXPECT_EQ(lines[1].substr(lines[1].size() - 7), "  1  ok");
}
