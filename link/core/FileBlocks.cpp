#include "link/core/FileBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace marlox {
namespace {

bool AllZero(const std::uint8_t* data, std::size_t size) noexcept
{
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

}  // namespace

bool ReadFileBlockAt(int fd, std::uint8_t* out, std::size_t size, std::int64_t offset) noexcept
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFileBlockAt(int fd, const std::uint8_t* data, std::size_t size,
                      std::int64_t offset) noexcept
{
    // Zeros inside the file's size: punch a hole (reads give zeros, no disk is used). Beyond the
    // end a punch would not grow the file, so such blocks are written.
    struct stat st {};
    if (AllZero(data, size) && ::fstat(fd, &st) == 0 &&
        offset + static_cast<std::int64_t>(size) <= st.st_size &&
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(size)) == 0)
        return true;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace marlox
