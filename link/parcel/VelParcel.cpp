// The parcel container: construction, name lookup, put, typed get, the directory and removal.
#include "link/parcel/VelParcel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

#include "link/cipher/BlowFish.h"
#include "link/core/CodePage.h"
#include "link/core/Extended.h"
#include "link/core/LittleEndian.h"

namespace marlox {

namespace {

// Folds only the bytes 'a'..'z' to upper case by subtracting 32; every other byte, including each
// byte of multibyte text, must match exactly.
bool asciiEqualNoCase(std::uint8_t a, std::uint8_t b)
{
    auto fold = [](std::uint8_t c) -> std::uint8_t { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
    return fold(a) == fold(b);
}

// A stored name (30 bytes) matches when its first k bytes equal the k bytes of the name,
// ASCII letters folded, and its byte k is zero.
bool nameMatches(const std::uint8_t* stored, std::string_view name)
{
    // A name longer than 29 bytes never matches, so a name stored cut to 29 bytes cannot be found
    // by its full form. The limit also keeps the terminator check below inside the 30-byte field:
    // stored[name.size()] reaches at most byte 29.
    if (name.size() > static_cast<std::size_t>(parcel::MaxNameBytes))
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (!asciiEqualNoCase(stored[i], static_cast<std::uint8_t>(name[i])))
            return false;
    // The zero byte after the compared prefix stops prefix matches: "ab" does not match a stored
    // "abc", because byte 2 is 'c' and not zero.
    return stored[name.size()] == 0;
}

// Body sizes past the largest body block become -1, which every put refuses.
int bodySize(std::size_t size)
{
    // Returning -1 instead of narrowing keeps an oversized size from wrapping to some other int;
    // PutAnyGoods then fails on GoodsSize < 0.
    return size > static_cast<std::size_t>(parcel::MaxParcelSize) ? -1 : static_cast<int>(size);
}

}  // namespace

std::uint32_t DefaultParcelCodePage()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // make that first call at once.
    static const std::uint32_t codePage = AnsiCodePage();
    return codePage;
}

TVelParcel::TVelParcel() : codePage_(DefaultParcelCodePage()) {}

TVelParcel::TVelParcel(int Pages) : TVelParcel()
{
    // The result of resizePages is dropped; a zero or negative page count leaves the parcel
    // without a buffer.
    if (Pages > 0)
        (void)buffer_.resizePages(Pages);
}

TVelParcel::TVelParcel(std::string_view EncKey) : TVelParcel()
{
    // The key is stored without the 1-to-56-byte check that SetEncryptKey applies.
    fEncryptKey = std::string(EncKey);
}

TVelParcel::TVelParcel(TVelParcel&&) noexcept = default;
TVelParcel& TVelParcel::operator=(TVelParcel&&) noexcept = default;
TVelParcel::~TVelParcel() = default;

void TVelParcel::Clear()
{
    // Only the counters are reset here; dropping the buffer and the cipher pointer afterwards
    // frees the memory, while fEncryptKey stays for the next use.
    emptyGoods();
    buffer_.reset();
    fish_.reset();
}

void TVelParcel::Clear2()
{
    // The buffer keeps its old bytes; with the count at 0, IndexOf and every indexed accessor stop
    // before the stale entries.
    emptyGoods();
}

void TVelParcel::ClearGoods(int LeftPages)
{
    emptyGoods();
    // The buffer is only ever shrunk: a negative LeftPages, or one at or above the current page
    // count, leaves it as it is. Example: with 4 pages, LeftPages 2 cuts it to 2; LeftPages 5
    // changes nothing.
    if (buffer_ && LeftPages >= 0 && LeftPages < buffer_.pages())
        (void)buffer_.resizePages(LeftPages);
}

void TVelParcel::emptyGoods()
{
    // Nothing is zeroed. The directory and body bytes become unreachable only because every lookup
    // is bounded by fGoodsCount and fParcelSize.
    fGoodsCount = 0;
    fParcelSize = 0;
}

// ---- Directory ---------------------------------------------------------------------------

std::uint8_t* TVelParcel::entry(int index)
{
    // Entries sit below BodyStart in reverse order: index 0 at byte 5112 and index 127 at byte
    // 5152 - 5120 = 32. Even a full directory therefore leaves 32 bytes of head room, enough for
    // the 13-byte flagged header.
    return buffer_.data() + parcel::BodyStart - parcel::EntrySize * (index + 1);
}

const std::uint8_t* TVelParcel::entry(int index) const
{
    return buffer_.data() + parcel::BodyStart - parcel::EntrySize * (index + 1);
}

std::span<const std::uint8_t> TVelParcel::body(int index) const
{
    // The caller must pass a valid index while a buffer exists; there is no range check here. The
    // offset counts from bodies(), not from the buffer start.
    const std::uint8_t* e = entry(index);
    const auto offset = ReadLE<std::int32_t>(e + parcel::BodyOffsetOffset);
    const auto size = ReadLE<std::int32_t>(e + parcel::BodySizeOffset);
    return {bodies() + offset, static_cast<std::size_t>(size)};
}

int TVelParcel::IndexOf(std::string_view GoodsName) const
{
    // Without a buffer, entry() would offset a null pointer, so a parcel without a buffer reports
    // every name as missing.
    if (!buffer_)
        return -1;
    // The scan runs in index order and returns the first match. Names stay unique because
    // reserveGoods reuses the entry of an existing name instead of adding a second one.
    for (int i = 0; i < fGoodsCount; ++i)
        if (nameMatches(entry(i), GoodsName))
            return i;
    return -1;
}

bool TVelParcel::GoodsExists(std::string_view GoodsName) const
{
    return IndexOf(GoodsName) >= 0;
}

std::string TVelParcel::GetGoodsName(int GoodsIndex) const
{
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount)
        return {};
    const auto* name = entry(GoodsIndex);
    std::size_t len = 0;
    // The length is bounded by the 30-byte field, so an entry whose name field holds no zero byte
    // still reads no further than byte 29.
    while (len < static_cast<std::size_t>(parcel::NameField) && name[len] != 0)
        ++len;
    std::size_t first = 0;
    // Bytes up to and including space (control bytes and blanks) are trimmed at both ends: a
    // stored "  id " gives "id".
    while (first < len && name[first] <= ' ')
        ++first;
    while (len > first && name[len - 1] <= ' ')
        --len;
    return std::string(reinterpret_cast<const char*>(name) + first, len - first);
}

int TVelParcel::GetGoodsType(int GoodsIndex) const
{
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount)
        return -1;
    // The tag byte is widened to int, so valid indices give 0..255 and -1 stays free to mean
    // missing.
    return entry(GoodsIndex)[parcel::TypeOffset];
}

int TVelParcel::GetGoodsType(std::string_view GoodsName) const
{
    return GetGoodsType(IndexOf(GoodsName));
}

int TVelParcel::GetGoodsSize(int GoodsIndex) const
{
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount)
        return -1;
    return ReadLE<std::int32_t>(entry(GoodsIndex) + parcel::BodySizeOffset);
}

int TVelParcel::GetGoodsSize(std::string_view GoodsName) const
{
    return GetGoodsSize(IndexOf(GoodsName));
}

std::uint8_t TVelParcel::GetGoodsDirection(int GoodsIndex) const
{
    if (GoodsIndex < 0 || GoodsIndex >= fGoodsCount)
        return 0;
    return entry(GoodsIndex)[parcel::DirOffset];
}

std::uint8_t TVelParcel::GetGoodsDirection(std::string_view GoodsName) const
{
    return GetGoodsDirection(IndexOf(GoodsName));
}

void TVelParcel::SetGoodsDirection(std::string_view GoodsName, std::uint8_t GoodsDir)
{
    const int index = IndexOf(GoodsName);
    // A missing name changes nothing and reports nothing.
    if (index >= 0)
        entry(index)[parcel::DirOffset] = GoodsDir;
}

bool TVelParcel::GetGoodsAddress(std::string_view GoodsName, const std::uint8_t*& Addr,
                                 int& Size) const
{
    const int index = IndexOf(GoodsName);
    if (index < 0)
        return false;
    // The pointer points into buffer_ and is invalid after any put that grows the buffer or moves
    // bodies, or after any removal.
    const auto b = body(index);
    Addr = b.data();
    Size = static_cast<int>(b.size());
    return true;
}

void TVelParcel::RemoveGoods(std::string_view GoodsName)
{
    const int index = IndexOf(GoodsName);
    if (index < 0)
        return;
    const auto offset = ReadLE<std::int32_t>(entry(index) + parcel::BodyOffsetOffset);
    const auto size = ReadLE<std::int32_t>(entry(index) + parcel::BodySizeOffset);
    // Bodies behind the removed one move down over it.
    std::memmove(bodies() + offset, bodies() + offset + size,
                 static_cast<std::size_t>(fParcelSize - offset - size));
    fParcelSize -= size;
    // Entries of later indices move up one slot (the directory grows downwards).
    const int later = fGoodsCount - 1 - index;
    if (later > 0)
        std::memmove(entry(fGoodsCount - 2), entry(fGoodsCount - 1),
                     static_cast<std::size_t>(later) * parcel::EntrySize);
    --fGoodsCount;
    // After the shift, slots index..count-1 hold the former later entries; each of their offsets
    // drops by the removed size (12 becomes 4 in the example above).
    for (int i = index; i < fGoodsCount; ++i) {
        std::uint8_t* e = entry(i);
        WriteLE<std::int32_t>(e + parcel::BodyOffsetOffset,
                              ReadLE<std::int32_t>(e + parcel::BodyOffsetOffset) - size);
    }
}

// ---- Put -----------------------------------------------------------------------------------

std::uint8_t* TVelParcel::reserveGoods(std::string_view name, int size, std::uint8_t type,
                                       std::uint8_t dir)
{
    // A negative size is refused before anything is looked up or changed.
    if (size < 0)
        return nullptr;
    const int index = IndexOf(name);
    if (index < 0) {
        // Only a new name counts against the limit; overwriting one of 128 existing goods still
        // works.
        if (fGoodsCount >= parcel::MaxGoods)
            return nullptr;  // goods count out of limit (128)
        // The sum is taken in 64 bits so that two sizes near 2^28 cannot overflow int before the
        // limit test.
        const std::int64_t total = std::int64_t{fParcelSize} + size;
        if (total > parcel::MaxParcelSize || !buffer_.ensureBodies(total))
            return nullptr;
        // The entry pointer is taken after ensureBodies, so a buffer that moved during growth is
        // already accounted for.
        std::uint8_t* e = entry(fGoodsCount);
        // The 30 bytes are zeroed before at most 29 name bytes are copied in, so byte 29 stays
        // zero and a long name is stored cut to 29 bytes.
        std::memset(e, 0, parcel::NameField);
        std::memcpy(e, name.data(), std::min<std::size_t>(name.size(), parcel::MaxNameBytes));
        e[parcel::DirOffset] = dir;
        e[parcel::TypeOffset] = type;
        // A new body is appended at offset fParcelSize, which keeps the bodies contiguous and in
        // index order.
        WriteLE<std::int32_t>(e + parcel::BodyOffsetOffset, fParcelSize);
        WriteLE<std::int32_t>(e + parcel::BodySizeOffset, size);
        std::uint8_t* dest = bodies() + fParcelSize;
        fParcelSize += size;
        ++fGoodsCount;
        return dest;
    }

    std::uint8_t* e = entry(index);
    // An existing name of another type fails. The dir argument is not written on overwrite, so the
    // stored direction byte stays.
    if (e[parcel::TypeOffset] != type)
        return nullptr;
    const auto offset = ReadLE<std::int32_t>(e + parcel::BodyOffsetOffset);
    const auto oldSize = ReadLE<std::int32_t>(e + parcel::BodySizeOffset);
    // A body of the same size is overwritten in place, with no moves and no offset updates.
    if (oldSize == size)
        return bodies() + offset;

    const std::int64_t total = std::int64_t{fParcelSize} - oldSize + size;
    if (total > parcel::MaxParcelSize || !buffer_.ensureBodies(total))
        return nullptr;
    e = entry(index);  // the buffer may have moved
    // Everything behind the old body moves to follow the new size. Example: sizes 4, 8 and 2 at 0,
    // 4 and 12; resizing index 1 to 3 moves the 2 tail bytes from 12 to 7, and the total becomes
    // 9.
    std::memmove(bodies() + offset + size, bodies() + offset + oldSize,
                 static_cast<std::size_t>(fParcelSize - offset - oldSize));
    fParcelSize = static_cast<int>(total);
    WriteLE<std::int32_t>(e + parcel::BodySizeOffset, size);
    // Later offsets are rebuilt as a running sum from the resized body onwards. In the example,
    // index 2 gets 4 + 3 = 7.
    std::int32_t running = offset + size;
    for (int i = index + 1; i < fGoodsCount; ++i) {
        std::uint8_t* later = entry(i);
        WriteLE<std::int32_t>(later + parcel::BodyOffsetOffset, running);
        running += ReadLE<std::int32_t>(later + parcel::BodySizeOffset);
    }
    // The returned region keeps whatever bytes lay there before; the caller is expected to
    // overwrite all size bytes.
    return bodies() + offset;
}

bool TVelParcel::PutAnyGoods(std::string_view GoodsName, const void* GoodsBody, int GoodsSize,
                             std::uint8_t GoodsType, std::uint8_t GoodsDir)
{
    // A null body is accepted only with size 0, which is how PutNullGoods stores an empty body.
    if (GoodsSize < 0 || (GoodsSize > 0 && GoodsBody == nullptr))
        return false;
    // A body taken from this parcel's own buffer may move while room is made: copy it first.
    const auto* src = static_cast<const std::uint8_t*>(GoodsBody);
    TByteArray own;
    // std::less gives a total order even for pointers into unrelated objects, where the built-in <
    // is unspecified. The test asks whether src lies in [data, data + size). reserveGoods may
    // reallocate or memmove bodies under src, so such a source is copied first. Example: putting
    // one goods's own body under another name.
    const std::less<const std::uint8_t*> before;
    if (GoodsSize > 0 && buffer_ && !before(src, buffer_.data()) &&
        before(src, buffer_.data() + buffer_.size())) {
        own.assign(src, src + GoodsSize);
        src = own.data();
    }
    std::uint8_t* dest = reserveGoods(GoodsName, GoodsSize, GoodsType, GoodsDir);
    if (!dest)
        return false;
    // memcpy is skipped for size 0 because src may be null then.
    if (GoodsSize > 0)
        std::memcpy(dest, src, static_cast<std::size_t>(GoodsSize));
    return true;
}

template <class T>
bool TVelParcel::putFixed(std::string_view name, T value, std::uint8_t type, std::uint8_t dir)
{
    std::uint8_t bytes[sizeof(T)];
    // Values are always written little-endian, whatever the host. A floating type is reinterpreted
    // as an unsigned integer of the same width (32 or 64 bits) so that WriteLE can handle it.
    if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        WriteLE<Bits>(bytes, std::bit_cast<Bits>(value));
    } else {
        WriteLE<T>(bytes, value);
    }
    return PutAnyGoods(name, bytes, sizeof(T), type, dir);
}

template <class T>
T TVelParcel::getFixed(std::string_view name) const
{
    const int index = IndexOf(name);
    if (index < 0)
        return T{};
    const auto b = body(index);
    // The zero-filled scratch buffer means a short body reads as if padded with high zero bytes.
    // Example: GetIntegerGoods on a 1-byte body 0xFF gives 255, not -1. A longer body contributes
    // only its first sizeof(T) bytes.
    std::uint8_t bytes[sizeof(T)] = {};
    std::memcpy(bytes, b.data(), std::min(b.size(), sizeof(T)));
    if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        return std::bit_cast<T>(ReadLE<Bits>(bytes));
    } else {
        return ReadLE<T>(bytes);
    }
}

bool TVelParcel::PutNullGoods(std::string_view n, std::uint8_t d)
{
    return PutAnyGoods(n, nullptr, 0, gtNull, d);
}
bool TVelParcel::PutByteGoods(std::string_view n, std::uint8_t v, std::uint8_t d)
{
    return putFixed(n, v, gtByte, d);
}
bool TVelParcel::PutShortIntGoods(std::string_view n, std::int8_t v, std::uint8_t d)
{
    return putFixed(n, v, gtShortInt, d);
}
bool TVelParcel::PutWordGoods(std::string_view n, std::uint16_t v, std::uint8_t d)
{
    return putFixed(n, v, gtWord, d);
}
bool TVelParcel::PutSmallIntGoods(std::string_view n, std::int16_t v, std::uint8_t d)
{
    return putFixed(n, v, gtSmallInt, d);
}
bool TVelParcel::PutLongWordGoods(std::string_view n, std::uint32_t v, std::uint8_t d)
{
    return putFixed(n, v, gtLongWord, d);
}
bool TVelParcel::PutIntegerGoods(std::string_view n, std::int32_t v, std::uint8_t d)
{
    return putFixed(n, v, gtInteger, d);
}
bool TVelParcel::PutVelIntegerGoods(std::string_view n, std::int32_t v, std::uint8_t d)
{
    return putFixed(n, v, gtInteger, d);
}
bool TVelParcel::PutInt64Goods(std::string_view n, std::int64_t v, std::uint8_t d)
{
    return putFixed(n, v, gtInt64, d);
}
bool TVelParcel::PutUInt64Goods(std::string_view n, std::uint64_t v, std::uint8_t d)
{
    return putFixed(n, v, gtUInt64, d);
}
bool TVelParcel::PutNativeIntGoods(std::string_view n, std::int32_t v, std::uint8_t d)
{
    return putFixed(n, v, gtNativeInt, d);
}
bool TVelParcel::PutBooleanGoods(std::string_view n, bool v, std::uint8_t d)
{
    // Boolean stores byte 1; the ByteBool, WordBool and LongBool puts below store -1, which is all
    // bits set at their width.
    return putFixed<std::uint8_t>(n, v ? 1 : 0, gtBoolean, d);
}
bool TVelParcel::PutByteBoolGoods(std::string_view n, bool v, std::uint8_t d)
{
    return putFixed<std::int8_t>(n, v ? -1 : 0, gtByteBool, d);
}
bool TVelParcel::PutWordBoolGoods(std::string_view n, bool v, std::uint8_t d)
{
    return putFixed<std::int16_t>(n, v ? -1 : 0, gtWordBool, d);
}
bool TVelParcel::PutLongBoolGoods(std::string_view n, bool v, std::uint8_t d)
{
    return putFixed<std::int32_t>(n, v ? -1 : 0, gtLongBool, d);
}
bool TVelParcel::PutSingleGoods(std::string_view n, float v, std::uint8_t d)
{
    return putFixed(n, v, gtSingle, d);
}
bool TVelParcel::PutRealGoods(std::string_view n, double v, std::uint8_t d)
{
    return putFixed(n, v, gtReal, d);
}
bool TVelParcel::PutDoubleGoods(std::string_view n, double v, std::uint8_t d)
{
    return putFixed(n, v, gtDouble, d);
}
bool TVelParcel::PutCompGoods(std::string_view n, std::int64_t v, std::uint8_t d)
{
    return putFixed(n, v, gtComp, d);
}
bool TVelParcel::PutCurrencyGoods(std::string_view n, std::int64_t v, std::uint8_t d)
{
    return putFixed(n, v, gtCurrency, d);
}
bool TVelParcel::PutExtendedGoods(std::string_view n, double v, std::uint8_t d)
{
    // The 10-byte conversion result goes through PutAnyGoods directly, because putFixed handles
    // only types whose byte width equals their sizeof.
    const ExtendedBytes bytes = DoubleToExtended(v);
    return PutAnyGoods(n, bytes.data(), static_cast<int>(bytes.size()), gtExtended, d);
}
bool TVelParcel::PutDateTimeGoods(std::string_view n, TDateTime v, std::uint8_t d)
{
    return putFixed(n, v, gtDateTime, d);
}
bool TVelParcel::PutDateGoods(std::string_view n, TDateTime v, std::uint8_t d)
{
    return putFixed(n, v, gtDate, d);
}
bool TVelParcel::PutTimeGoods(std::string_view n, TDateTime v, std::uint8_t d)
{
    return putFixed(n, v, gtTime, d);
}

std::uint8_t TVelParcel::GetByteGoods(std::string_view n) const
{
    return getFixed<std::uint8_t>(n);
}
std::int8_t TVelParcel::GetShortIntGoods(std::string_view n) const
{
    return getFixed<std::int8_t>(n);
}
std::uint16_t TVelParcel::GetWordGoods(std::string_view n) const
{
    return getFixed<std::uint16_t>(n);
}
std::int16_t TVelParcel::GetSmallIntGoods(std::string_view n) const
{
    return getFixed<std::int16_t>(n);
}
std::uint32_t TVelParcel::GetLongWordGoods(std::string_view n) const
{
    return getFixed<std::uint32_t>(n);
}
std::int32_t TVelParcel::GetIntegerGoods(std::string_view n) const
{
    return getFixed<std::int32_t>(n);
}
std::int32_t TVelParcel::GetVelIntegerGoods(std::string_view n) const
{
    return getFixed<std::int32_t>(n);
}
std::int64_t TVelParcel::GetInt64Goods(std::string_view n) const
{
    return getFixed<std::int64_t>(n);
}
std::uint64_t TVelParcel::GetUInt64Goods(std::string_view n) const
{
    return getFixed<std::uint64_t>(n);
}
std::int32_t TVelParcel::GetNativeIntGoods(std::string_view n) const
{
    return getFixed<std::int32_t>(n);
}
bool TVelParcel::GetBooleanGoods(std::string_view n) const
{
    // The Bool getters each read an unsigned value of their own width and test it against zero, so
    // only the first 1, 2 or 4 bytes of the body count.
    return getFixed<std::uint8_t>(n) != 0;
}
bool TVelParcel::GetByteBoolGoods(std::string_view n) const
{
    return getFixed<std::uint8_t>(n) != 0;
}
bool TVelParcel::GetWordBoolGoods(std::string_view n) const
{
    return getFixed<std::uint16_t>(n) != 0;
}
bool TVelParcel::GetLongBoolGoods(std::string_view n) const
{
    return getFixed<std::uint32_t>(n) != 0;
}
float TVelParcel::GetSingleGoods(std::string_view n) const
{
    return getFixed<float>(n);
}
double TVelParcel::GetRealGoods(std::string_view n) const
{
    return getFixed<double>(n);
}
double TVelParcel::GetDoubleGoods(std::string_view n) const
{
    return getFixed<double>(n);
}
std::int64_t TVelParcel::GetCompGoods(std::string_view n) const
{
    return getFixed<std::int64_t>(n);
}
std::int64_t TVelParcel::GetCurrencyGoods(std::string_view n) const
{
    return getFixed<std::int64_t>(n);
}
double TVelParcel::GetExtendedGoods(std::string_view n) const
{
    const int index = IndexOf(n);
    if (index < 0)
        return 0.0;
    const auto b = body(index);
    ExtendedBytes bytes{};
    // A body shorter than 10 bytes is zero-padded before the conversion; extra bytes are ignored.
    std::memcpy(bytes.data(), b.data(), std::min(b.size(), bytes.size()));
    return ExtendedToDouble(bytes);
}
TDateTime TVelParcel::GetDateTimeGoods(std::string_view n) const
{
    // The date getters read the body as a 64-bit double and return it converted to TDateTime.
    return getFixed<double>(n);
}
TDateTime TVelParcel::GetDateGoods(std::string_view n) const
{
    return getFixed<double>(n);
}
TDateTime TVelParcel::GetTimeGoods(std::string_view n) const
{
    return getFixed<double>(n);
}

// ---- Text and blocks -----------------------------------------------------------------------

bool TVelParcel::PutAnsiStringGoods(std::string_view n, std::string_view v, std::uint8_t d)
{
    // bodySize turns a view longer than 2^28 bytes into -1, which PutAnyGoods refuses. An empty
    // view passes size 0, so a null data() pointer is accepted.
    return PutAnyGoods(n, v.data(), bodySize(v.size()), gtAnsiString, d);
}

bool TVelParcel::PutStringGoods(std::string_view n, std::string_view v, std::uint8_t d)
{
    return PutAnyGoods(n, v.data(), bodySize(v.size()), gtString, d);
}

bool TVelParcel::PutBinaryGoods(std::string_view n, std::string_view v, std::uint8_t d)
{
    return PutAnyGoods(n, v.data(), bodySize(v.size()), gtBinary, d);
}

bool TVelParcel::PutByteArrayGoods(std::string_view n, std::span<const std::uint8_t> v,
                                   std::uint8_t d)
{
    return PutAnyGoods(n, v.data(), bodySize(v.size()), gtBinary, d);
}

bool TVelParcel::PutMemoryBlockGoods(std::string_view n, const void* v, int size, std::uint8_t d)
{
    // The caller's int size goes through unchanged; PutAnyGoods refuses a negative one.
    return PutAnyGoods(n, v, size, gtBinary, d);
}

bool TVelParcel::PutStreamGoods(std::string_view n, const TMemoryStream& v, std::uint8_t d)
{
    return PutAnyGoods(n, v.Memory(), bodySize(v.Size()), gtBinary, d);
}

std::string TVelParcel::GetAnsiStringGoods(std::string_view n) const
{
    const int index = IndexOf(n);
    if (index < 0)
        return {};
    const auto b = body(index);
    // The body is copied byte for byte, embedded zero bytes included, whatever the stored tag.
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string TVelParcel::GetBinaryGoods(std::string_view n) const
{
    return GetAnsiStringGoods(n);
}
std::string TVelParcel::GetStringGoods(std::string_view n) const
{
    return GetAnsiStringGoods(n);
}

TByteArray TVelParcel::GetByteArrayGoods(std::string_view n) const
{
    const int index = IndexOf(n);
    if (index < 0)
        return {};
    const auto b = body(index);
    return TByteArray(b.begin(), b.end());
}

TByteArray TVelParcel::GetMemoryBlockGoods(std::string_view n) const
{
    return GetByteArrayGoods(n);
}

void TVelParcel::GetMemoryBlockGoods(std::string_view n, const std::uint8_t*& Ptr, int& Len) const
{
    // The outputs are reset first because GetGoodsAddress leaves them untouched when the name is
    // missing.
    Ptr = nullptr;
    Len = 0;
    (void)GetGoodsAddress(n, Ptr, Len);
}

bool TVelParcel::GetStreamGoods(std::string_view n, TMemoryStream& Stream) const
{
    // The stream is emptied before the lookup, so a missing goods leaves an empty stream and still
    // returns true.
    Stream.Clear();
    const int index = IndexOf(n);
    try {
        if (index >= 0)
            Stream.Write(body(index));
    } catch (const std::exception&) {
        // If Write throws, the partly written stream is cleared again and false is returned, so no
        // half-written body is left behind.
        Stream.Clear();
        return false;
    }
    // The position is rewound so the caller reads the body from its first byte.
    Stream.SetPosition(0);
    return true;
}

}  // namespace marlox
