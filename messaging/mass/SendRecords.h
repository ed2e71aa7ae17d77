#pragma once
// The send records of messages that went out (SMS log and report rows, the participants' send
// marks): written again once the server answers after a lost connection, and, when they still
// cannot be written, kept in a file of this computer so that the next run or showing of a list
// writes them and counts their persons as sent meanwhile.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/util/LostWrites.h"

class QTreeWidget;

namespace marlox {

class AppContext;
class TDBAccessor;

/// Runs `batch` as WriteBatch does; when the read-back after a lost connection finds it not
/// written (the server answers again and the batch can no longer commit), runs it again, as long
/// as `wait` lasts.
TBatchWrite WriteSendRecords(TDBAccessor& DBA, const std::vector<std::string>& batch,
                             std::chrono::milliseconds wait = kAnswerAgainWait);

/// Send records that could not be written.
struct TKeptRecords {
    /// The statements, written in one transaction.
    std::vector<std::string> Batch;
    /// SQL condition that holds once the batch is in the database (see HeldAfterLoss).
    std::string Written;
    /// The meeting and the persons whose send marks the batch sets (none for a custom send).
    int MeetingId = 0;
    std::vector<std::string> EmpNos;
    /// The fence token of the last try that was lost (see SettleLostBatch); asked before
    /// `Written`, and empty for records kept before fences.
    std::string Fence;
};

/// Told when records are kept: who got the message is counted as sent until they are written.
inline constexpr std::string_view kRecordsKept =
    "这些发送记录已记在本机，下次显示名单或发送时自动补写，补写前这些人员不会被当作未发送。";

/// The server and database the program writes to, as the kept records name it.
std::string RecordsPlace(const AppContext& app);

/// The kept records of every server, in one file; each change is saved at once.
class TKeptSendRecords {
public:
    /// Reads the file when there is one.
    explicit TKeptSendRecords(std::filesystem::path file);

    /// Keeps the records of `place`.
    void Keep(std::string_view place, TKeptRecords records);

    /// Whether records kept for `place` mark the person of the meeting as sent.
    bool MarksSent(std::string_view place, int meetingId, std::string_view empNo) const;

    /// Writes the records kept for `place`, each unless its read-back finds it already written,
    /// without waiting for a server that does not answer; gives how many stay kept.
    std::size_t WriteKept(TDBAccessor& DBA, std::string_view place);

    /// The number of records kept for `place`.
    std::size_t Count(std::string_view place) const;

private:
    struct Entry {
        std::string Place;
        TKeptRecords Records;
    };
    void save() const;

    std::filesystem::path file_;
    std::vector<Entry> entries_;
};

/// Writes what `kept` (may be null) holds for the program's server.
void WriteKeptRecords(TKeptSendRecords* kept, AppContext& app);

/// Shows the persons of the meeting whose records stay kept (see `kept`, may be null) as sent in
/// the list (`markedCell` in `sendColumn`, as FillMassList), so that no run takes them for unsent.
void ShowKeptAsSent(const TKeptSendRecords* kept, const AppContext& app, int meetingId,
                    QTreeWidget& list, int sendColumn, std::string_view markedCell);

}  // namespace marlox
