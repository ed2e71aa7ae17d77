#pragma once
// Posting a JSON object to a web address and reading the answer as a JSON array.

#include "link/http/HttpClient.h"
#include "link/json/VelJSon.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace marlox {

/// Largest answer body accepted, in bytes (before and after inflating).
inline constexpr std::size_t kMaxJsonAnswerSize = kMaxHttpBodySize;

/// Posts the compact text of `request` (UTF-8, content type "application/json",
/// "Connection: Keep-Alive") to `url` (http or https only; redirects are not followed) and
/// reads the answer body as a JSON array, inflating it first when the answer's
/// Content-Encoding is "gzip" in any letter case.
///
/// `answer` is always emptied first. Returns true with the array in `answer`. Returns false
/// with `errorText` set otherwise: "No response data received." for an empty body, else
/// "[" + class name + "]-" + message: ECurlError for transport failures and time-outs,
/// EHttpProtocolError (the status line) for a status of 300 or more, EZlibError for a body
/// that does not inflate, ParseException (and the other JSON errors) for a body that is not
/// a JSON array. `errorText` is only written on failure. Never throws.
bool PostJsonRequest(std::string_view url, const TVelJSon& request,
                     JsonOwned<TVelJSonArray>& answer, std::string& errorText,
                     const THttpTimeouts& timeouts = {});

namespace detail {

/// The reading of an answer body: inflates it when `gzip`, converts it to the JSON model's
/// code page and reads it as a JSON array into `answer` (emptied first). Returns false with
/// "[" + class name + "]-" + message in `errorText` on any failure. Never throws.
bool ReadJsonArrayAnswer(std::string body, bool gzip, JsonOwned<TVelJSonArray>& answer,
                         std::string& errorText) noexcept;

}  // namespace detail
}  // namespace marlox
