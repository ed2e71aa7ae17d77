#pragma once
// A server log written to a temporary file and read back by the tests (header only: it needs the
// application server's Logger, which the support library does not link).
#include <unistd.h>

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

    /// Everything logged so far. Read at offsets of its own: the server's threads write at the
    /// file's position meanwhile, and moving it would put their lines over earlier ones.
    std::string Text() const
    {
        std::fflush(file);
        std::string text;
        char buf[4096];
        for (::ssize_t n = 0;
             (n = ::pread(::fileno(file), buf, sizeof buf, static_cast<::off_t>(text.size()))) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
};

}  // namespace marlox::test
