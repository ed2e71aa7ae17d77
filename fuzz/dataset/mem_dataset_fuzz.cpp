// Any byte string as a memory dataset's stream form: it loads, or it is refused with MDSError;
// never a crash, a read outside the input or an allocation out of proportion to it. What loads
// saves back to a stream that reloads to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/dataset/VelMemDataset.h"

using namespace marlox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TVelMemDataset ds;
    TMemoryStream in(std::vector<std::uint8_t>(data, data + size));
    try {
        ds.LoadFromStream(in);
    } catch (const MDSError&) {
        return 0;
    }
    for (ds.First(); !ds.Eof(); ds.Next())
        for (int i = 0; i < ds.FieldDefs().Count(); ++i)
            (void)ds.FieldValue(i);
    TMemoryStream saved;
    ds.SaveToStream(saved);
    TVelMemDataset again;
    again.LoadFromStream(saved);
    TMemoryStream resaved;
    again.SaveToStream(resaved);
    if (resaved.Size() != saved.Size() ||
        !std::equal(saved.Bytes().begin(), saved.Bytes().end(), resaved.Bytes().begin()))
        std::abort();
    return 0;
}
