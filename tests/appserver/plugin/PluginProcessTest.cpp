// One run of the plug-in host on the faulty test plug-in: what the plug-in starts ends with its
// call, and the host runs under the resource limits it is given.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "appserver/plugin/PluginProcess.h"
#include "appserver/plugin/PluginWire.h"
#include "link/parcel/VelParcel.h"

namespace marlox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "plugin-process-test";
constexpr const char* kFaulty = "libmarlox-faulty-plugin.so";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

/// Whether the process `pid` has ended (gone, or a zombie nobody reaped yet).
bool Ended(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

/// Whether `pid` ends within a few seconds; killed when it does not, so no test leaves it behind.
bool EndsSoon(pid_t pid)
{
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!Ended(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    if (Ended(pid))
        return true;
    ::kill(pid, SIGKILL);
    return false;
}

class PluginProcess : public testing::Test {
protected:
    PluginProcess()
    {
        folder_ =
            fs::temp_directory_path() / ("marlox-plugin-process-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::copy_file(MARLOX_FAULTY_PLUGIN, folder_ / kFaulty);
    }
    ~PluginProcess() override { fs::remove_all(folder_); }

    /// Calls "FunctionId" `function` of the faulty plug-in; `in` carries the other goods.
    PluginRunResult Call(int function, TVelParcel& in, const PluginProcessLimits& limits,
                         std::chrono::seconds within)
    {
        in.PutIntegerGoods("FunctionId", function);
        std::string image;
        EXPECT_TRUE(in.SaveToString(image));
        std::string why;
        const UniqueFd library = OpenPluginLibrary(folder_, kFaulty, why);
        EXPECT_TRUE(library) << why;
        PluginRunRequest request;
        request.mode = plugin_wire::kCall;
        request.key = kKey;
        request.image = image;
        request.deadline = std::chrono::steady_clock::now() + within;
        request.limits = limits;
        return RunPluginHost(MARLOX_PLUGIN_HOST, library, request);
    }

    fs::path folder_;
};

TEST_F(PluginProcess, WhatThePluginStartedEndsWithItsCall)
{
    // The started process holds the host's end of the socket: the answer must not wait for it.
    TVelParcel in{kKey};
    const fs::path pidFile = folder_ / "child.pid";
    in.PutStringGoods("Path", pidFile.string());
    const PluginRunResult r = Call(5, in, {}, 20s);
    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0) << r.data;
    EXPECT_TRUE(EndsSoon(child)) << "process " << child << " outlived the call";
    EXPECT_EQ(r.status, PluginRunStatus::Done) << r.data;
}

TEST_F(PluginProcess, ADaemonThePluginDetachedEndsWithItsCall)
{
    // A double fork with setsid leaves the host's group; adopted by this process, it is ended
    // when the call ends all the same.
    ASSERT_TRUE(AdoptPluginOrphans());
    TVelParcel in{kKey};
    const fs::path pidFile = folder_ / "daemon.pid";
    in.PutStringGoods("Path", pidFile.string());
    const PluginRunResult r = Call(8, in, {}, 20s);
    EXPECT_EQ(r.status, PluginRunStatus::Done) << r.data;
    pid_t daemon = 0;
    std::ifstream(pidFile) >> daemon;
    ASSERT_GT(daemon, 0) << r.data;
    EXPECT_TRUE(EndsSoon(daemon)) << "daemon " << daemon << " outlived the call";
}

TEST_F(PluginProcess, TheHostRunsUnderTheGivenLimits)
{
    const auto own = [](int resource) {
        rlimit r{};
        ::getrlimit(resource, &r);
        return r;
    };
    const auto asked = [](const rlimit& own, unsigned long long n) -> std::int64_t {
        return own.rlim_max == RLIM_INFINITY
                   ? static_cast<std::int64_t>(n)
                   : static_cast<std::int64_t>(std::min<rlim_t>(n, own.rlim_max));
    };
    const auto inherited = [](const rlimit& own) -> std::int64_t {
        return own.rlim_cur == RLIM_INFINITY ? -1 : static_cast<std::int64_t>(own.rlim_cur);
    };
    const PluginProcessLimits limits{512ull << 20, 7, 64, 5000};
    TVelParcel in{kKey};
    const PluginRunResult r = Call(7, in, limits, 20s);
    ASSERT_EQ(r.status, PluginRunStatus::Done) << r.data;
    TVelParcel out{kKey};
    ASSERT_TRUE(out.LoadFromString(r.data));
    EXPECT_EQ(out.GetInt64Goods("Cpu"), 7);
    EXPECT_EQ(out.GetInt64Goods("Files"), asked(own(RLIMIT_NOFILE), 64));
    EXPECT_EQ(out.GetInt64Goods("Processes"), asked(own(RLIMIT_NPROC), 5000));
    // A checked build's shadow memory takes more address space than any limit allows.
    EXPECT_EQ(out.GetInt64Goods("Memory"),
              kSanitized ? inherited(own(RLIMIT_AS)) : asked(own(RLIMIT_AS), 512ull << 20));

    // 0 leaves a resource as the server has it.
    TVelParcel none{kKey};
    const PluginRunResult unlimited = Call(7, none, {0, 0, 0, 0}, 20s);
    ASSERT_EQ(unlimited.status, PluginRunStatus::Done) << unlimited.data;
    ASSERT_TRUE(out.LoadFromString(unlimited.data));
    EXPECT_EQ(out.GetInt64Goods("Cpu"), inherited(own(RLIMIT_CPU)));
    EXPECT_EQ(out.GetInt64Goods("Files"), inherited(own(RLIMIT_NOFILE)));
}

TEST_F(PluginProcess, ASpinningPluginEndsAtItsProcessorTime)
{
    TVelParcel in{kKey};
    PluginProcessLimits limits;
    limits.cpuSeconds = 1;
    const PluginRunResult r = Call(6, in, limits, 60s);
    EXPECT_EQ(r.status, PluginRunStatus::Crashed) << r.data;
    EXPECT_NE(r.data.find("signal"), std::string::npos) << r.data;
}

}  // namespace
}  // namespace marlox
