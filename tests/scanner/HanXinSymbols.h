// Han Xin symbols made with zint, for the Han Xin tests, fuzz seeds and benchmark. They are drawn
// into frames with the QR drawing code (a Han Xin grid is a square module grid too).
#pragma once

#include "QrSymbols.h"

#include <string>

namespace marlox::kestrin::testing {

// What zint is asked to encode.
struct ZintHanXinRequest {
    std::string data;
    int version = 0;    // 0: the smallest that fits
    int level = 1;      // 1 L1 .. 4 L4
    int mask = -1;      // -1: zint chooses, else 0..3
    bool utf8 = false;  // UNICODE_MODE (zint converts to GB 18030) else bytes as given
};

// The symbol zint makes; throws std::runtime_error when zint refuses.
QrModules ZintHanXin(const ZintHanXinRequest& request);

}  // namespace marlox::kestrin::testing
