// The node address book text as a server sends it: node list, port list and status list,
// separated in the fuzz input by NUL bytes. Merged twice into one book (the second merge
// updates what the first added); the book must stay within its cap and every entry readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "link/task/NodeBook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (auto& part : parts) {
        const auto nul = input.find('\0');
        part = input.substr(0, nul);
        input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
    }
    std::vector<marlox::TNodeAddressRecord> book;
    std::string error;
    const auto now = std::chrono::system_clock::time_point{};
    for (int round = 0; round < 2; ++round)
        marlox::MergeNodeBook(book, parts[0], parts[1], parts[2], now, error);
    if (book.size() > marlox::kMaxNodeBookEntries)
        std::abort();
    for (const auto& n : book)
        if (marlox::FindNode(book, n.NodeId) == nullptr)
            std::abort();
    return 0;
}
