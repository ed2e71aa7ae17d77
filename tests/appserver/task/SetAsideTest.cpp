// A request set aside while it waits for a hash turn holds no worker, and one whose client has
// gone (closed, or ended its sending side) or whose client's time-out has passed leaves the queue
// it waits in: it never takes the turn.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "appserver/accounts/HashQueue.h"
#include "tests/appserver/task/TaskPortSupport.h"
#include "tests/support/Patience.h"

namespace marlox {
namespace {

using namespace test;

constexpr std::int32_t kTurnTask = 9401;

struct SetAside : testing::Test {
    SetAside()
    {
        // Runs once it holds a turn; until then it waits set aside in the queue.
        node.ports.Dispatcher().Register(
            kTaskRequestFlag, kTurnTask, TaskAccess::Open,
            [this](TVelParcel&, TaskRequestContext& context, TVelParcel& reply) -> TaskOutcome {
                auto turn = queue.Claim(context.parked);
                if (!turn) {
                    HashQueue::Ticket ticket = 0;
                    turn = queue.TakeOrQueue(
                        PeerHost(context.peer), "account",
                        [resume = context.resume](std::shared_ptr<HashQueue::Turn> t) {
                            resume(std::move(t));
                        },
                        &ticket);
                    if (!turn) {
                        context.leave = queue.Canceller(ticket);
                        throw TaskParked{};
                    }
                }
                ++ran;
                reply.PutIntegerGoods("Ran", 1);
                return std::nullopt;
            });
        node.Start();
    }
    std::string Frame(int timeoutSeconds = 30)
    {
        TVelParcel request = Request(kTurnTask);
        return BuildPlainTaskFrame(request.Image(), timeoutSeconds);
    }

    HashQueue queue{1};
    TestNode node;
    std::atomic<int> ran{0};
};

TEST_F(SetAside, ARequestWhoseClientWentNeverTakesItsTurn)
{
    enum class Gone {
        Closed,
        EndedSending,
        TimedOut,
        Stays
    };
    for (Gone gone : {Gone::Closed, Gone::EndedSending, Gone::TimedOut, Gone::Stays}) {
        SCOPED_TRACE(static_cast<int>(gone));
        ran = 0;
        auto held = queue.TakeOrQueue("10.0.0.1", "other", {});
        ASSERT_TRUE(held);
        auto client = std::make_unique<Client>(node.TaskPort());
        ASSERT_TRUE(client->Send(Frame(gone == Gone::TimedOut ? 1 : 30)));
        ASSERT_TRUE(WaitFor([&] { return queue.Waiting() == 1; }));
        if (gone == Gone::Closed) {
            client.reset();
        } else if (gone == Gone::EndedSending) {
            ASSERT_EQ(::shutdown(client->Fd(), SHUT_WR), 0);
        }
        if (gone != Gone::Stays) {
            // It leaves the queue without the turn ever being given back.
            EXPECT_TRUE(WaitFor([&] { return queue.Waiting() == 0; }));
            held.reset();
            if (client) {
                auto rest = client->ReadUntilClosed();
                ASSERT_TRUE(rest) << "the server kept the connection open";
                EXPECT_EQ(*rest, "");
            }
            EXPECT_EQ(ran, 0);
            continue;
        }
        held.reset();
        auto body = client->ReadAnswer();
        ASSERT_TRUE(body);
        EXPECT_EQ(LoadReply(*body).GetIntegerGoods("Ran"), 1);
        EXPECT_EQ(ran, 1);
    }
}

}  // namespace
}  // namespace marlox
