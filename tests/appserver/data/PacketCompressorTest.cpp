// A query's packet compressed while its rows arrive decodes, through the LZ decoder, to the very
// packet the writer finishes, header and record count included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appserver/data/DataPackets.h"
#include "link/dataset/DataPacket.h"
#include "link/lz/LZ.h"
#include "tests/link/task/TestBytes.h"

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using enum TFieldType;

Bytes Hex(std::string_view text)
{
    const std::string bytes = test::Hex(text);
    return {bytes.begin(), bytes.end()};
}

TFieldDefs PersonFields()
{
    TFieldDefs f;
    f.Add("id", ftInteger, 0, true);
    f.Add("name", ftString, 10);
    f.AddDecimal("fee", ftBCD, 10, 2);
    return f;
}

Bytes Decoded(std::span<const std::uint8_t> block)
{
    Bytes out(LZDecompressedSize(block).value_or(0));
    EXPECT_EQ(LZDecompress(block, out), out.size());
    return out;
}

/// Writes `rows` person rows, offering the packet after each, and returns the packet and the
/// decoded block.
std::pair<Bytes, Bytes> WriteAndDecode(int rows)
{
    TPacketWriter writer(TPacketKind::ClientDataSet, PersonFields());
    PacketCompressor compressor;
    for (int i = 0; i < rows; ++i) {
        writer.AddRow(std::vector<TFieldValue>{std::int64_t{i}, "参会人" + std::to_string(i % 1000),
                                               std::to_string(i % 977) + ".50"});
        compressor.Offer(writer);
    }
    const auto block = compressor.Finish(writer);
    return {Bytes(writer.Bytes().begin(), writer.Bytes().end()), Decoded(block)};
}

TEST(PacketCompressor, DecodesToTheDocumentedPacket)
{
    TPacketWriter writer(TPacketKind::ClientDataSet, PersonFields());
    PacketCompressor compressor;
    writer.AddRow(
        std::vector<TFieldValue>{std::int64_t{1}, std::string("张三"), std::string("12.50")});
    compressor.Offer(writer);
    writer.AddRow(std::vector<TFieldValue>{std::int64_t{-2}});
    compressor.Offer(writer);
    EXPECT_EQ(Decoded(compressor.Finish(writer)),
              Hex("4D 58 43 44  01 00  00 00  03 00 00 00  02 00 00 00"
                  "02 69 64  03  01  00 00 00 00  00 00 00 00"
                  "04 6E 61 6D 65  01  00  0A 00 00 00  00 00 00 00"
                  "03 66 65 65  08  00  02 00 00 00  0A 00 00 00"
                  "00  00  01 00 00 00  06 00 00 00 E5 BC A0 E4 B8 89  05 00 00 00 31 32 2E 35 30"
                  "00  06  FE FF FF FF"));
}

// From no rows to many steps of rows: most of the packet is compressed before its record count
// is written, and the block still carries the count.
TEST(PacketCompressor, DecodesToThePacketWithItsRecordCount)
{
    for (int rows : {0, 1, 1500, 1501, 40000}) {
        SCOPED_TRACE(rows);
        const auto [packet, decoded] = WriteAndDecode(rows);
        EXPECT_EQ(decoded, packet);
        ASSERT_GE(decoded.size(), kPacketHeaderSize);
        const Bytes header(decoded.begin(), decoded.begin() + kPacketHeaderSize);
        Bytes expected = Hex("4D 58 43 44  01 00  00 00  03 00 00 00");
        for (int i = 0; i < 4; ++i)
            expected.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(rows) >> (8 * i)));
        EXPECT_EQ(header, expected);
    }
}

}  // namespace
}  // namespace marlox
