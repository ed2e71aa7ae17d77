/*
 * Builds and parses the task port's request and answer frames, and splits or deciphers their
 * bodies. TaskFrameFlag packs the time-out and cipher bit, and writeHead fills in L once a frame's
 * final size is known. The server walks ReadTaskFrame, then DecipherTaskBody when the body is
 * enciphered, then SplitTaskBody. Answer frames carry only L. TAnswerFrameReader gathers them from
 * pieces, keeping its state in the pending bytes and L, which is -1 while unknown.
 */
#include "link/task/TaskFrame.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "link/cipher/BlowFish.h"
#include "link/core/ConvertError.h"
#include "link/core/LittleEndian.h"
#include "link/parcel/VelParcel.h"

namespace marlox {
namespace {

std::uint8_t* bytesOf(std::string& s) noexcept
{
    return reinterpret_cast<std::uint8_t*>(s.data());
}

// Writes Int32 L := size - 4 and the flag byte at the start of a frame string.
void writeHead(std::string& frame, std::uint8_t flag)
{
    // L counts everything after itself, so it must be written once the body is in place. For
    // example, a 100-byte image gives a 105-byte frame and L = 101.
    WriteLE<std::uint32_t>(bytesOf(frame), static_cast<std::uint32_t>(frame.size() - 4));
    frame[4] = static_cast<char>(flag);
}

}  // namespace

std::uint8_t TaskFrameFlag(int timeoutSeconds, bool enciphered) noexcept
{
    // For example, 200 seconds enciphered gives 127 | 0x80 = 0xFF, and a negative time-out gives
    // 0.
    auto t = static_cast<std::uint8_t>(std::clamp(timeoutSeconds, 0, kMaxFrameTimeout));
    return enciphered ? static_cast<std::uint8_t>(t | kFrameEncipheredBit) : t;
}

std::span<const std::uint8_t> PlaceTaskFrame(TVelParcel& parcel, int timeoutSeconds)
{
    // The flagged image is exactly the plain frame: L = 1 + image length, the flag, the image.
    const std::uint8_t* frame = parcel.GetDataAddress3(TaskFrameFlag(timeoutSeconds, false));
    if (frame == nullptr)
        return {};
    return {frame, static_cast<std::size_t>(parcel.DataLength())};
}

std::string BuildPlainTaskFrame(std::span<const std::uint8_t> image, int timeoutSeconds)
{
    std::string frame(kTaskFrameHeadSize, '\0');
    frame.append(reinterpret_cast<const char*>(image.data()), image.size());
    writeHead(frame, TaskFrameFlag(timeoutSeconds, false));
    return frame;
}

std::string BuildEncipheredTaskFrame(std::span<const std::uint8_t> image, int timeoutSeconds,
                                     const TBlowFish& fish)
{
    std::string frame(kTaskFrameHeadSize, '\0');
    // The cipher text lands behind the five reserved head bytes. The head is written only
    // afterwards, because L depends on the padded cipher length.
    fish.EncMemoryToAnsiString(image.data(), image.size(), frame, kTaskFrameHeadSize);
    writeHead(frame, TaskFrameFlag(timeoutSeconds, true));
    return frame;
}

std::string BuildProxyTaskFrame(std::span<const std::uint8_t> image, int timeoutSeconds,
                                std::string_view targetNodeId)
{
    std::string frame(kTaskFrameHeadSize, '\0');
    frame.reserve(kTaskFrameHeadSize + image.size() + 1 + targetNodeId.size());
    frame.append(reinterpret_cast<const char*>(image.data()), image.size());
    frame.push_back(static_cast<char>(kProxyMarker));
    frame.append(targetNodeId);
    writeHead(frame, TaskFrameFlag(timeoutSeconds, false));
    return frame;
}

TFrameStatus ReadTaskFrame(std::span<const std::uint8_t> buffer, TTaskFrame& frame,
                           std::string& error, std::size_t maxLength)
{
    if (buffer.size() < 4)
        return TFrameStatus::NeedMore;
    // Read as signed, so an announced length of 2^31 or more is negative and refused as L < 1. L
    // is judged from the first four bytes, before the rest has arrived.
    const std::int32_t length = ReadLE<std::int32_t>(buffer.data());
    if (length < 1 || static_cast<std::size_t>(length) > maxLength) {
        error = "Invalid request data length: " + std::to_string(length);
        return TFrameStatus::Invalid;
    }
    const std::size_t total = 4 + static_cast<std::size_t>(length);
    if (buffer.size() < total)
        return TFrameStatus::NeedMore;
    // L >= 1 makes total at least 5, so buffer[4] exists here. The body is L - 1 bytes, so L = 101
    // gives a 100-byte body.
    frame.Flag = buffer[4];
    frame.Timeout = frame.Flag & 0x7F;
    frame.Enciphered = (frame.Flag & kFrameEncipheredBit) != 0;
    frame.Body = buffer.subspan(kTaskFrameHeadSize, total - kTaskFrameHeadSize);
    frame.FrameLength = total;
    return TFrameStatus::Complete;
}

std::size_t ParcelImageLength(std::span<const std::uint8_t> bytes) noexcept
{
    // Image header: count UInt16 | code page UInt16 | body size Int32.
    if (bytes.size() < static_cast<std::size_t>(parcel::HeaderSize))
        return 0;
    const unsigned count = ReadLE<std::uint16_t>(bytes.data());
    const std::int32_t size = ReadLE<std::int32_t>(bytes.data() + 4);
    if (count > static_cast<unsigned>(parcel::MaxGoods) || size < 0 || size > parcel::MaxParcelSize)
        return 0;
    // For example, count 3 and body size 50 give 8 + 3 * 40 + 50 = 178 bytes. Any valid image is
    // at least the header size, so 0 can mark failure.
    return parcel::HeaderSize + std::size_t{count} * parcel::EntrySize +
           static_cast<std::size_t>(size);
}

bool SplitTaskBody(std::span<const std::uint8_t> body, TTaskBody& out, std::string& error)
{
    out = {};
    const std::size_t imageLength = ParcelImageLength(body);
    if (imageLength == 0) {
        error = "Invalid parcel image header.";
        return false;
    }
    if (body.size() < imageLength) {
        error = "Parcel image is cut short.";
        return false;
    }
    out.Image = body.first(imageLength);
    if (body.size() == imageLength)
        return true;
    // The tail exists only when the body is longer than the image, so tail[0] is in range. For
    // example, a 178-byte image followed by 0x01 and "N7" yields TargetNodeId "N7", and `out` is
    // reset on failure so no image is handed back.
    const auto tail = body.subspan(imageLength);
    if (tail[0] != kProxyMarker || tail.size() < 2 || tail.size() - 1 > kMaxProxyNodeIdLength) {
        error = "Invalid proxy frame tail.";
        out = {};
        return false;
    }
    out.ViaProxy = true;
    out.TargetNodeId.assign(reinterpret_cast<const char*>(tail.data()) + 1, tail.size() - 1);
    return true;
}

namespace {

// Runs one deciphering form and turns the cipher's exceptions into the error text.
template <typename Decipher>
bool DecipherWith(Decipher&& decipher, std::string& plain, std::string& error)
{
    // `plain` is cleared before and after, so a cipher that throws midway leaves no partial text.
    plain.clear();
    try {
        decipher();
        return true;
    } catch (const EConvertError& e) {
        error = std::string(EConvertError::className()) + "-" + e.what();
    } catch (const std::exception& e) {
        error = std::string("Exception-") + e.what();
    }
    plain.clear();
    return false;
}

}  // namespace

bool DecipherTaskBody(std::span<const std::uint8_t> body, const TBlowFish& fish, std::string& plain,
                      std::string& error)
{
    return DecipherWith([&] { fish.DecMemoryToAnsiString(body.data(), body.size(), plain); }, plain,
                        error);
}

bool DecipherHttpAnswerBody(std::span<const std::uint8_t> body, const TBlowFish& fish,
                            std::string& plain, std::string& error)
{
    return DecipherWith(
        [&] {
            // The stream route applies the stream padding rule, and its bytes are then copied into
            // `plain`.
            TMemoryStream out;
            fish.DecMemoryToStream(body.data(), body.size(), out);
            plain.assign(reinterpret_cast<const char*>(out.Memory()), out.Size());
        },
        plain, error);
}

std::string BuildTaskAnswerFrame(std::span<const std::uint8_t> body)
{
    if (body.empty())
        return {};
    std::string frame(kAnswerFrameHeadSize, '\0');
    frame.append(reinterpret_cast<const char*>(body.data()), body.size());
    // Unlike a request, an answer has no flag byte, so L is the body size itself.
    WriteLE<std::uint32_t>(bytesOf(frame), static_cast<std::uint32_t>(body.size()));
    return frame;
}

std::string PlaceTaskAnswerFrame(std::string answer)
{
    // A string of at most four bytes has no body behind the head room, so no frame is made.
    if (answer.size() <= kAnswerFrameHeadSize)
        return {};
    WriteLE<std::uint32_t>(bytesOf(answer),
                           static_cast<std::uint32_t>(answer.size() - kAnswerFrameHeadSize));
    return answer;
}

std::string BuildEncipheredTaskAnswerFrame(std::span<const std::uint8_t> image,
                                           const TBlowFish& fish)
{
    if (image.empty())
        return {};
    std::string frame(kAnswerFrameHeadSize, '\0');
    fish.EncMemoryToAnsiString(image.data(), image.size(), frame, kAnswerFrameHeadSize);
    WriteLE<std::uint32_t>(bytesOf(frame),
                           static_cast<std::uint32_t>(frame.size() - kAnswerFrameHeadSize));
    return frame;
}

TFrameStatus TAnswerFrameReader::Check(std::string& error)
{
    // length_ < 0 means the head is still awaited. Once read, the four head bytes are dropped, so
    // data_ then holds body bytes only and its size is compared directly with L.
    if (length_ < 0) {
        if (data_.size() < kAnswerFrameHeadSize)
            return TFrameStatus::NeedMore;
        const std::int32_t length =
            ReadLE<std::int32_t>(reinterpret_cast<const std::uint8_t*>(data_.data()));
        data_.erase(0, kAnswerFrameHeadSize);
        if (length < 1 || static_cast<std::size_t>(length) > maxLength_) {
            error = "Invalid response data length: " + std::to_string(length);
            return TFrameStatus::Invalid;
        }
        length_ = length;
        // Room for the announced answer at once, so a large one is not copied as it grows; a
        // length beyond what most answers need gets its room only as bytes come.
        constexpr std::size_t kMostRoomAhead = std::size_t{16} << 20;
        // For example, L = 100 MiB reserves 16 MiB up front, while L = 2 KiB reserves 2 KiB.
        data_.reserve(std::min(static_cast<std::size_t>(length), kMostRoomAhead));
    }
    return data_.size() >= static_cast<std::size_t>(length_) ? TFrameStatus::Complete
                                                             : TFrameStatus::NeedMore;
}

std::size_t TAnswerFrameReader::Missing() const noexcept
{
    // For example, with L unknown and 1 byte received, 3 bytes are lacking; with L = 10 and 4 body
    // bytes, 6 are lacking.
    const std::size_t whole =
        length_ < 0 ? kAnswerFrameHeadSize : static_cast<std::size_t>(length_);
    return data_.size() < whole ? whole - data_.size() : 0;
}

std::size_t TAnswerFrameReader::Surplus() const noexcept
{
    if (length_ < 0 || data_.size() <= static_cast<std::size_t>(length_))
        return 0;
    return data_.size() - static_cast<std::size_t>(length_);
}

std::string TAnswerFrameReader::TakeBody()
{
    // Surplus bytes are cut off and length_ is reset, so the next Check starts on an empty buffer
    // with a new head.
    if (length_ >= 0 && data_.size() > static_cast<std::size_t>(length_))
        data_.resize(static_cast<std::size_t>(length_));
    std::string body = std::move(data_);
    data_.clear();
    length_ = -1;
    return body;
}

std::string TAnswerFrameReader::TakeFrame()
{
    std::string frame;
    // When fewer than L bytes are there, nothing is taken and the bytes stay. L is still
    // forgotten, so the next Check reads the start of data_ as a new length field.
    if (length_ >= 0 && data_.size() >= static_cast<std::size_t>(length_)) {
        frame.assign(data_, 0, static_cast<std::size_t>(length_));
        data_.erase(0, static_cast<std::size_t>(length_));
    }
    length_ = -1;
    return frame;
}

}  // namespace marlox
