// SPDX-License-Identifier: MIT
// The key injector: keys go to the session normally, to the waiting service screen
// while a pop-up is up (an extended key as 0 then its scan code, releases dropped),
// keys typed ahead of the reader wait for it in order, and a session that stops wakes
// the reader with Esc.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/inject.h"

#include <stop_token>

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
  std::atomic<uint16_t> dosLinkSession{0};
  std::vector<KeyPacket> toSession;
  std::vector<KeyPacket> toDos;
  KeyInjector injector{dosLinkSession, [this](const KeyPacket& k, bool) { toSession.push_back(k); },
                       [this](const KeyPacket& k, bool) { toDos.push_back(k); }};
};

}  // namespace

TEST(KeyInjector, MonitorPathGoesToTheSessionOrTheDosLink) {
  Rig rig;
  rig.injector.Inject(Key('a', 0x1E, kKeyStatusFinal), 14, false);
  rig.injector.Inject(Key('a', 0x1E, kKeyStatusFinal, kDriverRelease), 14, false);
  EXPECT_EQ(rig.toSession.size(), 2u);
  rig.dosLinkSession = 3;
  rig.injector.Inject(Key('b', 0x30, kKeyStatusFinal), 14, false);
  EXPECT_EQ(rig.toSession.size(), 2u);
  EXPECT_EQ(rig.toDos.size(), 1u);
}

TEST(KeyInjector, PopupReaderGetsBytesExtendedAsZeroThenScan) {
  Rig rig;
  rig.injector.UsePopup(true);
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

TEST(KeyInjector, KeysTypedAheadWaitForTheReaderUntilThePopupGoes) {
  Rig rig;
  rig.injector.UsePopup(true);
  // Typed before anybody reads (a fast typist right after Esc y): nothing is lost.
  rig.injector.Inject(Key('1', 0x02, kKeyStatusFinal), 14, false);
  rig.injector.Inject(Key('2', 0x03, kKeyStatusFinal), 14, false);
  uint8_t a = 0, b = 0;
  rig.injector.ReadPopupKey(&a, false);
  rig.injector.ReadPopupKey(&b, false);
  EXPECT_EQ(a, '1');
  EXPECT_EQ(b, '2');
  // A key left unread when the screen goes is not read by the next screen.
  rig.injector.Inject(Key('3', 0x04, kKeyStatusFinal), 14, false);
  rig.injector.UsePopup(false);
  rig.injector.UsePopup(true);
  uint8_t next = 0;
  std::thread reader([&] { rig.injector.ReadPopupKey(&next, false); });
  rig.injector.Inject(Key('4', 0x05, kKeyStatusFinal), 14, false);
  reader.join();
  EXPECT_EQ(next, '4');
  EXPECT_TRUE(rig.toSession.empty());
}

TEST(KeyInjector, AStoppingSessionWakesTheReaderWithEsc) {
  Rig rig;
  std::stop_source stop;
  rig.injector.SetStop(stop.get_token());
  rig.injector.UsePopup(true);
  uint8_t c = 0;
  std::thread reader([&] { rig.injector.ReadPopupKey(&c, false); });
  stop.request_stop();
  reader.join();
  EXPECT_EQ(c, 0x1B);
  EXPECT_TRUE(rig.injector.stopped());
}
