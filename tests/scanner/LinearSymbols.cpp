#include "LinearSymbols.h"

#include <zint.h>

#include <cmath>
#include <stdexcept>

namespace marlox::kestrin::testing {

GreyPicture ZintLinear(int symbology, const std::string& data, int height, int option2,
                       std::string* readable)
{
    zint_symbol* symbol = ZBarcode_Create();
    symbol->symbology = symbology;
    symbol->input_mode = DATA_MODE;
    symbol->option_2 = option2;
    symbol->height = static_cast<float>(height);
    symbol->show_hrt = 0;
    symbol->scale = 0.5f;  // one pixel per module
    int rc = ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<int>(data.size()), 0);
    if (rc >= ZINT_ERROR) {
        std::string error = symbol->errtxt;
        ZBarcode_Delete(symbol);
        throw std::runtime_error("zint: " + error);
    }
    GreyPicture modules{symbol->bitmap_width, symbol->bitmap_height, {}};
    modules.pixels.resize(size_t(modules.width) * modules.height);
    for (size_t i = 0; i < modules.pixels.size(); ++i)
        modules.pixels[i] = symbol->bitmap[i * 3] < 128 ? 0 : 255;
    if (readable != nullptr)
        *readable = reinterpret_cast<const char*>(symbol->text);
    ZBarcode_Delete(symbol);
    return modules;
}

GreyPicture Stripes(double period, double degrees, double duty)
{
    GreyPicture frame = Frame(640, 480);
    const double turn = degrees * 3.14159265358979 / 180;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            int dark = 0;
            for (int k = 0; k < 16; ++k) {
                const double u = (x + (k % 4 + 0.5) / 4) * std::cos(turn) +
                                 (y + (k / 4 + 0.5) / 4) * std::sin(turn);
                dark += u / period - std::floor(u / period) < duty ? 1 : 0;
            }
            frame.pixels[size_t(y) * size_t(frame.width) + size_t(x)] =
                static_cast<uint8_t>(210 - dark * 170 / 16);
        }
    return frame;
}

}  // namespace marlox::kestrin::testing
