/*
 * Runs plug-in libraries in a separate host process, checks plug-in passwords and keeps the list
 * of preloaded web plug-ins. Each run holds a slot of the counting semaphore slots_: Describe and
 * Call take it and then call Run, which takes none itself, and CallLater's thread frees the slot
 * it was given. Password checks share a back-off throttle, a cache of proven passwords and a queue
 * that allows one hash at a time per turn. The web plug-in list is guarded by webMutex_, and
 * threads from CallLater sit in later_ under laterMutex_ until they are reaped or joined in the
 * destructor.
 */
#include "appserver/plugin/PluginHost.h"

#include <dirent.h>
#include <sodium.h>

#include <algorithm>

#include "appserver/plugin/PluginWire.h"
#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

// Looks for the host program beside the running executable through /proc/self/exe; when that link
// cannot be read, it falls back to the bare program name.
std::filesystem::path DefaultHostProgram()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("marlox-plugin-host")
              : self.parent_path() / "marlox-plugin-host";
}

/// Holds a semaphore slot for its lifetime.
template <class Semaphore>
class Slot {
public:
    // Acquiring blocks until a slot is free, and the destructor gives it back, so a return or an
    // exception still frees the slot.
    explicit Slot(Semaphore& s) : s_(s) { s_.acquire(); }
    ~Slot() { s_.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    Semaphore& s_;
};

}  // namespace

// The slot count is clamped to 1..256, so a maxRunning of 0 gives 1 and 1000 gives 256. Web
// plug-ins are preloaded only when a plug-in folder is set.
PluginHost::PluginHost(PluginSettings settings, PasswordHashLimits limits, Logger& log,
                       std::chrono::milliseconds loginBackoff)
    : settings_(std::move(settings)), limits_(limits), log_(log), registry_(settings_.registryFile),
      relay_(settings_, log), throttle_(loginBackoff),
      slots_(static_cast<std::ptrdiff_t>(std::clamp(settings_.maxRunning, 1u, 256u)))
{
    if (settings_.hostProgram.empty())
        settings_.hostProgram = DefaultHostProgram();
    if (!settings_.folder.empty()) {
        const int loaded = LoadNewWebPlugins();
        log_.Info("plug-ins: folder " + settings_.folder.string() + ", " +
                  std::to_string(registry_.List().size()) + " registered, " +
                  std::to_string(loaded) + " web plug-in(s) preloaded");
    }
}

// The lock is held while joining, so CallLater cannot add a thread meanwhile; the threads never
// take laterMutex_, so this cannot deadlock.
PluginHost::~PluginHost()
{
    std::lock_guard lock(laterMutex_);
    for (Later& l : later_)
        l.thread.join();
}

// Uses the smaller of the configured limit and the client's time-out: with callLimit 30s, a client
// value of 10 gives now+10s, and 0 or 60 gives now+30s.
std::chrono::steady_clock::time_point PluginHost::Deadline(int clientSeconds) const
{
    auto limit = settings_.callLimit;
    if (clientSeconds > 0 && std::chrono::seconds(clientSeconds) < limit)
        limit = std::chrono::seconds(clientSeconds);
    return std::chrono::steady_clock::now() + limit;
}

// Takes no slot itself, so callers must hold one. When the library cannot be opened,
// OpenPluginLibrary has already written the reason into result.data.
PluginRunResult PluginHost::Run(std::string_view folder, std::string_view fileName, char mode,
                                const PluginCallInput& input)
{
    PluginRunResult result;
    const UniqueFd library =
        OpenPluginLibrary(std::filesystem::path(folder), fileName, result.data);
    if (!library) {
        result.status = PluginRunStatus::Failed;
        return result;
    }
    PluginRunRequest request;
    request.mode = mode;
    request.key = input.key;
    request.codePage = input.codePage;
    request.image = input.image;
    request.deadline = Deadline(input.clientSeconds);
    request.maxAnswerBytes = settings_.maxAnswerBytes;
    request.limits = settings_.limits;
    result = RunPluginHost(settings_.hostProgram, library, request);
    // Only crashes, time-outs and oversized answers are logged; other failures just go back to the
    // caller.
    if (result.status == PluginRunStatus::Crashed || result.status == PluginRunStatus::TimedOut ||
        result.status == PluginRunStatus::TooLarge)
        log_.Warning("plug-in " + std::string(fileName) + ": " + result.data);
    return result;
}

// Waits for a slot with no time limit, unlike Call. Its empty input has no client time-out, so the
// run gets the full callLimit.
PluginRunResult PluginHost::Describe(std::string_view fileName, bool web)
{
    Slot slot(slots_);
    const std::filesystem::path folder = web ? WebFolder() : settings_.folder;
    return Run(folder.string(), fileName, plugin_wire::kDescribe, {});
}

std::string PluginHost::HashPassword(std::string_view password)
{
    // The memory-hard hash runs only within hashSlot_'s count, which bounds how much memory
    // hashing uses at once.
    Slot slot(hashSlot_);
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), limits_.opsLimit,
                          limits_.memLimit) != 0)
        throw std::runtime_error("hashing a plug-in password failed (out of memory?)");
    return out;
}

bool PluginHost::PasswordMatches(const PluginRecord* plugin, std::string_view id,
                                 std::string_view password, std::string_view address,
                                 TaskRequestContext* context)
{
    // Ids are compared without regard to case: every spelling is one plug-in.
    const std::string who = "plugin:" + AsciiLowerText(plugin ? plugin->pluginId : id);
    // A blocked address can still pass, but only with a password already proven from that address.
    // An unknown id counts as a failure, so guessing ids is throttled like guessing passwords.
    const bool open = !throttle_.Blocked(address, who);
    if (!plugin) {
        if (open)
            throttle_.Failed(address, who);
        return false;
    }
    // The address is passed to Matches only when the caller is not blocked.
    if ((open || verified_.ProvenFrom(who, address)) &&
        verified_.Matches(who, who, password, plugin->passwordHash,
                          open ? address : std::string_view()))
        return true;
    if (!open)
        return false;
    // Read before the slow hash and handed to Remember with the result.
    const std::uint64_t generation = verified_.Generation();
    std::shared_ptr<HashQueue::Turn> turn;
    // A caller with a resume callback parks instead of waiting. It first claims a turn handed over
    // earlier; otherwise it queues and throws TaskParked, leaving a canceller so an abandoned task
    // can leave the queue.
    if (context && context->resume) {
        turn = checks_.Claim(context->parked);
        if (!turn) {
            HashQueue::Ticket ticket = 0;
            turn = checks_.TakeOrQueue(
                address, who,
                [resume = context->resume](std::shared_ptr<HashQueue::Turn> given) {
                    resume(std::move(given));
                },
                &ticket);
            if (!turn) {
                context->leave = checks_.Canceller(ticket);
                throw TaskParked{};  // runs again once its turn has come
            }
        }
    } else {
        turn = checks_.Take(address, who);
    }
    // Counted as failed before the hash, together with the back-off check, so that checks
    // running together see each other; a proven password takes it back.
    if (!throttle_.CountBefore(address, who))
        return false;
    const bool ok = crypto_pwhash_str_verify(plugin->passwordHash.c_str(), password.data(),
                                             password.size()) == 0;
    // The turn is freed as soon as the hash is done, so the next queued check can start.
    turn.reset();
    if (!ok)
        return false;
    throttle_.Succeeded(who);
    throttle_.Retract(address);
    verified_.Remember(who, who, password, plugin->passwordHash, generation, address);
    return true;
}

// Waits for a slot only until the deadline. Run then computes a new deadline, so time spent
// waiting here does not shorten the plug-in's own run.
PluginRunResult PluginHost::Call(const PluginRecord& plugin, const PluginCallInput& input)
{
    const auto deadline = Deadline(input.clientSeconds);
    if (!slots_.try_acquire_until(deadline))
        return {PluginRunStatus::TimedOut, "Too many plug-in calls are running."};
    PluginRunResult result =
        Run(settings_.folder.string(), plugin.fileName, plugin_wire::kCall, input);
    slots_.release();
    return result;
}

// The caller must hold laterMutex_. Only threads whose done flag is set are joined, so a join here
// returns at once.
void PluginHost::ReapFinished()
{
    for (auto it = later_.begin(); it != later_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = later_.erase(it);
        } else {
            ++it;
        }
    }
}

// Never waits for a slot and refuses at once when none is free. The thread works on its own copies
// of plugin and input, and it frees the slot itself.
bool PluginHost::CallLater(const PluginRecord& plugin, PluginCallInput input)
{
    std::lock_guard lock(laterMutex_);
    ReapFinished();
    if (!slots_.try_acquire())
        return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    later_.push_back({std::thread([this, plugin, input = std::move(input), done] {
                          const PluginRunResult r = Run(settings_.folder.string(), plugin.fileName,
                                                        plugin_wire::kCall, input);
                          if (r.status != PluginRunStatus::Done)
                              log_.Info("plug-in " + plugin.pluginId +
                                        ": a call without waiting failed: " + r.data);
                          slots_.release();
                          // Set after the slot is released, so ReapFinished joins only threads
                          // that are through with slots_.
                          done->store(true);
                      }),
                      done});
    return true;
}

// ---- Preloaded web plug-ins -------------------------------------------------------------

std::filesystem::path PluginHost::WebFolder() const
{
    // Empty when no plug-in folder is set, which makes LoadNewWebPlugins find nothing.
    return settings_.folder.empty() ? std::filesystem::path()
                                    : settings_.folder / std::string(kWebPluginFolder);
}

std::vector<WebPlugin> PluginHost::WebPlugins() const
{
    std::lock_guard lock(webMutex_);
    return web_;
}

// Only regular files that are not symlinks and have plug-in file names are taken, in sorted order.
// Names already in web_ are skipped, so calling this again loads only new files. The lock is
// dropped around Describe, which waits for a slot.
int PluginHost::LoadNewWebPlugins()
{
    const std::filesystem::path folder = WebFolder();
    std::vector<std::string> names;
    if (!folder.empty()) {
        std::error_code ec;
        // A folder that cannot be read leaves ec set and yields no entries.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec) && !entry.is_symlink(ec) &&
                IsPluginFileName(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    int added = 0;
    for (const std::string& name : names) {
        {
            std::lock_guard lock(webMutex_);
            if (std::any_of(web_.begin(), web_.end(),
                            [&](const WebPlugin& w) { return w.fileName == name; }))
                continue;
        }
        const PluginRunResult r = Describe(name, true);
        if (r.status != PluginRunStatus::Done) {
            log_.Warning("web plug-in " + name + " not loaded: " + r.data);
            continue;
        }
        std::lock_guard lock(webMutex_);
        // The URL is "/" followed by the file name, and the plug-in starts mounted.
        web_.push_back({"/" + name, name, r.data, true});
        ++added;
    }
    return added;
}

// The URL is matched without regard to case. If Describe fails, the plug-in is unmounted and the
// reason goes into why; every entry with that file name is updated.
bool PluginHost::ReloadWebPlugin(std::string_view url, std::string& why)
{
    std::string name;
    {
        std::lock_guard lock(webMutex_);
        for (const WebPlugin& w : web_)
            if (SameText(w.url, url))
                name = w.fileName;
    }
    if (name.empty()) {
        why = "No web plug-in at " + std::string(url) + ".";
        return false;
    }
    const PluginRunResult r = Describe(name, true);
    std::lock_guard lock(webMutex_);
    for (WebPlugin& w : web_) {
        if (w.fileName != name)
            continue;
        if (r.status == PluginRunStatus::Done) {
            w.description = r.data;
            w.mounted = true;
        } else {
            w.mounted = false;
            why = r.data;
        }
    }
    return r.status == PluginRunStatus::Done;
}

// Changes only the first entry whose URL matches.
bool PluginHost::MountWebPlugin(std::string_view url, bool mounted)
{
    std::lock_guard lock(webMutex_);
    for (WebPlugin& w : web_) {
        if (SameText(w.url, url)) {
            w.mounted = mounted;
            return true;
        }
    }
    return false;
}

// Only mounted entries count, matched either by their exact file name or by their URL without
// regard to case.
bool PluginHost::IsPreloaded(std::string_view fileName) const
{
    std::lock_guard lock(webMutex_);
    return std::any_of(web_.begin(), web_.end(), [&](const WebPlugin& w) {
        return w.mounted && (w.fileName == fileName || SameText(w.url, fileName));
    });
}

}  // namespace marlox
