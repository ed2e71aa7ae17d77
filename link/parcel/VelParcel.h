// TVelParcel: the named-value container that carries every request and reply to the server.
//
// A parcel holds up to 128 named, typed values ("goods") in one page buffer laid out so that
// its wire image needs no copying: the directory and the bodies already lie in image order,
// and GetDataAddress* write the image header into the head room in front of them.
// The byte layout is in link/parcel/ParcelLayout.h.
//
// Names are byte strings matched on up to 29 bytes, ASCII letters without regard to case;
// a longer name is stored cut to 29 bytes and never found again. Puts return false on failure
// and leave no text; loads, saves and decryption return false and set LastError(), which is
// only ever overwritten, never cleared by a later success.
//
// A parcel has no lock: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/core/DateTime.h"
#include "link/core/MemoryStream.h"
#include "link/parcel/PageBuffer.h"
#include "link/parcel/ParcelLayout.h"

namespace marlox {

class TBlowFish;

// A dynamic array of bytes.
using TByteArray = std::vector<std::uint8_t>;

// A parcel's buffer with the fields that describe it, handed from one parcel to another.
// It owns the buffer; dropping it frees the buffer.
struct TParcelIndex {
    int GoodsCount = 0;
    int ParcelSize = 0;
    detail::PageBuffer ParcelAddr;  // head room, directory and bodies
    std::uint32_t CodePage = 0;

    int ParcelPages() const { return ParcelAddr.pages(); }
};

// Code page that new parcels record in their image header: the process's ANSI code page
// (65001 under a UTF-8 locale), determined once.
std::uint32_t DefaultParcelCodePage();

class TVelParcel {
public:
    // Empty parcel without buffer; CodePage() is the default code page, Tag() is -1.
    TVelParcel();
    // As above with a buffer of Pages pages; when that allocation fails there is no buffer.
    explicit TVelParcel(int Pages);
    // As above with EncryptKey() set to EncKey as it is (no length check).
    explicit TVelParcel(std::string_view EncKey);
    TVelParcel(TVelParcel&&) noexcept;
    TVelParcel& operator=(TVelParcel&&) noexcept;
    TVelParcel(const TVelParcel&) = delete;
    TVelParcel& operator=(const TVelParcel&) = delete;
    virtual ~TVelParcel();

    // ---- State ------------------------------------------------------------------------
    int GoodsCount() const { return fGoodsCount; }
    // Total bytes of all bodies.
    int ParcelSize() const { return fParcelSize; }
    // Buffer size in bytes (whole pages of 8,192).
    int MemorySize() const { return buffer_.pages() * parcel::PageSize; }
    const std::string& EncryptKey() const { return fEncryptKey; }
    // Accepts only a key of 1 to 56 bytes that differs from the current one; anything else
    // is ignored.
    void SetEncryptKey(std::string_view Key);
    // Code page written to the image header (its low 16 bits).
    std::uint32_t CodePage() const { return codePage_; }
    void SetCodePage(std::uint32_t Value) { codePage_ = Value; }
    // Text of the last load, save or decrypt failure.
    const std::string& LastError() const { return fLastError; }
    int Tag() const { return tag_; }
    void SetTag(int Value) { tag_ = Value; }
    // Byte length of the image the last GetDataAddress, GetDataAddress2 or GetDataAddress3 returned.
    int DataLength() const { return dataLength_; }

    // Count and size 0; frees the buffer and the cipher object; the key stays.
    void Clear();
    // Count and size 0; the buffer stays for the next request.
    void Clear2();
    // Count and size 0; a buffer larger than LeftPages pages is cut to LeftPages (0 frees it).
    void ClearGoods(int LeftPages);

    // ---- Put family: false when the goods cannot be stored ----------------------------
    // Stores or overwrites a goods. Fails for a 129th name, an existing name of another type,
    // a negative size, a body block that would pass 2^28 bytes, or a failed allocation.
    // Overwriting keeps the goods' index and its direction byte.
    bool PutAnyGoods(std::string_view GoodsName, const void* GoodsBody, int GoodsSize,
                     std::uint8_t GoodsType, std::uint8_t GoodsDir = gdInput);

    bool PutNullGoods(std::string_view GoodsName, std::uint8_t GoodsDir = gdInput);
    bool PutByteGoods(std::string_view GoodsName, std::uint8_t GoodsBody,
                      std::uint8_t GoodsDir = gdInput);
    bool PutShortIntGoods(std::string_view GoodsName, std::int8_t GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    bool PutWordGoods(std::string_view GoodsName, std::uint16_t GoodsBody,
                      std::uint8_t GoodsDir = gdInput);
    bool PutSmallIntGoods(std::string_view GoodsName, std::int16_t GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    bool PutLongWordGoods(std::string_view GoodsName, std::uint32_t GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    bool PutIntegerGoods(std::string_view GoodsName, std::int32_t GoodsBody,
                         std::uint8_t GoodsDir = gdInput);
    // Stores a native integer as an Integer goods (tag 6).
    bool PutVelIntegerGoods(std::string_view GoodsName, std::int32_t GoodsBody,
                            std::uint8_t GoodsDir = gdInput);
    bool PutInt64Goods(std::string_view GoodsName, std::int64_t GoodsBody,
                       std::uint8_t GoodsDir = gdInput);
    bool PutUInt64Goods(std::string_view GoodsName, std::uint64_t GoodsBody,
                        std::uint8_t GoodsDir = gdInput);
    bool PutNativeIntGoods(std::string_view GoodsName, std::int32_t GoodsBody,
                           std::uint8_t GoodsDir = gdInput);
    // Boolean stores 0 or 1; ByteBool, WordBool and LongBool store 0 or all bits set.
    bool PutBooleanGoods(std::string_view GoodsName, bool GoodsBody,
                         std::uint8_t GoodsDir = gdInput);
    bool PutByteBoolGoods(std::string_view GoodsName, bool GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    bool PutWordBoolGoods(std::string_view GoodsName, bool GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    bool PutLongBoolGoods(std::string_view GoodsName, bool GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    bool PutSingleGoods(std::string_view GoodsName, float GoodsBody,
                        std::uint8_t GoodsDir = gdInput);
    bool PutRealGoods(std::string_view GoodsName, double GoodsBody,
                      std::uint8_t GoodsDir = gdInput);
    bool PutDoubleGoods(std::string_view GoodsName, double GoodsBody,
                        std::uint8_t GoodsDir = gdInput);
    // Comp: a 64-bit two's-complement integer.
    bool PutCompGoods(std::string_view GoodsName, std::int64_t GoodsBody,
                      std::uint8_t GoodsDir = gdInput);
    // Currency as its scaled Int64 (the value times 10,000).
    bool PutCurrencyGoods(std::string_view GoodsName, std::int64_t GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    // Stored as the 10-byte x87 extended format (every double fits exactly).
    bool PutExtendedGoods(std::string_view GoodsName, double GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    // Date-time values: days since 1899-12-30 with the time of day as the fraction.
    bool PutDateTimeGoods(std::string_view GoodsName, TDateTime GoodsBody,
                          std::uint8_t GoodsDir = gdInput);
    bool PutDateGoods(std::string_view GoodsName, TDateTime GoodsBody,
                      std::uint8_t GoodsDir = gdInput);
    bool PutTimeGoods(std::string_view GoodsName, TDateTime GoodsBody,
                      std::uint8_t GoodsDir = gdInput);

    // 8-bit text stored byte for byte (tag 32); callers put it in the header's code page.
    bool PutAnsiStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                            std::uint8_t GoodsDir = gdInput);
    // UTF-8 text (tag 34).
    bool PutStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                        std::uint8_t GoodsDir = gdInput);
    // Blowfish text form of GoodsBody under EncryptKey() as an AnsiString goods; an empty value
    // is stored empty. Throws std::logic_error for a non-empty value while the key is empty.
    bool PutEncryptStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                               std::uint8_t GoodsDir = gdInput);
    // UTF-8 text converted to the ANSI code page and hex-scrambled under EncryptKey() (or the
    // scrambler's fallback key), stored as a string goods; false when the text has no form in
    // the ANSI code page.
    bool PutDesStringGoods(std::string_view GoodsName, std::string_view GoodsBody,
                           std::uint8_t GoodsDir = gdInput);

    // Byte blocks (tag 41).
    bool PutBinaryGoods(std::string_view GoodsName, std::string_view GoodsBody,
                        std::uint8_t GoodsDir = gdInput);
    bool PutByteArrayGoods(std::string_view GoodsName, std::span<const std::uint8_t> GoodsBody,
                           std::uint8_t GoodsDir = gdInput);
    bool PutMemoryBlockGoods(std::string_view GoodsName, const void* GoodsBody, int BlockSize,
                             std::uint8_t GoodsDir = gdInput);
    // The whole content of a memory stream; an empty stream stores an empty body.
    bool PutStreamGoods(std::string_view GoodsName, const TMemoryStream& GoodsBody,
                        std::uint8_t GoodsDir = gdInput);
    // BlockSize bytes read from a file descriptor at its current position straight into the
    // body. True only when exactly BlockSize bytes were read; the goods keeps its full size
    // even when the read falls short. False for a negative size.
    bool PutFileBlockGoods(std::string_view GoodsName, int FHandle, int BlockSize,
                           std::uint8_t GoodsDir = gdInput);
    // The 8-byte-header image of another parcel (or of this one).
    bool PutParcelGoods(std::string_view GoodsName, const TVelParcel& GoodsBody,
                        std::uint8_t GoodsDir = gdInput);

    // Dataset and memory-table goods: PutCDSGoods/GetCDSGoods, PutFDMemGoods/GetFDMemGoods,
    // PutMDSGoods/GetMDSGoods, PutMTabGoods/GetMTabGoods and PutMBTableGoods/GetMBTableGoods
    // come with the dataset and memory-table classes, beside those classes. Each is a binary
    // goods (gtBinary) of the class's packet, stored through PutStreamGoods or
    // PutMemoryBlockGoods and read back through GetGoodsAddress; the parcel needs nothing more.

    // ---- Get family: a missing goods gives 0, false, 0.0 or empty ---------------------
    // Typed getters take their own width from the start of the body whatever the stored tag;
    // bytes past a shorter body read as zero.
    std::uint8_t GetByteGoods(std::string_view GoodsName) const;
    std::int8_t GetShortIntGoods(std::string_view GoodsName) const;
    std::uint16_t GetWordGoods(std::string_view GoodsName) const;
    std::int16_t GetSmallIntGoods(std::string_view GoodsName) const;
    std::uint32_t GetLongWordGoods(std::string_view GoodsName) const;
    std::int32_t GetIntegerGoods(std::string_view GoodsName) const;
    std::int32_t GetVelIntegerGoods(std::string_view GoodsName) const;
    std::int64_t GetInt64Goods(std::string_view GoodsName) const;
    std::uint64_t GetUInt64Goods(std::string_view GoodsName) const;
    std::int32_t GetNativeIntGoods(std::string_view GoodsName) const;
    // Any non-zero body reads as true.
    bool GetBooleanGoods(std::string_view GoodsName) const;
    bool GetByteBoolGoods(std::string_view GoodsName) const;
    bool GetWordBoolGoods(std::string_view GoodsName) const;
    bool GetLongBoolGoods(std::string_view GoodsName) const;
    float GetSingleGoods(std::string_view GoodsName) const;
    double GetRealGoods(std::string_view GoodsName) const;
    double GetDoubleGoods(std::string_view GoodsName) const;
    std::int64_t GetCompGoods(std::string_view GoodsName) const;
    std::int64_t GetCurrencyGoods(std::string_view GoodsName) const;
    // The nearest double to the stored 10-byte value.
    double GetExtendedGoods(std::string_view GoodsName) const;
    TDateTime GetDateTimeGoods(std::string_view GoodsName) const;
    TDateTime GetDateGoods(std::string_view GoodsName) const;
    TDateTime GetTimeGoods(std::string_view GoodsName) const;

    // String and block getters copy exactly the stored body.
    std::string GetAnsiStringGoods(std::string_view GoodsName) const;
    std::string GetBinaryGoods(std::string_view GoodsName) const;
    std::string GetStringGoods(std::string_view GoodsName) const;
    // Deciphers an encrypted string goods; on a malformed text sets LastError() to
    // "Exception on decrypt goods value: ..." and returns "". Throws std::logic_error for a
    // non-empty goods while the key is empty.
    std::string GetEncryptStringGoods(std::string_view GoodsName);
    // Reverses PutDesStringGoods; any failure gives "".
    std::string GetDesStringGoods(std::string_view GoodsName) const;
    TByteArray GetByteArrayGoods(std::string_view GoodsName) const;
    // A copy of the body; empty when missing.
    TByteArray GetMemoryBlockGoods(std::string_view GoodsName) const;
    // Pointer into the buffer and the size, valid until the parcel changes; nullptr and 0
    // when missing.
    void GetMemoryBlockGoods(std::string_view GoodsName, const std::uint8_t*& Ptr, int& Len) const;
    // Writes the body to a file descriptor at its current position; true when all bytes were
    // written or the body is empty, false when missing or on a write error.
    bool GetFileBlockGoods(std::string_view GoodsName, int FHandle) const;
    // Replaces the stream's content with the body, position 0; true, with an empty stream,
    // when missing.
    bool GetStreamGoods(std::string_view GoodsName, TMemoryStream& Stream) const;
    // Loads the body into Parcel; false and Parcel unchanged when missing; false with
    // Parcel's LastError() set when the body is no valid image.
    bool GetParcelGoods(std::string_view GoodsName, TVelParcel& Parcel) const;

    // ---- Directory ---------------------------------------------------------------------
    bool GoodsExists(std::string_view GoodsName) const;
    // Stored name of an entry up to its first zero byte, trimmed of bytes up to space;
    // empty for an index outside 0..GoodsCount()-1.
    std::string GetGoodsName(int GoodsIndex) const;
    // Type tag; -1 when missing or outside the directory.
    int GetGoodsType(std::string_view GoodsName) const;
    int GetGoodsType(int GoodsIndex) const;
    // Body size; -1 when missing or outside the directory.
    int GetGoodsSize(std::string_view GoodsName) const;
    int GetGoodsSize(int GoodsIndex) const;
    // Direction byte; 0 when missing or outside the directory.
    std::uint8_t GetGoodsDirection(std::string_view GoodsName) const;
    std::uint8_t GetGoodsDirection(int GoodsIndex) const;
    // Overwrites the direction byte of an existing goods; nothing when missing.
    void SetGoodsDirection(std::string_view GoodsName, std::uint8_t GoodsDir);
    // Pointer into the buffer and size of the body; false when missing.
    bool GetGoodsAddress(std::string_view GoodsName, const std::uint8_t*& Addr, int& Size) const;
    // Removes a goods; later goods move down one index. Nothing when missing.
    void RemoveGoods(std::string_view GoodsName);
    // Index of the goods a name addresses, or -1.
    int IndexOf(std::string_view GoodsName) const;

    // ---- Image -------------------------------------------------------------------------
    // Write the image header in place in front of the directory and return the image start;
    // DataLength() gives its length. nullptr only when a first buffer cannot be allocated.
    const std::uint8_t* GetDataAddress();
    // Length-prefixed image: Int32 L = 8 + 40n + S, then the image.
    const std::uint8_t* GetDataAddress2();
    // Flagged image: Int32 L = 9 + 40n + S, the flag byte, then the image.
    const std::uint8_t* GetDataAddress3(std::uint8_t FlagByte);
    // The image as a view (GetDataAddress() and DataLength()).
    std::span<const std::uint8_t> Image();

    // Copies of the image; false (and an emptied output) on failure.
    bool SaveToStream(TMemoryStream& Stream);
    bool SaveToString(std::string& Str);
    bool SaveToStringWithLength(std::string& Str);
    bool SaveToMemory(TByteArray& Data);
    bool SaveToMemoryWithLength(TByteArray& Data);
    bool SaveToFile(const std::filesystem::path& FileName);

    // Load an image. Refused with LastError() and an emptied (still usable) parcel: a count
    // over 128, a body size below 0 or above 2^28, a count of 0 with a body size, an image
    // longer than the input, and directory entries whose offsets and sizes do not tile the
    // body block. The 8-byte empty header loads as an empty parcel.
    bool LoadFromMemory(const void* MemPtr, std::size_t MemLen);
    // Without a length the caller guarantees a complete image.
    bool LoadFromMemory(const void* MemPtr);
    // Length-prefixed image; the code page in it is not taken.
    bool LoadFromMemoryWithLength(const void* MemPtr, std::size_t MemLen);
    bool LoadFromMemoryWithLength(const void* MemPtr);
    // Loads from the stream's start; false for fewer than 8 bytes.
    bool LoadFromStream(const TMemoryStream& Stream);
    bool LoadFromString(std::string_view Str);
    bool LoadFromFile(const std::filesystem::path& FileName);

    // The image enciphered as a whole (Blowfish stream form, keyed with EncryptKey()).
    // The stream is cleared first; a parcel always has an image, so the cipher text is never empty.
    bool EncryptToStream(TMemoryStream& Stream);
    bool DecryptFromStream(const TMemoryStream& Stream);
    // The image as a zlib stream (level 1).
    // The stream is cleared first. Inflating stops at the largest image a loader accepts.
    bool ZipToStream(TMemoryStream& Stream);
    bool UnzipFromStream(const TMemoryStream& Stream);
    bool ZipToFile(const std::filesystem::path& FileName);
    bool UnzipFromFile(const std::filesystem::path& FileName);

    // ---- Freeze flag: the byte in front of the directory (GetDataAddress overwrites it) --
    void Freezing();
    void Thaw();
    bool IsFreezing() const;

    // ---- Buffer hand-over ----------------------------------------------------------------
    // Gives up the buffer with its count, size and code page; the parcel is left without buffer.
    TParcelIndex ClearParcelIndex();
    // Adopts a handed-over buffer (the current one is freed). False, and nothing adopted, when
    // the record does not describe a consistent buffer.
    bool SetParcelIndex(TParcelIndex&& Index);
    // Clears the freeze flag of a handed-over buffer.
    static void ThawMemory(TParcelIndex& Index);

private:
    std::uint8_t* entry(int index);
    const std::uint8_t* entry(int index) const;
    std::uint8_t* bodies() { return buffer_.data() + parcel::BodyStart; }
    const std::uint8_t* bodies() const { return buffer_.data() + parcel::BodyStart; }
    std::span<const std::uint8_t> body(int index) const;
    // Makes room for a body of `size` bytes under `name` (steps of a put) and returns where
    // it goes, or nullptr when the put fails. Nothing changes on failure.
    std::uint8_t* reserveGoods(std::string_view name, int size, std::uint8_t type,
                               std::uint8_t dir);
    template <class T>
    bool putFixed(std::string_view name, T value, std::uint8_t type, std::uint8_t dir);
    template <class T>
    T getFixed(std::string_view name) const;
    std::uint8_t* writeHeader(int prefix);
    template <class Out>
    bool saveInto(Out& out, bool withLength);
    void emptyGoods();
    bool loadImage(const std::uint8_t* image, std::size_t available, bool lengthKnown);
    bool loadLengthImage(const std::uint8_t* image, std::size_t available, bool lengthKnown);
    const std::uint8_t* detachFromBuffer(const std::uint8_t* src, std::size_t len,
                                         TByteArray& own) const;
    static bool checkDirectory(const std::uint8_t* directory, int count, std::int32_t size);
    // The 8-byte image header, and the directory with the bodies that follow it.
    void buildHeader(std::uint8_t* out) const;
    std::span<const std::uint8_t> directoryAndBodies() const;
    bool loadFail(const char* text);
    // The cipher keyed with fEncryptKey, shared with the other parcels of this thread.
    const TBlowFish& fish();

    std::string fEncryptKey;                 // key of encrypted goods and the whole-parcel cipher
    int fGoodsCount = 0;                     // number of goods, 0..128
    int fParcelSize = 0;                     // total bytes of all bodies
    detail::PageBuffer buffer_;              // head room, directory and bodies
    std::uint32_t codePage_;                 // code page recorded in the image header
    std::shared_ptr<const TBlowFish> fish_;  // keyed cipher, taken on first use
    std::string fLastError;                  // text of the last load, save or decrypt failure
    int tag_ = -1;                           // free for the user
    int dataLength_ = 0;                     // length of the last in-place image
};

}  // namespace marlox
