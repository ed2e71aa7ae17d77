// A module grid through the QR symbol decoder: format, unmasking, Reed-Solomon and bit stream.
// Input: byte 0 -> version 1..40, the rest the modules, one bit each (missing modules light).
#include "scanner/decode/qr/QrSymbol.h"
#include "scanner/decode/qr/QrTables.h"

#include <string>
#include <vector>

using namespace marlox::kestrin::qr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int32_t version = 1 + data[0] % 40;
    size_t n = size_t(SymbolSize(version));
    std::vector<uint8_t> grid(n * n, 0);
    for (size_t i = 0; i < grid.size() && 1 + i / 8 < size; ++i)
        grid[i] = (data[1 + i / 8] >> (7 - i % 8)) & 1;
    std::string text;
    QrSymbolInfo info;
    QrDecodeSymbol(grid.data(), version, text, &info);
    return 0;
}
