// marlox-login-check: logs in to an application server the way the client does and logs out.
//
//   marlox-login-check [--host ADDRESS] [--task-port PORT] [--message-port PORT] [--node ID]
//                      [--user ID] --password-file FILE
//
// Defaults: 127.0.0.1, ports 5881 and 5882, node "china", user "admin" (what scripts/run starts).
// The password is the first line of FILE. Prints one line saying how the login went; exit status 0
// when it succeeded, 1 when it failed, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "link/connection/UserConnection.h"

namespace {

void Usage(std::FILE* out)
{
    std::fputs(
        "usage: marlox-login-check [--host ADDRESS] [--task-port PORT] [--message-port PORT]\n"
        "                          [--node ID] [--user ID] --password-file FILE\n",
        out);
}

bool ReadPort(const char* text, int& port)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    std::string node = "china";
    std::string user = "admin";
    std::string passwordFile;
    int taskPort = marlox::TUserConnection::kDefaultTaskPort;
    int messagePort = marlox::TUserConnection::kDefaultMsgPort;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--host") && hasValue) {
            host = argv[++i];
        } else if (!std::strcmp(argv[i], "--node") && hasValue) {
            node = argv[++i];
        } else if (!std::strcmp(argv[i], "--user") && hasValue) {
            user = argv[++i];
        } else if (!std::strcmp(argv[i], "--password-file") && hasValue) {
            passwordFile = argv[++i];
        } else if (!std::strcmp(argv[i], "--task-port") && hasValue &&
                   ReadPort(argv[i + 1], taskPort)) {
            ++i;
        } else if (!std::strcmp(argv[i], "--message-port") && hasValue &&
                   ReadPort(argv[i + 1], messagePort)) {
            ++i;
        } else {
            std::fprintf(stderr, "marlox-login-check: bad argument \"%s\"\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (passwordFile.empty()) {
        Usage(stderr);
        return 2;
    }
    std::string password;
    std::ifstream in(passwordFile);
    if (!std::getline(in, password) || password.empty()) {
        std::fprintf(stderr, "marlox-login-check: no password in %s\n", passwordFile.c_str());
        return 2;
    }

    marlox::TUserConnection conn;
    conn.SetRootNodeId(node);
    conn.SetUserNodeId(node);
    conn.SetRootNodeAddress(host);
    conn.SetUserNodeAddress(host);
    conn.SetUserNodeTaskPort(taskPort);
    conn.SetUserNodeMsgPort(messagePort);
    conn.SetConnectMode(marlox::TConnectMode::cmClose);
    conn.SetUserId(user);
    conn.SetUserPassword(password);
    if (!conn.Connect()) {
        std::printf("login: \"%s\" on node %s at %s:%d failed: %s\n", user.c_str(), node.c_str(),
                    host.c_str(), taskPort, conn.LastError().c_str());
        return 1;
    }
    const long long id = conn.ConnectionId();
    const bool loggedOut = conn.Disconnect();
    std::printf("login: \"%s\" on node %s at %s:%d succeeded (connection id %lld)%s\n",
                user.c_str(), node.c_str(), host.c_str(), taskPort, id,
                loggedOut ? ", logged out" : ", the log-out failed");
    return loggedOut ? 0 : 1;
}
