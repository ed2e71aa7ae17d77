/*
 * Runs the Python SMTP script as a child process and reports the port it listens on, then reads
 * back the .eml files that script writes into the folder. The constructor creates the folder,
 * forks and execs the script with its stdin and stdout on pipes, and takes the port from the first
 * line the child prints. The child stays alive as long as the write end of its stdin is open. The
 * destructor closes that end, waits for the child and kills it if needed, then deletes the folder.
 */
#include "tests/support/SmtpPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/LoopbackPort.h"

namespace marlox::test {

SmtpPeer::SmtpPeer(const Options& o, const std::filesystem::path& folder) : folder_(folder)
{
    std::filesystem::create_directories(folder_);
    const std::string script = std::string(MARLOX_SOURCE_DIR) + "/tests/support/smtp_peer.py";
    // The port is picked here, but the constructor still takes the port from the child's first
    // output line.
    std::vector<std::string> args = {
        "/usr/bin/python3", script,           o.CertFile.string(),
        o.KeyFile.string(), o.User,           o.Password,
        o.Refused,          folder_.string(), std::to_string(FreeLoopbackPort())};
    if (o.Plain)
        args.push_back("--plain");
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the exec'd program; dup2 creates fds 0 and 1
    // without that flag, so only those survive execv.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("smtp peer: no pipe");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("smtp peer: cannot fork");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the parent's cleanup in the child. The parent
        // then reads EOF, gets port 0 and throws.
        _exit(127);
    }
    close(in[0]);
    // The parent must drop its copy of the child's stdout end, or the read below would never see
    // EOF if the child died.
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    // Reads one byte at a time, so nothing past the first line is consumed; EOF or an error ends
    // the line early.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    // atoi yields 0 for an empty or non-numeric line, which the check below rejects.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0)
        throw std::runtime_error("smtp peer did not start (python3-aiosmtpd missing?)");
}

SmtpPeer::~SmtpPeer()
{
    if (stdin_ >= 0)
        close(stdin_);  // the server stops when its input closes
    if (pid_ > 0) {
        int status = 0;
        // Polls up to 100 times at 50 ms, so the child gets about 5 s to exit by itself.
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            usleep(50000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            // The blocking waitpid reaps the killed child so no zombie is left.
            waitpid(pid_, &status, 0);
        }
    }
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> SmtpPeer::Messages() const
{
    // Pairs sort by number first, so "10.eml" comes after "9.eml"; a non-numeric stem counts as 0.
    std::vector<std::pair<int, std::filesystem::path>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        if (entry.path().extension() == ".eml")
            files.emplace_back(std::atoi(entry.path().stem().c_str()), entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& [n, path] : files) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.push_back(text.str());
    }
    return out;
}

}  // namespace marlox::test
