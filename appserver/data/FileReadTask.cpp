// Task 166: a file read from below the file root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appserver/data/DataPackets.h"
#include "appserver/data/DataTasks.h"
#include "appserver/data/FileRoot.h"
#include "link/lz/LZ.h"
#include "link/task/TaskNumbers.h"

namespace marlox {
namespace {

void ReadFile(DataCall& call)
{
    const std::string name = RequireString(call.request, "FileName");
    const bool compressed = call.request.GetBooleanGoods("IsCompressed");
    // O_NONBLOCK: a FIFO beneath the root is refused below instead of blocking the worker.
    const UniqueFd file = OpenUnderRoot(call.core.Settings().fileRoot, name, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw DataError(DataStep::NotFound, "File not found: " + name);
    if (static_cast<std::uint64_t>(st.st_size) > call.core.Settings().maxWholeFileBytes)
        throw DataError(DataStep::TooLarge,
                        "The file is too large to be read in one request: " + name);
    // The content, and its copy in the reply unless that is compressed (PutCompressedGoods
    // counts the block).
    ChargeBuilt(call.context, (compressed ? 1 : 2) * static_cast<std::size_t>(st.st_size));
    std::vector<std::uint8_t> content(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pread(file.get(), content.data() + done, content.size() - done,
                                  static_cast<off_t>(done));
        if (n <= 0)
            throw DataError(DataStep::NotFound, "The file cannot be read: " + name);
        done += static_cast<std::size_t>(n);
    }
    if (compressed) {
        PutCompressedGoods(call.context, call.reply, "FileContent", content);
        return;
    }
    if (!call.reply.PutByteArrayGoods("FileContent", content))
        throw DataError(DataStep::TooLarge, "The file does not fit into the reply: " + name);
}

}  // namespace

void RegisterFileReadTask(TaskDispatcher& dispatcher, DataCore& core)
{
    core.Register(dispatcher, tasks::kReadFile, {.needsDatabase = false}, ReadFile);
}

}  // namespace marlox
