// 1-D symbols made with zint and grey frames drawn from them, for the 1-D tests and benchmark.
#pragma once

#include "TestSupport.h"

#include <string>

namespace marlox::kestrin::testing {

// The modules of a zint 1-D symbol (zint's symbology number, e.g. BARCODE_CODE128) holding
// `data`: one pixel per module, `height` rows, 0 dark, 255 light, no quiet zone and no text.
// `option2` is zint's option_2 (check characters); `readable`, when given, receives zint's
// human-readable text (EAN/UPC with their check digits). Throws std::runtime_error when zint
// refuses.
GreyPicture ZintLinear(int symbology, const std::string& data, int height = 40, int option2 = 0,
                       std::string* readable = nullptr);

// A 640 x 480 frame of dark stripes `period` pixels apart (a `duty` share of each dark) turned by
// `degrees`, 4 x 4 supersampled: a fine texture without a symbol.
GreyPicture Stripes(double period, double degrees, double duty);

}  // namespace marlox::kestrin::testing
