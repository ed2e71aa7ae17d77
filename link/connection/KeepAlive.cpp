/*
 * Runs the keep-alive connection's data path. A locked ring buffer holds parcels. A sender thread
 * pops parcels and writes their frames to the socket. A receiver thread reads bytes, cuts complete
 * frames with TAnswerFrameReader and hands loaded parcels to push_. Both threads reach the rest of
 * the connection only through the callables they are given, and report a send or receive failure
 * through Failed. Each thread starts in its constructor, and Terminate, which the destructor
 * calls, stops and joins it.
 */
#include "link/connection/KeepAlive.h"

#include <algorithm>
#include <chrono>

#include "link/task/TaskFrame.h"

namespace marlox {
namespace {

using namespace std::chrono_literals;

}  // namespace

// ---- Ring ---------------------------------------------------------------------------------

TParcelRing::TParcelRing(std::size_t size) : slots_(size) {}

// fore_ == rear_ holds both when empty and when full, so the full_ and empty_ flags tell the two
// apart. The parcel is moved out only when there is room; when this returns false the caller still
// owns it.
bool TParcelRing::Push(std::unique_ptr<TVelParcel>& parcel)
{
    std::lock_guard lock(lock_);
    if (full_)
        return false;
    slots_[rear_] = std::move(parcel);
    rear_ = (rear_ + 1) % slots_.size();
    empty_ = false;
    full_ = rear_ == fore_;
    return true;
}

std::unique_ptr<TVelParcel> TParcelRing::Pop()
{
    std::lock_guard lock(lock_);
    if (empty_)
        return nullptr;
    // Moving out leaves the slot null, so the ring never holds a second owner.
    std::unique_ptr<TVelParcel> parcel = std::move(slots_[fore_]);
    fore_ = (fore_ + 1) % slots_.size();
    full_ = false;
    empty_ = fore_ == rear_;
    return parcel;
}

void TParcelRing::Reset()
{
    // The old parcels are swapped out under the lock and destroyed when freed goes out of scope
    // after the lock is released. Parcel destructors therefore never run while lock_ is held, and
    // slots_ keeps its size.
    std::vector<std::unique_ptr<TVelParcel>> freed(slots_.size());
    {
        std::lock_guard lock(lock_);
        freed.swap(slots_);
        fore_ = rear_ = 0;
        empty_ = true;
        full_ = false;
    }
}

bool TParcelRing::Empty() const
{
    std::lock_guard lock(lock_);
    return empty_;
}

// ---- Sender -------------------------------------------------------------------------------

TSendRequestThread::TSendRequestThread(std::function<std::unique_ptr<TVelParcel>()> Pop,
                                       TBCustomWinSocket& Socket, std::function<void()> Failed)
    : pop_(std::move(Pop)), socket_(Socket), failed_(std::move(Failed)),
      thread_([this](const std::stop_token& stop) { Execute(stop); })
{}

TSendRequestThread::~TSendRequestThread()
{
    Terminate();
}

void TSendRequestThread::Terminate()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        // Joining from the thread itself would throw, so a call made from inside Execute (for
        // example through failed_) only requests the stop.
        if (thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }
}

void TSendRequestThread::Execute(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        std::unique_ptr<TVelParcel> parcel = pop_();
        if (!parcel) {
            // The ring is polled, so an empty ring costs a 10 ms sleep per check.
            std::this_thread::sleep_for(10ms);
            continue;
        }
        bool sent = false;
        try {
            // The length-prefixed image in place, without a copy.
            const std::uint8_t* frame = parcel->GetDataAddress2();
            // The address points at the length-prefixed frame. A null address sends nothing, and
            // the parcel then counts as unsent.
            const int length = frame != nullptr ? parcel->DataLength() : 0;
            int done = 0;
            // Sends in pieces of at most kMaxPiece. A short or failed send waits 1 ms and retries
            // until the frame is done, a stop is requested or the socket is disconnected.
            while (done < length && !stop.stop_requested() && socket_.Connected()) {
                const int result =
                    socket_.SendBuf(frame + done, std::min(kMaxPiece, length - done));
                if (result > 0)
                    done += result;
                if (done < length)
                    std::this_thread::sleep_for(1ms);
            }
            // A zero-length frame counts as unsent, as does one cut short by a stop or a
            // disconnect.
            sent = length > 0 && done == length;
        } catch (const std::exception&) {
            sent = false;
        }
        // The parcel is freed before failed_ runs, and failed_ is skipped once a stop has been
        // requested.
        parcel.reset();
        if (!sent && !stop.stop_requested())
            failed_();
        std::this_thread::sleep_for(5ms);
    }
}

// ---- Receiver -----------------------------------------------------------------------------

TReceiveResponseThread::TReceiveResponseThread(
    TBClientSocket& Socket, std::size_t MaxFrameLength, std::function<std::string()> Key,
    std::function<void(std::unique_ptr<TVelParcel>&)> Push, std::function<void()> Failed)
    : socket_(Socket), maxFrameLength_(MaxFrameLength), key_(std::move(Key)),
      push_(std::move(Push)), failed_(std::move(Failed)),
      thread_([this](const std::stop_token& stop) { Execute(stop); })
{}

TReceiveResponseThread::~TReceiveResponseThread()
{
    Terminate();
}

void TReceiveResponseThread::Terminate()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        if (thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }
}

void TReceiveResponseThread::Execute(const std::stop_token& stop)
{
    TAnswerFrameReader reader(maxFrameLength_);
    bool failed = false;
    // Once fail has run, failed stays set, so the loop stops reading the socket and only sleeps
    // until stopped. The buffered bytes are dropped.
    auto fail = [&] {
        failed = true;
        reader.Data().clear();
        if (!stop.stop_requested())
            failed_();
    };
    std::this_thread::sleep_for(5ms);
    while (!stop.stop_requested()) {
        int waiting = 0;
        if (!failed) {
            try {
                if (socket_.Active())
                    waiting = socket_.Socket().ReceiveLength();
            } catch (const std::exception&) {
                waiting = 0;
            }
        }
        if (waiting <= 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        std::string& data = reader.Data();
        const std::size_t had = data.size();
        // The buffer grows by the number of bytes announced, then shrinks to what ReceiveBuf
        // actually delivered.
        data.resize(had + static_cast<std::size_t>(waiting));
        int got = -1;
        try {
            got = socket_.Socket().ReceiveBuf(data.data() + had, waiting);
        } catch (const std::exception&) {
            got = -1;
        }
        // A count of zero or below is taken as a closed or broken socket, and the added room is
        // removed again.
        if (got <= 0) {
            data.resize(had);
            fail();
            continue;
        }
        data.resize(had + static_cast<std::size_t>(got));

        // Every frame that is complete now, before the socket is asked again.
        for (;;) {
            std::string error;
            const TFrameStatus status = reader.Check(error);
            if (status == TFrameStatus::NeedMore)
                break;
            if (status == TFrameStatus::Invalid) {
                fail();
                break;
            }
            const std::string frame = reader.TakeFrame();
            // key_ is asked for each frame, so a changed key applies from the next frame on.
            auto parcel = std::make_unique<TVelParcel>(key_());
            bool good = false;
            try {
                // A parcel that loads but has no goods is treated like an unreadable one and ends
                // reception.
                good =
                    parcel->LoadFromMemory(frame.data(), frame.size()) && parcel->GoodsCount() > 0;
            } catch (const std::exception&) {
                good = false;
            }
            if (!good) {
                fail();
                break;
            }
            push_(parcel);
        }
    }
}

}  // namespace marlox
