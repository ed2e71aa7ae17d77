// The turns of the slow password hashes: the server's own hashes and proven addresses first,
// then the other addresses one after the other; a queued check holds no thread and gets its turn
// through its callback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/accounts/HashQueue.h"

namespace marlox {
namespace {

TEST(HashQueue, ProvenAddressesGoFirstAndTheOthersTakeTurnsByAddress)
{
    HashQueue queue(1);
    queue.NoteProven("10.0.0.1");
    std::vector<std::string> order;
    std::vector<std::shared_ptr<HashQueue::Turn>> held;
    // Each queued check records its turn; the first two keep theirs for a while.
    auto queueCheck = [&](std::string source, std::string label) {
        auto turn = queue.TakeOrQueue(source, [&, label](std::shared_ptr<HashQueue::Turn> t) {
            order.push_back(label);
            if (label == "guess a1")
                held.push_back(std::move(t));
        });
        EXPECT_FALSE(turn) << label;
    };
    auto first = queue.TakeOrQueue("10.9.9.9", {});
    ASSERT_TRUE(first);
    queueCheck("10.9.0.1", "guess a1");
    queueCheck("10.9.0.1", "guess a2");
    queueCheck("10.9.0.1", "guess a3");
    queueCheck("10.9.0.2", "guess b1");
    queueCheck("10.0.0.1", "proven");
    queueCheck("", "new password");
    queueCheck("10.9.0.3", "guess c1");
    EXPECT_EQ(queue.Waiting(), 7u);

    first.reset();  // hands the turn on: the proven and the server's own first
    EXPECT_EQ(order, (std::vector<std::string>{"proven", "new password", "guess a1"}));
    held.clear();
    EXPECT_EQ(order, (std::vector<std::string>{"proven", "new password", "guess a1", "guess b1",
                                               "guess c1", "guess a2", "guess a3"}));
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_TRUE(queue.TakeOrQueue("10.9.0.1", {}));  // free again
}

TEST(HashQueue, ATurnIsClaimedOnlyFromWhatHoldsIt)
{
    HashQueue queue(2);
    std::shared_ptr<void> parked = queue.TakeOrQueue("10.0.0.5", {});
    std::shared_ptr<void> other = std::make_shared<int>(7);
    EXPECT_FALSE(queue.Claim(other));
    EXPECT_TRUE(other);  // left as it was
    EXPECT_TRUE(queue.Claim(parked));
    EXPECT_FALSE(parked);

    // A check waiting on its own thread gets the turn that another one gives back.
    auto a = queue.TakeOrQueue("10.0.0.5", {});
    auto b = queue.TakeOrQueue("10.0.0.5", {});
    ASSERT_TRUE(a && b);
    std::thread waiter([&] { EXPECT_TRUE(queue.Take("10.0.0.6")); });
    while (queue.Waiting() == 0)
        std::this_thread::yield();
    a.reset();
    waiter.join();
}

}  // namespace
}  // namespace marlox
