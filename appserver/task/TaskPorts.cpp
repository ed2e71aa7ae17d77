/*
 * Turns the server configuration into listening options and puts the node's ports together: the
 * node directory, the request service (built on the dispatch table, the directory and the
 * forwarder) and the listening server. The addressing task is registered when the ports are built.
 * Stopping stops the server first and then closes the forwarder's connections.
 */
#include "appserver/task/TaskPorts.h"

namespace marlox {

TaskPortOptions MakeTaskPortOptions(const ServerConfig& config)
{
    TaskPortOptions options;
    options.listenAddress = config.listenAddress;
    options.taskPort = config.taskPort;
    options.addressingPort = config.addressingPort;
    options.idleTimeout = config.ports.idleTimeout;
    options.workers = config.ports.workers;
    options.maxConnections = config.ports.maxConnections;
    options.maxFrameBytes = config.ports.maxFrameBytes;
    options.requestDeadline = config.ports.requestDeadline;
    options.maxConnectionsPerSource = config.ports.maxConnectionsPerSource;
    options.maxConnectionsPerAccount = config.ports.maxConnectionsPerAccount;
    options.inFlightBytes = config.ports.inFlightBytes;
    options.maxRequestBytes = config.ports.maxRequestBytes;
    // Statements still running at the grace are ended then: their tasks answer soon after.
    options.drainTimeout = std::chrono::seconds(config.stopGraceSeconds + 5);
    return options;
}

TaskPorts::TaskPorts(const ServerConfig& config, Logger& log)
    : TaskPorts(config, MakeTaskPortOptions(config), log)
{}

// The members are built in their declared order, so the dispatch table, the directory and the
// forwarder exist before the service that refers to them, and the service before the server.
TaskPorts::TaskPorts(const ServerConfig& config, TaskPortOptions options, Logger& log)
    : nodes_(MakeSelfNode(config, config.ports), config.ports.peers),
      service_(dispatcher_, nodes_, config.link.transferKey, log, &forwarder_),
      server_(std::move(options), service_, log)
{
    RegisterAddressingTask(dispatcher_, nodes_);
}

TaskPorts::~TaskPorts()
{
    Stop();
}

void TaskPorts::Start()
{
    server_.Start();
}

void TaskPorts::Stop()
{
    // The server's stop joins its threads first, so no worker is still forwarding when the
    // forwarder's connections close.
    server_.Stop();
    forwarder_.CloseAll();
}

}  // namespace marlox
