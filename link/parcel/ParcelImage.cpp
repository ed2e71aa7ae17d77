// The parcel image: in-place headers, copies, loading with bounds checks, files, nested
// parcels, file-descriptor blocks and the freeze flag.
#include <cerrno>
#include <cstring>
#include <functional>
#include <fstream>
#include <new>
#include <system_error>
#include <unistd.h>

#include "link/core/LittleEndian.h"
#include "link/parcel/VelParcel.h"

namespace marlox {

namespace {

// The two loaders report header errors with separate messages that differ only in case.
constexpr const char* kInvalidHeader = "Invalid goodscount or parcelsize.";
constexpr const char* kInvalidLengthHeader = "Invalid GoodsCount or ParcelSize.";
constexpr const char* kInvalidDirectory =
    "Invalid goods directory: an entry lies outside the bodies.";
constexpr const char* kShortImage = "Image is shorter than its header, directory and bodies.";

bool headerCountsValid(int count, std::int32_t size)
{
    // A count of zero is not accepted here; callers handle the empty header of zero goods and zero
    // size themselves.
    return count >= 1 && count <= parcel::MaxGoods && size >= 0 && size <= parcel::MaxParcelSize;
}

std::string exceptionText(const char* className, const std::exception& e)
{
    return std::string(className) + "-" + e.what();
}

}  // namespace

// ---- Header and in-place image -------------------------------------------------------------

void TVelParcel::buildHeader(std::uint8_t* out) const
{
    // Little-endian layout: goods count at 0, low 16 bits of the code page at 2, body size at 4,
    // as the loaders read it back.
    WriteLE<std::uint16_t>(out, static_cast<std::uint16_t>(fGoodsCount));
    WriteLE<std::uint16_t>(out + 2, static_cast<std::uint16_t>(codePage_ & 0xFFFF));
    WriteLE<std::int32_t>(out + 4, fParcelSize);
}

std::span<const std::uint8_t> TVelParcel::directoryAndBodies() const
{
    // A parcel with no buffer has no directory or bodies, so an empty span is returned.
    if (!buffer_)
        return {};
    const int dirBytes = parcel::EntrySize * fGoodsCount;
    // The directory lies immediately below BodyStart and the bodies start there, so both form one
    // contiguous run.
    return {buffer_.data() + parcel::BodyStart - dirBytes,
            static_cast<std::size_t>(dirBytes + fParcelSize)};
}

// Writes the header with `prefix` framing bytes (0, 4 or 5) in front of the directory and
// returns where it starts.
std::uint8_t* TVelParcel::writeHeader(int prefix)
{
    if (!buffer_ && !buffer_.ensureBodies(0))
        return nullptr;
    const int dirBytes = parcel::EntrySize * fGoodsCount;
    // The header goes in place just below the directory, so the image is served from the buffer
    // without a copy.
    std::uint8_t* image = buffer_.data() + parcel::BodyStart - dirBytes - parcel::HeaderSize;
    buildHeader(image);
    // dataLength_ records the image length for Image() and the callers of the address functions.
    dataLength_ = parcel::HeaderSize + dirBytes + fParcelSize;
    if (prefix == 0)
        return image;
    std::uint8_t* start = image - prefix;
    // The length field counts every byte after itself: header, directory, bodies and the flag byte
    // when there is one.
    WriteLE<std::int32_t>(start, dataLength_ + prefix - 4);
    if (prefix == 5)
        start[4] = 0;  // flag byte, set by the caller
    dataLength_ += prefix;
    return start;
}

// The pointer stays valid only until a later change reallocates the buffer.
const std::uint8_t* TVelParcel::GetDataAddress()
{
    return writeHeader(0);
}

const std::uint8_t* TVelParcel::GetDataAddress2()
{
    // Adds the four-byte length prefix in front of the header.
    return writeHeader(parcel::LengthHeaderSize - parcel::HeaderSize);
}

const std::uint8_t* TVelParcel::GetDataAddress3(std::uint8_t FlagByte)
{
    // Adds the length prefix and a flag byte; the flag is stored after writeHeader has zeroed it.
    std::uint8_t* start = writeHeader(parcel::FlaggedHeaderSize - parcel::HeaderSize);
    if (start)
        start[4] = FlagByte;
    return start;
}

// The span points into the buffer and is invalidated by any change that reallocates it.
std::span<const std::uint8_t> TVelParcel::Image()
{
    const std::uint8_t* start = GetDataAddress();
    if (!start)
        return {};
    return {start, static_cast<std::size_t>(dataLength_)};
}

// ---- Copies of the image ---------------------------------------------------------------------

bool TVelParcel::SaveToStream(TMemoryStream& Stream)
{
    try {
        Stream.Clear();
        std::uint8_t header[parcel::HeaderSize];
        // The header is built in a local array because it is not stored in the buffer between
        // calls.
        buildHeader(header);
        Stream.Write(header, sizeof header);
        Stream.Write(directoryAndBodies());
        return true;
    } catch (const std::bad_alloc& e) {
        fLastError = exceptionText("std::bad_alloc", e);
    } catch (const std::exception& e) {
        fLastError = exceptionText("std::exception", e);
    }
    // A partly written stream is discarded on failure.
    Stream.Clear();
    return false;
}

// Copies the image, length-prefixed when asked, into a byte container in one piece.
template <class Out>
bool TVelParcel::saveInto(Out& out, bool withLength)
{
    try {
        const auto rest = directoryAndBodies();
        // The optional prefix holds the image length excluding itself, which is the value
        // loadLengthImage checks.
        const std::size_t prefix = withLength ? 4 : 0;
        const std::size_t length = parcel::HeaderSize + rest.size();
        // A single resize fits the container to the whole image before anything is copied.
        out.resize(prefix + length);
        auto* dest = reinterpret_cast<std::uint8_t*>(out.data());
        if (withLength)
            WriteLE<std::int32_t>(dest, static_cast<std::int32_t>(length));
        buildHeader(dest + prefix);
        if (!rest.empty())
            std::memcpy(dest + prefix + parcel::HeaderSize, rest.data(), rest.size());
        return true;
    } catch (const std::exception& e) {
        fLastError = exceptionText("std::bad_alloc", e);
        out.clear();
        return false;
    }
}

bool TVelParcel::SaveToMemory(TByteArray& Data)
{
    return saveInto(Data, false);
}
bool TVelParcel::SaveToMemoryWithLength(TByteArray& Data)
{
    return saveInto(Data, true);
}
bool TVelParcel::SaveToString(std::string& Str)
{
    return saveInto(Str, false);
}
bool TVelParcel::SaveToStringWithLength(std::string& Str)
{
    return saveInto(Str, true);
}

bool TVelParcel::SaveToFile(const std::filesystem::path& FileName)
{
    TMemoryStream stream;
    if (!SaveToStream(stream))
        return false;
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(stream.Memory()),
                  static_cast<std::streamsize>(stream.Size()));
    // Checked after the write, so a failed open and a failed write both give false.
    if (!out) {
        fLastError = "Cannot write file " + FileName.string() + ".";
        return false;
    }
    return true;
}

// ---- Loading ---------------------------------------------------------------------------------

// An image that lies in this parcel's own buffer (an image of itself, or one of its bodies)
// is copied out first, since making room may move or overwrite it.
const std::uint8_t* TVelParcel::detachFromBuffer(const std::uint8_t* src, std::size_t len,
                                                 TByteArray& own) const
{
    // std::less gives a total order over pointers, which the built-in comparison does not promise
    // for pointers into different blocks.
    const std::less<const std::uint8_t*> before;
    if (!buffer_ || before(src, buffer_.data()) || !before(src, buffer_.data() + buffer_.size()))
        return src;
    // The copy lets ensureBodies reallocate and the memcpy overwrite the region without losing the
    // source.
    own.assign(src, src + len);
    return own.data();
}

bool TVelParcel::loadFail(const char* text)
{
    // A failed load leaves the parcel empty rather than half loaded.
    emptyGoods();
    fLastError = text;
    return false;
}

// The directory of an image lists entry n-1 first. Accepted only when the entries tile the
// body block: entry i starts where entry i-1 ends, no size is negative, and the sizes add up
// to the body size. Every later operation relies on this.
bool TVelParcel::checkDirectory(const std::uint8_t* directory, int count, std::int32_t size)
{
    std::int64_t running = 0;
    for (int i = 0; i < count; ++i) {
        // Walks from the last slot in memory toward the first, which is entry 0 onward.
        const std::uint8_t* e = directory + parcel::EntrySize * (count - 1 - i);
        const auto offset = ReadLE<std::int32_t>(e + parcel::BodyOffsetOffset);
        const auto length = ReadLE<std::int32_t>(e + parcel::BodySizeOffset);
        // With a body size of 10, entries at offset 0 length 4 and offset 4 length 6 pass; an
        // offset of 5 for the second entry, or a body size of 11, is refused.
        if (offset != running || length < 0 || running + length > size)
            return false;
        running += length;
    }
    return running == size;
}

bool TVelParcel::loadImage(const std::uint8_t* image, std::size_t available, bool lengthKnown)
{
    // Too short for a header: refused at once, the parcel keeps its goods.
    if (!image || (lengthKnown && available < static_cast<std::size_t>(parcel::HeaderSize))) {
        fLastError = kShortImage;
        return false;
    }
    const int count = ReadLE<std::uint16_t>(image);
    codePage_ = ReadLE<std::uint16_t>(image + 2);
    const auto size = ReadLE<std::int32_t>(image + 4);

    if (!headerCountsValid(count, size)) {
        emptyGoods();
        // A zero count with zero size is an empty parcel and loads successfully; any other invalid
        // pair fails with the goods already cleared.
        if (count == 0 && size == 0)
            return true;
        fLastError = kInvalidHeader;
        return false;
    }
    const std::size_t dirBytes = static_cast<std::size_t>(parcel::EntrySize) * count;
    // The subtraction cannot wrap, because available was checked against the header size above.
    if (lengthKnown && available - parcel::HeaderSize < dirBytes + static_cast<std::size_t>(size))
        return loadFail(kShortImage);
    const std::uint8_t* directory = image + parcel::HeaderSize;
    if (!checkDirectory(directory, count, size))
        return loadFail(kInvalidDirectory);
    // own must outlive the memcpy below, since directory may now point into it.
    TByteArray own;
    directory = detachFromBuffer(directory, dirBytes + static_cast<std::size_t>(size), own);
    if (!buffer_.ensureBodies(size))
        return loadFail("Allocate memory fails.");
    // The directory and bodies land in their fixed places below and from BodyStart, the same
    // layout writeHeader relies on.
    std::memcpy(buffer_.data() + parcel::BodyStart - dirBytes, directory,
                dirBytes + static_cast<std::size_t>(size));
    fGoodsCount = count;
    fParcelSize = size;
    return true;
}

bool TVelParcel::LoadFromMemory(const void* MemPtr, std::size_t MemLen)
{
    return loadImage(static_cast<const std::uint8_t*>(MemPtr), MemLen, true);
}

bool TVelParcel::LoadFromMemory(const void* MemPtr)
{
    // Unbounded form: the caller must ensure that the whole image is readable.
    return loadImage(static_cast<const std::uint8_t*>(MemPtr), 0, false);
}

bool TVelParcel::loadLengthImage(const std::uint8_t* image, std::size_t available, bool lengthKnown)
{
    if (!image || (lengthKnown && available < static_cast<std::size_t>(parcel::LengthHeaderSize))) {
        fLastError = kShortImage;
        return false;
    }
    const auto length = ReadLE<std::int32_t>(image);
    const int count = ReadLE<std::uint16_t>(image + 4);
    const auto size = ReadLE<std::int32_t>(image + 8);

    if (!headerCountsValid(count, size) ||
        std::int64_t{size} + parcel::EntrySize * count + parcel::HeaderSize != length) {
        emptyGoods();
        if (count == 0 && size == 0)
            return true;
        fLastError = kInvalidLengthHeader;
        return false;
    }
    const std::size_t dirBytes = static_cast<std::size_t>(parcel::EntrySize) * count;
    // Safe from wrapping because available was checked against the length header size above.
    if (lengthKnown &&
        available - parcel::LengthHeaderSize < dirBytes + static_cast<std::size_t>(size))
        return loadFail(kShortImage);
    const std::uint8_t* directory = image + parcel::LengthHeaderSize;
    if (!checkDirectory(directory, count, size))
        return loadFail(kInvalidDirectory);
    TByteArray own;
    directory = detachFromBuffer(directory, dirBytes + static_cast<std::size_t>(size), own);
    // When there was no buffer the parcel had no goods to empty, so failure only records the
    // message.
    if (!buffer_) {
        if (!buffer_.ensureBodies(size)) {
            fLastError = "AllocSpace fails.";
            return false;
        }
    } else if (!buffer_.ensureBodies(size)) {
        return loadFail("ReallocMem fails.");
    }
    std::memcpy(buffer_.data() + parcel::BodyStart - dirBytes, directory,
                dirBytes + static_cast<std::size_t>(size));
    fGoodsCount = count;
    fParcelSize = size;
    return true;
}

bool TVelParcel::LoadFromMemoryWithLength(const void* MemPtr, std::size_t MemLen)
{
    return loadLengthImage(static_cast<const std::uint8_t*>(MemPtr), MemLen, true);
}

bool TVelParcel::LoadFromMemoryWithLength(const void* MemPtr)
{
    return loadLengthImage(static_cast<const std::uint8_t*>(MemPtr), 0, false);
}

bool TVelParcel::LoadFromStream(const TMemoryStream& Stream)
{
    return LoadFromMemory(Stream.Memory(), Stream.Size());
}

bool TVelParcel::LoadFromString(std::string_view Str)
{
    return LoadFromMemory(Str.data(), Str.size());
}

bool TVelParcel::LoadFromFile(const std::filesystem::path& FileName)
{
    std::error_code ec;
    // A missing path or a non-regular file fails without setting fLastError.
    if (!std::filesystem::is_regular_file(FileName, ec))
        return false;
    const auto fileSize = std::filesystem::file_size(FileName, ec);
    // Files larger than any image could be are refused before they are read.
    if (ec || fileSize > static_cast<std::uintmax_t>(parcel::MaxImageSize)) {
        fLastError = "Cannot load file " + FileName.string() + ".";
        return false;
    }
    try {
        std::ifstream in(FileName, std::ios::binary);
        std::string bytes(static_cast<std::size_t>(fileSize), '\0');
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            fLastError = "Cannot read file " + FileName.string() + ".";
            return false;
        }
        return LoadFromString(bytes);
    } catch (const std::exception& e) {
        fLastError = exceptionText("std::exception", e);
        return false;
    }
}

// ---- Nested parcels ----------------------------------------------------------------------

bool TVelParcel::PutParcelGoods(std::string_view GoodsName, const TVelParcel& GoodsBody,
                                std::uint8_t GoodsDir)
{
    // Storing a parcel in itself would reserve space in the same buffer it copies from, so its
    // image is saved to a separate array first.
    if (&GoodsBody == this) {
        TByteArray image;
        if (!SaveToMemory(image))
            return false;
        return PutAnyGoods(GoodsName, image.data(), static_cast<int>(image.size()), gtBinary,
                           GoodsDir);
    }
    const auto rest = GoodsBody.directoryAndBodies();
    const auto size = static_cast<int>(parcel::HeaderSize + rest.size());
    // Otherwise space for header, directory and bodies is reserved as one body and the image is
    // written straight into it.
    std::uint8_t* dest = reserveGoods(GoodsName, size, gtBinary, GoodsDir);
    if (!dest)
        return false;
    GoodsBody.buildHeader(dest);
    if (!rest.empty())
        std::memcpy(dest + parcel::HeaderSize, rest.data(), rest.size());
    return true;
}

bool TVelParcel::GetParcelGoods(std::string_view GoodsName, TVelParcel& Parcel) const
{
    const int index = IndexOf(GoodsName);
    if (index < 0)
        return false;
    TMemoryStream stream;
    try {
        // The body is copied out first, so loading works even when Parcel is this parcel and the
        // load replaces its buffer.
        stream.Write(body(index));
    } catch (const std::exception&) {
        Parcel.Clear();
        return false;
    }
    // Loaded with the body's size, so a corrupt nested image is bounds-checked.
    return Parcel.LoadFromStream(stream);
}

// ---- File-descriptor blocks ----------------------------------------------------------------

bool TVelParcel::PutFileBlockGoods(std::string_view GoodsName, int FHandle, int BlockSize,
                                   std::uint8_t GoodsDir)
{
    if (BlockSize < 0)
        return false;
    // The goods are reserved at full size before reading, so even a failed read leaves goods of
    // BlockSize bytes.
    std::uint8_t* dest = reserveGoods(GoodsName, BlockSize, gtBinary, GoodsDir);
    if (!dest)
        return false;
    std::size_t done = 0;
    const auto want = static_cast<std::size_t>(BlockSize);
    while (done < want) {
        // Reads until the block is full, retrying after signal interruptions and stopping at end
        // of file or on an error.
        const ssize_t got = ::read(FHandle, dest + done, want - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    // A short read leaves no stale bytes of an earlier body in the goods.
    std::memset(dest + done, 0, want - done);
    // A short read still keeps the zero-padded goods but reports false.
    return done == want;
}

bool TVelParcel::GetFileBlockGoods(std::string_view GoodsName, int FHandle) const
{
    const int index = IndexOf(GoodsName);
    if (index < 0)
        return false;
    const auto b = body(index);
    std::size_t done = 0;
    // Partial writes are resumed; an empty body writes nothing and returns true.
    while (done < b.size()) {
        const ssize_t put = ::write(FHandle, b.data() + done, b.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that stores nothing counts as a failure so the loop cannot spin forever.
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// ---- Freeze flag -------------------------------------------------------------------------

void TVelParcel::Freezing()
{
    // The flag is the byte just below the directory, so its position moves with the goods count;
    // with no buffer nothing is set.
    if (buffer_)
        buffer_.data()[parcel::BodyStart - parcel::EntrySize * fGoodsCount - 1] = 1;
}

void TVelParcel::Thaw()
{
    if (buffer_)
        buffer_.data()[parcel::BodyStart - parcel::EntrySize * fGoodsCount - 1] = 0;
}

bool TVelParcel::IsFreezing() const
{
    // A parcel with no buffer never reports frozen.
    return buffer_ && buffer_.data()[parcel::BodyStart - parcel::EntrySize * fGoodsCount - 1] != 0;
}

// ---- Buffer hand-over ----------------------------------------------------------------------

TParcelIndex TVelParcel::ClearParcelIndex()
{
    TParcelIndex index;
    index.GoodsCount = fGoodsCount;
    index.ParcelSize = fParcelSize;
    // The move leaves buffer_ with no memory, and emptyGoods then resets the counts, so the caller
    // owns the only copy.
    index.ParcelAddr = std::move(buffer_);
    index.CodePage = codePage_;
    emptyGoods();
    return index;
}

bool TVelParcel::SetParcelIndex(TParcelIndex&& Index)
{
    // With a buffer the counts must be in range and leave the growth slack after the bodies;
    // without one the index must describe an empty parcel.
    const bool consistent =
        Index.ParcelAddr ? (Index.GoodsCount >= 0 && Index.GoodsCount <= parcel::MaxGoods &&
                            Index.ParcelSize >= 0 && Index.ParcelSize <= parcel::MaxParcelSize &&
                            std::int64_t{Index.ParcelSize} + parcel::GrowSlack <=
                                static_cast<std::int64_t>(Index.ParcelAddr.size()))
                         : (Index.GoodsCount == 0 && Index.ParcelSize == 0);
    if (!consistent)
        return false;
    // The directory in the handed-over buffer must tile its bodies, as for a loaded image; with
    // zero goods this requires zero size.
    if (Index.ParcelAddr && !checkDirectory(Index.ParcelAddr.data() + parcel::BodyStart -
                                                parcel::EntrySize * Index.GoodsCount,
                                            Index.GoodsCount, Index.ParcelSize))
        return false;
    // On any earlier refusal Index keeps its buffer and counts; on success its counts are zeroed
    // and its buffer taken.
    buffer_ = std::move(Index.ParcelAddr);
    fGoodsCount = Index.GoodsCount;
    fParcelSize = Index.ParcelSize;
    codePage_ = Index.CodePage;
    Index.GoodsCount = 0;
    Index.ParcelSize = 0;
    return true;
}

void TVelParcel::ThawMemory(TParcelIndex& Index)
{
    // Clears the freeze byte of a buffer held outside any parcel, at the same position Freezing
    // uses for that goods count.
    if (Index.ParcelAddr && Index.GoodsCount >= 0 && Index.GoodsCount <= parcel::MaxGoods)
        Index.ParcelAddr.data()[parcel::BodyStart - parcel::EntrySize * Index.GoodsCount - 1] = 0;
}

}  // namespace marlox
