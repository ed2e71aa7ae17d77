// Task 166: a file read from below the file root.
#include <fstream>

#include "appserver/data/DataPackets.h"
#include "appserver/data/DataTasks.h"
#include "appserver/data/FileRoot.h"
#include "link/lz/LZ.h"

namespace marlox {
namespace {

constexpr std::int32_t kReadFile = 166;

void ReadFile(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const bool compressed = call.request.GetBooleanGoods("IsCompressed");
    const std::filesystem::path path = ResolveUnderRoot(call.core.Settings().fileRoot, name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw DataError(DataStep::NotFound, "File not found: " + name);
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        throw DataError(DataStep::NotFound, "File not found: " + name);
    if (size > call.core.Settings().maxFileBytes)
        throw DataError(DataStep::TooLarge,
                        "The file is too large to be read in one request: " + name);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(content.data()),
                        static_cast<std::streamsize>(content.size())))
        throw DataError(DataStep::NotFound, "The file cannot be read: " + name);
    if (compressed) {
        PutCompressedGoods(call.reply, "FileContent", content);
        return;
    }
    if (!call.reply.PutByteArrayGoods("FileContent", content))
        throw DataError(DataStep::TooLarge, "The file does not fit into the reply: " + name);
}

}  // namespace

void RegisterFileReadTask(TaskDispatcher& dispatcher, DataCore& core)
{
    core.Register(dispatcher, kReadFile, {.needsDatabase = false}, ReadFile);
}

}  // namespace marlox
