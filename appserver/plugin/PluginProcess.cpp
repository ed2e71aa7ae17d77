#include "appserver/plugin/PluginProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "appserver/plugin/PluginWire.h"

extern char** environ;

namespace marlox {
namespace {

/// Descriptors handed to the child are first moved above this number, so that moving them to
/// 0, 1 and 3 in the child never meets one of them on the way.
constexpr int kHighFd = 64;

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

/// Sends all of `bytes` before the deadline; false when the host stopped reading or time ran out.
bool SendAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline)
{
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        const int ms = MillisecondsLeft(deadline);
        if (ms == 0)
            return false;
        if (::poll(&p, 1, ms) < 0 && errno != EINTR)
            return false;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

/// The child's exit as a text for the log and the client.
std::string DescribeExit(int status)
{
    if (WIFSIGNALED(status))
        return "The plug-in ended with signal " + std::to_string(WTERMSIG(status)) + " (" +
               ::strsignal(WTERMSIG(status)) + ").";
    if (WIFEXITED(status))
        return "The plug-in ended with exit code " + std::to_string(WEXITSTATUS(status)) +
               " without an answer.";
    return "The plug-in ended without an answer.";
}

/// Whether `answer` holds a whole answer of the host (status byte and block).
bool CompleteAnswer(std::string_view answer)
{
    std::size_t pos = 1;
    return !answer.empty() && plugin_wire::TakeBlock(answer, pos) && pos == answer.size();
}

/// The hosts running now, for a process that adopts orphans. Being a subreaper is a property
/// of the whole process, so what it adopts is too.
struct Adoption {
    std::atomic<bool> on{false};
    std::mutex mutex;  ///< held while a host is spawned, reaped, or orphans are ended
    std::set<pid_t> hosts;
};

Adoption& Adopted()
{
    static Adoption adoption;
    return adoption;
}

/// The children of this process, whichever of its threads started them.
std::vector<pid_t> OwnChildren()
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        pid_t pid = 0;
        while (list >> pid)
            children.push_back(pid);
    }
    return children;
}

/// Kills and reaps every child that is not a running host: what a plug-in left behind and this
/// process adopted. Killing one hands its own children over, so it goes on until none is left
/// (a bounded number of rounds against a process that forks faster). Called with the lock held.
void EndOrphans(const Adoption& adoption)
{
    for (int round = 0; round < 64; ++round) {
        bool found = false;
        for (const pid_t pid : OwnChildren()) {
            if (adoption.hosts.count(pid) != 0)
                continue;
            found = true;
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (!found)
            return;
    }
}

/// A spawned host, leader of a process group of its own. Whenever it ends, the whole group is
/// killed before the host is reaped: while the host is not reaped its id cannot be reused, so
/// the signal reaches only what the plug-in started. Killed and reaped when it goes out of scope.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child()
    {
        if (pid_ > 0) {
            Kill();
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Kills the host and everything left in its group.
    void Kill() const { ::kill(-pid_, SIGKILL); }

    /// Whether the host has ended (it stays unreaped).
    bool Ended() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    /// Reaps the host and returns its wait status; kills it first when it has not ended by
    /// the deadline.
    int WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        while (std::chrono::steady_clock::now() < deadline && !Ended())
            ::usleep(2000);
        if (!Ended())
            Kill();
        return Wait();
    }

    /// Waits for the host to end, kills what is left of its group, reaps the host and returns
    /// its wait status.
    int Wait()
    {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        Kill();
        Adoption& adoption = Adopted();
        const std::lock_guard lock(adoption.mutex);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        adoption.hosts.erase(pid_);
        pid_ = -1;
        if (adoption.on)
            EndOrphans(adoption);
        return status;
    }

private:
    pid_t pid_;
};

}  // namespace

bool AdoptPluginOrphans()
{
    Adoption& adoption = Adopted();
    const std::lock_guard lock(adoption.mutex);
    adoption.on = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    return adoption.on;
}

bool IsPluginFileName(std::string_view fileName) noexcept
{
    if (fileName.empty() || fileName.size() > 255 || fileName == "." ||
        fileName.find("..") != std::string_view::npos)
        return false;
    for (const char c : fileName)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

UniqueFd OpenPluginLibrary(const std::filesystem::path& folder, std::string_view fileName,
                           std::string& why)
{
    if (folder.empty()) {
        why = "No plug-in folder is configured.";
        return {};
    }
    if (!IsPluginFileName(fileName)) {
        why = "A plug-in file is named without a folder: " + std::string(fileName);
        return {};
    }
    const UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        why = "The plug-in folder cannot be opened.";
        return {};
    }
    const std::string name(fileName);
    UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "No plug-in file " + name + " in the plug-in folder.";
        return {};
    }
    return file;
}

PluginRunResult RunPluginHost(const std::filesystem::path& hostProgram, const UniqueFd& library,
                              const PluginRunRequest& request)
{
    PluginRunResult result;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        result.data = "The plug-in host cannot be started: no socket.";
        return result;
    }
    UniqueFd ours(pair[0]);
    UniqueFd theirs(::fcntl(pair[1], F_DUPFD_CLOEXEC, kHighFd));
    ::close(pair[1]);
    UniqueFd lib(::fcntl(library.get(), F_DUPFD_CLOEXEC, kHighFd));
    if (!theirs || !lib) {
        result.data = "The plug-in host cannot be started: no descriptor.";
        return result;
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, lib.get(), plugin_wire::kLibraryFd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, plugin_wire::kLibraryFd + 1);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, led by the host
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETPGROUP);
    const std::string program = hostProgram.string();
    std::vector<std::string> arguments = plugin_wire::LimitArguments(request.limits);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = 0;
    {
        // Known as a host before anyone ends orphans, so it is never taken for one.
        Adoption& adoption = Adopted();
        const std::lock_guard lock(adoption.mutex);
        spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawned == 0)
            adoption.hosts.insert(pid);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    theirs.reset();  // the host's end: the answer ends when the host closes it
    lib.reset();
    if (spawned != 0) {
        result.data =
            "The plug-in host " + program + " cannot be started: " + std::strerror(spawned) + ".";
        return result;
    }
    Child child(pid);

    std::string message(1, request.mode);
    plugin_wire::PutBlock(message, request.key);
    plugin_wire::PutNumber(message, request.codePage);
    plugin_wire::PutBlock(message, request.image);
    const bool sent = SendAll(ours.get(), message, request.deadline);
    ::shutdown(ours.get(), SHUT_WR);

    // The answer is complete once its block has come; the host's end of the socket may stay
    // open in what the plug-in started, so its end is not waited for, nor the host's exit.
    std::string answer;
    bool ended = false;
    while (sent && !CompleteAnswer(answer)) {
        const int ms = MillisecondsLeft(request.deadline);
        if (ms == 0)
            break;
        pollfd p{ours.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, std::min(ms, 100));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            if (child.Ended()) {  // ended without (the rest of) an answer
                ended = true;
                break;
            }
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(ours.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.size() > request.maxAnswerBytes + 5) {
            child.Kill();
            child.Wait();
            result.status = PluginRunStatus::TooLarge;
            result.data = "The plug-in's answer passes the limit of " +
                          std::to_string(request.maxAnswerBytes) + " bytes.";
            return result;
        }
    }
    if (!ended && !CompleteAnswer(answer) && MillisecondsLeft(request.deadline) == 0) {
        child.Kill();
        child.Wait();
        result.status = PluginRunStatus::TimedOut;
        result.data = "The plug-in did not answer in time.";
        return result;
    }
    const int exitStatus = child.WaitUntil(request.deadline);
    std::size_t pos = 1;
    const auto body = answer.empty() ? std::nullopt : plugin_wire::TakeBlock(answer, pos);
    if (!body || pos != answer.size()) {
        result.status = PluginRunStatus::Crashed;
        result.data = DescribeExit(exitStatus);
        return result;
    }
    switch (static_cast<plugin_wire::PluginAnswer>(answer[0])) {
    case plugin_wire::PluginAnswer::Done:
        result.status = PluginRunStatus::Done;
        break;
    case plugin_wire::PluginAnswer::Refused:
        result.status = PluginRunStatus::Refused;
        break;
    default:
        result.status = PluginRunStatus::Failed;
        break;
    }
    result.data.assign(*body);
    return result;
}

}  // namespace marlox
