#include "link/http/GZip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace marlox {

EZlibError::EZlibError(int code)
    : std::runtime_error("ZLib Error (" + std::to_string(code) + ")"), code_(code)
{}

namespace detail {
namespace {

// RFC 1950 header: CMF (method 8 in the low nibble, window size 2^(CINFO+8) in the high
// nibble, CINFO <= 7), FLG (FDICT = bit 5); CMF*256 + FLG is a multiple of 31.
constexpr unsigned kZlibFlagDict = 0x20;

// RFC 1952 header: ID1 ID2 CM FLG MTIME(4) XFL OS, then the optional fields that FLG names.
constexpr unsigned char kGzipId1 = 0x1F;
constexpr unsigned char kGzipId2 = 0x8B;
constexpr unsigned char kMethodDeflate = 8;
constexpr std::size_t kGzipFixedHeader = 10;
constexpr unsigned kGzipFlagHeaderCrc = 0x02;
constexpr unsigned kGzipFlagExtra = 0x04;
constexpr unsigned kGzipFlagName = 0x08;
constexpr unsigned kGzipFlagComment = 0x10;
constexpr unsigned kGzipFlagsReserved = 0xE0;

std::uint8_t byteAt(std::string_view s, std::size_t i)
{
    return static_cast<std::uint8_t>(s[i]);
}

bool hasZlibHeader(std::string_view in)
{
    if (in.size() < 2)
        return false;
    const unsigned cmf = byteAt(in, 0);
    const unsigned flg = byteAt(in, 1);
    return (cmf & 0x0F) == kMethodDeflate && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

bool hasGzipHeader(std::string_view in)
{
    return in.size() >= 3 && byteAt(in, 0) == kGzipId1 && byteAt(in, 1) == kGzipId2 &&
           byteAt(in, 2) == kMethodDeflate;
}

// Offset of the deflate data after a gzip header; throws when the header is cut short.
std::size_t skipGzipHeader(std::string_view in)
{
    if (in.size() < kGzipFixedHeader)
        throw EZlibError(Z_BUF_ERROR);
    const unsigned flags = byteAt(in, 3);
    if (flags & kGzipFlagsReserved)
        throw EZlibError(Z_DATA_ERROR);
    std::size_t pos = kGzipFixedHeader;
    if (flags & kGzipFlagExtra) {
        if (in.size() - pos < 2)
            throw EZlibError(Z_BUF_ERROR);
        const std::size_t extraLength = byteAt(in, pos) | (std::size_t{byteAt(in, pos + 1)} << 8);
        pos += 2;
        if (in.size() - pos < extraLength)
            throw EZlibError(Z_BUF_ERROR);
        pos += extraLength;
    }
    for (unsigned zeroEnded : {kGzipFlagName, kGzipFlagComment}) {
        if (!(flags & zeroEnded))
            continue;
        const std::size_t end = in.find('\0', pos);
        if (end == std::string_view::npos)
            throw EZlibError(Z_BUF_ERROR);
        pos = end + 1;
    }
    if (flags & kGzipFlagHeaderCrc) {
        if (in.size() - pos < 2)
            throw EZlibError(Z_BUF_ERROR);
        pos += 2;
    }
    return pos;
}

// Offset of the deflate data: after a zlib or gzip header, else 0 (raw deflate).
std::size_t deflateStart(std::string_view in)
{
    if (hasZlibHeader(in)) {
        if (byteAt(in, 1) & kZlibFlagDict)
            throw EZlibError(Z_NEED_DICT);
        return 2;
    }
    if (hasGzipHeader(in))
        return skipGzipHeader(in);
    return 0;
}

// Inflater handle that ends itself.
class RawInflater {
public:
    RawInflater()
    {
        const int rc = inflateInit2(&stream_, -MAX_WBITS);
        if (rc != Z_OK)
            throw EZlibError(rc);
    }
    ~RawInflater() { inflateEnd(&stream_); }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
};

std::string inflateRaw(std::string_view data, std::size_t maxSize)
{
    constexpr std::size_t kStep = 64 * 1024;
    RawInflater inflater;
    z_stream& zs = inflater.stream();

    const std::size_t roomLimit = maxSize == SIZE_MAX ? maxSize : maxSize + 1;
    std::string out;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    for (;;) {
        if (zs.avail_in == 0 && consumed < data.size()) {
            const std::size_t chunk = std::min<std::size_t>(data.size() - consumed, UINT_MAX);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
            zs.avail_in = static_cast<uInt>(chunk);
            consumed += chunk;
        }
        // One byte of room past the limit tells an answer that ends exactly there from a longer one.
        if (out.size() == produced)
            out.resize(std::min(roomLimit, produced + std::max(kStep, produced / 2)));
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt roomBefore = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced += roomBefore - zs.avail_out;
        if (produced > maxSize)
            throw EZlibError(Z_MEM_ERROR);
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && zs.avail_out != 0 && zs.avail_in == 0 && consumed == data.size())
            throw EZlibError(Z_BUF_ERROR);  // the deflate data ends before its last block
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw EZlibError(rc);
    }
    out.resize(produced);
    return out;
}

}  // namespace
}  // namespace detail

std::string GZipDecodeString(std::string_view compressed, std::size_t maxSize)
{
    if (compressed.empty())
        return {};
    const std::size_t start = detail::deflateStart(compressed);
    return detail::inflateRaw(compressed.substr(start), maxSize);
}

}  // namespace marlox
