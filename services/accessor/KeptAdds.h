#pragma once
// What a batch of unknown fate added, kept with the accessor for the program's run, so that a
// later add of the same kind can tell the operator that the earlier one went in after all and
// never adds that record twice.

#include <string>

namespace marlox {

/// One record added by a batch whose fate is not known yet.
struct TKeptAdd {
    std::string Fence;  ///< the batch's fence token
    std::string Table;  ///< the table the record went into
    std::string Id;     ///< the record's generated id
    std::string Key;    ///< the record's number or code, as the operator sees it
    std::string Match;  ///< what makes another add the same record (a person's IdNo, a role's name)
    std::string Name;   ///< a readable name of the record
};

}  // namespace marlox
