// Datasets that a reply carries as LZ-compressed stream goods (the dataset's packet,
// compressed), as the accessor's reads and the account manager's connection lists receive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/connection/TaskCommon.h"
#include "link/dataset/DataPacket.h"
#include "link/lz/LZ.h"

namespace marlox {

class TDataSetCore;
class TVelParcel;

/// Reads the dataset goods `name` of an answer while the answer arrives: it finds the goods in
/// the answer's directory, decompresses it and reads its records as their bytes come, so that
/// little is left to do once the commit returns. A goods it cannot read this way (missing,
/// malformed, or an answer it never sees, such as an enciphered one) is left to LoadPackedGoods,
/// which reports the fault.
class TArrivingDataset {
public:
    explicit TArrivingDataset(std::string_view name);
    ~TArrivingDataset();
    TArrivingDataset(const TArrivingDataset&) = delete;
    TArrivingDataset& operator=(const TArrivingDataset&) = delete;

    /// The watch to hand to the commit; valid while this object lives.
    const TAnswerWatch& Watch() const noexcept { return watch_; }

    /// Loads the goods into `dataset` when it was read whole while arriving and is the goods
    /// `name` of `reply`, the answer as loaded: true then. False leaves the dataset as it was.
    /// Throws as TDataSetCore::LoadFromContents.
    bool TakeInto(const TVelParcel& reply, TDataSetCore& dataset);

private:
    void see(std::span<const std::uint8_t> received, std::size_t length) noexcept;
    void read(std::span<const std::uint8_t> received, std::size_t length);

    /// Where the goods lies in the answer image, once the directory is in.
    struct Place {
        int index;           ///< its index in the parcel
        std::size_t offset;  ///< its body's offset in the image
        std::size_t size;    ///< its body's size
    };

    std::string name_;
    TAnswerWatch watch_;
    bool failed_ = false;
    std::optional<Place> place_;
    std::optional<LZStreamDecompressor> decoder_;
    std::unique_ptr<detail::TPacketStreamReader> reader_;
    std::optional<detail::TPacketContents> contents_;  ///< the goods, read whole
};

/// Decompresses the stream goods `name` and loads it into the dataset from its start. True when
/// the dataset is open afterwards; false for a missing or empty goods. Throws what
/// decompressing or loading throws. `arrived`, when given, may hold the goods read already.
bool LoadPackedGoods(const TVelParcel& reply, std::string_view name, TDataSetCore& dataset,
                     TArrivingDataset* arrived = nullptr);

/// As LoadPackedGoods; false also for a goods that does not decompress or load.
bool TryLoadPackedGoods(const TVelParcel& reply, std::string_view name,
                        TDataSetCore& dataset) noexcept;

}  // namespace marlox
