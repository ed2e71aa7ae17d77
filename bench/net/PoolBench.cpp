// One small request/answer exchange with a loopback echo server: over a pooled socket that
// is reused, beside the same exchange over a fresh connection each time.
#include <benchmark/benchmark.h>

#include <string>

#include "link/net/SocketIo.h"
#include "link/net/SocketPool.h"
#include "tests/support/LoopbackSockets.h"

namespace {

using marlox::Deadline;
using marlox::TSocketHandle;
using marlox::TSocketPool;

constexpr std::chrono::seconds kWait{5};

// Each step gets its own five-second deadline. The answer buffer has the request's size, so
// ReceiveExactly waits for the whole echo.
bool Exchange(TSocketHandle socket, const std::string& request, std::string& answer)
{
    return marlox::SendAll(socket, request, Deadline::After(kWait)) &&
           marlox::ReceiveExactly(socket, answer.data(), answer.size(), Deadline::After(kWait));
}

void BM_PooledSocketExchange(benchmark::State& state)
{
    marlox::test::LoopbackServer echo(true);
    TSocketPool pool;
    const std::string request(static_cast<std::size_t>(state.range(0)), 'r');
    std::string answer(request.size(), '\0');
    for (auto _ : state) {
        // The handle goes back through FreeSocket, so later iterations can take the same
        // connection from the pool again.
        TSocketHandle socket = pool.AllocSocket(marlox::test::kLoopback, echo.Port(), 8);
        if (socket == marlox::kNoSocket || !Exchange(socket, request, answer)) {
            state.SkipWithError("exchange failed");
            break;
        }
        pool.FreeSocket(socket);
    }
    // Counts both the request and its echo, so at 64 bytes each iteration adds 128.
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void BM_FreshConnectionExchange(benchmark::State& state)
{
    marlox::test::LoopbackServer echo(true);
    TSocketPool pool;
    const std::string request(static_cast<std::size_t>(state.range(0)), 'r');
    std::string answer(request.size(), '\0');
    for (auto _ : state) {
        // CreateSocket and the static ReleaseSocket give a new connection each iteration. This is
        // the cost the pooled variant avoids.
        TSocketHandle socket = pool.CreateSocket(marlox::test::kLoopback, echo.Port(), 8);
        if (socket == marlox::kNoSocket || !Exchange(socket, request, answer)) {
            state.SkipWithError("exchange failed");
            break;
        }
        TSocketPool::ReleaseSocket(socket);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK(BM_PooledSocketExchange)->Arg(64)->Arg(64 * 1024);
BENCHMARK(BM_FreshConnectionExchange)->Arg(64)->Arg(64 * 1024)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
