#pragma once
// The fence tokens of batches of unknown fate, kept in a file of this computer per database, so
// that a program started again settles them before its first batch (see WriteBatch).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/accessor/FenceStore.h"

namespace marlox {

class AppContext;

/// The tokens kept for one database (its place, as RecordsPlace names it) in a file shared by
/// every program of this computer: each change locks the file, reads it again and saves it whole,
/// so that no program loses another's tokens; the tokens of other databases stay as they are.
/// Each store is a run with an owner id of its own, saved with its tokens, and holds a lock
/// file beside the file named by it from its first save to its end: only tokens of runs whose
/// lock is free (ended, or crashed) are handed out to be settled, never those of a batch another
/// program may still send. New tokens are kept kTokensPerSave at a time; a dropped token, and one
/// kept but never given, leaves the file with the next save or when the store goes, so that a
/// batch costs no save of its own (a token left behind by a run that crashed is only settled).
class TKeptFences : public TFenceStore {
public:
    TKeptFences(std::filesystem::path file, std::string place);
    ~TKeptFences() override;
    TKeptFences(const TKeptFences&) = delete;
    TKeptFences& operator=(const TKeptFences&) = delete;

    std::vector<std::string> Tokens() override;
    std::string NewToken() override;
    bool Keep(const std::string& token) override;
    bool Drop(const std::string& token) override;

    /// How many times this store saved the file.
    std::size_t Saves() const noexcept { return saves_; }

    /// How many new tokens one save keeps.
    static constexpr std::size_t kTokensPerSave = 128;

private:
    struct Entry {
        std::string Place;
        std::string Token;
        /// The run that kept it; empty in files written before tokens had owners.
        std::string Run;
    };
    // Reads the file into entries_ (with the lock held); false when it could not be read.
    bool load();
    bool save();
    // Takes the dropped tokens out of entries_.
    void forgetDropped();
    // Saves `tokens` as this run's, with the dropped ones gone; false when they are not saved.
    bool keepAll(const std::vector<std::string>& tokens);

    std::filesystem::path file_;
    std::string place_;
    std::string run_;
    class RunLock;
    // Held from the first save of this run's tokens on.
    std::unique_ptr<RunLock> runLock_;
    std::vector<Entry> entries_;
    // Tokens dropped since the file was last saved.
    std::vector<std::string> dropped_;
    // Tokens kept and not given yet, the next one last.
    std::vector<std::string> unused_;
    std::size_t saves_ = 0;
};

/// The file of the kept fence tokens, beside the kept send records.
std::filesystem::path KeptFencesFile(const AppContext& app);

/// Hands the accessor of `app` the kept tokens of the database it is logged in to, those its
/// earlier store kept included (that store ends first): those kept for another database stay in
/// the file for their own.
void UseKeptFences(AppContext& app);

}  // namespace marlox
