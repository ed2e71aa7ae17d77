#pragma once
// The sign-in road that the desk, the card reader and the kiosk share: looking a text up among a
// meeting's participants, signing a participant in or out, undoing a sign-in, the totals of a
// meeting and the in-place edits of a person. Every statement goes through the accessor; values
// reach SQL text only through SqlQuote.
//
// Under several desks at once the server decides: a sign-in is one call of the database's sign-in
// procedure (db/signin.sql), which sets the sign-in only where the participant is not signed in
// yet, so a second desk finds nothing changed and reports "already signed in", and takes the
// ordinal from the meeting's sign-in counter after the person's row, so concurrent sign-ins of
// one meeting get ordinals without gap or repeat and never deadlock. The counter only grows (the
// table's triggers, for every sign-in by whatever statement): an undone sign-in leaves a hole,
// and no ordinal of a meeting is handed out twice.
//
// A sign-in goes into the meeting of a running sign-in only: the entries that sign a person in or
// add a participant take the run (TSignRun), which names a meeting, so none of them writes a row
// of no meeting; the database refuses such a row as well (db/signin.sql).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/records/KeptRecords.h"

namespace marlox {

class TDBAccessor;
struct TBatchWrite;
class TDataSetCore;
class TClientDataSet;

/// The running sign-in of a sign-in point: the meeting it signs into, from its start (the desk's
/// 开始签到, the kiosk opened on the meeting picked) to its end. Only a meeting's id makes one.
class TSignRun {
public:
    /// The run of `meetingId`; nothing for an id that names no meeting (0 or below).
    static std::optional<TSignRun> Of(int meetingId)
    {
        if (meetingId <= 0)
            return std::nullopt;
        return TSignRun(meetingId);
    }
    int MeetingId() const noexcept { return meetingId_; }
    bool operator==(const TSignRun&) const = default;

private:
    explicit TSignRun(int meetingId) noexcept : meetingId_(meetingId) {}
    int meetingId_;
};

/// Outcome codes of a sign-in.
enum class TSignInResult : int {
    Signed = 0,         ///< signed in now
    AlreadySigned = 1,  ///< the participant was signed in before
    Failed = 3,         ///< the request failed
};

/// Outcome codes of a sign-out.
enum class TSignOutResult : int {
    SignedOut = 0,   ///< signed out now
    AlreadyOut = 1,  ///< the participant was signed out before
    Failed = 2,      ///< the request failed
};

/// The first row of a lookup: the person as the card shows it.
struct TLookupRow {
    std::string EmpNo, Name, Mobile, Company, Job, IdNo, sex, birthday, WeiXinId, MailBox, GroupNo,
        DepName, Address, Remark, c1, c2, c3, c4;
    int number = 0;  ///< the sign-in ordinal stored before this sign-in
};

/// The totals of a meeting.
struct TSignTotals {
    int TotalNum = 0;  ///< participants
    int SignNum = 0;   ///< of them signed in
    int Number = -1;   ///< the stored ordinal of the participant asked for (-1: none asked)
};

/// One category's counts.
struct TCategoryCount {
    std::string DepId, DepName;
    int TotalNum = 0, SignNum = 0;
};

/// Lookup status.
enum class TLookupStatus {
    Found,
    NotFound,
    ReadFailed,
};

/// The fields of an identity card that the desk uses.
struct TCardRecord {
    std::string Name, Sex, IdNo, Address, PhotoFileName;
};

/// The statement of a lookup: `text` against identity number, mobile, person number and name of
/// the participants of `meetingId` whose category exists. Throws ESqlTextError for a NUL.
std::string LookupSql(int meetingId, std::string_view text);

/// Looks `text` up; on Found, `rows` holds every matching row (the first is the one to show).
TLookupStatus LookupParticipant(TDBAccessor& DBA, int meetingId, std::string_view text,
                                TClientDataSet& rows);
/// The current row of a lookup result.
TLookupRow ReadLookupRow(TDataSetCore& rows);

/// The statement that takes the participant rows of the meeting (only those of `empNos` when
/// given) for the rest of the transaction: a change of several participants' sign-in marks runs
/// it first, so that it holds every row it changes before the meeting's counter. Throws
/// ESqlTextError for a NUL.
std::string ParticipantRowsLockSql(int meetingId, const std::vector<std::string>& empNos = {});

/// The statement that starts the meeting's ordinals again from 1; only for a reset that clears
/// every ordinal of the meeting in the same transaction, after its rows are taken.
std::string SignCounterResetSql(int meetingId);

/// The call of a sign-in (see SignIn); its one value is 1 when the participant was signed in now.
/// Runs as it is or inside the caller's transaction. Throws ESqlTextError for a NUL.
std::string SignInSql(int meetingId, std::string_view empNo, std::string_view operatorId,
                      bool numbered);

/// The read of CountSign. Throws ESqlTextError for a NUL.
std::string CountSignSql(int meetingId, std::string_view empNo = {});

/// The statements that make the new person `empNo` a participant of the run's meeting, signed in
/// now with the meeting's next ordinal, for the caller's request after the person's record (the
/// person editor's 录入人员). Throws ESqlTextError for a NUL.
std::vector<std::string> NewParticipantSignInSql(const TSignRun& run, std::string_view empNo,
                                                 std::string_view operatorId);

/// Signs the participant in to the run's meeting with one request: the sign-in procedure, which
/// commits by itself. `numbered`: the ordinal is the meeting's next one (one above the last
/// handed out, even when that sign-in was undone); else 0. The request is tried again when the
/// server reports a deadlock or lock wait (it then changed nothing); a sign-in that still fails
/// is Failed. The ordinal written comes back with the totals (CountSign with the person number).
TSignInResult SignIn(TDBAccessor& DBA, const TSignRun& run, std::string_view empNo,
                     std::string_view operatorId, bool numbered);
/// Completes an empty stored address of the person with the card's address; true when the
/// statement ran (whether or not the person had an address).
bool StoreCardAddress(TDBAccessor& DBA, std::string_view empNo, std::string_view address);

/// Signs the participant out: one guarded statement; a participant signed out before is
/// AlreadyOut. Sign-out does not need a sign-in first.
TSignOutResult SignOut(TDBAccessor& DBA, int meetingId, std::string_view empNo);

/// Whether the participant is signed in; false when the read fails.
bool IsSigned(TDBAccessor& DBA, int meetingId, std::string_view empNo);

/// What a sign-in point says when the meeting of its run was deleted: no retry can succeed.
inline constexpr const char* kMeetingGoneText = "签到失败，本次签到的会议已不存在！";

/// Whether the meeting still exists; nothing when the read fails.
std::optional<bool> MeetingExists(TDBAccessor& DBA, int meetingId);

/// Undoes a sign-in (signed and time cleared; ordinal, sign-out and notice marks stay).
bool UndoSignIn(TDBAccessor& DBA, int meetingId, std::string_view empNo);

/// Signs every person in to the run's meeting by hand, in one fenced batch (WriteBatch) that takes
/// their rows first: time and operator are (re)written, no ordinal, and nothing is written once
/// the meeting is deleted (a row signed before keeps its time). True when the batch is written;
/// `write` (when given) tells what became of it, a loss of the connection included (an empty list
/// or a NUL: refused).
bool ManualSignIn(TDBAccessor& DBA, const TSignRun& run, const std::vector<std::string>& empNos,
                  std::string_view operatorId, TBatchWrite* write = nullptr);

/// The meeting's totals and, when `empNo` is given, that participant's stored ordinal, in one
/// read; nothing when the read fails.
std::optional<TSignTotals> CountSign(TDBAccessor& DBA, int meetingId, std::string_view empNo = {});

/// The counts per category of the meeting, in category order; categories without participants
/// are left out; nothing when a read fails.
std::optional<std::vector<TCategoryCount>> CountByCategory(TDBAccessor& DBA, int meetingId);

/// Person columns the desk edits in place.
enum class TPersonEdit {
    Mobile,
    GroupNo,
    Remark,
};
/// Stores one column of the person; true when the statement ran.
bool SavePersonColumn(TDBAccessor& DBA, TPersonEdit column, std::string_view empNo,
                      std::string_view text);

/// Adds the card holder as a person of category `depId` and as participant of the run's meeting:
/// a server-made person number (mask "XXXXX"), one fenced batch (WriteBatch) for both rows. The
/// person number when the rows are written, else nothing: the number is given back only when the
/// rows can never be written (refused, or found not written after a lost connection), never while
/// the batch may still commit. A holder of the card's number already in the meeting (a redo whose
/// first batch was written after all) is not added again: its number is handed back. `idFailed`
/// tells whether the number could not be made, `write` what became of the batch, `wait` how long
/// a lost batch waits for the server to answer again.
std::optional<std::string> AddCardHolder(TDBAccessor& DBA, const TSignRun& run,
                                         const TCardRecord& card, std::string_view depId,
                                         bool* idFailed = nullptr, TBatchWrite* write = nullptr,
                                         std::chrono::milliseconds wait = kAnswerAgainWait);

/// Writes the records of an accepted notice (NoticeRecords: its SmsLog row and the participant's
/// send mark in the meeting of the sign-in) in one fenced batch (WriteBatch), without waiting for
/// a server that does not answer: a lost batch that the server's answer finds not written goes in
/// again at once, one that cannot be settled comes back not known, with its fence.
TBatchWrite RecordNoticeSent(TDBAccessor& DBA, const TKeptRecords& notice);

}  // namespace marlox
