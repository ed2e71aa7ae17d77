#include "tests/support/client/ServerCut.h"

#include <QtGlobal>

#include <exception>
#include <utility>

namespace marlox::test {

ServerCut::ServerCut(ClientFixture& fixture, int signal,
                     std::function<bool(DbConnection& admin)> due, std::chrono::milliseconds poll,
                     std::chrono::milliseconds delay)
    : fixture_(fixture)
{
    if (signal != 0)
        stopper_ = std::thread([this, signal, due = std::move(due), poll, delay] {
            auto admin = fixture_.AdminSql();
            while (!finished_ && !due(*admin))
                std::this_thread::sleep_for(poll);
            if (finished_)
                return;
            std::this_thread::sleep_for(delay);
            fixture_.StopServer(signal);
            stopped_ = true;
        });
    QObject::connect(&restart_, &QTimer::timeout, [this] {
        if (stopped_ && !restarted_) {
            restarted_ = true;
            fixture_.StartServer();
        }
    });
    restart_.start(20);
}

ServerCut::~ServerCut()
{
    try {
        Finish();
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void ServerCut::Finish()
{
    restart_.stop();
    finished_ = true;
    if (stopper_.joinable())
        stopper_.join();
    if (stopped_ && !restarted_) {
        restarted_ = true;
        fixture_.StartServer();
    }
}

}  // namespace marlox::test
