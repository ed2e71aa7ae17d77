// The parts of the user connection's keep-alive mode: the parcel rings between the threads, the
// sender thread that writes queued requests to the message connection and the receiver thread
// that cuts the incoming bytes into parcels.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/parcel/VelParcel.h"
#include "link/socket/ClientSocket.h"

namespace marlox {

/// A ring of parcels with a fixed number of slots: fore is the next slot to take, rear the next
/// to fill. It owns the parcels it holds.
class TParcelRing {
public:
    explicit TParcelRing(std::size_t size);

    /// Stores the parcel at rear and takes it; false, leaving it with the caller, when full.
    bool Push(std::unique_ptr<TVelParcel>& parcel);
    /// The parcel at fore (the caller owns it), or none when empty.
    std::unique_ptr<TVelParcel> Pop();
    /// Frees every parcel; empty with both indices 0.
    void Reset();
    bool Empty() const;
    std::size_t Size() const noexcept { return slots_.size(); }

private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<TVelParcel>> slots_;
    std::size_t fore_ = 0;
    std::size_t rear_ = 0;
    bool empty_ = true;
    bool full_ = false;
};

/// Writes the requests it takes to the message socket as length-prefixed images, in pieces of
/// at most 32,768 bytes; a send that does not go out whole is reported.
class TSendRequestThread {
public:
    static constexpr int kMaxPiece = 32768;

    TSendRequestThread(std::function<std::unique_ptr<TVelParcel>()> Pop, TBCustomWinSocket& Socket,
                       std::function<void()> Failed);
    /// Terminate.
    ~TSendRequestThread();
    TSendRequestThread(const TSendRequestThread&) = delete;
    TSendRequestThread& operator=(const TSendRequestThread&) = delete;

    /// Asks the thread to end and waits until it has.
    void Terminate();

private:
    void Execute(const std::stop_token& stop);

    std::function<std::unique_ptr<TVelParcel>()> pop_;
    TBCustomWinSocket& socket_;
    std::function<void()> failed_;
    std::jthread thread_;
};

/// Reads what the message socket says is waiting, cuts frames of Int32 L and L bytes of parcel
/// image out of it and hands each parcel on. Every complete frame already buffered is handled
/// before the socket is asked again, and a frame whose L is below 1 or above the cap is refused
/// before any of it is kept. After a bad frame or a failed read it reports once and reads no
/// more (the rest of the stream is not trusted).
class TReceiveResponseThread {
public:
    /// `Key`: the transfer key each parcel is keyed with; `Push`: takes the parcel (a full ring
    /// drops it); `Failed`: called once on a bad frame or failed read.
    TReceiveResponseThread(TBClientSocket& Socket, std::size_t MaxFrameLength,
                           std::function<std::string()> Key,
                           std::function<void(std::unique_ptr<TVelParcel>&)> Push,
                           std::function<void()> Failed);
    ~TReceiveResponseThread();
    TReceiveResponseThread(const TReceiveResponseThread&) = delete;
    TReceiveResponseThread& operator=(const TReceiveResponseThread&) = delete;

    void Terminate();

private:
    void Execute(const std::stop_token& stop);

    TBClientSocket& socket_;
    std::size_t maxFrameLength_;
    std::function<std::string()> key_;
    std::function<void(std::unique_ptr<TVelParcel>&)> push_;
    std::function<void()> failed_;
    std::jthread thread_;
};

}  // namespace marlox
