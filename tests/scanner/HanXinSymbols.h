// Han Xin symbols made with zint, for the Han Xin tests and benchmark.
#pragma once

#include "QrSymbols.h"

#include <string>

namespace marlox::kestrin::testing {

// What zint is asked to encode.
struct ZintHanXinRequest {
    std::string data;
    int version = 0;   // 1..84; 0: the smallest that fits
    int level = 1;     // 1 L1 .. 4 L4
    int mask = -1;     // 0..3; -1: zint chooses
    bool utf8 = true;  // UNICODE_MODE (zint converts to GB 18030) else the bytes as they are
    int eci = 0;       // ECI number, 0 none
};

// The symbol's module grid (a square grid, 1 dark); throws std::runtime_error when zint refuses.
QrModules ZintHanXin(const ZintHanXinRequest& request);

}  // namespace marlox::kestrin::testing
