// Any byte string as a dataset packet: it loads, or it is refused with EDataSetError; never a
// crash, a read outside the input or an allocation out of proportion to it. What loads must
// save back to a packet of the same size that reloads to the same bytes, and its change log
// must pack and load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/dataset/ClientDataSet.h"

using namespace marlox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> packet(data, size);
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
