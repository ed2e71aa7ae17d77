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

    /// The tokens kept for the database by runs of the program that ended, oldest first: never
    /// those of a run that may still send their batches; none when they cannot be read.
    virtual std::vector<std::string> Tokens() = 0;

    /// A new token for a batch, kept for the database before it is given (one save may keep
    /// several, given one by one); empty when it could not be kept.
    virtual std::string NewToken() = 0;

    /// Keeps `token`, one the caller made, for the database; false when it could not be saved.
    virtual bool Keep(const std::string& token) = 0;

    /// Forgets `token` once its batch's fate is known (a store may save that later); false when
    /// the change could not be saved.
    virtual bool Drop(const std::string& token) = 0;
};

}  // namespace marlox
