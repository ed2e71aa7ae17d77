// Enciphered and scrambled string goods, and the enciphered and zlib forms of the whole parcel.
#include <fstream>
#include <stdexcept>
#include <zlib.h>

#include "link/cipher/KeyedCipher.h"
#include "link/core/CodePage.h"
#include "link/core/ConvertError.h"
#include "link/core/VelStrUtils.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

namespace {

// SetEncryptKey ignores keys longer than this.
constexpr std::size_t kMaxKeyBytes = 56;
// A zlib image never needs more than this much input; larger files are refused unread.
constexpr std::uintmax_t kMaxZipFileSize =
    static_cast<std::uintmax_t>(parcel::MaxImageSize) + (1u << 20);

// Throws instead of returning false, so string-goods callers with no key set see an exception.
void requireKey(const std::string& key)
{
    if (key.empty())
        throw std::logic_error("Encrypted goods need an encryption key; set EncryptKey first.");
}

// The stream state after the write reports a failed open and a failed or short write alike.
bool writeFile(const std::filesystem::path& fileName, const TMemoryStream& stream)
{
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(stream.Memory()),
                  static_cast<std::streamsize>(stream.Size()));
    return static_cast<bool>(out);
}

}  // namespace

// An empty, overlong or unchanged key is ignored without error. A new key drops the cached cipher
// so that the next fish() call builds one from it.
void TVelParcel::SetEncryptKey(std::string_view Key)
{
    if (Key.empty() || Key.size() > kMaxKeyBytes || Key == fEncryptKey)
        return;
    fEncryptKey = std::string(Key);
    fish_.reset();
}

const TBlowFish& TVelParcel::fish()
{
    // Built lazily on first use and reused until the key changes.
    if (!fish_)
        fish_ = KeyedCipher(fEncryptKey);
    return *fish_;
}

// ---- Encrypted string goods (AnsiString goods holding the cipher's text form) ---------------

bool TVelParcel::PutEncryptStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                                       std::uint8_t GoodsDir)
{
    // An empty body is stored as empty goods with no key needed.
    if (GoodsBody.empty())
        return PutAnsiStringGoods(GoodsName, {}, GoodsDir);
    requireKey(fEncryptKey);
    const std::string text = fish().EncString(GoodsBody);
    return PutAnsiStringGoods(GoodsName, text, GoodsDir);
}

std::string TVelParcel::GetEncryptStringGoods(std::string_view GoodsName)
{
    // Deciphered straight from the body: no copy of the text form.
    const std::uint8_t* body = nullptr;
    int size = 0;
    // Missing goods and empty bodies give an empty string without touching the key or fLastError.
    if (!GetGoodsAddress(GoodsName, body, size) || size <= 0)
        return {};
    const std::string_view text(reinterpret_cast<const char*>(body),
                                static_cast<std::size_t>(size));
    // Outside the try, so a missing key throws to the caller rather than being recorded.
    requireKey(fEncryptKey);
    try {
        // A decipher failure records fLastError and returns an empty string, which callers can
        // tell from empty goods only through fLastError.
        return fish().DecString(text);
    } catch (const EConvertError& e) {
        fLastError = std::string("Exception on decrypt goods value: ") +
                     EConvertError::className() + "-" + e.what();
    } catch (const std::exception& e) {
        fLastError = std::string("Exception on decrypt goods value: std::exception-") + e.what();
    }
    return {};
}

// ---- Scrambled string goods (string goods holding the hex scrambler's text) ------------------

bool TVelParcel::PutDesStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                                   std::uint8_t GoodsDir)
{
    // Text the ANSI code page cannot represent is refused with false before anything is stored.
    const auto ansi = TryToCodePage(GoodsBody, AnsiCodePage());
    if (!ansi)
        return false;
    return PutStringGoods(GoodsName, ScrambleToHex(*ansi, fEncryptKey), GoodsDir);
}

std::string TVelParcel::GetDesStringGoods(std::string_view GoodsName) const
{
    // Any failure, whether unscrambling or code page conversion, yields an empty string and leaves
    // fLastError alone.
    try {
        const std::string plain = UnscrambleFromHex(GetStringGoods(GoodsName), fEncryptKey);
        return TryFromCodePage(plain, AnsiCodePage()).value_or(std::string{});
    } catch (const std::exception&) {
        return {};
    }
}

// ---- The whole parcel enciphered --------------------------------------------------------------

bool TVelParcel::EncryptToStream(TMemoryStream& Stream)
{
    Stream.Clear();
    TMemoryStream image;
    // The plain image is serialized first, then enciphered whole into Stream.
    if (!SaveToStream(image))
        return false;
    try {
        fish().EncStream(image, Stream);
        // Rewound so that the caller reads the cipher text from its start.
        Stream.SetPosition(0);
        return true;
    } catch (const std::exception& e) {
        fLastError = std::string("Exception on encrypt parcel: ") + e.what();
    }
    Stream.Clear();
    return false;
}

bool TVelParcel::DecryptFromStream(const TMemoryStream& Stream)
{
    TMemoryStream image;
    try {
        // The whole stream is deciphered before anything is loaded, so a bad cipher text leaves
        // the goods as they were.
        fish().DecStream(Stream, image);
    } catch (const EConvertError& e) {
        fLastError = std::string("Exception on decrypt parcel: ") + EConvertError::className() +
                     "-" + e.what();
        return false;
    } catch (const std::exception& e) {
        fLastError = std::string("Exception on decrypt parcel: ") + e.what();
        return false;
    }
    // Loaded with its known size, so the usual bounds checks apply to the deciphered image.
    return LoadFromMemory(image.Memory(), image.Size());
}

// ---- The whole parcel as a zlib stream ----------------------------------------------------------

bool TVelParcel::ZipToStream(TMemoryStream& Stream)
{
    Stream.Clear();
    TByteArray image;
    if (!SaveToMemory(image))
        return false;
    try {
        // compressBound gives the worst-case packed size, so a single compress2 call always has
        // room; the stream is trimmed to the real size afterwards.
        uLongf packedSize = compressBound(static_cast<uLong>(image.size()));
        Stream.SetSize(packedSize);
        const int rc = compress2(Stream.Memory(), &packedSize, image.data(),
                                 static_cast<uLong>(image.size()), Z_BEST_SPEED);
        if (rc == Z_OK) {
            Stream.SetSize(packedSize);
            Stream.SetPosition(0);
            return true;
        }
        fLastError = std::string("Compressing the parcel fails: ") + zError(rc);
    } catch (const std::exception& e) {
        fLastError = std::string("Exception on compressing: ") + e.what();
    }
    Stream.Clear();
    return false;
}

bool TVelParcel::UnzipFromStream(const TMemoryStream& Stream)
{
    if (Stream.Size() == 0)
        return false;
    // Zero-initialized so that inflateInit sees null allocators and uses zlib's defaults.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        fLastError = "Decompressing the parcel fails: no zlib state.";
        return false;
    }
    // Calls inflateEnd on every exit from here on, including the early returns and thrown
    // exceptions.
    struct InflateEnd {
        z_stream* zs;
        ~InflateEnd() { inflateEnd(zs); }
    } guard{&zs};

    TByteArray image;
    try {
        zs.next_in = const_cast<Bytef*>(Stream.Memory());
        zs.avail_in = static_cast<uInt>(Stream.Size());
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            // An image already at the size limit without the stream ending cannot become a valid
            // parcel, so inflating stops here.
            if (image.size() >= static_cast<std::size_t>(parcel::MaxImageSize)) {
                fLastError =
                    "Decompressing the parcel fails: the image is larger than a parcel can be.";
                return false;
            }
            const std::size_t used = image.size();
            // Growth doubles the image, at least 64 KiB per step and never past the limit: 0 grows
            // to 64 KiB, then 128 KiB, then 256 KiB.
            const std::size_t chunk =
                std::min<std::size_t>(std::max<std::size_t>(used, 64 * 1024),
                                      static_cast<std::size_t>(parcel::MaxImageSize) - used);
            image.resize(used + chunk);
            zs.next_out = image.data() + used;
            zs.avail_out = static_cast<uInt>(chunk);
            rc = inflate(&zs, Z_NO_FLUSH);
            // Trims off the part of the new chunk that inflate left unwritten, so the image holds
            // only output bytes.
            image.resize(used + chunk - zs.avail_out);
            if (rc == Z_STREAM_END)
                break;
            if (rc != Z_OK) {
                fLastError = std::string("Decompressing the parcel fails: ") +
                             (zs.msg ? zs.msg : zError(rc));
                return false;
            }
            // All input is used up while output room is left and no stream end came, so the data
            // is truncated; without this check the loop would not end.
            if (zs.avail_in == 0 && zs.avail_out != 0) {
                fLastError = "Decompressing the parcel fails: the zlib stream is cut short.";
                return false;
            }
        }
    } catch (const std::exception& e) {
        fLastError = std::string("Exception on decompressing: ") + e.what();
        return false;
    }
    return LoadFromMemory(image.data(), image.size());
}

bool TVelParcel::ZipToFile(const std::filesystem::path& FileName)
{
    TMemoryStream stream;
    if (!ZipToStream(stream))
        return false;
    if (!writeFile(FileName, stream)) {
        fLastError = "Cannot write file " + FileName.string() + ".";
        return false;
    }
    return true;
}

bool TVelParcel::UnzipFromFile(const std::filesystem::path& FileName)
{
    std::error_code ec;
    // The size is checked before anything is read, so an oversized file is never loaded into
    // memory.
    const auto fileSize = std::filesystem::file_size(FileName, ec);
    if (ec || fileSize > kMaxZipFileSize) {
        fLastError = "Cannot load file " + FileName.string() + ".";
        return false;
    }
    try {
        std::ifstream in(FileName, std::ios::binary);
        TByteArray bytes(static_cast<std::size_t>(fileSize));
        if (!in.read(reinterpret_cast<char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()))) {
            fLastError = "Cannot read file " + FileName.string() + ".";
            return false;
        }
        // The file's bytes move into the stream without a copy.
        return UnzipFromStream(TMemoryStream(std::move(bytes)));
    } catch (const std::exception& e) {
        fLastError = std::string("Exception on loading: ") + e.what();
        return false;
    }
}

}  // namespace marlox
