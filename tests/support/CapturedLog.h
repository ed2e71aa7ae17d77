#pragma once
// A server log written to a temporary file and read back by the tests (header only: it needs the
// application server's Logger, which the support library does not link).
#include <cstdio>
#include <string>

#include "appserver/log/Logger.h"

namespace marlox::test {

struct CapturedLog {
    std::FILE* file = std::tmpfile();
    Logger log{LogLevel::Debug, file};
    ~CapturedLog() { std::fclose(file); }
    CapturedLog() = default;
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    /// Everything logged so far.
    std::string Text() const
    {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, file))
            text.append(buf, n);
        return text;
    }
};

}  // namespace marlox::test
