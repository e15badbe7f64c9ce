// SPDX-License-Identifier: MIT
// The key injector: keys go to the session normally, to the waiting service screen
// while a pop-up is up (an extended key as 0 then its scan code, releases dropped),
// and a key nobody waits for is lost after the reader wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/inject.h"

using namespace telmox;

namespace {

KeyPacket Key(uint8_t ch, uint8_t scan, uint8_t status, uint16_t driverFlags = 0) {
  KeyPacket k;
  k.charCode = ch;
  k.scanCode = scan;
  k.keyStatus = status;
  k.driverFlags = driverFlags;
  return k;
}

struct Rig {
  EngineState state;
  std::vector<KeyPacket> toSession;
  std::vector<KeyPacket> toDos;
  KeyInjector injector{state, [this](const KeyPacket& k, bool) { toSession.push_back(k); },
                       [this](const KeyPacket& k, bool) { toDos.push_back(k); }};
};

}  // namespace

TEST(KeyInjector, MonitorPathGoesToTheSessionOrTheDosLink) {
  Rig rig;
  rig.injector.Inject(Key('a', 0x1E, kKeyStatusFinal), 14, false);
  rig.injector.Inject(Key('a', 0x1E, kKeyStatusFinal, kDriverRelease), 14, false);
  EXPECT_EQ(rig.toSession.size(), 2u);
  rig.state.dosLinkSession = 3;
  rig.injector.Inject(Key('b', 0x30, kKeyStatusFinal), 14, false);
  EXPECT_EQ(rig.toSession.size(), 2u);
  EXPECT_EQ(rig.toDos.size(), 1u);
  EXPECT_FALSE(rig.state.dosLinkWriteLock.IsSet());
}

TEST(KeyInjector, PopupReaderGetsBytesExtendedAsZeroThenScan) {
  Rig rig;
  rig.injector.UsePopup(true);
  // As after an earlier handoff: the injector waits until a reader announces itself.
  rig.state.popupReaderReady.Set();
  std::vector<uint8_t> got;
  std::vector<bool> local;
  std::thread reader([&] {
    for (int i = 0; i < 3; ++i) {
      uint8_t c = 0xAA;
      local.push_back(rig.injector.ReadPopupKey(&c, false));
      got.push_back(c);
    }
  });
  rig.injector.Inject(Key('x', 0x2D, kKeyStatusFinal), 14, false);
  rig.injector.Inject(Key('x', 0x2D, kKeyStatusFinal, kDriverRelease), 14, false);  // dropped
  rig.injector.Inject(Key(0, 0x3B, kKeyStatusExtended), 14, false);               // F1
  reader.join();
  EXPECT_EQ(got, (std::vector<uint8_t>{'x', 0, 0x3B}));
  EXPECT_EQ(local, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(rig.toSession.empty());
  rig.injector.UsePopup(false);
  rig.injector.Inject(Key('y', 0x15, kKeyStatusFinal), 14, false);
  EXPECT_EQ(rig.toSession.size(), 1u);
}

TEST(KeyInjector, KeyWithoutAReaderIsLostAfterTheWait) {
  Rig rig;
  rig.injector.pollMs = 50;
  rig.injector.UsePopup(true);
  rig.state.popupReaderReady.Set();
  uint8_t first = 0;
  std::thread reader([&] { rig.injector.ReadPopupKey(&first, false); });
  rig.injector.Inject(Key('1', 0x02, kKeyStatusFinal), 14, false);
  reader.join();
  EXPECT_EQ(first, '1');
  // Nobody reads now: the key waits at most the reader wait, then is gone.
  rig.injector.readerWaitMs = 50;
  const auto start = std::chrono::steady_clock::now();
  rig.injector.Inject(Key('2', 0x03, kKeyStatusFinal), 14, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The next reader never sees the lost key, only the one typed while it waits.
  rig.injector.readerWaitMs = 5000;
  uint8_t next = 0;
  std::thread second([&] { rig.injector.ReadPopupKey(&next, false); });
  rig.injector.Inject(Key('3', 0x04, kKeyStatusFinal), 14, false);
  second.join();
  EXPECT_EQ(next, '3');
}
