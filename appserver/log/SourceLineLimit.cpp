#include "appserver/log/SourceLineLimit.h"

namespace marlox {
namespace {

constexpr auto kSecond = std::chrono::seconds(1);
constexpr std::string_view kOthers = "other addresses";

}  // namespace

std::string_view PeerHost(std::string_view peer) noexcept
{
    if (!peer.empty() && peer.front() == '[') {
        const auto close = peer.find(']');
        return close == std::string_view::npos ? peer : peer.substr(1, close - 1);
    }
    const auto colon = peer.rfind(':');
    // More than one colon without brackets: an IPv6 address without a port.
    if (colon == std::string_view::npos || peer.find(':') != colon)
        return peer;
    return peer.substr(0, colon);
}

SourceLineLimit::SourceLineLimit(Clock clock) : clock_(std::move(clock)) {}

std::string SourceLineLimit::Summary(std::string_view address, std::uint64_t suppressed)
{
    return std::string(address) + ": " + std::to_string(suppressed) +
           " more lines about requests without login suppressed";
}

SourceLineLimit::Admission SourceLineLimit::Admit(std::string_view address)
{
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    Admission admission;
    std::lock_guard lock(mutex_);
    // Once a second: report and forget the addresses whose second is over, so that a flood that
    // stopped is still summed up and the table holds only addresses heard from just now.
    if (now - lastSweep_ >= kSecond) {
        lastSweep_ = now;
        for (auto it = sources_.begin(); it != sources_.end();) {
            if (now - it->second.start < kSecond) {
                ++it;
                continue;
            }
            if (it->second.suppressed != 0)
                admission.summaries.push_back(Summary(it->first, it->second.suppressed));
            it = sources_.erase(it);
        }
    }
    auto it = sources_.find(address);
    if (it == sources_.end()) {
        const std::string_view key = sources_.size() < kMaxSources ? address : kOthers;
        it = sources_.find(key);
        if (it == sources_.end())
            it = sources_.emplace(std::string(key), Source{now, 0, 0}).first;
    }
    Source& source = it->second;
    if (now - source.start >= kSecond) {
        if (source.suppressed != 0)
            admission.summaries.push_back(Summary(it->first, source.suppressed));
        source = Source{now, 0, 0};
    }
    if (source.written < kLinesPerSecond) {
        ++source.written;
        admission.write = true;
    } else {
        ++source.suppressed;
    }
    return admission;
}

}  // namespace marlox
