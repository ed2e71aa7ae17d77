// Enciphered and scrambled goods, the enciphered and zlib forms of the whole parcel, and
// blocks read from and written to file descriptors.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "link/core/CodePage.h"
#include "link/core/LinkSettings.h"
#include "link/core/VelStrUtils.h"
#include "link/parcel/VelParcel.h"
#include "tests/link/parcel/HexBytes.h"

namespace marlox {
namespace {

using test::Bytes;
using test::cat;
using test::hex;
using test::nameField;
using test::toBytes;

// The image oneByteParcel should produce: a header with count 1 and the UTF-8 code page, one
// 40-byte entry for "k", then the body byte 42 (0x2A).
const Bytes kOneByteImage =
    cat({hex("01 00 E9 FD 01 00 00 00"), nameField("k"), hex("01 01 00000000 01000000 2A")});

// The key passed to the constructor becomes the cipher key that the whole-parcel cipher tests use.
TVelParcel oneByteParcel(std::string_view key = "transfer-key")
{
    TVelParcel p{key};
    p.SetCodePage(65001);
    EXPECT_TRUE(p.PutByteGoods("k", 42));
    return p;
}

// ---- Encrypted string goods ---------------------------------------------------------------

TEST(ParcelEncryptedGoods, EmptyValuesAndMissingKey)
{
    TVelParcel p;
    // With no key set, an empty value still stores as an empty ANSI string and reads back empty; a
    // non-empty value throws std::logic_error, and so does decrypting stored text.
    ASSERT_TRUE(p.PutEncryptStringGoods("e", ""));
    EXPECT_EQ(p.GetGoodsType("e"), gtAnsiString);
    EXPECT_EQ(p.GetGoodsSize("e"), 0);
    EXPECT_EQ(p.GetEncryptStringGoods("e"), "");
    EXPECT_EQ(p.GetEncryptStringGoods("missing"), "");
    EXPECT_THROW(p.PutEncryptStringGoods("e", "secret"), std::logic_error);
    ASSERT_TRUE(p.PutAnsiStringGoods("raw", "abcdefghijk"));
    EXPECT_THROW(p.GetEncryptStringGoods("raw"), std::logic_error);
}

TEST(ParcelEncryptedGoods, MalformedTextGivesEmptyValueAndError)
{
    TVelParcel p{std::string_view("key")};
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"ab=d", "Exception on decrypt goods value: EConvertError-Invalid encoding data."},
        {"abc", "Exception on decrypt goods value: EConvertError-Invalid encoding data length."},
    };
    for (const auto& c : cases) {
        // Each malformed text is stored raw; the getter swallows the failure, returns an empty
        // string and leaves the converter's message in LastError.
        ASSERT_TRUE(p.PutAnsiStringGoods("e", c.text));
        EXPECT_EQ(p.GetEncryptStringGoods("e"), "") << c.text;
        EXPECT_EQ(p.LastError(), c.error);
    }
}

TEST(ParcelEncryptedGoods, KeyRules)
{
    TVelParcel p{std::string_view("first")};
    ASSERT_TRUE(p.PutEncryptStringGoods("e", "数据库"));  // 9 bytes -> 16 enciphered -> 22 symbols
    // The byte count traced in the comment above: 9 bytes pad to 16, which become 22 symbols.
    EXPECT_EQ(p.GetGoodsSize("e"), 22);
    EXPECT_EQ(p.GetEncryptStringGoods("e"), "数据库");

    p.SetEncryptKey(std::string(57, 'x'));  // too long: ignored
    p.SetEncryptKey("");                    // empty: ignored
    EXPECT_EQ(p.EncryptKey(), "first");
    p.SetEncryptKey("second");  // re-keys the cipher already in use
    // After re-keying, the same stored text decrypts to something else; switching back recovers
    // it, so a live parcel can change keys.
    EXPECT_NE(p.GetEncryptStringGoods("e"), "数据库");
    p.SetEncryptKey("first");
    EXPECT_EQ(p.GetEncryptStringGoods("e"), "数据库");
    p.SetEncryptKey(std::string(56, 'y'));
    // 56 bytes is the longest key accepted.
    EXPECT_EQ(p.EncryptKey(), std::string(56, 'y'));
}

// ---- Scrambled string goods ---------------------------------------------------------------

TEST(ParcelScrambledGoods, StoresTheScramblersHexText)
{
    TVelParcel p{std::string_view("k1")};
    ASSERT_TRUE(p.PutDesStringGoods("d", "会议 room"));
    const std::string stored = p.GetStringGoods("d");
    // The scrambler works on the text converted to the ANSI code page and stores two hex digits
    // per byte plus two more, so n bytes give 2 + 2n characters.
    const std::string ansi = ToCodePage("会议 room", AnsiCodePage());
    EXPECT_EQ(stored.size(), 2 + 2 * ansi.size());
    EXPECT_EQ(UnscrambleFromHex(stored, "k1"), ansi);
    EXPECT_EQ(p.GetDesStringGoods("d"), "会议 room");

    TVelParcel noKey;
    // With no key, the scrambler uses the fallback key from the link settings.
    ASSERT_TRUE(noKey.PutDesStringGoods("d", "abc"));
    EXPECT_EQ(
        UnscrambleFromHex(noKey.GetStringGoods("d"), CurrentLinkSettings()->scramblerFallbackKey),
        "abc");
    EXPECT_EQ(noKey.GetDesStringGoods("d"), "abc");

    // "0G12" is not hex, so the getter returns an empty string, as it does for a missing name.
    ASSERT_TRUE(noKey.PutStringGoods("bad", "0G12"));
    EXPECT_EQ(noKey.GetDesStringGoods("bad"), "");
    EXPECT_EQ(noKey.GetDesStringGoods("missing"), "");
}

// ---- The whole parcel enciphered ------------------------------------------------------------

// Reference: OpenSSL's Blowfish over each block reversed (our block byte order), after padding.
Bytes referenceEncipher(Bytes plain, std::string_view key)
{
    // Padding always adds 1 to 8 bytes, each holding the pad count; kOneByteImage is 8 + 40 + 1 =
    // 49 bytes, so pad is 7 and the output is 56 bytes.
    const std::size_t pad = 8 - plain.size() % 8;
    plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad));
    BF_KEY bf;
    BF_set_key(&bf, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(key.data()));
    Bytes out(plain.size());
    for (std::size_t i = 0; i < plain.size(); i += 8) {
        unsigned char block[8];
        std::reverse_copy(plain.begin() + i, plain.begin() + i + 8, block);
        BF_ecb_encrypt(block, block, &bf, BF_ENCRYPT);
        std::reverse_copy(block, block + 8, out.begin() + i);
    }
    return out;
}

TEST(ParcelCipherForm, MatchesReferenceBlowfish)
{
    TVelParcel p = oneByteParcel("transfer-key");
    TMemoryStream enciphered;
    // The stream's old content must be replaced, not appended to, since the output is compared
    // whole against the reference.
    enciphered.Write(std::string_view("old content"));
    ASSERT_TRUE(p.EncryptToStream(enciphered));
    EXPECT_EQ(toBytes(enciphered.Bytes()), referenceEncipher(kOneByteImage, "transfer-key"));

    TMemoryStream fromPeer(referenceEncipher(kOneByteImage, "transfer-key"));
    TVelParcel q{std::string_view("transfer-key")};
    ASSERT_TRUE(q.DecryptFromStream(fromPeer)) << q.LastError();
    EXPECT_EQ(q.GetByteGoods("k"), 42);

    TVelParcel wrongKey{std::string_view("other-key")};
    // A wrong key fails to load even though the length is valid.
    EXPECT_FALSE(wrongKey.DecryptFromStream(fromPeer));

    // Dropping one byte leaves 55, which is not a multiple of 8, and that gives the length error.
    TMemoryStream cut(Bytes(fromPeer.Bytes().begin(), fromPeer.Bytes().end() - 1));
    EXPECT_FALSE(q.DecryptFromStream(cut));
    EXPECT_EQ(q.LastError(),
              "Exception on decrypt parcel: EConvertError-Invalid encoding data length.");

    TVelParcel noKey;
    // With no key, enciphering the whole parcel fails and sets an error instead of throwing.
    EXPECT_FALSE(noKey.EncryptToStream(enciphered));
    EXPECT_FALSE(noKey.LastError().empty());
}

// ---- The whole parcel as a zlib stream ------------------------------------------------------

Bytes inflateAll(const TMemoryStream& s)
{
    // 64 KiB is room enough for the small images inflated here; uncompress shrinks len to the real
    // size.
    Bytes out(1 << 16);
    uLongf len = out.size();
    EXPECT_EQ(uncompress(out.data(), &len, s.Memory(), s.Size()), Z_OK);
    out.resize(len);
    return out;
}

TMemoryStream deflateBytes(const Bytes& plain, int level)
{
    // compressBound gives the worst-case output size, so compress2 always has room.
    Bytes out(compressBound(plain.size()));
    uLongf len = out.size();
    EXPECT_EQ(compress2(out.data(), &len, plain.data(), plain.size(), level), Z_OK);
    out.resize(len);
    return TMemoryStream(std::move(out));
}

TEST(ParcelZipForm, LevelOneZlibStreamOfTheImage)
{
    TVelParcel p = oneByteParcel();
    TMemoryStream zipped;
    ASSERT_TRUE(p.ZipToStream(zipped));
    ASSERT_GE(zipped.Size(), 2u);
    EXPECT_EQ(zipped.Memory()[0], 0x78);
    EXPECT_EQ(zipped.Memory()[1], 0x01) << "zlib header of the fastest level";
    EXPECT_EQ(inflateAll(zipped), kOneByteImage);

    TVelParcel q;
    // A stream made at level 9 loads as well, so the reader does not depend on the level used when
    // writing.
    ASSERT_TRUE(q.UnzipFromStream(deflateBytes(kOneByteImage, 9)));
    EXPECT_EQ(q.GetByteGoods("k"), 42);

    const auto dir =
        std::filesystem::temp_directory_path() / ("marlox-zip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(p.ZipToFile(dir / "p.z"));
    TVelParcel r;
    ASSERT_TRUE(r.UnzipFromFile(dir / "p.z"));
    EXPECT_EQ(r.GetByteGoods("k"), 42);
    EXPECT_FALSE(r.UnzipFromFile(dir / "missing.z"));
    std::filesystem::remove_all(dir);
}

TEST(ParcelZipForm, BadStreamsAreRefused)
{
    TVelParcel q;
    // An empty stream is refused.
    EXPECT_FALSE(q.UnzipFromStream(TMemoryStream{}));

    TMemoryStream garbage(hex("00 01 02 03 04 05 06 07 08"));
    EXPECT_FALSE(q.UnzipFromStream(garbage));
    EXPECT_FALSE(q.LastError().empty());

    TMemoryStream whole = deflateBytes(kOneByteImage, 1);
    // Dropping the last five bytes leaves a stream that ends early, which is reported with its own
    // message, unlike garbage input.
    TMemoryStream cut(Bytes(whole.Bytes().begin(), whole.Bytes().end() - 5));
    EXPECT_FALSE(q.UnzipFromStream(cut));
    EXPECT_EQ(q.LastError(), "Decompressing the parcel fails: the zlib stream is cut short.");

    // A valid zlib stream of a bad image.
    EXPECT_FALSE(q.UnzipFromStream(deflateBytes(hex("81 00 E9 FD 00 00 00 00"), 1)));
    EXPECT_EQ(q.LastError(), "Invalid goodscount or parcelsize.");
}

TEST(ParcelZipForm, InflatingStopsAtTheLargestImage)
{
    // A small stream that inflates past the largest image any loader accepts.
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 1), Z_OK);
    Bytes zeros(1 << 20), out;
    Bytes chunk(1 << 16);
    const int blocks = 270;  // 270 MiB > 8 + 40 * 128 + 2^28
    // Zeros compress very tightly, so the stream stays small while its inflated size passes the
    // limit.
    for (int i = 0; i < blocks; ++i) {
        zs.next_in = zeros.data();
        zs.avail_in = static_cast<uInt>(zeros.size());
        // Only the last block finishes the stream; earlier blocks pass Z_NO_FLUSH, so deflate may
        // hold output back.
        const int flush = i + 1 == blocks ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained chunk by chunk until deflate leaves space in the chunk, which means it
        // has nothing more for this input.
        do {
            zs.next_out = chunk.data();
            zs.avail_out = static_cast<uInt>(chunk.size());
            deflate(&zs, flush);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);

    TVelParcel q;
    // The loader gives up once the inflated bytes pass the largest image it accepts.
    EXPECT_FALSE(q.UnzipFromStream(TMemoryStream(std::move(out))));
    EXPECT_EQ(q.LastError(),
              "Decompressing the parcel fails: the image is larger than a parcel can be.");
}

// ---- File-descriptor blocks -----------------------------------------------------------------

struct Pipe {
    // fd[0] is the read end and fd[1] the write end; -1 marks an end already closed.
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe()
    {
        closeWrite();
        if (fd[0] >= 0)
            ::close(fd[0]);
    }
    void closeWrite()
    {
        if (fd[1] >= 0)
            ::close(fd[1]);
        // Resetting to -1 keeps the destructor from closing the write end a second time.
        fd[1] = -1;
    }
};

TEST(ParcelFileBlocks, ReadAndWriteThroughDescriptors)
{
    TVelParcel p;
    {
        Pipe in;
        ASSERT_EQ(::write(in.fd[1], "hello world", 11), 11);
        // With the write end closed, reads reach end of file once the 11 bytes are used up.
        in.closeWrite();
        ASSERT_TRUE(p.PutFileBlockGoods("block", in.fd[0], 5));
        EXPECT_EQ(p.GetBinaryGoods("block"), "hello");
        // Only 6 bytes are left: false, but the goods has its full size.
        EXPECT_FALSE(p.PutFileBlockGoods("short", in.fd[0], 10));
        EXPECT_EQ(p.GetGoodsSize("short"), 10);
        // The 4 bytes the pipe could not supply are filled with zeros.
        EXPECT_EQ(p.GetBinaryGoods("short"), std::string(" world\0\0\0\0", 10));
        // A negative size is refused, while a zero size succeeds without reading.
        EXPECT_FALSE(p.PutFileBlockGoods("neg", in.fd[0], -1));
        EXPECT_TRUE(p.PutFileBlockGoods("none", in.fd[0], 0));
    }
    Pipe out;
    ASSERT_TRUE(p.GetFileBlockGoods("block", out.fd[1]));
    // An empty goods writes nothing but still succeeds; a missing one returns false.
    EXPECT_TRUE(p.GetFileBlockGoods("none", out.fd[1]));
    EXPECT_FALSE(p.GetFileBlockGoods("missing", out.fd[1]));
    out.closeWrite();
    char buf[16] = {};
    // Only "hello" arrives, since the empty goods added no bytes.
    EXPECT_EQ(::read(out.fd[0], buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // An invalid descriptor makes the write fail.
    EXPECT_FALSE(p.GetFileBlockGoods("block", -1));
}

}  // namespace
}  // namespace marlox
