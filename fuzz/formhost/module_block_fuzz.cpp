// Reads arbitrary bytes as a block a module returned (copied into malloc'ed memory, as a module
// hands it over); whatever is accepted must be a usable parcel.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/formhost/VelClientModule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return 0;
    std::memcpy(block, data, size);
    const auto parcel = marlox::TVelClientModule::ParcelFromModuleBlock(block);
    if (parcel) {
        for (int i = 0; i < parcel->GoodsCount(); ++i)
            (void)parcel->GetBinaryGoods(parcel->GetGoodsName(i));
        marlox::TByteArray again;
        if (!parcel->SaveToMemoryWithLength(again))
            std::abort();
    }
    marlox::TVelClientModule::FreeModuleBlock(block);
    return 0;
}
