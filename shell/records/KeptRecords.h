#pragma once
// The send records of messages that went out (SMS log and report rows, the participants' send
// marks, the desk's sign-in notices): written again once the server answers after a lost
// connection, and, when they still cannot be written, kept in a file of this computer so that the
// next run or showing of a list writes them and counts their persons as sent meanwhile.

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/util/LostWrites.h"

namespace marlox {

class AppContext;
class TDBAccessor;

/// Runs `batch` as WriteBatch does; when the read-back after a lost connection finds it not
/// written (the server answers again and the batch can no longer commit), runs it again, as long
/// as `wait` lasts.
TBatchWrite WriteSendRecords(TDBAccessor& DBA, const std::vector<std::string>& batch,
                             std::chrono::milliseconds wait = kAnswerAgainWait);

/// One SmsLog row of texts the gateway accepted.
struct TKeptSmsLog {
    std::string CardId;
    std::string Name;
    std::string Mobile;
    std::string Content;
    std::int64_t Num = 0;
    /// The run's time key; empty when the run has none.
    std::string TKey;
};

/// One SmsReport row of the gateway's answer.
struct TKeptSmsReport {
    std::string Mobile;
    std::string MsgId;
    std::int64_t PkTotal = 0;
    /// A refused number's row, with the refusal's code and words.
    bool Refused = false;
    std::string Code;
    std::string Msg;
};

/// What sent the message whose records are kept.
enum class TKeptKind {
    Send,    ///< a mail or SMS run of the messaging pages
    Notice,  ///< the sign-in desk's notice to a guest it signed in
};

/// Send records that could not be written: data only, the statements are built from it.
struct TKeptRecords {
    TKeptKind Kind = TKeptKind::Send;
    /// The meeting and the persons whose send marks are set (no persons for a custom send).
    int MeetingId = 0;
    std::vector<std::string> EmpNos;
    std::vector<TKeptSmsLog> Logs;
    std::vector<TKeptSmsReport> Reports;
    /// The SmsLog rows go in after this Id; negative when not known.
    std::int64_t LogsAfterId = -1;
    /// The fence token of the last try that was lost (see SettleLostBatch), asked before the
    /// rows are read back; empty when none was lost.
    std::string Fence;
    /// The database refused their values: they are not sent again, and their persons still
    /// count as sent.
    bool WriteRefused = false;
};

/// The records of one sign-in notice the gateway accepted: its SmsLog row and the participant's
/// send mark in the meeting of the sign-in.
TKeptRecords NoticeRecords(int meetingId, std::string_view empNo, std::string_view name,
                           std::string_view mobile, std::string_view text);

/// The statements that write `records`, in one transaction.
std::vector<std::string> KeptBatch(const TKeptRecords& records);

/// The condition that holds once `records` are in the database (see HeldAfterLoss): their last
/// SmsLog row exists, or, without SmsLog rows, no person of theirs is left unmarked.
std::string KeptWritten(const TKeptRecords& records);

/// Told when records are kept: who got the message is counted as sent until they are written.
inline constexpr std::string_view kRecordsKept =
    "这些发送记录已记在本机，下次显示名单或发送时自动补写，补写前这些人员不会被当作未发送。";

/// The database the program writes to, as the kept records name it: the identity the database
/// holds (read once per address the program reaches it by), the same through every address that
/// reaches it; the address (server, task port, database id) while that cannot be read.
std::string RecordsPlace(AppContext& app);

/// How records kept before the database's identity was known name the database: by its address.
std::string RecordsAddress(const AppContext& app);

/// The kept records of every server, in one file shared by every program of this computer: each
/// change locks the file, reads it again and merges, so that no program loses another's records.
class TKeptSendRecords {
public:
    /// Reads the file when there is one.
    explicit TKeptSendRecords(std::filesystem::path file);

    /// Keeps the records of `place`; false when they could not be saved to the file.
    [[nodiscard]] bool Keep(std::string_view place, TKeptRecords records);

    /// Whether records kept for `place` mark the person of the meeting as sent.
    bool MarksSent(std::string_view place, int meetingId, std::string_view empNo) const;

    /// Files the records kept under `from` under `to` instead; false when the file could not be
    /// changed.
    bool Refile(std::string_view from, std::string_view to);

    /// Writes the records kept for `place`, each unless its read-back finds it already written,
    /// without waiting for a server that does not answer; gives how many stay kept.
    std::size_t WriteKept(TDBAccessor& DBA, std::string_view place);

    /// The number of records kept for `place`, as last read.
    std::size_t Count(std::string_view place) const;

    /// Where a file that could not be read was put aside since last asked; empty when none.
    std::string TakePutAside();

private:
    struct Entry {
        std::string Place;
        TKeptRecords Records;
    };
    // Reads the file into entries_; false when it could not be read and stays where it is.
    bool load();
    bool save() const;

    std::filesystem::path file_;
    std::vector<Entry> entries_;
    // Entries that were refused on reading: never run, written back as they stand.
    std::vector<std::string> refused_;
    std::string putAside_;
};

/// Told when a kept records file could not be read; followed by where it was put.
inline constexpr std::string_view kKeptFilePutAside =
    "本机保存的发送记录文件已损坏，无法读取，已另存为：";

/// Writes what `kept` holds for the program's database, those kept under its address before its
/// identity was known too, without showing anything; gives how many stay kept.
std::size_t WriteKeptFor(TKeptSendRecords& kept, AppContext& app);

/// Writes what `kept` (may be null) holds for the program's database (WriteKeptFor), and tells
/// of a file that had to be put aside.
void WriteKeptRecords(TKeptSendRecords* kept, AppContext& app);

}  // namespace marlox
