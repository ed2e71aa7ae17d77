#include "link/net/AnswerSpin.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace marlox {
namespace {

std::string ReadSmallFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned AffinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;  // unknown: counted as one, so nothing spins
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

// Reads an unsigned decimal number at the front of `text` and steps past it.
std::optional<std::uint64_t> TakeNumber(std::string_view& text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

}  // namespace

std::optional<double> ParseCpuMax(std::string_view text)
{
    const std::optional<std::uint64_t> quota = TakeNumber(text);  // "max" reads as no number
    if (!quota || text.empty() || text.front() != ' ')
        return std::nullopt;
    text.remove_prefix(1);
    const std::optional<std::uint64_t> period = TakeNumber(text);
    if (!period || *period == 0 || *quota == 0)
        return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> CgroupQuota(const std::filesystem::path& mount, std::string_view selfCgroup)
{
    // The v2 hierarchy's line is "0::<path>"; the v1 lines name controllers between the colons.
    std::string_view path;
    for (std::size_t start = 0; start < selfCgroup.size();) {
        const std::size_t end = std::min(selfCgroup.find('\n', start), selfCgroup.size());
        const std::string_view line = selfCgroup.substr(start, end - start);
        if (line.starts_with("0::/"))
            path = line.substr(3);
        start = end + 1;
    }
    if (path.empty())
        return std::nullopt;
    std::optional<double> smallest;
    for (std::filesystem::path group = std::filesystem::path(path).lexically_normal();;
         group = group.parent_path()) {
        const auto quota = ParseCpuMax(ReadSmallFile(mount / group.relative_path() / "cpu.max"));
        if (quota && (!smallest || *quota < *smallest))
            smallest = quota;
        if (group == group.root_path())
            break;
    }
    return smallest;
}

const TProcessorShare& OwnProcessorShare()
{
    static const TProcessorShare share{
        AffinityCount(), CgroupQuota("/sys/fs/cgroup", ReadSmallFile("/proc/self/cgroup"))};
    return share;
}

unsigned WholeProcessors(const TProcessorShare& share)
{
    double processors = share.affinity;
    if (share.quota)
        processors = std::min(processors, std::floor(*share.quota));
    return static_cast<unsigned>(std::max(processors, 0.0));
}

unsigned SpinnersFor(const TProcessorShare& share, unsigned wanted)
{
    const unsigned processors = WholeProcessors(share);
    // One processor for the peer the spinning thread waits for, one for the rest of the work.
    if (processors < 3)
        return 0;
    return std::min(wanted, processors - 2);
}

TAnswerSpin::TAnswerSpin(std::chrono::microseconds cap, unsigned spinners, TSpinSettings settings)
    : cap_(std::max(cap, std::chrono::microseconds::zero())),
      maxSpinners_(SpinnersFor(settings.processors.value_or(OwnProcessorShare()), spinners)),
      putOff_(settings.putOff), allowed_(settings.allowed), budget_(cap_.count())
{}

bool TAnswerSpin::Await(int fd, Clock::time_point since)
{
    const auto budget = Budget();
    if (budget <= std::chrono::nanoseconds::zero() || fd < 0 || !Allowed())
        return false;
    if (spinners_.fetch_add(1, std::memory_order_relaxed) >= maxSpinners_) {
        spinners_.fetch_sub(1, std::memory_order_relaxed);
        return false;  // enough threads spin already (or none may): this one sleeps
    }
    auto now = Clock::now();
    const auto end = since + budget;
    pollfd watched{fd, POLLIN, 0};
    bool ready = false;
    for (;;) {
        const int n = ::poll(&watched, 1, 0);
        if (n != 0) {
            ready = n > 0;  // a failed poll leaves the verdict to the caller's read
            break;
        }
        const auto last = now;
        now = Clock::now();
        if (now - last >= putOff_)
            break;  // another thread had the processor meanwhile: sleep instead
        if (now >= end)
            break;
    }
    spinners_.fetch_sub(1, std::memory_order_relaxed);
    return ready;
}

void TAnswerSpin::Learn(Clock::duration took)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
    if (ns <= cap_) {
        // Next time the spin covers an answer as slow as this one, with a quarter to spare.
        budget_.store(std::min(cap_, ns + ns / 4).count(), std::memory_order_relaxed);
        return;
    }
    budget_.store(Budget().count() / 2, std::memory_order_relaxed);
}

}  // namespace marlox
