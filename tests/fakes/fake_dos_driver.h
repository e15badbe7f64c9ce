// SPDX-License-Identifier: MIT
// FakeDosDriver: scripted DOS sessions for vdmlink's tests: each session has the key codes
// its program reads, a cursor and a screen size, and collects what is typed into it. A
// session not added fails every request, as a console that is no DOS session does.
#pragma once
#include <map>
#include <string>

#include "platform/rawconsole.h"

namespace telmox::testing {

class FakeDosDriver : public DosSessionDriver {
 public:
  struct Session {
    RawKeyCodes codes = RawKeyCodes::ScanCodes;
    uint16_t cursorRow = 0, cursorCol = 0;
    uint16_t rows = 25, columns = 80;
    std::string typed;
  };

  Session& Add(uint16_t n, RawKeyCodes codes = RawKeyCodes::ScanCodes) {
    Session& s = sessions_[n];
    s.codes = codes;
    return s;
  }
  std::string Typed(uint16_t n) const {
    const auto it = sessions_.find(n);
    return it == sessions_.end() ? "" : it->second.typed;
  }

  ApiRet KeyboardCodes(uint16_t n, RawKeyCodes* codes) override {
    const Session* s = Find(n);
    if (!s) return ApiRet::FileNotFound;
    *codes = s->codes;
    return ApiRet::Ok;
  }
  ApiRet Type(uint16_t n, const std::string& bytes) override {
    Session* s = Find(n);
    if (!s) return ApiRet::FileNotFound;
    s->typed += bytes;
    return ApiRet::Ok;
  }
  ApiRet Cursor(uint16_t n, uint16_t* row, uint16_t* column) override {
    const Session* s = Find(n);
    if (!s) return ApiRet::FileNotFound;
    *row = s->cursorRow;
    *column = s->cursorCol;
    return ApiRet::Ok;
  }
  ApiRet ScreenSize(uint16_t n, uint16_t* rows, uint16_t* columns) override {
    const Session* s = Find(n);
    if (!s) return ApiRet::FileNotFound;
    *rows = s->rows;
    *columns = s->columns;
    return ApiRet::Ok;
  }

 private:
  Session* Find(uint16_t n) {
    const auto it = sessions_.find(n);
    return it == sessions_.end() ? nullptr : &it->second;
  }
  std::map<uint16_t, Session> sessions_;
};

}  // namespace telmox::testing
