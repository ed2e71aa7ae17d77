/*
 * Caches each procedure's declared parameters under a lowercased database, schema and procedure
 * key, with a mutex guarding every access. Find hands back a copy, and Keep stores or overwrites
 * an entry, emptying the whole map first once it is full.
 */
#include "appserver/data/ProcedureCache.h"

#include "link/core/VelStrUtils.h"

namespace marlox {

std::string ProcedureCache::Key(std::string_view databaseId, std::string_view schema,
                                std::string_view proc)
{
    // A NUL cannot occur in any of the three, so the parts cannot run into each other.
    std::string key = AsciiLowerText(databaseId);
    // ("Db", "dbo", "Proc") becomes "db\0dbo\0proc", so lookups ignore the case of ASCII letters.
    key += '\0';
    key += AsciiLowerText(schema);
    key += '\0';
    key += AsciiLowerText(proc);
    return key;
}

std::optional<std::vector<DeclaredParam>> ProcedureCache::Find(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    // The copy is made while the lock is held, so the caller keeps no reference into the map.
    return it->second;
}

void ProcedureCache::Keep(const std::string& key, std::vector<DeclaredParam> params)
{
    std::lock_guard lock(mutex_);
    // When full, every entry is dropped rather than one, even if `key` is already present; the
    // size never passes kMaxEntries.
    if (entries_.size() >= kMaxEntries)
        entries_.clear();
    entries_.insert_or_assign(key, std::move(params));
}

void ProcedureCache::Forget(const std::string& key)
{
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

std::size_t ProcedureCache::Size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace marlox
