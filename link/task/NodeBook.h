// The node address book's text form: three binary goods of the login and heartbeat answers.
// The application server formats them (FormatNodeBook); the client merges them into its book
// (MergeNodeBook, which the connection runs under its book lock).
//
// 8-bit text; every line ends with one CR (13), fields are separated by TAB (9), numbers decimal:
//   "NodeList"    NodeId TAB NodeName TAB NodeType TAB IP address TAB MsgPort TAB TaskPort
//   "PortList"    WebPort TAB WsPort                                  (optional, one per node)
//   "StatusList"  other address TAB online TAB duplex [TAB server type] (optional, one per node)
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/task/NodeAddress.h"

namespace marlox {

/// Most entries a book takes; a merge that would add more stops there.
inline constexpr std::size_t kMaxNodeBookEntries = 4096;

/// The three goods texts of a node address book.
struct TNodeBookText {
    std::string NodeList;
    std::string PortList;
    std::string StatusList;
};

/// Server: the text form of `nodes`, one line per node in each list. The status line's other
/// address is the entry's NodeAddress, the node list's IP address its IpAddress.
TNodeBookText FormatNodeBook(std::span<const TNodeAddressRecord> nodes);

/// Client: merges the text form into `book`. Entries are matched by NodeId without regard to
/// case and updated, others appended; nothing is removed. Written entries get
/// LastActiveDateTime = now - 1 day.
///
/// Returns false with a text when the node list holds no CR ("Invalid NAB data.", book
/// unchanged), when a field that must be a number is not ("EConvertError-'x' is not a valid
/// integer value"; entries of earlier lines stay), or when the book would pass
/// kMaxNodeBookEntries ("Node address book is full."). Never throws for any input.
bool MergeNodeBook(std::vector<TNodeAddressRecord>& book, std::string_view nodeList,
                   std::string_view portList, std::string_view statusList,
                   std::chrono::system_clock::time_point now, std::string& error);

/// Client: the entry for `nodeId` (without regard to case), or nullptr.
TNodeAddressRecord* FindNode(std::vector<TNodeAddressRecord>& book,
                             std::string_view nodeId) noexcept;
const TNodeAddressRecord* FindNode(const std::vector<TNodeAddressRecord>& book,
                                   std::string_view nodeId) noexcept;

}  // namespace marlox
