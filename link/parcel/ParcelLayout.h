// Goods type tags, direction bytes and the fixed layout of the parcel buffer and its image.
#pragma once

#include <cstdint>

namespace marlox {

// Type tags of goods (one byte in each directory entry). Tags not listed stay unused.
inline constexpr std::uint8_t gtNull = 0;
inline constexpr std::uint8_t gtByte = 1;
inline constexpr std::uint8_t gtShortInt = 2;
inline constexpr std::uint8_t gtWord = 3;
inline constexpr std::uint8_t gtSmallInt = 4;
inline constexpr std::uint8_t gtLongWord = 5;
inline constexpr std::uint8_t gtInteger = 6;
inline constexpr std::uint8_t gtInt64 = 7;
inline constexpr std::uint8_t gtUInt64 = 8;
inline constexpr std::uint8_t gtNativeInt = 9;
inline constexpr std::uint8_t gtBoolean = 11;
inline constexpr std::uint8_t gtByteBool = 12;
inline constexpr std::uint8_t gtWordBool = 13;
inline constexpr std::uint8_t gtLongBool = 14;
inline constexpr std::uint8_t gtSingle = 21;
inline constexpr std::uint8_t gtReal = 23;
inline constexpr std::uint8_t gtDouble = 24;
inline constexpr std::uint8_t gtComp = 25;
inline constexpr std::uint8_t gtCurrency = 26;
inline constexpr std::uint8_t gtExtended = 27;
inline constexpr std::uint8_t gtDateTime = 28;
inline constexpr std::uint8_t gtDate = 29;
inline constexpr std::uint8_t gtTime = 30;
inline constexpr std::uint8_t gtAnsiString = 32;
inline constexpr std::uint8_t gtString = 34;
inline constexpr std::uint8_t gtBinary = 41;

// Direction bytes. The parcel stores them and never interprets them.
inline constexpr std::uint8_t gdInput = 1;  // what every ordinary put passes
inline constexpr std::uint8_t gdInOut = 3;  // stored-procedure parameter the server writes back

namespace parcel {

// Buffer layout. The buffer grows in pages; the directory grows downwards from BodyStart
// (entry i at BodyStart - 40 * (i + 1)), the bodies follow BodyStart without gaps, and the
// head room in front of the directory takes the in-place image headers:
//
//   0 ........ head room ........ | entry n-1 | ... | entry 0 | body 0 | body 1 | ... | >= 64 spare
//                                                             ^ BodyStart
inline constexpr int PageSize = 8192;
inline constexpr int BodyStart = 5152;
inline constexpr int GrowSlack = 5216;  // bytes added to the body size before rounding to pages
inline constexpr int MaxGoods = 128;
inline constexpr std::int32_t MaxParcelSize = std::int32_t{1} << 28;  // largest body block

// Directory entry, 40 bytes, identical in memory and in the image:
//   0  30  name: at most 29 bytes, zero-filled (so byte 29 is always zero)
//   30  1  direction byte
//   31  1  type tag
//   32  4  body offset, Int32 LE, relative to the first body
//   36  4  body size, Int32 LE
inline constexpr int EntrySize = 40;
inline constexpr int NameField = 30;
inline constexpr int MaxNameBytes = 29;
inline constexpr int DirOffset = 30;
inline constexpr int TypeOffset = 31;
inline constexpr int BodyOffsetOffset = 32;
inline constexpr int BodySizeOffset = 36;

// Image header, 8 bytes: count UInt16 | code page UInt16 | body size Int32, then the
// directory in reverse index order, then the bodies in index order. The length-prefixed
// framing puts an Int32 L = 8 + 40n + S in front (12-byte header); the flagged framing an
// Int32 L = 9 + 40n + S and one flag byte (13-byte header).
inline constexpr int HeaderSize = 8;
inline constexpr int LengthHeaderSize = 12;
inline constexpr int FlaggedHeaderSize = 13;

// Largest image a loader accepts: header, a full directory and the largest body block.
inline constexpr std::int64_t MaxImageSize =
    HeaderSize + EntrySize * MaxGoods + std::int64_t{MaxParcelSize};

}  // namespace parcel
}  // namespace marlox
