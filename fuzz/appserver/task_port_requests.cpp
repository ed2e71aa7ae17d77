// The application server's request reader: the bytes a connection received, taken apart into
// socket frames and HTTP posts as the task port does, each complete request answered by the
// request service (decipher, proxy split, parcel load, header checks, dispatch). Every answer
// must load as a reply parcel; nothing may crash, hang or read outside the input.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "appserver/task/NodeDirectory.h"
#include "appserver/task/RequestReader.h"
#include "appserver/task/TaskService.h"
#include "link/cipher/BlowFish.h"
#include "link/task/TaskFrame.h"

namespace {

// The service, the blowfish below and every reply parcel all use this one key, so each answer can
// be deciphered and loaded here.
constexpr const char* kKey = "Fuzz-Transfer-Key-0123";
// Each request read may take up to 1 << 20 = 1048576 bytes.
constexpr std::size_t kMaxBytes = 1 << 20;

// Members are built in declaration order, and the service's constructor takes the dispatcher, the
// directory and the logger, so these must stay declared before it. The logger likewise needs the
// file before it.
struct Server {
    Server()
        : nullFile(std::fopen("/dev/null", "w")), log(marlox::LogLevel::Error, nullFile),
          nodes(Self(), {Peer()}), service(dispatcher, nodes, kKey, log)
    {
        // Registers the addressing task against the node directory.
        marlox::RegisterAddressingTask(dispatcher, nodes);
        // An open request number that echoes the Text goods back, so dispatch has a handler any
        // well-formed request can reach.
        dispatcher.Register(marlox::kTaskRequestFlag, 9001, marlox::TaskAccess::Open,
                            [](marlox::TVelParcel& request, marlox::TaskRequestContext&,
                               marlox::TVelParcel& reply) -> marlox::TaskOutcome {
                                reply.PutStringGoods("Text", request.GetStringGoods("Text"));
                                return std::nullopt;
                            });
        // A Checked handler whose body aborts: if the service ever runs it for fuzz input, the
        // fuzzer reports a crash.
        dispatcher.Register(marlox::kTaskRequestFlag, 54, marlox::TaskAccess::Checked,
                            [](marlox::TVelParcel&, marlox::TaskRequestContext&,
                               marlox::TVelParcel&) -> marlox::TaskOutcome {
                                std::abort();
                            });  // never without a check
        // Keyed like the service, so enciphered answers can be deciphered below.
        fish.InitialiseString(kKey);
    }
    // This server's own node entry.
    static marlox::NodeEntry Self()
    {
        marlox::NodeEntry self;
        self.id = "china";
        self.name = "china";
        self.address = "127.0.0.1";
        return self;
    }
    // A peer that differs from this node only in its id, so both entries share the name and the
    // address.
    static marlox::NodeEntry Peer()
    {
        marlox::NodeEntry peer = Self();
        peer.id = "east";
        return peer;
    }

    // Logging goes to /dev/null at the Error level, so runs print nothing.
    std::FILE* nullFile;
    marlox::Logger log;
    marlox::TaskDispatcher dispatcher;
    marlox::NodeDirectory nodes;
    marlox::TaskService service;
    marlox::TBlowFish fish;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so the server is built once and its dispatcher and directory stay the same across
    // inputs.
    static Server server;
    std::span<const std::uint8_t> buffer(data, size);
    // At most 64 requests per input, so the loop ends even if a request consumes nothing.
    for (int requests = 0; !buffer.empty() && requests < 64; ++requests) {
        marlox::TaskPortRequest request;
        marlox::RequestRejection rejection;
        if (marlox::ReadTaskRequest(buffer, kMaxBytes, request, rejection) !=
            marlox::RequestReadStatus::Complete)
            break;
        // The reader must stay inside what it got. For example, with consumed 100, a body at
        // offset 20 of length 90 would end at 110, which is past 100 and aborts.
        if (request.consumed > buffer.size() ||
            request.bodyOffset + request.bodyLength > request.consumed)
            std::abort();
        marlox::TaskRequestContext context;
        context.peer = "fuzz";
        // Odd requests go to the addressing port and even ones to the task port, so one input
        // tries both.
        context.port =
            (requests % 2) ? marlox::TaskPortKind::Addressing : marlox::TaskPortKind::Task;
        context.transport = request.transport;
        context.enciphered = request.enciphered;
        context.timeoutSeconds = request.timeoutSeconds;
        std::string answer =
            server.service.Answer(buffer.subspan(request.bodyOffset, request.bodyLength), context);
        // The answer comes behind room for the socket frame's length.
        if (answer.size() < marlox::kAnswerFrameHeadSize ||
            answer.find_first_not_of('\0') < marlox::kAnswerFrameHeadSize)
            std::abort();
        answer.erase(0, marlox::kAnswerFrameHeadSize);

        // plain starts as a copy, so an answer that was not enciphered is loaded as it is.
        std::string plain = answer, error;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
        if (request.enciphered && !marlox::DecipherTaskBody(bytes, server.fish, plain, error))
            std::abort();
        marlox::TVelParcel reply(kKey);
        // Every answer, whether refusal or result, must be a reply parcel carrying ProcessResult.
        if (!reply.LoadFromString(plain) || !reply.GoodsExists("ProcessResult"))
            std::abort();
        buffer = buffer.subspan(request.consumed);
    }
    return 0;
}
