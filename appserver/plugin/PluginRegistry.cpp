/*
 * Loads the registry's records from the sections of a profile file whose names begin with "Plugin
 * " and keeps them in a vector under one mutex. Each change copies the vector, saves the copy to
 * the file and only then puts it in place, so a throwing save leaves memory unchanged. A save
 * writes the whole profile to a file beside the registry, limits it to the owner and renames it
 * over the registry.
 */
#include "appserver/plugin/PluginRegistry.h"

#include <algorithm>

#include "link/core/VelStrUtils.h"

namespace marlox {
namespace {

constexpr std::string_view kSectionPrefix = "Plugin ";

}  // namespace

bool IsPluginId(std::string_view id) noexcept
{
    // An id must be 1 to 64 bytes long, for example "Sales.v2"; any other byte rejects it.
    if (id.empty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

PluginRegistry::PluginRegistry(std::filesystem::path file) : file_(std::move(file))
{
    // Without a path the registry starts empty and Save writes nothing, so changes live in memory
    // only.
    if (file_.empty())
        return;
    IniFile ini;
    std::string error;
    if (!ini.Load(file_, &error))
        throw PluginRegistryError("the plug-in registry " + file_.string() +
                                  " cannot be read: " + error);
    for (const std::string& section : ini.Sections()) {
        // The section name must be longer than "Plugin " so the id is never empty; the prefix is
        // matched with SameText rather than byte for byte.
        if (section.size() <= kSectionPrefix.size() ||
            !SameText(std::string_view(section).substr(0, kSectionPrefix.size()), kSectionPrefix))
            continue;
        PluginRecord r;
        r.pluginId = section.substr(kSectionPrefix.size());
        r.description = ini.ReadString(section, "Description", "");
        r.fileName = ini.ReadString(section, "File", "");
        r.passwordHash = ini.ReadString(section, "Password Hash", "");
        r.threadMode = ini.ReadInteger(section, "Thread Mode", 0);
        r.execMode = ini.ReadInteger(section, "Exec Mode", 0);
        r.mounted = ini.ValueIs(section, "Mounted", "true", "false");
        // A section whose remaining name is not a valid id is dropped without an error.
        if (IsPluginId(r.pluginId))
            records_.push_back(std::move(r));
    }
}

std::vector<PluginRecord> PluginRegistry::List() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::optional<PluginRecord> PluginRegistry::Find(std::string_view pluginId) const
{
    std::lock_guard lock(mutex_);
    for (const PluginRecord& r : records_)
        if (SameText(r.pluginId, pluginId))
            return r;
    return std::nullopt;
}

// Takes no lock itself; each caller already holds mutex_. The id is compared with SameText, as in
// Find.
std::vector<PluginRecord>::iterator PluginRegistry::Locate(std::string_view pluginId)
{
    return std::find_if(records_.begin(), records_.end(),
                        [&](const PluginRecord& r) { return SameText(r.pluginId, pluginId); });
}

PluginRegistry::Change PluginRegistry::Add(PluginRecord record)
{
    std::lock_guard lock(mutex_);
    if (Locate(record.pluginId) != records_.end())
        return Change::Exists;
    // Saving the copy before assigning it keeps records_ and the file in step: when Save throws,
    // records_ is untouched.
    std::vector<PluginRecord> next = records_;
    next.push_back(std::move(record));
    Save(next);
    records_ = std::move(next);
    return Change::Done;
}

PluginRegistry::Change PluginRegistry::Update(std::string_view oldId, PluginRecord record)
{
    std::lock_guard lock(mutex_);
    const auto old = Locate(oldId);
    if (old == records_.end())
        return Change::NotFound;
    const auto taken = Locate(record.pluginId);
    // A match on the record being replaced itself is allowed, so an update may keep its id or
    // change only the id's case.
    if (taken != records_.end() && taken != old)
        return Change::Exists;
    if (record.passwordHash.empty())
        record.passwordHash = old->passwordHash;
    std::vector<PluginRecord> next = records_;
    // The position is taken from records_ and used in the copy, which has the same order and
    // length.
    next[static_cast<std::size_t>(old - records_.begin())] = std::move(record);
    Save(next);
    records_ = std::move(next);
    return Change::Done;
}

PluginRegistry::Change PluginRegistry::Remove(std::string_view pluginId)
{
    std::lock_guard lock(mutex_);
    const auto it = Locate(pluginId);
    if (it == records_.end())
        return Change::NotFound;
    std::vector<PluginRecord> next = records_;
    next.erase(next.begin() + (it - records_.begin()));
    Save(next);
    records_ = std::move(next);
    return Change::Done;
}

PluginRegistry::Change PluginRegistry::SetMounted(std::string_view pluginId, bool mounted)
{
    std::lock_guard lock(mutex_);
    const auto it = Locate(pluginId);
    if (it == records_.end())
        return Change::NotFound;
    std::vector<PluginRecord> next = records_;
    next[static_cast<std::size_t>(it - records_.begin())].mounted = mounted;
    Save(next);
    records_ = std::move(next);
    return Change::Done;
}

void PluginRegistry::Save(const std::vector<PluginRecord>& records) const
{
    if (file_.empty())
        return;
    IniFile ini;
    std::string error;
    for (const PluginRecord& r : records) {
        // The section is named with the same prefix the constructor looks for, so a saved record
        // loads again.
        const std::string section = std::string(kSectionPrefix) + r.pluginId;
        if (!ini.WriteString(section, "Description", r.description, &error) ||
            !ini.WriteString(section, "File", r.fileName, &error) ||
            !ini.WriteString(section, "Password Hash", r.passwordHash, &error) ||
            !ini.WriteInteger(section, "Thread Mode", r.threadMode, &error) ||
            !ini.WriteInteger(section, "Exec Mode", r.execMode, &error) ||
            !ini.WriteString(section, "Mounted", r.mounted ? "true" : "false", &error))
            throw PluginRegistryError("the plug-in " + r.pluginId + " cannot be kept: " + error);
    }
    // The registry file is replaced only by a fully written temporary file, never written in
    // place.
    std::filesystem::path temporary = file_;
    temporary += ".new";
    if (!ini.SaveAs(temporary, &error))
        throw PluginRegistryError("the plug-in registry cannot be written: " + error);
    std::error_code ec;
    // The temporary file is limited to owner read and write before it takes the registry's name.
    std::filesystem::permissions(
        temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    if (!ec)
        std::filesystem::rename(temporary, file_, ec);
    if (ec)
        throw PluginRegistryError("the plug-in registry cannot be written: " + ec.message());
}

}  // namespace marlox
