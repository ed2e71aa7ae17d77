#include "link/http/GZip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace marlox {
namespace {

// "hello" deflated with the fixed Huffman code: CB 48 CD C9 C9 07 00.
const std::string kRawHello("\xCB\x48\xCD\xC9\xC9\x07\x00", 7);

std::string bytes(std::initializer_list<unsigned> list)
{
    std::string s;
    for (unsigned b : list)
        s += static_cast<char>(b);
    return s;
}

struct DecodeCase {
    const char* name;
    std::string input;
};

class GZipDecodeForms : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(GZipDecodeForms, InflatesToTheSameText)
{
    EXPECT_EQ(GZipDecodeString(GetParam().input), "hello");
}

INSTANTIATE_TEST_SUITE_P(
    AllHeaders, GZipDecodeForms,
    ::testing::Values(
        // zlib: 78 9C header, Adler-32 06 2C 02 15.
        DecodeCase{"zlib", bytes({0x78, 0x9C}) + kRawHello + bytes({0x06, 0x2C, 0x02, 0x15})},
        // gzip: 1F 8B 08, no flags, mtime 0, XFL 0, OS 3; CRC-32 86 A6 10 36, length 5.
        DecodeCase{"gzip", bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3}) + kRawHello +
                               bytes({0x86, 0xA6, 0x10, 0x36, 5, 0, 0, 0})},
        DecodeCase{"raw", kRawHello},
        // gzip with FHCRC|FEXTRA|FNAME|FCOMMENT: extra "ab", name "a.txt", comment "c", crc16.
        DecodeCase{"gzipAllFields",
                   bytes({0x1F, 0x8B, 0x08, 0x1E, 0,   0,   0,   0, 0,   3, 2,    0,
                          'a',  'b',  'a',  '.',  't', 'x', 't', 0, 'c', 0, 0x12, 0x34}) +
                       kRawHello + bytes({0x86, 0xA6, 0x10, 0x36, 5, 0, 0, 0})},
        // The trailer is not checked: a wrong one, or none at all, still gives the text.
        DecodeCase{"zlibWrongAdler", bytes({0x78, 0x9C}) + kRawHello + bytes({0, 0, 0, 0})},
        DecodeCase{"gzipWrongCrcAndLength", bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3}) +
                                                kRawHello + bytes({1, 2, 3, 4, 9, 9, 9, 9})},
        DecodeCase{"zlibWithoutTrailer", bytes({0x78, 0x9C}) + kRawHello}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GZipDecodeString, EmptyInputGivesEmptyText)
{
    EXPECT_EQ(GZipDecodeString(""), "");
}

TEST(GZipDecodeString, LargeAnswerInflatesCompletely)
{
    // Bigger than the inflater's output step, compressed by zlib itself as the reference.
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text +=
            "{\"NodeId\":\"n" + std::to_string(i) + "\",\"Weight\":" + std::to_string(i % 7) + "},";
    uLongf size = compressBound(text.size());
    std::string packed(size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                        reinterpret_cast<const Bytef*>(text.data()), text.size(), 6),
              Z_OK);
    packed.resize(size);
    EXPECT_EQ(GZipDecodeString(packed), text);
}

struct ErrorCase {
    const char* name;
    std::string input;
    int code;
};

class GZipDecodeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GZipDecodeErrors, RaiseZlibErrorWithCode)
{
    try {
        GZipDecodeString(GetParam().input);
        FAIL() << "no exception";
    } catch (const EZlibError& e) {
        EXPECT_EQ(e.Code(), GetParam().code);
        EXPECT_EQ(std::string(e.what()), "ZLib Error (" + std::to_string(GetParam().code) + ")");
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, GZipDecodeErrors,
    ::testing::Values(
        // 'h' starts a stored block whose length and its complement disagree.
        ErrorCase{"notDeflate", "hello world, plain text", Z_DATA_ERROR},
        ErrorCase{"truncatedDeflate", bytes({0x78, 0x9C, 0xCB, 0x48}), Z_BUF_ERROR},
        ErrorCase{"headerOnly", bytes({0x78, 0x9C}), Z_BUF_ERROR},
        ErrorCase{"gzipHeaderCut", bytes({0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a'}),
                  Z_BUF_ERROR},
        ErrorCase{"gzipReservedFlag", bytes({0x1F, 0x8B, 0x08, 0x20, 0, 0, 0, 0, 0, 3}) + kRawHello,
                  Z_DATA_ERROR},
        // 78 BB: FDICT set; a preset dictionary is never available here.
        ErrorCase{"zlibPresetDictionary", bytes({0x78, 0xBB, 0, 0, 0, 1}) + kRawHello,
                  Z_NEED_DICT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GZipDecodeString, OutputPastTheLimitIsRefused)
{
    const std::string zeros(100000, '\0');
    uLongf size = compressBound(zeros.size());
    std::string packed(size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                        reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9),
              Z_OK);
    packed.resize(size);
    EXPECT_EQ(GZipDecodeString(packed, zeros.size()), zeros);
    EXPECT_THROW(GZipDecodeString(packed, zeros.size() - 1), EZlibError);
}

}  // namespace
}  // namespace marlox
