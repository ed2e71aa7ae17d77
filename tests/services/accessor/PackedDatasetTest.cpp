// A reply's compressed dataset goods: a large packet is loaded while it is still being
// decompressed, with the same outcomes as the plain way for good and bad goods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataPacket.h"
#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"
#include "services/common/PackedDataset.h"

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using enum TFieldType;

Bytes Packet(int rows)
{
    TFieldDefs f;
    f.Add("id", ftInteger, 0, true);
    f.Add("name", ftString, 40);
    TPacketWriter w(TPacketKind::ClientDataSet, f);
    for (int i = 0; i < rows; ++i)
        w.AddRow(std::vector<TFieldValue>{std::int64_t{i}, "参会人员" + std::to_string(i)});
    return w.Finish();
}

Bytes Compressed(const Bytes& input)
{
    Bytes out;
    EXPECT_TRUE(LZCompressMemory(input.data(), input.size(), out));
    return out;
}

TEST(PackedDataset, LoadsSmallAndLargeGoodsAndRefusesBadOnes)
{
    for (int rows : {3, 40000}) {  // below and above the size loaded while decompressing
        SCOPED_TRACE(rows);
        const Bytes packet = Packet(rows);
        const Bytes block = Compressed(packet);
        TVelParcel reply;
        ASSERT_TRUE(reply.PutByteArrayGoods("Dataset", block));
        TClientDataSet cds;
        ASSERT_TRUE(LoadPackedGoods(reply, "Dataset", cds));
        EXPECT_EQ(cds.RecordCount(), rows);
        EXPECT_EQ(cds.SaveToBytes(), packet);

        // A block cut short does not decompress: false, the dataset as it was.
        TVelParcel cut;
        ASSERT_TRUE(cut.PutByteArrayGoods("Dataset", std::span(block).first(block.size() * 2 / 3)));
        EXPECT_FALSE(LoadPackedGoods(cut, "Dataset", cds));
        EXPECT_EQ(cds.RecordCount(), rows);

        // A block that decompresses to no dataset: the load's error.
        Bytes notAPacket = packet;
        notAPacket[0] = 'X';
        TVelParcel wrong;
        ASSERT_TRUE(wrong.PutByteArrayGoods("Dataset", Compressed(notAPacket)));
        EXPECT_THROW(LoadPackedGoods(wrong, "Dataset", cds), EDataSetError);
        EXPECT_FALSE(TryLoadPackedGoods(wrong, "Dataset", cds));
        EXPECT_EQ(cds.SaveToBytes(), packet);
    }
}

}  // namespace
}  // namespace marlox
