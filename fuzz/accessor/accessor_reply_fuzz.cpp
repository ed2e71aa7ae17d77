// What the accessor reads from server replies without a dataset: the read/write-splitting
// profile text (first byte 'P') and the results of a merged commit (any other first byte: the
// rest is a reply parcel image). Bad input must end in an exception or a refusal, never a crash.
#include "link/core/LinkSettings.h"
#include "link/parcel/VelParcel.h"
#include "services/accessor/DBAccessor.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace marlox;
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] == 'P') {
        detail::TRWSProfile profile;
        try {
            detail::ReadRWSProfile(rest, profile);
        } catch (const std::exception&) {
        }
        return 0;
    }
    TVelParcel reply{std::string_view(kDefaultTransferKey)};
    if (!reply.LoadFromMemory(rest.data(), rest.size()))
        return 0;
    TStringList lines;
    std::vector<std::unique_ptr<TVelParcel>> outputs;
    detail::ReadMergeReply(reply, kDefaultTransferKey, TDBAccessor::kMaxMergeOutputs, lines,
                           outputs);
    return 0;
}
