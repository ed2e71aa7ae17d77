/*
 * Tests TBlowFish at three levels: the 8-byte block cipher, the padded byte forms over streams,
 * strings and in-place buffers, and the text form that writes cipher bytes as symbols of a checked
 * table. The block cipher is checked against published vectors and against OpenSSL's BF-ECB.
 * ReverseBlocks converts between the class's byte order within a block and the standard one.
 * EncryptRaw enciphers without padding, so a test can choose the last plain byte that unpadding
 * later reads. The last test changes the global link settings and puts the defaults back before it
 * checks anything.
 */
#include "link/cipher/BlowFish.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/core/ConvertError.h"
#include "link/core/LinkSettings.h"

namespace marlox {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each pair of hex digits becomes one byte, and an odd trailing digit is dropped; for example
// "3000000000000000" gives 8 bytes. std::stoul throws if a pair is not hex.
Bytes FromHex(std::string_view hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string AsString(const Bytes& b)
{
    return {b.begin(), b.end()};
}

/// Reverses the bytes of every 8-byte block: our block form against the standard one.
Bytes ReverseBlocks(Bytes b)
{
    // A trailing partial block is left as it is; the long casts only serve the iterator
    // arithmetic.
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8)
        std::reverse(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i) + 8);
    return b;
}

TBlowFish Keyed(std::string_view key)
{
    TBlowFish fish;
    fish.InitialiseString(key);
    return fish;
}

/// Cipher text of one plain block (given as bytes), for building inputs with a chosen last byte.
Bytes EncryptRaw(const TBlowFish& fish, Bytes plain)
{
    // No padding is added, so the plain text must be a whole number of 8-byte blocks. The block is
    // enciphered in the copy that was passed by value, and that copy is returned.
    fish.EncryptBlocks(plain.data(), plain.size());
    return plain;
}

// Published Blowfish vectors (key, plain, cipher), standard big-endian halves.
struct Vector {
    const char* key;
    std::uint64_t plain;
    std::uint64_t cipher;
};

// Each key is a hex string that FromHex turns into raw key bytes; plain and cipher are written as
// big-endian 64-bit blocks.
constexpr Vector kVectors[] = {
    {"0000000000000000", 0x0000000000000000, 0x4EF997456198DD78},
    {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
    {"3000000000000000", 0x1000000000000001, 0x7D856F9A613063F2},
    {"1111111111111111", 0x1111111111111111, 0x2466DD878B963C9D},
    {"0123456789ABCDEF", 0x1111111111111111, 0x61F9C3802281B096},
    {"FEDCBA9876543210", 0x0123456789ABCDEF, 0x0ACEAB0FC6A0A28D},
    {"7CA110454A1A6E57", 0x01A1D6D039776742, 0x59C68245EB05282B},
};

TEST(BlowFishBlock, PublishedVectorsThroughBlockForm)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.key);
        const TBlowFish fish = Keyed(AsString(FromHex(v.key)));
        // The block's high half is the standard left half.
        EXPECT_EQ(fish.EncryptBlock(v.plain), v.cipher);
        EXPECT_EQ(fish.DecryptBlock(v.cipher), v.plain);
        // As bytes: the standard block reversed.
        Bytes block(8);
        // Byte i takes bits 8i to 8i+7, least significant first. So plain 0x0123456789ABCDEF
        // becomes the bytes EF CD AB 89 67 45 23 01, which is the standard block reversed.
        for (int i = 0; i < 8; ++i)
            block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v.plain >> (8 * i));
        fish.EncryptBlocks(block.data(), block.size());
        Bytes expected(8);
        for (int i = 0; i < 8; ++i)
            expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v.cipher >> (8 * i));
        EXPECT_EQ(block, expected);
    }
}

// OpenSSL's Blowfish as the reference for every key length the parcel accepts.
class OpenSslBlowfish {
public:
    OpenSslBlowfish()
    {
        // In OpenSSL 3, Blowfish lives in the legacy provider. Loading a provider by hand stops
        // the default one from loading on its own, so both are loaded here. If either load or the
        // fetch fails, available() reports false.
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        default_ = OSSL_PROVIDER_load(nullptr, "default");
        cipher_ = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    }
    ~OpenSslBlowfish()
    {
        EVP_CIPHER_free(cipher_);
        if (default_)
            OSSL_PROVIDER_unload(default_);
        if (legacy_)
            OSSL_PROVIDER_unload(legacy_);
    }
    bool available() const { return cipher_ != nullptr; }

    Bytes Encrypt(const std::string& key, const Bytes& plain) const
    {
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
        // The key length can only be set after the first init has picked the cipher, and it must
        // be set before the key is supplied. That is why there are two init calls around
        // set_key_length.
        EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher_, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())), 1);
        EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                                     reinterpret_cast<const unsigned char*>(key.data()), nullptr),
                  1);
        // With padding off, the output length equals the input length. out gets one spare block
        // because EVP_EncryptUpdate may write up to the input length plus a block minus one, and
        // the size is then trimmed to n.
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        Bytes out(plain.size() + 8);
        int n = 0;
        EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(),
                                    static_cast<int>(plain.size())),
                  1);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

private:
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
};

TEST(BlowFishBlock, MatchesOpenSslForKeysOf1To56Bytes)
{
    OpenSslBlowfish reference;
    ASSERT_TRUE(reference.available()) << "OpenSSL legacy provider with BF-ECB is missing";
    std::mt19937 rng(1234);
    // Keys of 1 to 56 random bytes may contain zero bytes, so the key is passed as a std::string
    // with its length rather than as a C string.
    for (std::size_t keyLength = 1; keyLength <= 56; ++keyLength) {
        SCOPED_TRACE(keyLength);
        std::string key(keyLength, '\0');
        for (auto& c : key)
            c = static_cast<char>(rng());
        Bytes plain(8 * 7);  // odd block count exercises the wide and the single-block paths
        for (auto& b : plain)
            b = static_cast<std::uint8_t>(rng());
        const TBlowFish fish = Keyed(key);
        Bytes ours = plain;
        fish.EncryptBlocks(ours.data(), ours.size());
        // OpenSSL works in the standard byte order, so both its input and our output are reversed
        // per block before they are compared.
        EXPECT_EQ(ReverseBlocks(ours), reference.Encrypt(key, ReverseBlocks(plain)));
        fish.DecryptBlocks(ours.data(), ours.size());
        EXPECT_EQ(ours, plain);
    }
}

TEST(BlowFishBlock, KeyBytesPast72AreIgnoredAndEmptyKeyRefused)
{
    const std::string key72(72, 'k');
    // Only the first 72 key bytes count. Adding a tail after them changes nothing, while changing
    // the 72nd byte does change the cipher.
    EXPECT_EQ(Keyed(key72 + "tail").EncryptBlock(42), Keyed(key72).EncryptBlock(42));
    EXPECT_NE(Keyed(key72.substr(0, 71) + "x").EncryptBlock(42), Keyed(key72).EncryptBlock(42));
    TBlowFish fish;
    EXPECT_THROW(fish.InitialiseString(""), std::invalid_argument);
}

TEST(BlowFishBlock, RekeyingReplacesTheWholeSchedule)
{
    TBlowFish fish = Keyed("first key");
    fish.InitialiseString("second");
    // After rekeying, the key boxes equal those of a fresh schedule for the second key, so nothing
    // from the first key survives.
    EXPECT_EQ(fish.KeyBoxes(), Keyed("second").KeyBoxes());
}

// Text form goldens: cipher bytes from OpenSSL (block form), symbols from the built-in table.
TEST(BlowFishText, EncStringGoldens)
{
    struct Case {
        const char* key;
        std::string plain;
        const char* cipherHex;
        const char* text;
    };
    // The cipher hex lengths show the padding rule. A 5-byte plain gives 8 cipher bytes and 11
    // symbols. "12345678", exactly one block, gives 16 cipher bytes and 22 symbols.
    const Case cases[] = {
        {"Mx7kQ2vLr9Tz4Wp8Nd3GhB", "admin", "1fd616a91abec441", "sxPgF0Fanmm"},
        {"Mx7kQ2vLr9Tz4Wp8Nd3GhB",
         "\xe6\x95\xb0\xe6\x8d\xae\xe5\xba\x93"
         "01",
         "65db81fc98795b83dc65bb3eff108426", "c4IqzWBtgURfcJGazn3mW-"},
        {"K", "12345678", "1bce72f7b811aff822595385a3a6200e", "TYtOxw-0jz-ugH59EVP-L-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TBlowFish fish = Keyed(c.key);
        EXPECT_EQ(fish.EncString(c.plain), c.text);
        EXPECT_EQ(fish.DecString(c.text), c.plain);
        TMemoryStream out;
        fish.EncMemoryToStream(c.plain.data(), c.plain.size(), out);
        EXPECT_EQ(Bytes(out.Bytes().begin(), out.Bytes().end()), FromHex(c.cipherHex));
    }
}

TEST(BlowFishText, LengthsOfPaddingAndSymbols)
{
    const TBlowFish fish = Keyed("len");
    struct Case {
        std::size_t plain, cipher, symbols;
    };
    // Padding always adds at least one byte up to the next multiple of 8, and an empty plain stays
    // empty. Symbols carry 6 bits each, rounded up: 8 bytes give 64/6, rounded up to 11; 16 bytes
    // give 22; 24 bytes give 192/6 = 32.
    for (const Case c :
         {Case{0, 0, 0}, Case{1, 8, 11}, Case{7, 8, 11}, Case{8, 16, 22}, Case{16, 24, 32}}) {
        SCOPED_TRACE(c.plain);
        const std::string plain(c.plain, 'p');
        EXPECT_EQ(fish.EncString(plain).size(), c.symbols);
        TMemoryStream out;
        fish.EncMemoryToStream(plain.data(), plain.size(), out);
        EXPECT_EQ(out.Size(), c.cipher);
    }
}

TEST(BlowFishText, DecStringErrors)
{
    const TBlowFish fish = Keyed("err");
    const std::string good = fish.EncString("hello");
    try {
        // Swapping the fifth symbol for '=' keeps the length valid, so the error comes from the
        // symbol itself.
        fish.DecString(good.substr(0, 4) + "=" + good.substr(5));
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid encoding data.");
    }
    try {
        // 3 symbols carry 18 bits, which is 2 whole bytes, and 2 bytes are not a whole cipher
        // block.
        fish.DecString(good.substr(0, 3));  // 3 symbols = 2 bytes
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid encoding data length.");
    }
    EXPECT_THROW(fish.DecString("\x80\xff"), EConvertError);
    EXPECT_EQ(fish.DecString(""), "");
    // An empty text decodes to an empty string. One symbol carries only 6 bits, so it yields no
    // byte and decodes to an empty string.
    EXPECT_EQ(fish.DecString("X"), "");  // one symbol decodes to no byte
}

TEST(BlowFishText, LastByteOutsidePaddingRangeKeepsTheBlock)
{
    const TBlowFish fish = Keyed("pad");
    const TextAlphabet alphabet = TextAlphabet::Current();
    // A last byte of 0, 9 or 200 lies outside 1..8, so DecString keeps the whole block. The
    // 16-byte case ends in eight 8s and loses exactly those eight bytes.
    for (std::uint8_t last : {0, 9, 200}) {
        Bytes plain = {'a', 'b', 'c', 'd', 'e', 'f', 'g', last};
        const std::string text = EncodeTextForm(EncryptRaw(fish, plain), alphabet);
        EXPECT_EQ(fish.DecString(text), AsString(plain)) << int(last);
    }
    Bytes plain = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 8, 8, 8, 8, 8, 8};
    EXPECT_EQ(fish.DecString(EncodeTextForm(EncryptRaw(fish, plain), alphabet)), "abcdefgh");
}

// The padding count comes from deciphered, possibly hostile data: no length may go negative or
// past the input, whatever the last byte says.
TEST(BlowFishUnpad, EveryFormStaysInRange)
{
    const TBlowFish fish = Keyed("unpad");
    struct Case {
        std::size_t length;
        std::uint8_t last;
        std::size_t streamKeeps;  // DecStream / DecMemoryToStream
        std::size_t stringKeeps;  // DecMemoryToAnsiString / DecMemoryData
    };
    // The stream forms keep everything for a count of 0, drop count bytes for a count of 1 to 8,
    // and drop one block for any larger count. The string forms drop min(count, length) bytes. So
    // 24/20 keeps 16 bytes as a stream but 4 as a string, and 16/17 keeps 0 as a string.
    const Case cases[] = {
        {8, 0, 8, 8},   {8, 1, 7, 7},    {8, 8, 0, 0},    {8, 9, 0, 0},
        {8, 255, 0, 0}, {16, 3, 13, 13}, {16, 8, 8, 8},   {16, 9, 8, 7},
        {16, 16, 8, 0}, {16, 17, 8, 0},  {16, 255, 8, 0}, {24, 20, 16, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << "/" << int(c.last));
        Bytes plain(c.length, 'x');
        plain.back() = c.last;
        const Bytes cipher = EncryptRaw(fish, plain);

        TMemoryStream stream;
        fish.DecMemoryToStream(cipher.data(), cipher.size(), stream);
        EXPECT_EQ(stream.Size(), c.streamKeeps);
        EXPECT_TRUE(std::equal(stream.Bytes().begin(), stream.Bytes().end(), plain.begin()));

        // The preset contents and the 12345 check that each form overwrites its output and does
        // not append to it. The in-place buffer keeps the padding bytes; only outLength shrinks.
        std::string text = "untouched";
        fish.DecMemoryToAnsiString(cipher.data(), cipher.size(), text);
        EXPECT_EQ(text, AsString(plain).substr(0, c.stringKeeps));

        Bytes inPlace = cipher;
        std::size_t outLength = 12345;
        fish.DecMemoryData(inPlace.data(), inPlace.size(), outLength);
        EXPECT_EQ(outLength, c.stringKeeps);
        EXPECT_EQ(inPlace, plain);
    }
}

TEST(BlowFishUnpad, MisalignedLengthIsRefusedEverywhere)
{
    const TBlowFish fish = Keyed("align");
    // 12 bytes is not a multiple of 8. Every form refuses it, and out staying empty shows that
    // nothing was written before the refusal.
    const Bytes data(12, 1);
    TMemoryStream out;
    std::string text;
    std::size_t length = 0;
    Bytes copy = data;
    EXPECT_THROW(fish.DecMemoryToStream(data.data(), data.size(), out), EConvertError);
    EXPECT_THROW(fish.DecStream(TMemoryStream(data), out), EConvertError);
    EXPECT_THROW(fish.DecMemoryToAnsiString(data.data(), data.size(), text), EConvertError);
    EXPECT_THROW(fish.DecMemoryData(copy.data(), copy.size(), length), EConvertError);
    EXPECT_THROW(fish.EncryptBlocks(copy.data(), copy.size()), EConvertError);
    EXPECT_EQ(out.Size(), 0u);
    try {
        fish.DecMemoryData(copy.data(), copy.size(), length);
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid encoding data length.");
    }
}

TEST(BlowFishStream, WritesAtPositionAndReadsInputFromItsStart)
{
    const TBlowFish fish = Keyed("stream");
    TMemoryStream input;
    // The input's position is at its end after this Write, yet all 18 bytes are enciphered.
    // Padded, they become 24 bytes, written after "HEAD" at the cipher stream's position.
    input.Write(std::string_view("parcel image bytes"));  // position now at the end
    TMemoryStream cipher;
    cipher.Write(std::string_view("HEAD"));
    fish.EncStream(input, cipher);
    ASSERT_EQ(cipher.Size(), 4u + 24u);
    EXPECT_EQ(cipher.View().substr(0, 4), "HEAD");

    TMemoryStream alone;
    fish.EncStream(input, alone);
    EXPECT_EQ(alone.View(), cipher.View().substr(4));

    TMemoryStream plain;
    plain.Write(std::string_view("0123456789"));
    // Decoding starts writing at position 2. The 18 plain bytes are longer than the old tail, so
    // they replace all of it and the size grows from 10 to 20.
    plain.SetPosition(2);  // overwrites from here, keeps what lies in front
    fish.DecStream(alone, plain);
    EXPECT_EQ(plain.View(), "01parcel image bytes");

    TMemoryStream empty, out;
    // An empty input writes nothing, in either direction.
    fish.EncStream(empty, out);
    fish.DecStream(empty, out);
    EXPECT_EQ(out.Size(), 0u);
}

TEST(BlowFishStream, EncMemoryToAnsiStringKeepsTheCallersHeader)
{
    const TBlowFish fish = Keyed("ansi");
    const std::string body = "request body of 27 bytes...";
    std::string out = "HDR+old content that is longer than the result will be........";
    // 27 body bytes pad to 32 cipher bytes. The string is cut to the 4-byte header plus 32, well
    // short of its old contents, and the header bytes are left in place.
    fish.EncMemoryToAnsiString(body.data(), body.size(), out, 4);
    ASSERT_EQ(out.size(), 4u + 32u);
    EXPECT_EQ(out.substr(0, 4), "HDR+");
    std::string back;
    fish.DecMemoryToAnsiString(out.data() + 4, 32, back);
    EXPECT_EQ(back, body);

    std::string shortOut = "ab";
    // The header length of 5 is longer than "ab", so the string is filled with zero bytes up to 5
    // before the 16 cipher bytes of the 8-byte body are added.
    fish.EncMemoryToAnsiString(body.data(), 8, shortOut, 5);
    ASSERT_EQ(shortOut.size(), 5u + 16u);
    EXPECT_EQ(shortOut.substr(0, 5), std::string("ab\0\0\0", 5));

    // Enciphering a string's own bytes behind a header, growing it on the way.
    std::string own = "HDR:" + body;
    // The source lies inside the string being resized, yet the result matches the one enciphered
    // from a separate copy of the body.
    fish.EncMemoryToAnsiString(own.data() + 4, body.size(), own, 4);
    ASSERT_EQ(own.size(), 36u);
    EXPECT_EQ(own.substr(4), out.substr(4));

    std::string untouched = "keep";
    // A length of 0 leaves the output untouched in both directions, even with a header length
    // given.
    fish.EncMemoryToAnsiString(body.data(), 0, untouched, 2);
    fish.DecMemoryToAnsiString(body.data(), 0, untouched);
    EXPECT_EQ(untouched, "keep");
}

TEST(TextForm, BitPackingAgainstHandWrittenSymbols)
{
    const auto table = TextAlphabet::Make(kDefaultTextAlphabet);
    ASSERT_TRUE(table);
    struct Case {
        Bytes bytes;
        const char* text;
    };
    // Values 0,1,2,3 / 63,48 / 63,63,56 / 19,22,5,46 written as symbols of the built-in table.
    const Case cases[] = {
        {{0x00, 0x10, 0x83}, "Xq3L"}, {{0xFF}, "zM"}, {{0xFF, 0xFE}, "zzU"},
        {{'M', 'a', 'n'}, "dg9I"},    {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Every 3 bytes map to 4 symbols, 2 bytes to 3 and 1 byte to 2, as the table of cases
        // shows.
        EXPECT_EQ(EncodeTextForm(c.bytes, *table), c.text);
        EXPECT_EQ(DecodeTextForm(c.text, *table), AsString(c.bytes));
    }
    // A single symbol left over decodes to nothing, but must still be a symbol of the table.
    EXPECT_EQ(DecodeTextForm("Xq3LX", *table), AsString({0x00, 0x10, 0x83}));
    EXPECT_EQ(DecodeTextForm("X", *table), "");
    EXPECT_THROW(DecodeTextForm("Xq3L=", *table), EConvertError);
    EXPECT_THROW(DecodeTextForm("Xq=Lzz", *table), EConvertError);
}

TEST(TextForm, TablesAreChecked)
{
    std::string table(kDefaultTextAlphabet);
    EXPECT_TRUE(TextAlphabet::Make(table));
    EXPECT_FALSE(TextAlphabet::Make(table.substr(1)));
    // One symbol short, or a first symbol replaced by '=', a space, DEL, a non-ASCII byte or a
    // copy of table[5], is refused.
    for (char bad : {'=', ' ', '\x7f', '\xc3', table[5]}) {
        std::string t = table;
        t[0] = bad;
        EXPECT_FALSE(TextAlphabet::Make(t)) << int(static_cast<unsigned char>(bad));
    }
}

TEST(TextForm, CipherFollowsTheConfiguredTable)
{
    LinkSettings settings;
    std::string reversed(kDefaultTextAlphabet.rbegin(), kDefaultTextAlphabet.rend());
    settings.textAlphabet = reversed;
    // The reversed table is in force only while custom is keyed. The defaults are restored before
    // any other cipher is made, so custom keeps the reversed table, and the other tests are not
    // affected.
    ASSERT_TRUE(SetLinkSettings(settings));
    TBlowFish custom;
    custom.InitialiseString("K");
    ASSERT_TRUE(SetLinkSettings(LinkSettings{}));
    const std::string text = custom.EncString("12345678");
    EXPECT_NE(text, Keyed("K").EncString("12345678"));
    EXPECT_EQ(custom.DecString(text), "12345678");
    // A cipher keyed under the default table refuses '=', so the text written with the custom
    // table still passes through the same symbol check.
    EXPECT_THROW(Keyed("K").DecString(text + "="), EConvertError);
}

}  // namespace
}  // namespace marlox
