/*
 * Turns a node address book into three parallel CR/TAB texts and merges such texts back into a
 * book. FormatNodeBook writes line n of each list for the same node. MergeNodeBook reads the three
 * lists in step, pairing the n-th port and status lines with the n-th node line. Parsing runs on
 * string_view cursors that takeLine and takeField shrink from the front. FindNode is the
 * case-insensitive lookup the merge uses to choose between updating and appending.
 */
#include "link/task/NodeBook.h"

#include <optional>

#include "link/core/VelStrUtils.h"
#include "link/task/detail/TextNumbers.h"

namespace marlox {
namespace {

constexpr char kLineEnd = '\r';
constexpr char kFieldSep = '\t';

// Takes the next CR-ended line (or the rest when no CR follows); false once `rest` is used up.
bool takeLine(std::string_view& rest, std::string_view& line) noexcept
{
    if (rest.empty())
        return false;
    const auto cr = rest.find(kLineEnd);
    line = rest.substr(0, cr);
    rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
    return true;
}

// Takes the text up to the next TAB (or all of it) and moves past the TAB.
std::string_view takeField(std::string_view& rest) noexcept
{
    const auto tab = rest.find(kFieldSep);
    std::string_view field = rest.substr(0, tab);
    rest.remove_prefix(tab == std::string_view::npos ? rest.size() : tab + 1);
    return field;
}

// A field that must be a number; on failure the merge stops with the conversion text.
std::optional<int> requireInt(std::string_view field, std::string& error)
{
    auto value = detail::ParseDecimal<int>(field);
    if (!value)
        error = "EConvertError-'" + std::string(field) + "' is not a valid integer value";
    return value;
}

}  // namespace

TNodeBookText FormatNodeBook(std::span<const TNodeAddressRecord> nodes)
{
    // An empty span gives three empty texts. Booleans go out as '1'/'0' and numbers in decimal,
    // the forms MergeNodeBook reads back, and the server type is always written as a fourth status
    // field.
    TNodeBookText text;
    auto tab = [](std::string& s) { s += kFieldSep; };
    for (const auto& n : nodes) {
        text.NodeList += n.NodeId;
        tab(text.NodeList);
        text.NodeList += n.NodeName;
        tab(text.NodeList);
        text.NodeList += std::to_string(n.NodeType);
        tab(text.NodeList);
        text.NodeList += n.IpAddress;
        tab(text.NodeList);
        text.NodeList += std::to_string(n.MsgPort);
        tab(text.NodeList);
        text.NodeList += std::to_string(n.TaskPort);
        text.NodeList += kLineEnd;

        text.PortList += std::to_string(n.WebPort);
        tab(text.PortList);
        text.PortList += std::to_string(n.WsPort);
        text.PortList += kLineEnd;

        text.StatusList += n.NodeAddress;
        tab(text.StatusList);
        text.StatusList += n.IsOnline ? '1' : '0';
        tab(text.StatusList);
        text.StatusList += n.IsDuplex ? '1' : '0';
        tab(text.StatusList);
        text.StatusList += std::to_string(n.ServerType);
        text.StatusList += kLineEnd;
    }
    return text;
}

TNodeAddressRecord* FindNode(std::vector<TNodeAddressRecord>& book,
                             std::string_view nodeId) noexcept
{
    for (auto& entry : book)
        if (SameText(entry.NodeId, nodeId))
            return &entry;
    return nullptr;
}

const TNodeAddressRecord* FindNode(const std::vector<TNodeAddressRecord>& book,
                                   std::string_view nodeId) noexcept
{
    // Reuses the mutable search, which only reads the entries, so casting const away leaves the
    // book unchanged.
    return FindNode(const_cast<std::vector<TNodeAddressRecord>&>(book), nodeId);
}

bool MergeNodeBook(std::vector<TNodeAddressRecord>& book, std::string_view nodeList,
                   std::string_view portList, std::string_view statusList,
                   std::chrono::system_clock::time_point now, std::string& error)
{
    if (nodeList.find(kLineEnd) == std::string_view::npos) {
        error = "Invalid NAB data.";
        return false;
    }
    // Text after the last CR is not a node line.
    std::string_view nodes = nodeList.substr(0, nodeList.rfind(kLineEnd) + 1);
    const auto written = now - std::chrono::hours(24);

    std::string_view line;
    // The lines of nodeList drive the loop. portList and statusList are local copies that move
    // forward one line per node, and once either runs out, the remaining nodes take the fallbacks
    // below.
    while (takeLine(nodes, line)) {
        TNodeAddressRecord n;
        n.NodeId.assign(takeField(line));
        n.NodeName.assign(takeField(line));
        const std::string_view type = takeField(line);
        n.IpAddress = CanonicalIPv4(takeField(line));
        const std::string_view msgPort = takeField(line);
        const std::string_view taskPort = line;
        // Numbers are checked in field order, so when both NodeType and MsgPort are bad, the
        // NodeType text is reported. A failing line leaves `book` as the earlier lines made it,
        // and the IP address has already been canonicalised by then.
        const auto nodeType = requireInt(type, error);
        if (!nodeType)
            return false;
        const auto msg = requireInt(msgPort, error);
        if (!msg)
            return false;
        const auto task = requireInt(taskPort, error);
        if (!task)
            return false;
        n.NodeType = *nodeType;
        n.MsgPort = *msg;
        n.TaskPort = *task;

        std::string_view ports;
        // A missing port line means the default web and Ws ports. A present one must hold two
        // numbers, or the merge stops.
        if (takeLine(portList, ports)) {
            const auto web = requireInt(takeField(ports), error);
            if (!web)
                return false;
            const auto ws = requireInt(ports, error);
            if (!ws)
                return false;
            n.WebPort = *web;
            n.WsPort = *ws;
        } else {
            n.WebPort = kDefaultNodeWebPort;
            n.WsPort = kDefaultNodeWsPort;
        }

        std::string_view status;
        if (takeLine(statusList, status)) {
            // Unlike node and port fields, status numbers never stop the merge. A non-numeric
            // online field falls back to whether the IP address is valid IPv4, and a bad duplex
            // field reads false. A server type that is absent or outside 0..255 reads 1.
            const std::string_view other = takeField(status);
            const auto online = detail::ParseDecimal<int>(takeField(status));
            n.IsOnline = online ? *online == 1 : IsValidIPv4(n.IpAddress);
            const auto duplex = detail::ParseDecimal<int>(takeField(status));
            n.IsDuplex = duplex && *duplex == 1;
            const auto type = detail::ParseDecimal<int>(status);
            n.ServerType =
                type && *type >= 0 && *type <= 255 ? static_cast<std::uint8_t>(*type) : 1;
            n.NodeAddress = n.IsOnline ? n.IpAddress : std::string(other);
        } else {
            n.IsOnline = n.IpAddress != "0.0.0.0";
            n.IsDuplex = false;
            n.ServerType = 1;
            n.NodeAddress = n.IpAddress;
        }
        n.LastActiveDateTime = written;

        // A matching NodeId overwrites every field of the entry, so a NodeId repeated within one
        // nodeList ends with its last line. The size cap applies only to appends, so updates still
        // succeed on a full book.
        if (auto* entry = FindNode(book, n.NodeId)) {
            *entry = std::move(n);
        } else if (book.size() >= kMaxNodeBookEntries) {
            error = "Node address book is full.";
            return false;
        } else {
            book.push_back(std::move(n));
        }
    }
    return true;
}

}  // namespace marlox
