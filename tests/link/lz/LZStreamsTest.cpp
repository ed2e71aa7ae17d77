/*
 * Checks the LZ wrappers on one fixed 120-byte text. The vector, pointer-and-size and iostream
 * forms must all produce exactly kBlock and turn it back into the text. Buffer targets are
 * overwritten and stream targets are appended to. On failure every form returns false, leaves a
 * buffer target empty and, when given one, fills the error string.
 */
#include "link/lz/LZ.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "abc" 40 times: three literals, one overlapping match of 116 bytes, one literal.
const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 40; ++i)
        s += "abc";
    return s;
}();
// The encoder's output is compared byte for byte, so any change in the encoder's choices breaks
// these tests even if decoding still works.
const Bytes kBlock = {0x78, 0x00, 0x08, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x70, 0x45, 0x62, 0x63};
const Bytes kTextBytes(kText.begin(), kText.end());

TEST(LZWrappers, BufferFormsProduceTheBlockAndReverseIt)
{
    Bytes block{0xEE};  // stale content is replaced
    std::string error;
    ASSERT_TRUE(LZCompressStream(kTextBytes, block, &error)) << error;
    EXPECT_EQ(block, kBlock);
    ASSERT_TRUE(LZCompressMemory(kText.data(), kText.size(), block, &error)) << error;
    EXPECT_EQ(block, kBlock);

    Bytes text{0xEE};
    ASSERT_TRUE(LZDecompressStream(kBlock, text, &error)) << error;
    EXPECT_EQ(text, kTextBytes);
    ASSERT_TRUE(LZDecompressMemory(kBlock.data(), kBlock.size(), text, &error)) << error;
    EXPECT_EQ(text, kTextBytes);

    // A null pointer is accepted when the size is 0. The empty text still gets a two-byte block,
    // and that block decodes to nothing.
    ASSERT_TRUE(LZCompressMemory(nullptr, 0, block));
    EXPECT_EQ(block, (Bytes{0x00, 0x00}));
    ASSERT_TRUE(LZDecompressStream(block, text));
    EXPECT_TRUE(text.empty());
}

TEST(LZWrappers, SourceAndDestinationMayBeOneBuffer)
{
    Bytes buffer = kTextBytes;
    ASSERT_TRUE(LZCompressStream(buffer, buffer));
    EXPECT_EQ(buffer, kBlock);
    ASSERT_TRUE(LZDecompressStream(buffer, buffer));
    EXPECT_EQ(buffer, kTextBytes);
}

TEST(LZWrappers, FailuresReturnFalseWithAMessageAndAnEmptyTarget)
{
    const Bytes truncated(kBlock.begin(),
                          kBlock.end() - 2);  // cuts the long token's byte and the last literal
    const Bytes hugeHeader = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    // Each bad block goes through both decoder forms, and the target is refilled before each call
    // so that emptying it is really checked.
    for (const Bytes* bad : {&truncated, &hugeHeader}) {
        Bytes out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(LZDecompressStream(*bad, out, &error));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(error.empty());

        out = {1, 2, 3};
        EXPECT_FALSE(LZDecompressMemory(bad->data(), bad->size(), out));
        EXPECT_TRUE(out.empty());
    }
    Bytes out;
    std::string error;
    // A null pointer with a nonzero size is refused, and a message is given.
    EXPECT_FALSE(LZCompressMemory(nullptr, 5, out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(LZDecompressMemory(nullptr, 0, out));  // no header at all
}

TEST(LZWrappers, IostreamFormsReadFromTheStartWhateverThePosition)
{
    std::stringstream source(kText);
    source.ignore(10);  // the read position does not matter
    std::ostringstream block;
    block << "head:";  // the block is appended after what the target holds
    ASSERT_TRUE(LZCompressStream(source, block));
    EXPECT_EQ(block.str(), "head:" + std::string(kBlock.begin(), kBlock.end()));

    std::stringstream packed(std::string(kBlock.begin(), kBlock.end()));
    // Skipping three bytes puts the read position inside the block, so the decoder has to start
    // from the beginning to succeed.
    packed.ignore(3);
    std::ostringstream text;
    ASSERT_TRUE(LZDecompressStream(packed, text));
    EXPECT_EQ(text.str(), kText);

    std::stringstream garbage(std::string("\x05\x00\x01\x00\x00\x00\x71\x45", 8));
    std::ostringstream none;
    std::string error;
    EXPECT_FALSE(LZDecompressStream(garbage, none, &error));
    // The message is matched by its wording, so rewording this decoder error breaks the check.
    EXPECT_NE(error.find("no earlier data"), std::string::npos) << error;
    EXPECT_TRUE(none.str().empty());
}

}  // namespace
}  // namespace marlox
