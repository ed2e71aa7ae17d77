#pragma once
// The file transfer against marlox-appserver on its private MariaDB: the server of ServerRun.h
// with a component bound to it, and file helpers (digests, sparse files, trees).
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/services/accessor/e2e/ServerRun.h"
#include "link/core/UiServices.h"
#include "services/filetransfer/FileTransfer.h"

namespace marlox::test {

namespace fs = std::filesystem;

/// SHA-256 of a file's bytes as lower-case hex; empty when it cannot be read.
inline std::string FileDigest(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

/// Whether two files hold the same bytes, read only where either holds data (the rest of a
/// sparse file reads as zeros): the digest check of files too large to read whole in a test.
inline bool SameContent(const fs::path& a, const fs::path& b)
{
    UniqueFd fa(::open(a.c_str(), O_RDONLY));
    UniqueFd fb(::open(b.c_str(), O_RDONLY));
    struct stat sa {};
    struct stat sb {};
    if (!fa || !fb || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
        sa.st_size != sb.st_size)
        return false;
    for (int fd : {fa.get(), fb.get()}) {
        off_t at = 0;
        while (at < sa.st_size) {
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0)
                break;
            const off_t hole = ::lseek(fd, data, SEEK_HOLE);
            std::vector<char> x(static_cast<std::size_t>(std::min<off_t>(hole - data, 1 << 20)));
            std::vector<char> y(x.size());
            if (::pread(fa.get(), x.data(), x.size(), data) != static_cast<ssize_t>(x.size()) ||
                ::pread(fb.get(), y.data(), y.size(), data) != static_cast<ssize_t>(y.size()) ||
                x != y)
                return false;
            at = data + static_cast<off_t>(x.size());
        }
    }
    return true;
}

/// A file of `size` random bytes (the same bytes for the same seed).
inline void WriteRandomFile(const fs::path& file, std::size_t size, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    std::ofstream(file, std::ios::binary) << bytes;
}

/// Bytes a file takes on disk.
inline std::int64_t DiskBytes(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

/// The running server with a file transfer bound to it as the administrator, and the user
/// interface hook of the tests installed (progress runs when the transfer pumps events).
class TransferTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        ftp.SetUserConnection(&conn);
        ftp.SetTargetNodeId(kUserNode);
        fs::create_directories(local_);
    }
    void TearDown() override
    {
        fs::remove_all(local_);
        ServerTest::TearDown();
    }

    /// The file root of the server.
    fs::path Root() const { return folder_ / "files"; }
    /// The error pair as "code-text" (emptied).
    std::string Error() { return ftp.LastError(); }

    std::shared_ptr<RecordingUiServices> ui_ = std::make_shared<RecordingUiServices>();
    ScopedUi scopedUi_{ui_};
    fs::path local_ =
        fs::temp_directory_path() /
        ("marlox-ftp-local-" +
         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
         std::to_string(::getpid()));
    TFileTransfer ftp;
};

}  // namespace marlox::test
