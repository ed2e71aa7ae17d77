#pragma once
// Keeps the log lines about requests without login (refused frames, missing or wrong
// credentials, lapsed sessions, refused logins) from one client address to a few a second:
// within each second an address's first lines are written, the rest only counted, and the count
// comes out later as one summary line. A stranger flooding the port then costs the log a few
// lines a second, not megabytes; lines about logged-in work never pass through here.
//
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace marlox {

/// The address part of a peer written "host:port" or "[v6 host]:port" (the whole text when it
/// has no port).
std::string_view PeerHost(std::string_view peer) noexcept;

class SourceLineLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Lines an address may have written in one second.
    static constexpr int kLinesPerSecond = 5;
    /// Addresses counted one by one; past it the others share one count ("other addresses").
    static constexpr std::size_t kMaxSources = 256;

    explicit SourceLineLimit(Clock clock = {});

    /// What became of one line.
    struct Admission {
        bool write = false;  ///< write the line
        /// Summaries of lines held back earlier, to write first ("1.2.3.4: 12 more lines
        /// about requests without login suppressed").
        std::vector<std::string> summaries;
    };

    /// Counts a line about a request without login from `address`.
    Admission Admit(std::string_view address);

private:
    struct Source {
        std::chrono::steady_clock::time_point start{};  // of the address's current second
        int written = 0;
        std::uint64_t suppressed = 0;
    };
    static std::string Summary(std::string_view address, std::uint64_t suppressed);

    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Source, std::less<>> sources_;  // guarded by mutex_
    std::chrono::steady_clock::time_point lastSweep_{};   // guarded by mutex_
};

}  // namespace marlox
