#pragma once
// The node's task and addressing ports, put together from the server's configuration: the
// dispatch table (with the addressing task), the node directory, the forwarder for requests
// through this node, the request service and the listening server.
//
// Register the further tasks in Dispatcher() (and install the credential check) before Start().
#include <memory>

#include "appserver/config/ServerConfig.h"
#include "appserver/log/Logger.h"
#include "appserver/task/NodeDirectory.h"
#include "appserver/task/NodeForwarder.h"
#include "appserver/task/TaskDispatcher.h"
#include "appserver/task/TaskPortServer.h"
#include "appserver/task/TaskService.h"

namespace marlox {

/// The listening options of a configuration.
TaskPortOptions MakeTaskPortOptions(const ServerConfig& config);

class TaskPorts {
public:
    /// Builds everything from `config` (config.ports and the [Server] ports); nothing listens yet.
    TaskPorts(const ServerConfig& config, Logger& log);
    /// The same with listening options of the caller (tests pick free ports).
    TaskPorts(const ServerConfig& config, TaskPortOptions options, Logger& log);
    ~TaskPorts();
    TaskPorts(const TaskPorts&) = delete;
    TaskPorts& operator=(const TaskPorts&) = delete;

    /// The dispatch table; extend it before Start().
    TaskDispatcher& Dispatcher() noexcept { return dispatcher_; }
    const NodeDirectory& Nodes() const noexcept { return nodes_; }

    /// Binds the ports and starts serving. Throws std::runtime_error when a port cannot be bound.
    void Start();
    /// Stops serving and joins every thread; also run by the destructor.
    void Stop();

    TaskPortServer& Server() noexcept { return server_; }

private:
    TaskDispatcher dispatcher_;
    NodeDirectory nodes_;
    NodeForwarder forwarder_;
    TaskService service_;
    TaskPortServer server_;
};

}  // namespace marlox
