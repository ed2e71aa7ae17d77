// The server's readers of the client's SQL text (batch lines, named parameters, the implicit
// commit check): any text is read without a crash, and what they give back is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "appserver/data/SqlText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::size_t total = 0;
    for (const std::string& line : marlox::SplitBatchLines(text)) {
        total += line.size();
        if (line.empty())
            std::abort();  // empty lines are dropped
        for (const bool escapes : {false, true}) {
            const marlox::SqlStatementInfo s =
                marlox::ClassifyStatement(line, marlox::SqlDialect{101119, escapes});
            // A statement allowed inside a transaction is allowed outside one too.
            if (marlox::StatementAllowed(s, true) && !marlox::StatementAllowed(s, false))
                std::abort();
            if (s.keyword.size() > line.size())
                std::abort();
        }
        (void)marlox::NamesProcessList(line);
    }
    if (total > size)
        std::abort();  // lines are pieces of the text

    const marlox::PlaceholderSql p = marlox::ReplaceNamedParameters(text);
    // Each name of n bytes plus its ':' became one '?'.
    std::size_t removed = 0;
    for (const std::string& name : p.names) {
        if (name.empty())
            std::abort();
        removed += name.size();
    }
    // A statement without parameters is given back empty, to be sent as it is.
    if (p.names.empty() ? !p.text.empty() : p.text.size() + removed != size)
        std::abort();
    return 0;
}
