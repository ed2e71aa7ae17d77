// Buffer and stream wrappers over the LZ codec: whole buffer in, whole buffer out,
// every failure turned into false and a message.
#include "link/lz/LZ.h"

#include <istream>
#include <new>
#include <ostream>

namespace marlox {
namespace {

void setError(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
}

std::span<const std::uint8_t> bytesOf(const void* data, std::size_t size)
{
    if (size == 0)
        return {};
    if (data == nullptr)
        throw LZError("LZ: no source buffer");
    return {static_cast<const std::uint8_t*>(data), size};
}

/// Runs work into a fresh buffer that replaces dst only on success, so that
/// source and destination may share storage.
template <typename Work>
bool runInto(std::vector<std::uint8_t>& dst, std::string* error, Work&& work)
{
    try {
        std::vector<std::uint8_t> result = work();
        dst = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        setError(error, "LZ: out of memory");
    } catch (const std::exception& e) {
        setError(error, e.what());
    }
    dst.clear();
    return false;
}

std::vector<std::uint8_t> compressBytes(std::span<const std::uint8_t> src)
{
    if (src.size() > kLZMaxInputSize)
        throw LZError("LZ: input of " + std::to_string(src.size()) +
                      " bytes is too large to compress");
    std::vector<std::uint8_t> out(LZCompressBound(src.size()));
    out.resize(LZCompress(src, out));
    return out;
}

std::vector<std::uint8_t> decompressBytes(std::span<const std::uint8_t> src)
{
    const auto size = LZDecompressedSize(src);
    if (!size)
        throw LZError("LZ: block header is truncated");
    std::vector<std::uint8_t> out;
    // A quick check of the size against the body before allocating for it;
    // LZDecompress repeats it along with everything else.
    if (*size <= (src.size() - 2) * kLZMaxExpansion)
        out.resize(*size);
    LZDecompress(src, out);
    return out;
}

/// Reads the whole content of in (from its start when it can seek), refusing
/// more than limit bytes.
std::vector<std::uint8_t> readAll(std::istream& in, std::size_t limit)
{
    in.clear();
    in.seekg(0, std::ios::beg);
    in.clear();  // a stream that cannot seek is read from where it stands
    std::vector<std::uint8_t> bytes;
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > limit - bytes.size())
            throw LZError("LZ: stream input exceeds " + std::to_string(limit) + " bytes");
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (in.bad())
        throw LZError("LZ: reading the input stream failed");
    return bytes;
}

void writeAll(std::ostream& out, const std::vector<std::uint8_t>& bytes)
{
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw LZError("LZ: writing the output stream failed");
}

template <typename Work>
bool runStream(std::string* error, Work&& work)
{
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        setError(error, "LZ: out of memory");
    } catch (const std::exception& e) {
        setError(error, e.what());
    }
    return false;
}

}  // namespace

bool LZCompressStream(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst,
                      std::string* error)
{
    return runInto(dst, error, [&] { return compressBytes(src); });
}

bool LZCompressMemory(const void* src, std::size_t srcLen, std::vector<std::uint8_t>& dst,
                      std::string* error)
{
    return runInto(dst, error, [&] { return compressBytes(bytesOf(src, srcLen)); });
}

bool LZDecompressStream(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst,
                        std::string* error)
{
    return runInto(dst, error, [&] { return decompressBytes(src); });
}

bool LZDecompressMemory(const void* src, std::size_t srcLen, std::vector<std::uint8_t>& dst,
                        std::string* error)
{
    return runInto(dst, error, [&] { return decompressBytes(bytesOf(src, srcLen)); });
}

bool LZCompressStream(std::istream& src, std::ostream& dst, std::string* error)
{
    return runStream(error, [&] { writeAll(dst, compressBytes(readAll(src, kLZMaxInputSize))); });
}

bool LZDecompressStream(std::istream& src, std::ostream& dst, std::string* error)
{
    return runStream(error, [&] {
        writeAll(dst, decompressBytes(readAll(src, LZCompressBound(kLZMaxDecompressedSize))));
    });
}

}  // namespace marlox
