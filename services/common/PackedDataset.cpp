/*
 * Reads one dataset goods of a reply in one of two ways. TArrivingDataset watches the answer image
 * while it arrives: it finds the goods' directory entry, feeds the compressed body to an LZ stream
 * decoder and the decoded packet to a packet reader, and keeps the finished contents.
 * LoadPackedGoods uses those contents only when TakeInto finds the same entry in the loaded reply;
 * otherwise it decompresses the goods from the reply itself.
 */
#include "services/common/PackedDataset.h"

#include "link/core/LittleEndian.h"
#include "link/dataset/DataSetCore.h"
#include "link/parcel/ParcelLayout.h"
#include "link/parcel/VelParcel.h"
#include "link/task/LzGoods.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace marlox {

TArrivingDataset::TArrivingDataset(std::string_view name)
    : name_(name), watch_([this](std::span<const std::uint8_t> received, std::size_t length) {
          see(received, length);
      })
{}

TArrivingDataset::~TArrivingDataset() = default;

void TArrivingDataset::see(std::span<const std::uint8_t> received, std::size_t length) noexcept
{
    // After a failure, or once the contents are whole, later arrivals are ignored.
    if (failed_ || contents_)
        return;
    try {
        read(received, length);
    } catch (const std::exception&) {
        // Left to the reply's own goods, which reports the fault.
        failed_ = true;
        // The partial decoder and reader are dropped and contents_ stays empty, so TakeInto
        // returns false and the full decompression runs instead.
        decoder_.reset();
        reader_.reset();
    }
}

void TArrivingDataset::read(std::span<const std::uint8_t> received, std::size_t length)
{
    if (!place_) {
        // The image's header and directory: entry n - 1 comes first, entry 0 last.
        if (received.size() < parcel::HeaderSize)
            return;
        const std::size_t count = ReadLE<std::uint16_t>(received.data());
        const auto bodies = ReadLE<std::int32_t>(received.data() + 4);
        const std::size_t directoryEnd = parcel::HeaderSize + parcel::EntrySize * count;
        // These checks use only the header, before any directory byte is needed, so a damaged
        // count or body total fails at once rather than waiting for bytes beyond the image's
        // length.
        if (count > parcel::MaxGoods || bodies < 0 ||
            directoryEnd + static_cast<std::size_t>(bodies) > length) {
            failed_ = true;
            return;
        }
        if (received.size() < directoryEnd)
            return;
        for (std::size_t k = 0; k < count && !place_; ++k) {
            const std::uint8_t* entry =
                received.data() + parcel::HeaderSize + parcel::EntrySize * k;
            const auto* text = reinterpret_cast<const char*>(entry);
            if (std::string_view(text, ::strnlen(text, parcel::MaxNameBytes)) != name_)
                continue;
            const auto offset = ReadLE<std::int32_t>(entry + parcel::BodyOffsetOffset);
            const auto size = ReadLE<std::int32_t>(entry + parcel::BodySizeOffset);
            // Testing offset > bodies - size instead of offset + size > bodies keeps the sum from
            // overflowing. A matching entry that fails these checks ends the search with place_
            // empty, so the read fails.
            if (entry[parcel::TypeOffset] != gtBinary || offset < 0 || size <= 0 ||
                offset > bodies - size)
                break;
            // The directory is reversed, so with count 3 a match at k = 0 is parcel index 2. The
            // body's image offset is directoryEnd plus its offset among the bodies.
            place_ = Place{static_cast<int>(count - 1 - k),
                           directoryEnd + static_cast<std::size_t>(offset),
                           static_cast<std::size_t>(size)};
        }
        if (!place_) {
            failed_ = true;
            return;
        }
        decoder_.emplace(place_->size);
    }
    // received holds the image from its first byte, so the block is the part of the body that has
    // arrived so far, capped at its size.
    if (received.size() <= place_->offset)
        return;
    const auto block =
        received.subspan(place_->offset, std::min(received.size() - place_->offset, place_->size));
    const std::size_t before = decoder_->Decoded();
    const std::size_t final = decoder_->Feed(block);
    if (!reader_ && !decoder_->Output().empty())
        reader_ = std::make_unique<detail::TPacketStreamReader>(decoder_->Output());
    if (reader_ && final > before)
        reader_->Advance(final);
    if (!decoder_->Done())
        return;
    if (!reader_) {
        failed_ = true;  // an empty packet: the reply's goods says what it is
        return;
    }
    contents_ =
        reader_->Finish(std::make_shared<const std::vector<std::uint8_t>>(decoder_->TakeOutput()));
    reader_.reset();
    decoder_.reset();
}

bool TArrivingDataset::TakeInto(const TVelParcel& reply, TDataSetCore& dataset)
{
    if (!contents_ || !place_)
        return false;
    // The reply was loaded from the bytes read here: the same entry holds the same body.
    const int index = reply.IndexOf(name_);
    // Index, type and size must all match the directory that was read, so contents taken from
    // another image are never loaded.
    if (index != place_->index || reply.GetGoodsType(index) != gtBinary ||
        reply.GetGoodsSize(index) != static_cast<int>(place_->size))
        return false;
    // Moving the contents out makes a second TakeInto return false.
    detail::TPacketContents contents = std::move(*contents_);
    contents_.reset();
    dataset.LoadFromContents(std::move(contents));
    return true;
}

bool LoadPackedGoods(const TVelParcel& reply, std::string_view name, TDataSetCore& dataset,
                     TArrivingDataset* arrived)
{
    if (arrived != nullptr && arrived->TakeInto(reply, dataset))
        return dataset.Active();
    // A missing goods, or one that decompresses to nothing, gives false and leaves the dataset
    // untouched.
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
