#pragma once
// The one server object (node) of a benchmark program, made on first use and shared by its
// benchmarks. The program's main holds a SharedNodeScope, so the node's servers are stopped and
// their threads joined before main returns; a node left for the process's teardown aborts it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace marlox::bench {

namespace detail {

/// Where a program keeps its shared `Node`. A node still here when the process tears down its
/// statics would leave its threads running under destroyed objects, so that is refused loudly.
template <class Node>
struct SharedNodeSlot {
    std::mutex mutex;  // benchmarks of several threads ask at once
    std::unique_ptr<Node> node;
    std::string failure;
    ~SharedNodeSlot()
    {
        if (node) {
            std::fputs(
                "a shared benchmark node was never stopped: hold a SharedNodeScope in main\n",
                stderr);
            std::abort();
        }
    }
};

template <class Node>
SharedNodeSlot<Node>& Slot()
{
    static SharedNodeSlot<Node> slot;
    return slot;
}

}  // namespace detail

/// The run's one `Node`, made on first use; a benchmark that finds none is skipped with the
/// reason the node could not be made. The program's main holds a SharedNodeScope<Node>.
template <class Node>
Node* SharedNode(benchmark::State& state)
{
    auto& slot = detail::Slot<Node>();
    std::lock_guard lock(slot.mutex);
    if (!slot.node && slot.failure.empty()) {
        try {
            slot.node = std::make_unique<Node>();
        } catch (const std::exception& e) {
            slot.failure = e.what();
        }
    }
    if (!slot.node)
        state.SkipWithError(slot.failure.c_str());
    return slot.node.get();
}

/// The run's one `Node` for a program whose node records its own failures rather than throwing;
/// made on first use. The program's main holds a SharedNodeScope<Node>.
template <class Node>
Node& SharedInstance()
{
    auto& slot = detail::Slot<Node>();
    std::lock_guard lock(slot.mutex);
    if (!slot.node)
        slot.node = std::make_unique<Node>();
    return *slot.node;
}

/// Held by main around the benchmark run: destroys the shared `Node` when main returns, so that
/// its servers are stopped and their threads joined before the process ends.
template <class Node>
class SharedNodeScope {
public:
    SharedNodeScope() = default;
    ~SharedNodeScope() { detail::Slot<Node>().node.reset(); }
    SharedNodeScope(const SharedNodeScope&) = delete;
    SharedNodeScope& operator=(const SharedNodeScope&) = delete;
};

}  // namespace marlox::bench
