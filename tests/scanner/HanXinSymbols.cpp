#include "HanXinSymbols.h"

#include <zint.h>

#include <memory>
#include <stdexcept>

namespace marlox::kestrin::testing {

QrModules ZintHanXin(const ZintHanXinRequest& request)
{
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(),
                                                                    ZBarcode_Delete);
    symbol->symbology = BARCODE_HANXIN;
    symbol->input_mode = request.utf8 ? UNICODE_MODE : DATA_MODE;
    symbol->option_1 = request.level;
    symbol->option_2 = request.version;
    if (request.mask >= 0)
        symbol->option_3 = (request.mask + 1) << 8;
    symbol->eci = request.eci;
    symbol->scale = 0.5f;  // one pixel per module
    symbol->whitespace_width = 0;
    symbol->whitespace_height = 0;
    int rc = ZBarcode_Encode_and_Buffer(symbol.get(),
                                        reinterpret_cast<const unsigned char*>(request.data.data()),
                                        static_cast<int>(request.data.size()), 0);
    if (rc >= ZINT_ERROR)
        throw std::runtime_error(std::string("zint: ") + symbol->errtxt);
    QrModules out;
    out.size = symbol->bitmap_width;
    if (symbol->bitmap_height != out.size)
        throw std::runtime_error("zint: the Han Xin bitmap is not square");
    out.modules.resize(size_t(out.size) * out.size);
    for (size_t i = 0; i < out.modules.size(); ++i)
        out.modules[i] = symbol->bitmap[3 * i] < 128 ? 1 : 0;
    return out;
}

}  // namespace marlox::kestrin::testing
