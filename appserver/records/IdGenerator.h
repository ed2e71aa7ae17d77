#pragma once
// New key values by table, key column and mask, safe under concurrent clients on any number of
// server nodes.
//
// Masks:
//   "I"        a decimal integer: one more than the largest value in the key column (rows that
//              match the filter) and among the ids handed out and not yet given back.
//   "XXXXX"    one decimal digit per "X", zero-padded to the mask's width; any other character
//              of the mask stands for itself ("P-XXX" gives "P-001"). An id given back with
//              FreeUnusedId and still unused comes first; otherwise the number after the highest
//              one handed out under the mask (marlox_id_counter), so a deleted row's number never
//              passes to another row with its history. The first use of a mask starts past the
//              numbers the key column shows then.
//
// Every id is reserved in the table marlox_id_reservation (db/server/ids.sql, server schema) under
// its primary key before it is returned: when two clients pick the same candidate, the second
// insert fails on the key and that client takes the next candidate.
//
// FreeUnusedId takes an id back only when it was handed out here and never used, and only for the
// account it was handed to: it must still be reserved for that account, absent from its table, and its table must show no committed change since it was
// handed out. MariaDB keeps a table's last change (UPDATE_TIME) to the second only, so a change in
// the very second of the hand-out, or later, refuses the give-back: a row saved with the id and
// deleted again within that second would leave no other trace. A failed save changes nothing, so
// its id comes back (once its second has passed); an id whose row was saved and deleted, or that
// was never handed out, does not.
//
// What the catalogue says about a table (its spelling, its key column and whether that column is
// an integer) is kept in a KeyCache between requests, so an id costs no catalogue look-up: a
// statement that finds the table or column gone, or an integer column that became text, makes
// the generator forget the entry and look again; any other failure forgets it too.
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appserver/db/MariaDb.h"

namespace marlox {

/// A request the generator refuses: unknown table or column, a bad mask, no id left. The message
/// is meant for the client.
class IdRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A parsed id mask.
class IdMask {
public:
    /// Most digits a mask may have (the values must fit a signed 64-bit integer).
    static constexpr int kMaxDigits = 18;
    /// Longest mask text.
    static constexpr std::size_t kMaxLength = 64;

    /// The mask, or nothing when the text is no mask: empty, longer than kMaxLength, an "X"
    /// mask without any "X" or with more than kMaxDigits of them.
    static std::optional<IdMask> Parse(std::string_view text);

    bool IsInteger() const noexcept { return integer_; }
    /// Digits of an "X" mask (0 for "I").
    int Digits() const noexcept { return digits_; }
    /// Largest number an "X" mask can show.
    std::int64_t Largest() const noexcept;
    /// The text of `n` under the mask.
    std::string Format(std::int64_t n) const;
    /// The number a key value shows under the mask, or nothing when the value does not fit it.
    std::optional<std::int64_t> Match(std::string_view value) const;

private:
    bool integer_ = false;
    std::string pattern_;  // "X" mask text
    int digits_ = 0;
};

struct IdRequest {
    std::string tableName;
    std::string keyFieldName;
    std::string filterCondition;  ///< SQL condition limiting the rows that count; may be empty
    std::string fieldMask;
    std::string constList;  ///< must be empty: constant lists are not supported
    std::string account;    ///< the login account the ids go to; only it may give them back
};

/// The catalogue's answers about key columns, kept between requests and shared by the server's
/// workers (thread-safe). Entries are keyed by the database, the table and the column as a request
/// names them (case-blind).
class KeyCache {
public:
    /// A key column as the catalogue spells it.
    struct Key {
        std::string table;
        std::string column;
        bool integerColumn = false;
    };
    /// Most entries kept; past it the cache starts again empty.
    static constexpr std::size_t kMaxEntries = 4096;

    std::optional<Key> Find(const std::string& name) const;
    void Keep(const std::string& name, Key key);
    void Forget(const std::string& name);
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Key> keys_;
};

/// Where a request's names are looked up: the cache to use (none: the catalogue every time) and
/// the database the request's sessions belong to, which keeps the entries of databases apart.
struct IdScope {
    KeyCache* cache = nullptr;
    std::string database;
};

/// Attempts before the generator gives up under heavy contention.
inline constexpr int kIdGenerationAttempts = 200;

/// Generates and reserves a new id: `conn` reads the application table (under the application
/// account, the request's condition being the client's SQL), `ids` keeps the reservations in the
/// server schema. Throws IdRequestError for a refused request, DbError when the database fails.
std::string GenerateId(DbConnection& conn, DbConnection& ids, const IdRequest& request,
                       const IdScope& scope = {});

/// Most ids one request may ask for (a range is reserved in one statement of five parameters
/// a row, under the 65,535 parameters a prepared statement may have).
inline constexpr int kMaxIdCount = 10000;

/// `count` new ids at once, each reserved as GenerateId reserves one: under "I" a range of
/// consecutive numbers reserved in one statement (all or none), under an "X" mask one after the
/// other. Throws IdRequestError also for a count outside 1 to kMaxIdCount; on an error no id of
/// an "I" range stays reserved (those of an "X" mask already reserved stay, as after single
/// requests).
std::vector<std::string> GenerateIds(DbConnection& conn, DbConnection& ids,
                                     const IdRequest& request, int count,
                                     const IdScope& scope = {});

/// What FreeUnusedId did with an id.
enum class IdReturn {
    TakenBack,     ///< its reservation went; an "X" mask hands it out again first
    NotHandedOut,  ///< no reservation: never handed out here, given back already, or over a day old
    MayBeUsed,     ///< it is in its table, or the table changed in or after its hand-out's second
    OtherAccount,  ///< it was handed to another account (or by a server that did not record one)
};

/// Gives back an id that was handed out to `account` and not used (see above). Throws
/// IdRequestError for an unknown table or column, DbError on failure.
IdReturn FreeUnusedId(DbConnection& conn, DbConnection& ids, std::string_view tableName,
                      std::string_view keyFieldName, std::string_view idToFree,
                      std::string_view account, const IdScope& scope = {});

/// Gives back each of `idsToFree` as FreeUnusedId would, reading their reservations, their rows
/// and their table's change time a few hundred at a time; the ids taken back, in the order
/// given (the others stay as they were). Throws IdRequestError for more than kMaxIdCount ids or
/// an unknown table or column, DbError on failure.
std::vector<std::string> FreeUnusedIds(DbConnection& conn, DbConnection& ids,
                                       std::string_view tableName, std::string_view keyFieldName,
                                       std::span<const std::string> idsToFree,
                                       std::string_view account, const IdScope& scope = {});

}  // namespace marlox
