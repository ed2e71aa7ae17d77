// Any byte string as a memory table's image, for both tables: it loads, or it is refused and the
// table is left as it was; never a crash or a read outside the table. What loads saves back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/dataset/VelMemTable.h"

using namespace marlox;

namespace {

template <class Table>
void Check(const std::vector<std::uint8_t>& bytes)
{
    Table table;
    if (!table.LoadFromStream(TMemoryStream(bytes))) {
        if (table.Active() || table.RecordCount() != 0)
            std::abort();
        return;
    }
    for (table.First(); !table.Eof(); table.Next())
        for (int i = 0; i < table.FieldCount(); ++i) {
            (void)table.GetAsString(i);
            (void)table.GetAsInt64(i);
            (void)table.GetAsFloat(i);
        }
    TMemoryStream saved;
    if (!table.SaveToStream(saved) || saved.Size() != bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), saved.Bytes().begin()))
        std::abort();
    table.Last();
    table.Append();
    table.PutAsInteger(0, 1);
    table.Post();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    Check<TVelMemTable>(bytes);
    Check<TMBTable2>(bytes);
    return 0;
}
