// A query's packet compressed while its rows arrive decodes, through the LZ decoder, to the very
// packet the writer finishes, header and record count included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appserver/data/DataPackets.h"
#include "link/dataset/DataPacket.h"
#include "link/lz/LZ.h"
#include "tests/support/ReferenceLZ.h"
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

/// The packet of `rows` person rows and its block, compressed with the packet offered after each
/// row.
struct Written {
    Bytes packet;
    Bytes block;
};

Written WriteRows(int rows)
{
    TPacketWriter writer(TPacketKind::ClientDataSet, PersonFields());
    PacketCompressor compressor;
    for (int i = 0; i < rows; ++i) {
        writer.AddRow(std::vector<TFieldValue>{std::int64_t{i}, "参会人" + std::to_string(i % 1000),
                                               std::to_string(i % 977) + ".50"});
        compressor.Offer(writer);
    }
    const auto block = compressor.Finish(writer);
    return {Bytes(writer.Bytes().begin(), writer.Bytes().end()), Bytes(block.begin(), block.end())};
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
        const auto [packet, block] = WriteRows(rows);
        const Bytes decoded = Decoded(block);
        EXPECT_EQ(decoded, packet);
        ASSERT_GE(decoded.size(), kPacketHeaderSize);
        const Bytes header(decoded.begin(), decoded.begin() + kPacketHeaderSize);
        Bytes expected = Hex("4D 58 43 44  01 00  00 00  03 00 00 00");
        for (int i = 0; i < 4; ++i)
            expected.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(rows) >> (8 * i)));
        EXPECT_EQ(header, expected);
    }
}

/// Decodes a block whose bytes arrive `piece` at a time.
Bytes DecodedInPieces(std::span<const std::uint8_t> block, std::size_t piece)
{
    LZStreamDecompressor decoder(block.size());
    for (std::size_t at = std::min(piece, block.size());; at = std::min(at + piece, block.size())) {
        decoder.Feed(block.first(at));
        if (at == block.size())
            break;
    }
    EXPECT_TRUE(decoder.Done());
    return decoder.TakeOutput();
}

// Packets that end just before, on and just after a compression step, and within a match's
// reach of it: each decodes to the packet, also when its block arrives in pieces.
TEST(PacketCompressor, DecodesAroundItsSteps)
{
    int perStep = 0;
    while (WriteRows(perStep).packet.size() < kPacketCompressStep)
        perStep += 8;
    for (int rows : {perStep - 9, perStep - 1, perStep, perStep + 1, perStep + 9, 2 * perStep,
                     2 * perStep + 1, 9 * perStep}) {
        SCOPED_TRACE(rows);
        const auto [packet, block] = WriteRows(rows);
        EXPECT_EQ(Decoded(block), packet);
        EXPECT_EQ(test::ReferenceLZDecode(block), packet) << "the format's own decoder";
        for (std::size_t piece : {std::size_t{100}, std::size_t{4096}})
            EXPECT_EQ(DecodedInPieces(block, piece), packet) << "pieces of " << piece;
    }
}

}  // namespace
}  // namespace marlox
