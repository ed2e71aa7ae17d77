#pragma once
// Where an accessor keeps the fence tokens of its batches of unknown fate beyond the program's
// run, for the one database it writes to.

#include <string>
#include <vector>

namespace marlox {

/// The kept fence tokens of one database.
class TFenceStore {
public:
    virtual ~TFenceStore() = default;

    /// The tokens kept for the database, oldest first; none when they cannot be read.
    virtual std::vector<std::string> Tokens() = 0;

    /// Keeps `token` for the database; false when it could not be saved.
    virtual bool Keep(const std::string& token) = 0;

    /// Forgets `token` once its batch's fate is known (a store may save that later); false when
    /// the change could not be saved.
    virtual bool Drop(const std::string& token) = 0;
};

}  // namespace marlox
