#pragma once
// What the server and the plug-in host process (marlox-plugin-host) say to each other over the
// socket that is the host's standard input and output. The plug-in library itself is the host's
// descriptor 3, opened by the server in the plug-in folder.
//
// Request (server to host), then the server shuts its sending side:
//   byte mode ('D' describe the plug-in, 'C' call it), uint32 key length, key bytes,
//   uint32 code page, uint32 image length, the caller's parcel image
// Answer (host to server):
//   byte status (PluginAnswer), uint32 length, bytes: the answer parcel's image (a call), the
//   plug-in's description (describe) or the failure text
// Numbers are little-endian.
//
// The host's resource limits come as its arguments: "memory=N" (bytes of address space),
// "cpu=N" (seconds of processor time), "files=N" (open descriptors), "processes=N" (the user's
// processes); a missing one or 0 leaves that resource unlimited.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <charconv>
#include <vector>

#include "appserver/config/PluginSettings.h"
#include "link/core/LittleEndian.h"

namespace marlox::plugin_wire {

inline constexpr char kDescribe = 'D';
inline constexpr char kCall = 'C';
/// Descriptor number of the plug-in library in the host process.
inline constexpr int kLibraryFd = 3;
/// Largest request or answer body either side accepts (a parcel image is smaller).
inline constexpr std::uint32_t kMaxBody = 1u << 28;

enum class PluginAnswer : std::uint8_t {
    Done = 0,     ///< the call succeeded / the plug-in loaded
    Refused = 1,  ///< the plug-in refused the call; the bytes are its text
    Failed = 2,   ///< the plug-in does not load or lacks an entry point; the bytes say why
};

/// Appends a little-endian uint32.
inline void PutNumber(std::string& out, std::uint32_t n)
{
    std::uint8_t bytes[4];
    WriteLE(bytes, n);
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

/// Appends a little-endian uint32 and then `bytes` with that length.
inline void PutBlock(std::string& out, std::string_view bytes)
{
    PutNumber(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

/// Reads a little-endian uint32 at `pos`; nothing when the input ends first.
inline std::optional<std::uint32_t> TakeNumber(std::string_view in, std::size_t& pos)
{
    if (in.size() - pos < 4 || pos > in.size())
        return std::nullopt;
    const auto n = ReadLE<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(in.data() + pos));
    pos += 4;
    return n;
}

/// Reads a block written by PutBlock; nothing when the input ends first or it passes kMaxBody.
inline std::optional<std::string_view> TakeBlock(std::string_view in, std::size_t& pos)
{
    const auto n = TakeNumber(in, pos);
    if (!n || *n > kMaxBody || in.size() - pos < *n)
        return std::nullopt;
    std::string_view block = in.substr(pos, *n);
    pos += *n;
    return block;
}

/// The host's arguments for `limits`.
inline std::vector<std::string> LimitArguments(const PluginProcessLimits& limits)
{
    return {"memory=" + std::to_string(limits.memoryBytes),
            "cpu=" + std::to_string(limits.cpuSeconds), "files=" + std::to_string(limits.openFiles),
            "processes=" + std::to_string(limits.processes)};
}

/// Reads one argument made by LimitArguments into `limits`; false for anything else.
inline bool TakeLimitArgument(std::string_view argument, PluginProcessLimits& limits)
{
    const auto equals = argument.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view name = argument.substr(0, equals);
    const std::string_view digits = argument.substr(equals + 1);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return false;
    unsigned long long* slot = name == "memory"      ? &limits.memoryBytes
                               : name == "cpu"       ? &limits.cpuSeconds
                               : name == "files"     ? &limits.openFiles
                               : name == "processes" ? &limits.processes
                                                     : nullptr;
    if (!slot)
        return false;
    *slot = value;
    return true;
}

}  // namespace marlox::plugin_wire
