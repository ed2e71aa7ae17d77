// Goods decompressed by a request count against the request's cap and the server's in-flight
// budget, and are refused before anything is allocated for them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/task/LzGoods.h"
#include "tests/appserver/runtime/ProgramSupport.h"

namespace marlox {
namespace {

using namespace test;

/// Task 54 with one parameter ":a" of `bytes` digits, compressed (to about 1 %).
TVelParcel WithParameter(const AppServerRun& run, const std::string& sql, std::size_t bytes)
{
    TVelParcel request = ExecuteSqlRequest(run, sql);
    TVelParcel parameters(kDefaultTransferKey);
    std::string digits(bytes, '0');
    for (std::size_t i = 0; i < bytes; ++i)
        digits[i] = static_cast<char>('0' + i % 10);
    parameters.PutStringGoods("a", digits);
    TMemoryStream block;
    EXPECT_TRUE(CompressParcel(parameters, block));
    request.PutByteArrayGoods("Parameters",
                              {static_cast<const std::uint8_t*>(block.Memory()), block.Size()});
    return request;
}

TEST(RequestMemory, AParameterGoodsThatDecompressesPastTheCapIsRefused)
{
    TestSchema schema;
    AppServerOptions options;
    options.serverLines = "Max Request Bytes=4194304\n";
    AppServerRun run("requestcap", schema.Settings(), options);
    Client client(run.TaskPort());

    // 16 MiB of parameter in a goods of about 180 KB: refused as too large, not decompressed.
    TVelParcel big = WithParameter(run, "SELECT LENGTH(:a)", 16u << 20);
    auto refused = Ask(client, big);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ProcessResult);
    EXPECT_EQ(refused->ErrorCode, "0205458") << refused->ErrorText;

    TVelParcel fits = WithParameter(run, "SELECT LENGTH(:a)", 1u << 20);
    auto answered = Ask(client, fits);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ProcessResult) << answered->ErrorCode << " " << answered->ErrorText;
}

TEST(RequestMemory, DecompressedGoodsOfRequestsAtOnceShareTheInFlightBudget)
{
    TestSchema schema;
    AppServerOptions options;
    options.serverLines = "In-Flight Bytes=8388608\nMax Request Bytes=8388608\n";
    AppServerRun run("requestbudget", schema.Settings(), options);

    // Three requests of 5 MiB each at once, each held for a second: only one fits the 8 MiB.
    std::atomic<int> answered{0}, refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&] {
            Client client(run.TaskPort());
            TVelParcel request = WithParameter(run, "SELECT LENGTH(:a) + SLEEP(1)", 5u << 20);
            auto reply = Ask(client, request);
            if (reply && reply->ProcessResult)
                ++answered;
            else if (reply && reply->ErrorCode == "0205458")
                ++refused;
        });
    for (std::thread& t : senders)
        t.join();
    EXPECT_GE(answered.load(), 1);
    EXPECT_GE(refused.load(), 1);
    EXPECT_EQ(answered + refused, 3);

    // Their memory is back once they are answered.
    Client client(run.TaskPort());
    TVelParcel again = WithParameter(run, "SELECT LENGTH(:a)", 5u << 20);
    auto reply = Ask(client, again);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ProcessResult) << reply->ErrorCode << " " << reply->ErrorText;
}

}  // namespace
}  // namespace marlox
