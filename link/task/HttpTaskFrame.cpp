/*
 * Builds and parses the HTTP framing of task posts and their answers over raw bytes. The server
 * checks the first bytes with LooksLikeHttpRequest, then calls ReadHttpTaskRequestHead on its
 * buffer until it stops saying NeedMore. The client sends BuildHttpTaskHeader followed by the body
 * and reads the reply with THttpAnswerReader: it appends bytes to Data() and calls Check until
 * Complete, then TakeBody. The reader parses its head only once, when contentLength_ is still -1,
 * and TakeBody sets it back to that state for the next answer.
 */
#include "link/task/HttpTaskFrame.h"

#include "link/core/VelStrUtils.h"
#include "link/task/detail/TextNumbers.h"

namespace marlox {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Views the bytes as characters without copying, so the view is only valid while the span's
// storage lives.
std::string_view asText(std::span<const std::uint8_t> bytes) noexcept
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Splits "Name: value" into a trimmed name and value; false without a colon.
bool splitField(std::string_view line, std::string_view& name, std::string_view& value) noexcept
{
    // Only the first colon splits, so "Host: a:80" gives the name "Host" and the value "a:80".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    name = TrimControls(line.substr(0, colon));
    value = TrimControls(line.substr(colon + 1));
    return true;
}

}  // namespace

std::string BuildHttpTaskHeader(std::string_view host, int port, std::size_t bodyLength,
                                bool allowRedirect, bool enciphered, int timeoutSeconds)
{
    std::string head;
    head.reserve(200 + host.size());
    head += "POST / HTTP/1.1\r\n";
    head += "Connection: Keep-Alive\r\n";
    head += "Host: ";
    head += host;
    // Port 80 is left implied, so host "h" with port 8080 gives "Host: h:8080" but port 80 gives
    // "Host: h".
    if (port != 80)
        head += ":" + std::to_string(port);
    head += kCrLf;
    head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    head += "Content-Type: ";
    head += allowRedirect ? kTamberContentType : kTamberNoRedirectContentType;
    head += kCrLf;
    if (enciphered)
        head += "X_Packeting: Yes\r\n";
    head += "Connection: Keep-Alive\r\n";
    head += "X_Timeout: " + std::to_string(timeoutSeconds) + "\r\n";
    head += kCrLf;
    return head;
}

bool LooksLikeHttpRequest(std::span<const std::uint8_t> firstBytes) noexcept
{
    // "GET " or four upper-case letters: as an Int32 L those bytes pass every frame cap.
    std::size_t i = 0;
    // Counts at most four leading upper-case letters: "POST" stops at 4, and "GET /" stops at 3
    // with a blank at index 3. Input shorter than four bytes such as "GET" never passes.
    while (i < firstBytes.size() && i < 4 && firstBytes[i] >= 'A' && firstBytes[i] <= 'Z')
        ++i;
    return i == 4 || (i == 3 && firstBytes.size() > 3 && firstBytes[3] == ' ');
}

TFrameStatus ReadHttpTaskRequestHead(std::span<const std::uint8_t> buffer,
                                     THttpTaskRequest& request, std::string& error,
                                     std::size_t maxBody)
{
    const std::string_view text = asText(buffer);
    const auto end = text.find(kHeadEnd);
    if (end == std::string_view::npos) {
        // With no blank line yet, the request is refused only once the buffer exceeds the cap;
        // otherwise more bytes are awaited.
        if (text.size() > kMaxHttpHeadLength) {
            error = "Request header too long.";
            return TFrameStatus::Invalid;
        }
        return TFrameStatus::NeedMore;
    }
    if (end + kHeadEnd.size() > kMaxHttpHeadLength) {
        error = "Request header too long.";
        return TFrameStatus::Invalid;
    }

    // The request is cleared first so that fields missing from this head keep their defaults and
    // nothing is left from an earlier call.
    request = {};
    request.HeadLength = end + kHeadEnd.size();
    // The head is cut just after the last field's CR LF, so every line, the last one included,
    // ends in CR LF and the loop below always finds one.
    std::string_view head = text.substr(0, end + kCrLf.size());

    // Request line: method, target, version.
    const auto lineEnd = head.find(kCrLf);
    const std::string_view line = head.substr(0, lineEnd);
    const auto blank1 = line.find(' ');
    const auto blank2 = blank1 == std::string_view::npos ? blank1 : line.find(' ', blank1 + 1);
    // An empty method (blank at 0), a single blank (blank2 not found, also when blank1 is missing)
    // or a version not starting with "HTTP/" is refused.
    if (blank1 == 0 || blank2 == std::string_view::npos ||
        line.substr(blank2 + 1).rfind("HTTP/", 0) != 0) {
        error = "Invalid request line.";
        return TFrameStatus::Invalid;
    }
    request.Method.assign(line.substr(0, blank1));
    request.Target.assign(line.substr(blank1 + 1, blank2 - blank1 - 1));
    // Example: for "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n" the empty line starts at 34, so
    // HeadLength is 38 and the body is complete at 43 bytes.
    head.remove_prefix(lineEnd + kCrLf.size());

    bool haveLength = false;
    while (!head.empty()) {
        const auto next = head.find(kCrLf);
        const std::string_view field = head.substr(0, next);
        head.remove_prefix(next + kCrLf.size());
        std::string_view name, value;
        // Lines without a colon are skipped rather than refused.
        if (!splitField(field, name, value))
            continue;
        if (SameText(name, "Content-Length")) {
            // Two lengths could frame the body two ways (request smuggling): refuse both.
            if (haveLength) {
                error = "Two content-length fields";
                return TFrameStatus::Invalid;
            }
            const auto length = detail::ParseDecimal<std::int64_t>(value);
            if (!length) {
                error = "Invalid content-length field to convert: " + std::string(value);
                return TFrameStatus::Invalid;
            }
            if (*length < 0 || static_cast<std::uint64_t>(*length) > maxBody) {
                error = "Invalid content-length field: " + std::string(value);
                return TFrameStatus::Invalid;
            }
            request.ContentLength = *length;
            haveLength = true;
        } else if (SameText(name, "Content-Type")) {
            // A later Content-Type overwrites an earlier one. AllowRedirect is set only by the
            // exact redirecting type.
            request.AllowRedirect = SameText(value, kTamberContentType);
            request.TamberContent =
                request.AllowRedirect || SameText(value, kTamberNoRedirectContentType);
        } else if (SameText(name, "X_Packeting")) {
            request.Packeting = SameText(value, "Yes");
        } else if (SameText(name, "X_Timeout")) {
            // A non-numeric X_Timeout is ignored and leaves HasTimeout false.
            if (const auto t = detail::ParseDecimal<int>(value)) {
                request.HasTimeout = true;
                request.Timeout = *t;
            }
        }
    }
    if (!haveLength) {
        error = "No content-length field found.";
        return TFrameStatus::Invalid;
    }
    return TFrameStatus::Complete;
}

std::string BuildHttpTaskAnswer(int status, std::string_view reason,
                                std::span<const std::uint8_t> body)
{
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " ";
    answer += reason;
    answer += "\r\nContent-Type: ";
    answer += kTamberContentType;
    answer += "\r\nContent-Length: " + std::to_string(body.size());
    answer += "\r\nConnection: Keep-Alive\r\n\r\n";
    answer += asText(body);
    return answer;
}

TFrameStatus THttpAnswerReader::readHead(std::string& error)
{
    // If the end of the head lies past the cap, the buffer is already longer than the cap, so the
    // inner test refuses it.
    const auto end = data_.find(kHeadEnd);
    if (end == std::string::npos || end + kHeadEnd.size() > kMaxHttpHeadLength) {
        if (data_.size() > kMaxHttpHeadLength) {
            error = "Invalid response header.";
            return TFrameStatus::Invalid;
        }
        return TFrameStatus::NeedMore;
    }
    bodyOffset_ = end + kHeadEnd.size();
    const std::string_view head(data_.data(), end + kCrLf.size());

    // Status: the text between the first and the second blank of the first line.
    std::string_view line = head.substr(0, head.find(kCrLf));
    const auto blank = line.find(' ');
    line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    line = TrimControls(line.substr(0, line.find(' ')));
    // For "HTTP/1.1 200 OK" the text between the blanks is "200". A line without a blank yields an
    // empty text, which parses as nothing and gives 500.
    status_ = detail::ParseDecimal<int>(line).value_or(500);

    // Content-Length: a field that starts a line, its name in any case.
    const std::string lower = AsciiLowerText(head);
    // The leading CR LF keeps the match at the start of a field line. Only the first match counts,
    // and the offset is applied to head, so the lowered copy must keep head's length.
    constexpr std::string_view name = "\r\ncontent-length:";
    const auto at = lower.find(name);
    if (at == std::string::npos) {
        error = "No content-length field found.";
        return TFrameStatus::Invalid;
    }
    std::string_view value = std::string_view(head).substr(at + name.size());
    // One optional blank after the colon is skipped. The value runs to the CR that ends its line,
    // which always exists because head ends in CR LF.
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    value = value.substr(0, value.find('\r'));
    const auto length = detail::ParseDecimal<std::int64_t>(value);
    if (!length) {
        error = "Invalid content-length field to convert: " + std::string(value);
        return TFrameStatus::Invalid;
    }
    if (*length < 0 || static_cast<std::uint64_t>(*length) > maxLength_) {
        error = "Invalid content-length field: " + std::string(value);
        return TFrameStatus::Invalid;
    }
    contentLength_ = *length;
    return TFrameStatus::Complete;
}

TFrameStatus THttpAnswerReader::Check(std::string& error)
{
    if (contentLength_ < 0) {
        const TFrameStatus head = readHead(error);
        if (head != TFrameStatus::Complete)
            return head;
    }
    // Example: with bodyOffset_ 40, contentLength_ 10 and 55 bytes received, the result is
    // Complete and Surplus() returns 5.
    return data_.size() - bodyOffset_ >= static_cast<std::size_t>(contentLength_)
               ? TFrameStatus::Complete
               : TFrameStatus::NeedMore;
}

std::size_t THttpAnswerReader::Surplus() const noexcept
{
    if (contentLength_ < 0)
        return 0;
    const std::size_t want = bodyOffset_ + static_cast<std::size_t>(contentLength_);
    return data_.size() > want ? data_.size() - want : 0;
}

std::string THttpAnswerReader::TakeBody()
{
    if (contentLength_ < 0)
        return {};
    data_.erase(0, bodyOffset_);
    // Cuts off the surplus bytes as well, leaving exactly Content-Length bytes.
    data_.resize(static_cast<std::size_t>(contentLength_));
    std::string body = std::move(data_);
    // A moved-from string is valid but unspecified, so it is cleared before the reader takes the
    // next answer.
    data_.clear();
    contentLength_ = -1;
    bodyOffset_ = 0;
    status_ = 500;
    return body;
}

}  // namespace marlox
