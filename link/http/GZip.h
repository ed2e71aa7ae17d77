#pragma once
// Inflating compressed HTTP answers held as 8-bit text.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/core/ExceptionText.h"

namespace marlox {

/// Largest inflated answer GZipDecodeString produces by default (a guard against
/// decompression bombs; a real answer of the web services is far smaller).
inline constexpr std::size_t kMaxInflatedSize = std::size_t{256} << 20;

/// Raised when compressed bytes do not inflate; what() is "ZLib Error (<code>)" with zlib's
/// error code (Z_DATA_ERROR for corrupt data, Z_BUF_ERROR for data that ends too early,
/// Z_MEM_ERROR when the output would pass the size limit).
class EZlibError : public std::runtime_error, public ENamedError {
public:
    explicit EZlibError(int code);
    /// zlib's error code.
    int Code() const noexcept { return code_; }
    /// The class name that error texts show in front of the message.
    static constexpr const char* className() noexcept { return "EZlibError"; }
    std::string_view ClassName() const noexcept override { return className(); }

private:
    int code_;
};

/// Inflates `compressed`, which may be zlib data (2-byte header), gzip data (header fields
/// skipped) or, when neither header reads, raw deflate data. The trailer after the deflate
/// data (Adler-32, or CRC-32 and length) is not checked, and anything after it is ignored.
/// Returns the inflated bytes; the empty text for an empty input.
/// Throws EZlibError for data that does not inflate or inflates past `maxSize` bytes.
std::string GZipDecodeString(std::string_view compressed, std::size_t maxSize = kMaxInflatedSize);

}  // namespace marlox
