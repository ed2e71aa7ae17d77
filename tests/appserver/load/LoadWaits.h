#pragma once
// What the working clients of a load test saw: the worst wait of their answered requests, how many
// were answered, and every refusal with its reason, so that a failed run says why.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"

namespace marlox::test {

/// Why `reply`, the answer to a request that failed, is no success: the server's code and text,
/// or that no answer came (the parcel a client reads when the server closed or kept silent).
inline std::string RefusalReason(TVelParcel& reply)
{
    TReplyEnvelope envelope;
    if (!ReadReplyEnvelope(reply, envelope))
        return "no answer: the connection closed, or nothing came in time";
    return envelope.ErrorCode + " " + envelope.ErrorText;
}

/// The waits and refusals of some clients (thread-safe).
class Waits {
public:
    std::atomic<double> worstMs{0};
    std::atomic<long> answered{0};

    /// An answered request that waited `ms`.
    void Note(double ms)
    {
        double seen = worstMs.load();
        while (ms > seen && !worstMs.compare_exchange_weak(seen, ms)) {
        }
        ++answered;
    }
    /// A refusal of `what` (the client and its request) with the reason of its reply.
    void Refused(std::string_view what, TVelParcel& reply)
    {
        std::string line = std::string(what) + ": " + RefusalReason(reply);
        std::lock_guard lock(mutex_);
        refusals_.push_back(std::move(line));
    }
    /// Refusals so far.
    int Failed() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(refusals_.size());
    }
    /// Every refusal, one a line.
    std::string Refusals() const
    {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& line : refusals_)
            all += line + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> refusals_;
};

/// Until each of `waits` has `count` answered requests and `least` has passed, or one of them was
/// refused: a quiet phase long enough to give a baseline (a minute at most).
inline void WatchQuietly(std::initializer_list<const Waits*> waits, long count,
                         std::chrono::milliseconds least = std::chrono::seconds(1))
{
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&] {
        return std::all_of(waits.begin(), waits.end(),
                           [&](const Waits* w) { return w->answered >= count; });
    };
    const auto refused = [&] {
        return std::any_of(waits.begin(), waits.end(),
                           [](const Waits* w) { return w->Failed() > 0; });
    };
    for (auto waited = std::chrono::steady_clock::duration{};
         !refused() && (waited < least || !enough()) && waited < std::chrono::minutes(1);
         waited = std::chrono::steady_clock::now() - start)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

/// The bound of a client's worst wait beside a flood: two seconds, or, on a machine loaded several
/// times over, four times the worst wait of the same client before the flood in the same run. A
/// worker held by the flood costs a client many seconds of hashes; a busy machine's own pauses
/// beside the flood's work stay well under the bound.
inline double WorstWaitBound(const Waits& quiet)
{
    return std::max(2000.0, 4 * quiet.worstMs.load());
}

/// The lines of `log` that hold `text`, one a line.
inline std::string LinesWith(const std::string& log, std::string_view text)
{
    std::string lines;
    for (std::size_t begin = 0; begin < log.size();) {
        std::size_t end = log.find('\n', begin);
        if (end == std::string::npos)
            end = log.size();
        const std::string_view line(log.data() + begin, end - begin);
        if (line.find(text) != std::string_view::npos)
            lines.append(line).append("\n");
        begin = end + 1;
    }
    return lines;
}

}  // namespace marlox::test
