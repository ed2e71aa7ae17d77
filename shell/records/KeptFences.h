#pragma once
// The fence tokens of batches of unknown fate, kept in a file of this computer per database, so
// that a program started again settles them before its first batch (see WriteBatch).

#include <filesystem>
#include <string>
#include <vector>

#include "services/accessor/FenceStore.h"

namespace marlox {

class AppContext;

/// The tokens kept for one database (its place, as RecordsPlace names it) in a file shared by
/// every program of this computer: each change locks the file, reads it again and saves it whole,
/// so that no program loses another's tokens; the tokens of other databases stay as they are. A
/// dropped token leaves the file with the next kept one or when the store goes, so that a batch
/// costs one save (a dropped token left behind by a program that ended is only settled again).
class TKeptFences : public TFenceStore {
public:
    TKeptFences(std::filesystem::path file, std::string place);
    ~TKeptFences() override;
    TKeptFences(const TKeptFences&) = delete;
    TKeptFences& operator=(const TKeptFences&) = delete;

    std::vector<std::string> Tokens() override;
    bool Keep(const std::string& token) override;
    bool Drop(const std::string& token) override;

private:
    struct Entry {
        std::string Place;
        std::string Token;
    };
    // Reads the file into entries_ (with the lock held); false when it could not be read.
    bool load();
    bool save() const;
    // Takes the dropped tokens out of entries_.
    void forgetDropped();

    std::filesystem::path file_;
    std::string place_;
    std::vector<Entry> entries_;
    // Tokens dropped since the file was last saved.
    std::vector<std::string> dropped_;
};

/// The file of the kept fence tokens, beside the kept send records.
std::filesystem::path KeptFencesFile(const AppContext& app);

/// Hands the accessor of `app` the kept tokens of the database it is logged in to: those kept for
/// another database stay in the file for their own.
void UseKeptFences(AppContext& app);

}  // namespace marlox
