#include "services/common/PackedDataset.h"

#include "link/dataset/DataSetCore.h"
#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"
#include "link/task/LzGoods.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace marlox {

namespace {

/// Packets from this size on are loaded while they are still being decompressed.
constexpr std::size_t kLoadWhileDecompressingFrom = 256 * 1024;

/// Decompresses the block into a packet of `size` bytes on a thread of its own while the dataset
/// loads the bytes already decoded. False when the block does not decompress; throws what
/// loading a packet that did decompress throws.
bool LoadWhileDecompressing(std::span<const std::uint8_t> block, std::size_t size,
                            TDataSetCore& dataset)
{
    auto packet = std::make_shared<std::vector<std::uint8_t>>(size);
    LZProgress progress;
    bool decoded = false;
    std::exception_ptr loadFailure;
    {
        std::jthread decoder([&, packet] {
            try {
                LZDecompress(block, *packet, progress);
                decoded = true;
            } catch (...) {
                // A block that does not decompress ends the progress: the load stops cut short.
            }
        });
        try {
            dataset.LoadFromBytes(packet, [&](std::size_t n) { return progress.WaitFor(n); });
        } catch (...) {
            loadFailure = std::current_exception();
        }
    }  // joins the decoder
    if (!decoded)
        return false;
    if (loadFailure)
        std::rethrow_exception(loadFailure);
    return true;
}

}  // namespace

bool LoadPackedGoods(const TVelParcel& reply, std::string_view name, TDataSetCore& dataset)
{
    const std::uint8_t* body = nullptr;
    int length = 0;
    if (!reply.GetGoodsAddress(name, body, length) || length <= 0)
        return false;
    const std::span block(body, static_cast<std::size_t>(length));
    // A size the body cannot produce goes the plain way, which refuses it before allocating.
    if (const auto size = LZDecompressedSize(block);
        size && *size >= kLoadWhileDecompressingFrom &&
        *size <= (block.size() - 2) * kLZMaxExpansion) {
        if (!LoadWhileDecompressing(block, *size, dataset))
            return false;
        return dataset.Active();
    }
    std::vector<std::uint8_t> packet;
    if (!DecompressGoods(reply, name, packet) || packet.empty())
        return false;
    dataset.LoadFromBytes(std::move(packet));
    return dataset.Active();
}

bool TryLoadPackedGoods(const TVelParcel& reply, std::string_view name,
                        TDataSetCore& dataset) noexcept
{
    try {
        return LoadPackedGoods(reply, name, dataset);
    } catch (const std::exception&) {
        return false;  // a packet that does not decompress or load
    }
}

}  // namespace marlox
