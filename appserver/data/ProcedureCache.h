#pragma once
// What the catalogue says about the stored procedures that task 56 calls (their parameters, in
// order), kept between requests so that a call costs no catalogue look-up. An entry is checked on
// use: a call that finds the procedure gone or its parameter count changed makes the caller
// forget the entry and look again, and any other failure of the call forgets it too.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlox {

/// A procedure parameter as the database declares it.
struct DeclaredParam {
    std::string name;
    std::string mode;  ///< IN, OUT, INOUT
};

/// The declared parameters of procedures, shared by the server's workers (thread-safe). Entries
/// are keyed by the database id, the schema and the procedure as a request names them
/// (case-blind).
class ProcedureCache {
public:
    /// Most entries kept; past it the cache starts again empty.
    static constexpr std::size_t kMaxEntries = 1024;

    /// The key of a procedure `schema`.`proc` (schema empty: the session's database) of a
    /// database id.
    static std::string Key(std::string_view databaseId, std::string_view schema,
                           std::string_view proc);

    std::optional<std::vector<DeclaredParam>> Find(const std::string& key) const;
    void Keep(const std::string& key, std::vector<DeclaredParam> params);
    void Forget(const std::string& key);
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<DeclaredParam>> entries_;
};

}  // namespace marlox
