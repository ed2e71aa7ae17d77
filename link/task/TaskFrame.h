// Socket frames of the task port, in both directions. Pure functions over bytes: the client's
// commit thread and the application server's task port both build and read frames here, so the
// format lives in one place.
//
// Request frame (all integers little-endian):
//
//   0   4  Int32 L: bytes that follow this field (flag byte plus body)
//   4   1  flag: bits 0-6 the task time-out in seconds (capped at 127),
//             bit 7 set when the body is enciphered (127 enciphered is 0xFF)
//   5 L-1  body: a parcel image (8-byte header form), or its Blowfish encipherment
//             (padding included); through the user node: the plain image, 0x01, the
//             target node id (no terminator)
//
// Answer frame: Int32 L (at least 1), then L bytes: the answer parcel's image, or its
// encipherment when the request was enciphered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/parcel/ParcelLayout.h"

namespace marlox {

class TBlowFish;
class TVelParcel;

/// Bytes in front of the body of a request frame: Int32 L and the flag byte.
inline constexpr std::size_t kTaskFrameHeadSize = 5;
/// Bytes of the length field of an answer frame.
inline constexpr std::size_t kAnswerFrameHeadSize = 4;
/// Largest time-out the flag byte carries, in seconds.
inline constexpr int kMaxFrameTimeout = 127;
/// Bit of the flag byte that marks an enciphered body.
inline constexpr std::uint8_t kFrameEncipheredBit = 0x80;
/// Byte between the image and the target node id of a frame sent through the user node.
inline constexpr std::uint8_t kProxyMarker = 0x01;
/// Longest target node id a proxy frame may carry.
inline constexpr std::size_t kMaxProxyNodeIdLength = 255;
/// Longest body of a parcel image or its encipherment: the largest image a parcel loads plus
/// one block of cipher padding.
inline constexpr std::size_t kMaxTaskBodyLength =
    static_cast<std::size_t>(parcel::MaxImageSize) + 8;
/// Largest L of a request frame: flag byte, body and a proxy tail.
inline constexpr std::size_t kMaxTaskFrameLength =
    1 + kMaxTaskBodyLength + 1 + kMaxProxyNodeIdLength;
/// Largest L of an answer frame (and largest HTTP answer body) a client accepts.
inline constexpr std::size_t kMaxTaskAnswerLength = kMaxTaskBodyLength;

/// How far a frame in a receive buffer has got.
enum class TFrameStatus {
    NeedMore,  ///< not complete yet: read more bytes
    Complete,  ///< a whole frame is there
    Invalid,   ///< the bytes can never form a valid frame (the error text says why)
};

// ---- Request frames (client builds, server reads) ----------------------------------------

/// The flag byte of a request frame: the time-out capped to 0..127, plus bit 7 when enciphered.
std::uint8_t TaskFrameFlag(int timeoutSeconds, bool enciphered) noexcept;

/// Client, plain form: writes the five head bytes in place in front of the parcel's image
/// (its head room) and returns the whole frame, valid until the parcel changes. Empty when the
/// parcel yields no image.
std::span<const std::uint8_t> PlaceTaskFrame(TVelParcel& parcel, int timeoutSeconds);

/// Client, enciphered form: head, then `image` enciphered with `fish` (padding included).
std::string BuildEncipheredTaskFrame(std::span<const std::uint8_t> image, int timeoutSeconds,
                                     const TBlowFish& fish);

/// Client, plain form from bytes (a copy of the image behind the head).
std::string BuildPlainTaskFrame(std::span<const std::uint8_t> image, int timeoutSeconds);

/// Client, through the user node: head (never enciphered), the image, 0x01, the target node id.
std::string BuildProxyTaskFrame(std::span<const std::uint8_t> image, int timeoutSeconds,
                                std::string_view targetNodeId);

/// A request frame found at the start of a receive buffer.
struct TTaskFrame {
    /// The flag byte as sent.
    std::uint8_t Flag = 0;
    /// Time-out in seconds the client asked for (flag bits 0-6).
    int Timeout = 0;
    /// The body is enciphered (flag bit 7).
    bool Enciphered = false;
    /// The body, pointing into the buffer that was read.
    std::span<const std::uint8_t> Body;
    /// Bytes the whole frame takes at the start of the buffer (4 + L); the next frame follows.
    std::size_t FrameLength = 0;
};

/// Server: reads the request frame at the start of `buffer`. Invalid for L < 1 or
/// L > maxLength ("Invalid request data length: " + L); NeedMore until all 4 + L bytes are there.
TFrameStatus ReadTaskFrame(std::span<const std::uint8_t> buffer, TTaskFrame& frame,
                           std::string& error, std::size_t maxLength = kMaxTaskFrameLength);

/// The length of the parcel image that starts `bytes`, taken from its 8-byte header
/// (8 + 40 * count + body size); 0 when the header is short or impossible.
std::size_t ParcelImageLength(std::span<const std::uint8_t> bytes) noexcept;

/// A plain request body taken apart.
struct TTaskBody {
    /// The parcel image, pointing into the body.
    std::span<const std::uint8_t> Image;
    /// The frame came through the user node and names another node.
    bool ViaProxy = false;
    /// Target node id of a proxy frame; empty otherwise.
    std::string TargetNodeId;
};

/// Server: splits a plain (deciphered) body into its image and, for a proxy frame, the target
/// node id. False with a text when the image header is impossible, the image is cut short, or
/// the bytes behind it are not 0x01 followed by 1 to 255 bytes of node id.
bool SplitTaskBody(std::span<const std::uint8_t> body, TTaskBody& out, std::string& error);

/// Both sides: deciphers an enciphered socket body or answer (padding removed by the socket rule:
/// the last deciphered byte c drops c bytes). False with the cipher's text
/// ("EConvertError-Invalid encoding data length.") when it cannot be deciphered.
bool DecipherTaskBody(std::span<const std::uint8_t> body, const TBlowFish& fish, std::string& plain,
                      std::string& error);

/// Client: deciphers an enciphered HTTP task answer by the stream rule (of the last block, the
/// first 8 - c bytes stay when c < 8, none when c >= 8). False as DecipherTaskBody.
bool DecipherHttpAnswerBody(std::span<const std::uint8_t> body, const TBlowFish& fish,
                            std::string& plain, std::string& error);

// ---- Answer frames (server builds, client reads) -----------------------------------------

/// Server: Int32 L then `body` as it is (an image, or an enciphered image). An empty body
/// yields an empty string: such a frame would be refused by every client.
std::string BuildTaskAnswerFrame(std::span<const std::uint8_t> body);
/// Server, without a copy: `answer` holds the body behind kAnswerFrameHeadSize bytes of room,
/// into which L is written. An empty body yields an empty string, as above.
std::string PlaceTaskAnswerFrame(std::string answer);

/// Server: Int32 L then `image` enciphered with `fish`.
std::string BuildEncipheredTaskAnswerFrame(std::span<const std::uint8_t> image,
                                           const TBlowFish& fish);

/// Collects an answer frame (or any frame of Int32 L and L bytes, such as the message
/// connection's) as it arrives in pieces. Append received bytes to Data(),
/// then call Check(). Once the length field has been read it is removed from Data().
class TAnswerFrameReader {
public:
    explicit TAnswerFrameReader(std::size_t maxLength = kMaxTaskAnswerLength)
        : maxLength_(maxLength)
    {}

    /// Received bytes not taken yet; append new bytes here.
    std::string& Data() noexcept { return data_; }
    /// L once known, else -1.
    std::int64_t Length() const noexcept { return length_; }

    /// NeedMore while fewer than 4 + L bytes have come; Invalid for L < 1 or L above the cap
    /// ("Invalid response data length: " + L); Complete once Data() holds at least L bytes.
    TFrameStatus Check(std::string& error);

    /// Bytes the frame still lacks: of the length field while L is unknown, else of the body.
    std::size_t Missing() const noexcept;
    /// Bytes received beyond L (the peer sent more than it announced).
    std::size_t Surplus() const noexcept;
    /// Moves the L answer bytes out (surplus dropped); only after Check() said Complete.
    std::string TakeBody();
    /// Moves the L frame bytes out and keeps the bytes behind them as the start of the next
    /// frame (a stream of frames); only after Check() said Complete.
    std::string TakeFrame();

private:
    std::string data_;
    std::int64_t length_ = -1;
    std::size_t maxLength_;
};

}  // namespace marlox
