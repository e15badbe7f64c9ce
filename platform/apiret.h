// SPDX-License-Identifier: MIT
// ApiRet: the result codes every platform call returns, numbered as the original
// system's control program numbers them, so the logic above can test the codes it
// was written against (233 "pipe not connected", 0x81 "child not complete", ...).
#pragma once
#include <cstdint>

namespace telmox {

enum class [[nodiscard]] ApiRet : uint16_t {
  Ok = 0,
  InvalidFunction = 1,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  NotEnoughMemory = 8,
  WriteFault = 29,
  ReadFault = 30,
  GeneralFailure = 31,
  SharingViolation = 32,
  InvalidParameter = 87,
  Interrupted = 95,
  BrokenPipe = 109,
  SemTimeout = 121,
  NoChildren = 128,
  ChildNotComplete = 0x81,
  BadPipe = 230,
  PipeBusy = 231,
  NoData = 232,
  PipeNotConnected = 233,
  Timeout = 640,
};

// A short printable name for a code ("Ok", "BrokenPipe", ...).
const char* ApiRetName(ApiRet r);

// Maps an errno value to the nearest code.
ApiRet ApiRetFromErrno(int err);

inline bool Failed(ApiRet r) { return r != ApiRet::Ok; }

}  // namespace telmox
