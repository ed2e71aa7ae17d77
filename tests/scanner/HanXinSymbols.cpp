/*
 * Builds a Han Xin module grid by copying the request's fields into a ZintQrRequest and passing it
 * with zint's BARCODE_HANXIN to ZintSquareSymbol, which the QR symbols also use.
 */
#include "HanXinSymbols.h"

#include <zint.h>

namespace marlox::kestrin::testing {

QrModules ZintHanXin(const ZintHanXinRequest& request)
{
    ZintQrRequest settings;
    settings.data = request.data;
    settings.version = request.version;
    settings.level = request.level;
    settings.mask = request.mask;
    settings.utf8 = request.utf8;
    settings.eci = request.eci;
    return ZintSquareSymbol(BARCODE_HANXIN, settings);
}

}  // namespace marlox::kestrin::testing
