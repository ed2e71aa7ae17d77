// Checks and result handling shared by the decoders behind DecoderDescriptor.
#pragma once

#include "scanner/decode/DecoderApi.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlox::kestrin::detail {

// Checks the arguments of a decode-image entry: -3 for a null image, pixel or results address,
// -6 for a wrong image tag, -8 for a pixel format other than 2, -5 for an empty image; 0 when the
// call may go on. A stride below the width is raised to the width in the caller's record.
int32_t CheckImageCall(GrayImage* image, DecodeResult** results);

// Checks an options record: -3 when null, -6 when its first field is not `tag`, else 0.
int32_t CheckOptionsTag(const void* options, uint32_t tag);

// Hands out a one-record result array holding a copy of `length` bytes of `text`, tagged with
// `symbologyId`. Returns 0, or -4 when memory is short (then *results is left alone).
int32_t MakeSingleResult(const uint8_t* text, size_t length, int32_t symbologyId,
                         DecodeResult** results);

// Hands out an array of one record per text, each holding a copy of its bytes, tagged with
// `symbologyId`. Returns 0; -5 when there is no text or one is too long; -4 when memory is short.
// *results is set only on success.
int32_t MakeResults(std::span<const std::vector<uint8_t>> texts, int32_t symbologyId,
                    DecodeResult** results);

// Frees a result array made by a decoder of this library: 0 for a null array; -5 for a count
// below 1 or a record version other than 1; -6 when a record's tag is wrong. Nothing is freed
// unless every record checks out.
int32_t FreeDecodeResults(DecodeResult* results, int32_t count);

}  // namespace marlox::kestrin::detail
