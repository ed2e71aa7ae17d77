// marlox-plugin-host: runs one plug-in call in a process of its own, so that a plug-in that
// crashes, hangs or leaks takes only this process down. The server starts it for each call with
// the plug-in library as descriptor 3, the request on standard input and its resource limits as
// arguments (PluginWire.h), which hold before the library is loaded.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "appserver/plugin/PluginAbi.h"
#include "appserver/plugin/PluginWire.h"
#include "link/core/CodePage.h"
#include "link/parcel/ParcelLayout.h"
#include "link/parcel/VelParcel.h"

using namespace marlox;
using plugin_wire::PluginAnswer;

// The goods of the running call; the host table's functions reach it through the opaque pointer.
struct marlox_plugin_io {
    // `in` holds the caller's parcel and `out` collects the plug-in's answer. Both are opened with
    // the request's key in main.
    TVelParcel in;
    TVelParcel out;
    // A second GetString for the same name replaces the stored text, so a pointer handed out
    // earlier for that name no longer holds.
    std::map<std::string, std::string, std::less<>> texts;  // keeps handed-out texts alive
    // Set by SetError and sent as the refusal text when the plug-in's call returns nonzero.
    std::string error;
};

namespace {

int GetInteger(marlox_plugin_io* io, const char* name, int32_t* value)
{
    // Returns 1 with the value, or 0 with *value left untouched when the goods is missing.
    if (!io->in.GoodsExists(name))
        return 0;
    *value = io->in.GetIntegerGoods(name);
    return 1;
}

const char* Keep(marlox_plugin_io* io, const char* name, std::string text, size_t* length)
{
    auto [it, _] = io->texts.insert_or_assign(name, std::move(text));
    if (length)
        *length = it->second.size();
    return it->second.c_str();
}

const char* GetString(marlox_plugin_io* io, const char* name, size_t* length)
{
    // Only string goods are handed out. An ANSI string is converted from the parcel's code page,
    // and a failed conversion yields nullptr.
    switch (io->in.GetGoodsType(name)) {
    case gtString:
        return Keep(io, name, io->in.GetStringGoods(name), length);
    case gtAnsiString: {
        auto text = TryFromCodePage(io->in.GetAnsiStringGoods(name), io->in.CodePage());
        return text ? Keep(io, name, std::move(*text), length) : nullptr;
    }
    default:
        return nullptr;
    }
}

const void* GetStream(marlox_plugin_io* io, const char* name, size_t* length)
{
    const std::uint8_t* address = nullptr;
    int size = 0;
    if (!io->in.GetGoodsAddress(name, address, size))
        return nullptr;
    if (length)
        *length = static_cast<size_t>(size);
    // An empty stream still gets a non-null pointer, "", so the plug-in can tell it apart from a
    // missing goods.
    return size == 0 ? "" : static_cast<const void*>(address);
}

int PutInteger(marlox_plugin_io* io, const char* name, int32_t value)
{
    // The put functions turn the parcel's bool result into 1 or 0 for the C table.
    return io->out.PutIntegerGoods(name, value) ? 1 : 0;
}

int PutInt64(marlox_plugin_io* io, const char* name, int64_t value)
{
    return io->out.PutInt64Goods(name, value) ? 1 : 0;
}

int PutBoolean(marlox_plugin_io* io, const char* name, int value)
{
    return io->out.PutBooleanGoods(name, value != 0) ? 1 : 0;
}

int PutString(marlox_plugin_io* io, const char* name, const char* text, size_t length)
{
    return io->out.PutStringGoods(name, std::string_view(text, length)) ? 1 : 0;
}

int PutStream(marlox_plugin_io* io, const char* name, const void* bytes, size_t length)
{
    return io->out.PutBinaryGoods(name, std::string_view(static_cast<const char*>(bytes), length))
               ? 1
               : 0;
}

void SetError(marlox_plugin_io* io, const char* text)
{
    // A null text clears the error, so a refusal then carries the default text.
    io->error = text ? text : "";
}

// The table is initialized by position: the ABI version comes first, then the functions in the
// order of marlox_plugin_host's fields.
constexpr marlox_plugin_host kHost{MARLOX_PLUGIN_ABI_VERSION,
                                   GetInteger,
                                   GetString,
                                   GetStream,
                                   PutInteger,
                                   PutInt64,
                                   PutBoolean,
                                   PutString,
                                   PutStream,
                                   SetError};

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Writes until every byte is out. EINTR is retried, while any other error or a zero-length
        // write gives false.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int Answer(PluginAnswer status, std::string_view bytes)
{
    // The status byte comes before the length and the bytes. For example, Done with a 5-byte text
    // is 1 + 4 + 5 = 10 bytes. The result becomes the process's exit status.
    std::string out(1, static_cast<char>(status));
    plugin_wire::PutBlock(out, bytes);
    return WriteAll(STDOUT_FILENO, out) ? 0 : 1;
}

/// Lowers the limit of `resource` to `soft` (and the hard limit to `hard`); never raises one.
void Lower(int resource, unsigned long long soft, unsigned long long hard)
{
    rlimit now{};
    if (::getrlimit(resource, &now) != 0)
        return;
    const auto cap = [&](unsigned long long n) {
        // The cap keeps both limits at or below the current hard limit. With rlim_max 100 and n
        // 200, both become 100. With an unlimited hard limit, n is taken as it is.
        return now.rlim_max == RLIM_INFINITY
                   ? static_cast<rlim_t>(n)
                   : std::min<rlim_t>(static_cast<rlim_t>(n), now.rlim_max);
    };
    const rlimit lowered{cap(soft), cap(hard)};
    ::setrlimit(resource, &lowered);
}

/// Puts the process under `limits` (0: that resource stays as it is).
void ApplyLimits(const PluginProcessLimits& limits)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) ||                         \
    __has_feature(thread_sanitizer)
    constexpr bool kShadowMemory = true;
#else
    constexpr bool kShadowMemory = false;
#endif
#else
    constexpr bool kShadowMemory = false;
#endif
    // A sanitizer's shadow memory already takes terabytes of address space: a checked build
    // cannot bound it.
    if (limits.memoryBytes != 0 && !kShadowMemory)
        Lower(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
    // Past the soft limit the kernel sends SIGXCPU, a second later SIGKILL.
    if (limits.cpuSeconds != 0)
        Lower(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1);
    if (limits.openFiles != 0)
        Lower(RLIMIT_NOFILE, limits.openFiles, limits.openFiles);
    if (limits.processes != 0)
        Lower(RLIMIT_NPROC, limits.processes, limits.processes);
}

bool ReadAll(int fd, std::string& in)
{
    // Reads until end of input, which comes when the server shuts its sending side.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        in.append(buffer, static_cast<std::size_t>(n));
        // Oversized input is refused as soon as it passes kMaxBody plus 64 bytes, before the rest
        // is read.
        if (in.size() > plugin_wire::kMaxBody + 64)
            return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Core dumps are switched off before anything else, so a crashing plug-in leaves no memory
    // image on disk.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Every limit starts at 0, meaning unlimited. Any argument TakeLimitArgument does not accept
    // ends the run with Failed.
    PluginProcessLimits limits{0, 0, 0, 0};
    for (int i = 1; i < argc; ++i)
        if (!plugin_wire::TakeLimitArgument(argv[i], limits))
            return Answer(PluginAnswer::Failed,
                          std::string("The plug-in host got an unknown argument: ") + argv[i]);

    std::string request;
    if (!ReadAll(STDIN_FILENO, request) || request.empty())
        return Answer(PluginAnswer::Failed, "The plug-in host got no complete request.");
    // Parsing starts after the mode byte and reads the key, code page and image in wire order. Any
    // missing field makes its optional empty.
    std::size_t pos = 1;
    const char mode = request[0];
    const auto key = plugin_wire::TakeBlock(request, pos);
    const auto codePage = plugin_wire::TakeNumber(request, pos);
    const auto image = plugin_wire::TakeBlock(request, pos);
    if (!key || !codePage || !image ||
        (mode != plugin_wire::kDescribe && mode != plugin_wire::kCall))
        return Answer(PluginAnswer::Failed, "The plug-in host got no complete request.");

    // The limits are applied after the request is read and before dlopen, so the library's
    // initializers already run under them.
    ApplyLimits(limits);
    const std::string library = "/proc/self/fd/" + std::to_string(plugin_wire::kLibraryFd);
    // The library is opened through descriptor 3's /proc path, so the host opens no file of the
    // plug-in folder itself. RTLD_NOW makes unresolved symbols fail here rather than during the
    // call.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return Answer(PluginAnswer::Failed,
                      std::string("The plug-in does not load: ") + (why ? why : "unknown"));
    }
    auto describe =
        reinterpret_cast<marlox_plugin_describe_fn>(::dlsym(handle, "marlox_plugin_describe"));
    auto call = reinterpret_cast<marlox_plugin_call_fn>(::dlsym(handle, "marlox_plugin_call"));
    // Both entry points are required, even when only the description is asked for.
    if (!describe || !call)
        return Answer(PluginAnswer::Failed,
                      "The library is no plug-in: marlox_plugin_describe or marlox_plugin_call "
                      "is missing.");
    if (mode == plugin_wire::kDescribe) {
        const char* text = describe();
        return Answer(PluginAnswer::Done, text ? text : "");
    }

    // Each parcel gets its own copy of the key.
    marlox_plugin_io io{TVelParcel(std::string(*key)), TVelParcel(std::string(*key)), {}, {}};
    if (!io.in.LoadFromString(*image))
        return Answer(PluginAnswer::Failed, "The call's parcel does not load.");
    // The code page from the request is set on both parcels, so GetString converts ANSI strings
    // with it.
    io.in.SetCodePage(*codePage);
    io.out.SetCodePage(*codePage);
    // Any nonzero return counts as a refusal, and the plug-in's text is sent when it set one.
    if (call(&kHost, &io) != 0)
        return Answer(PluginAnswer::Refused,
                      io.error.empty() ? "The plug-in refused the call." : io.error);
    std::string answer;
    if (!io.out.SaveToString(answer))
        return Answer(PluginAnswer::Failed, "The plug-in's answer does not form a parcel.");
    return Answer(PluginAnswer::Done, answer);
}
