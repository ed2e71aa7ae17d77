#pragma once
// TBlowFish: the Blowfish block cipher (16 rounds, tables from the hex digits of pi) in
// electronic-codebook mode, with the block byte order, padding and text form of our wire format.
//
// Block form: 8 bytes are read as one little-endian 64-bit number; its high 32 bits are the
// Blowfish left half L, its low 32 bits the right half R (bytes 0..3 = R, bytes 4..7 = L, each
// little-endian). That is standard Blowfish applied to the 8 bytes in reverse order.
//
// Padding: m plain bytes gain p = 8 - (m mod 8) bytes of value p (1 to 8; a whole block when m is
// a multiple of 8). Empty input gives empty output without a padding block.
//
// Every deciphering call first checks that the enciphered length is a multiple of 8 and otherwise
// throws EConvertError "Invalid encoding data length."; a length of 0 gives nothing. A wrong key
// gives wrong bytes, never an error. The unpadding never yields a negative or oversized length.
//
// Keying is the only call that changes an object: a keyed object may be read by several threads
// at once. Keying costs 521 block encipherings, so keep one object per key (link/cipher/
// KeyedCipher.h keeps them).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/cipher/TextForm.h"
#include "link/core/MemoryStream.h"

namespace marlox {

class TBlowFish {
public:
    static constexpr std::size_t kBlockSize = 8;
    /// Key bytes beyond this many do not take part in the key schedule.
    static constexpr std::size_t kMaxKeyBytes = 72;
    static constexpr std::size_t kPCount = 18;
    static constexpr std::size_t kSBoxCount = 4;
    static constexpr std::size_t kSBoxSize = 256;

    /// A cipher with zeroed tables and the text-form table of the current LinkSettings.
    /// InitialiseString must be called before any block is enciphered.
    TBlowFish();
    /// As above with a text-form table of the caller.
    explicit TBlowFish(const TextAlphabet& alphabet);
    TBlowFish(const TBlowFish&) = default;
    TBlowFish& operator=(const TBlowFish&) = default;
    /// Wipes the key-dependent tables.
    ~TBlowFish();

    /// Runs the key schedule over the key's bytes. Throws std::invalid_argument for an empty key.
    void InitialiseString(std::string_view key);

    /// Enciphers one block given in the block form (high half L, low half R).
    std::uint64_t EncryptBlock(std::uint64_t block) const noexcept;
    /// Deciphers one block.
    std::uint64_t DecryptBlock(std::uint64_t block) const noexcept;

    /// Enciphers or deciphers whole 8-byte blocks in place (no padding). Throws EConvertError
    /// "Invalid encoding data length." when length is not a multiple of 8.
    void EncryptBlocks(void* data, std::size_t length) const;
    void DecryptBlocks(void* data, std::size_t length) const;

    /// Pads, enciphers and returns the text form; empty input gives empty output.
    std::string EncString(std::string_view input) const;

    /// Decodes the text form, deciphers and removes the padding: when the last deciphered byte is
    /// 1 to 8 that many bytes are dropped, otherwise none. Empty input gives empty output. Throws
    /// EConvertError "Invalid encoding data." for a symbol outside the table and "Invalid encoding
    /// data length." when the decoded length is not a multiple of 8.
    std::string DecString(std::string_view input) const;

    /// Pads and enciphers the whole input (from its start, whatever its position) and writes the
    /// blocks to output at its position; output is not cleared. An empty input writes nothing.
    void EncStream(const TMemoryStream& input, TMemoryStream& output) const;

    /// Deciphers the whole input (from its start) and writes to output at its position; of the last
    /// block, with c its last deciphered byte, the first 8 - c bytes are written when c < 8 and
    /// nothing when c >= 8.
    void DecStream(const TMemoryStream& input, TMemoryStream& output) const;

    /// As EncStream / DecStream for a memory block.
    void EncMemoryToStream(const void* input, std::size_t inputLength, TMemoryStream& output) const;
    void DecMemoryToStream(const void* input, std::size_t inputLength, TMemoryStream& output) const;

    /// Sets output's length to dataIndex + 8 * (inputLength / 8 + 1), keeps its first dataIndex
    /// bytes (room for a caller's header; zeros where output was shorter) and writes the padded,
    /// enciphered blocks behind them. The input may lie inside output. A zero length leaves output
    /// untouched.
    void EncMemoryToAnsiString(const void* input, std::size_t inputLength, std::string& output,
                               std::size_t dataIndex) const;

    /// Deciphers into output, then drops the last c bytes, c being the last deciphered byte (the
    /// result is empty when c reaches the length). A zero length leaves output untouched.
    void DecMemoryToAnsiString(const void* input, std::size_t inputLength,
                               std::string& output) const;

    /// Deciphers inputLength bytes in place and sets outputLength to inputLength minus the last
    /// deciphered byte (0 when that byte exceeds the length).
    void DecMemoryData(void* data, std::size_t inputLength, std::size_t& outputLength) const;

    /// The key-dependent tables: the 18 words of the P-array, then the four S-boxes.
    const std::array<std::uint32_t, kPCount + kSBoxCount * kSBoxSize>& KeyBoxes() const noexcept
    {
        return Key_Boxes;
    }

private:
    /// Enciphers the whole blocks of a buffer whose length is a multiple of 8.
    void EncryptRun(std::uint8_t* data, std::size_t length) const noexcept;
    void DecryptRun(std::uint8_t* data, std::size_t length) const noexcept;
    /// Copies input, adds the padding and enciphers; the result has 8 * (length / 8 + 1) bytes.
    void PadAndEncrypt(const void* input, std::size_t length, std::uint8_t* out) const noexcept;

    std::array<std::uint32_t, kPCount + kSBoxCount * kSBoxSize>
        Key_Boxes{};         ///< P-array, then S-boxes.
    TextAlphabet alphabet_;  ///< Symbols of the text form.
};

}  // namespace marlox
