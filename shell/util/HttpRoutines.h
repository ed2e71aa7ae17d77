#pragma once
// HTTP calls of the windows (SMS gateways, short links, mail services). Each makes one request
// with fixed time-outs and never throws: true with the answer body, or false with an error text
// in JSON form:
//   {"code":-1,"errorcode": 1, "errortext": "Commit exception: [<class>]-<message>"}  (HttpPostJson)
//   {"errorcode": 1, "errortext": "Commit exception: [<class>]-<message>"}            (the others)
// The detail is written as a JSON string, so quotes and line breaks in a message stay valid JSON.
//
// Answers compressed with gzip are inflated; texts come back as UTF-8. `caBundle` names the PEM
// file of CA certificates that an https peer is verified against (empty: the system's).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/http/HttpClient.h"

namespace marlox {

/// Time-outs of the routines: the connection, then the whole exchange (connection plus the
/// wait for the answer).
inline constexpr THttpTimeouts kPostJsonTimeouts{std::chrono::milliseconds(2000),
                                                 std::chrono::milliseconds(2000 + 10000)};
inline constexpr THttpTimeouts kPostFormTimeouts{std::chrono::milliseconds(5000),
                                                 std::chrono::milliseconds(5000 + 6000)};
inline constexpr THttpTimeouts kGetDecodedTimeouts{std::chrono::milliseconds(3000),
                                                   std::chrono::milliseconds(3000 + 5000)};
inline constexpr THttpTimeouts kGetStringTimeouts{std::chrono::milliseconds(30000),
                                                  std::chrono::milliseconds(30000 + 60000)};

/// POSTs `json` (UTF-8) with content type "application/json;charset=UTF-8" and the header
/// "Authorization: <authorization>". True on any HTTP answer, with its body decoded by the
/// answer's charset. False with the error text when no answer arrived, the answer's text does
/// not decode, or `authorization` holds a line break. `requestSent` (when given) tells whether
/// the whole request went into the connection, answer or not (THttpResponse::RequestSent).
bool HttpPostJson(std::string_view url, std::string_view json, std::string_view authorization,
                  std::string& reply, const THttpTimeouts& timeouts = kPostJsonTimeouts,
                  std::string_view caBundle = {}, const std::function<bool()>& abort = {},
                  bool* requestSent = nullptr);

/// POSTs the fields ("name=value" each; a field without "=" is a name with an empty value) as
/// an URL-encoded form. True on any HTTP answer, with its body as it came.
bool HttpPostForm(std::string_view url, const std::vector<std::string>& fields, std::string& reply,
                  const THttpTimeouts& timeouts = kPostFormTimeouts,
                  std::string_view caBundle = {});

/// GETs the address. True on any HTTP answer, with its body URL-decoded (percent escapes and
/// "+"); false when the body is no valid URL-encoded text.
bool HttpGetDecoded(std::string_view url, std::string& reply,
                    const THttpTimeouts& timeouts = kGetDecodedTimeouts,
                    std::string_view caBundle = {});

/// GETs the address. True with the body decoded by the answer's charset; an answer with a
/// status of 300 or more is an error (class EIdHTTPProtocolException, the status line).
bool HttpGetString(std::string_view url, std::string& body,
                   const THttpTimeouts& timeouts = kGetStringTimeouts,
                   std::string_view caBundle = {});

/// The error text of the routines: the JSON form above, with `code` -1 when `withCode`.
std::string HttpErrorText(bool withCode, std::string_view className, std::string_view message);

}  // namespace marlox
