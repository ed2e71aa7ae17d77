// Any byte string as a dataset packet: it loads, or it is refused with EDataSetError; never a
// crash, a read outside the input or an allocation out of proportion to it. What loads must
// save back to a packet of the same size that reloads to the same bytes, and its change log
// must pack and load again. Read as its bytes arrive in pieces (their size taken from its first
// byte), a packet is read or refused as it is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataPacket.h"

using namespace marlox;

namespace {

/// The number of records the packet holds, read whole or in pieces; -1 when it is refused.
long RecordsRead(std::span<const std::uint8_t> packet, std::size_t piece)
{
    const auto arena =
        std::make_shared<const std::vector<std::uint8_t>>(packet.begin(), packet.end());
    try {
        if (piece == 0)
            return static_cast<long>(detail::ReadPacket(arena).records.size());
        detail::TPacketStreamReader reader(*arena);
        for (std::size_t ready = 0; ready < packet.size(); ready += piece)
            reader.Advance(ready);
        return static_cast<long>(reader.Finish(arena).records.size());
    } catch (const EDataSetError&) {
        return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> packet(data, size);
    if (RecordsRead(packet, 0) != RecordsRead(packet, size > 0 ? data[0] % 64 + 1 : 1))
        std::abort();
    TFDMemTable table;  // takes both packet forms
    try {
        table.LoadFromBytes(packet);
    } catch (const EDataSetError&) {
        return 0;
    }
    // Saving gives a packet of the same size (only a float NaN's payload may change), and a
    // saved packet reloads to the same bytes.
    const auto saved = table.SaveToBytes();
    if (saved.size() != size)
        std::abort();
    TFDMemTable reloaded;
    reloaded.LoadFromBytes(saved);
    if (reloaded.SaveToBytes() != saved)
        std::abort();

    for (table.First(); !table.Eof(); table.Next())
        for (int i = 0; i < table.FieldCount(); ++i) {
            try {
                (void)table.Fields(i).AsString();
                (void)table.Fields(i).AsFloat();
            } catch (const EDataSetError&) {
            }
        }
    if (!table.IsDelta()) {
        TClientDataSet delta = table.Delta();
        TClientDataSet again;
        again.LoadFromBytes(delta.SaveToBytes());
        if (again.RecordCount() != delta.RecordCount())
            std::abort();
        table.CancelUpdates();
        table.MergeChangeLog();
    }
    return 0;
}
