#include "meetings/signin/SignRoad.h"

#include <charconv>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "shell/util/LostWrites.h"

namespace marlox {

namespace {

// Tries of a guarded request that the server chose as a deadlock victim or timed out on a
// lock: such a request changed nothing, so running it again is safe. Desks that collided wait a
// short, growing and differing time before the next try, so they do not collide again.
constexpr int kLockRetries = 20;

// MariaDB's error numbers of a lock wait that timed out and of a deadlock victim.
constexpr int kLockWaitTimeout = 1205;
constexpr int kDeadlock = 1213;

// The server refuses a statement with the text "SQL error <MariaDB error number>: <message>".
bool LockConflict(std::string_view error)
{
    constexpr std::string_view kPrefix = "SQL error ";
    const auto at = error.find(kPrefix);
    if (at == std::string_view::npos)
        return false;
    error.remove_prefix(at + kPrefix.size());
    int number = 0;
    const auto [end, failed] = std::from_chars(error.data(), error.data() + error.size(), number);
    if (failed != std::errc() || end == error.data() + error.size() || *end != ':')
        return false;
    return number == kDeadlock || number == kLockWaitTimeout;
}

// Runs one statement on its own (the server commits it, or the procedure it calls commits by
// itself) and hands back its number: the first value of its first result when it gives one,
// else the rows it changed; -1 when it failed.
int RunGuarded(TDBAccessor& DBA, const std::string& sql)
{
    if (DBA.InMerging())
        return -1;  // the caller's own batch would be committed with ours
    for (int attempt = 0; attempt < kLockRetries; ++attempt) {
        std::string value;
        if (!DBA.ExecuteSql(sql, true, value)) {
            // Looked at, not taken: the caller tells the operator why the sign-in failed.
            if (!LockConflict(DBA.ErrorPair().Text()))
                return -1;
            thread_local std::minstd_rand jitter{std::random_device{}()};
            const int pause = 1 + attempt + static_cast<int>(jitter() % 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            continue;
        }
        int number = -1;
        const auto [end, failed] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        if (failed != std::errc() || end != value.data() + value.size() || number < 0)
            return -1;
        return number;
    }
    return -1;
}

// A whole-number field read by its value (COUNT arrives as a 64-bit integer, SUM as a decimal).
int FieldInt(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FieldByName(name);
    if (field.IsNull())
        return 0;
    return static_cast<int>(std::stod(field.AsString()));
}

std::string FieldText(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    if (!field || field->IsNull())
        return {};
    std::string text = field->AsString();
    const auto begin = text.find_first_not_of(' ');
    const auto end = text.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::string ParticipantKey(int meetingId, std::string_view empNo)
{
    return "EmpNo=" + SqlQuote(empNo) + " and MeetingId=" + SqlNumber(meetingId);
}

}  // namespace

std::string LookupSql(int meetingId, std::string_view text)
{
    const std::string t = SqlQuote(text);
    // Every column names its table: a user-defined field may share a name with a column of
    // Participants or Department.
    return "SELECT Participants.EmpNo,Employee.Name,Employee.Mobile,Employee.Company,Employee.Job,"
           "Employee.IdNo,Employee.sex,Employee.birthday,Employee.WeiXinId,Employee.MailBox,"
           "Employee.GroupNO,Department.DepName,Employee.QrCodeImg,Employee.Address,"
           "Employee.remark,Employee.c1,Employee.c2,Employee.c3,Employee.c4,Participants.number "
           "FROM (Participants inner join Employee on Employee.EmpNo=Participants.EmpNO and "
           "(Employee.IdNo=" +
           t + " or employee.mobile=" + t + " or employee.empno=" + t + " or employee.name=" + t +
           ")  and Participants.MEETINGID=" + SqlNumber(meetingId) +
           ") inner join Department on Employee.DepID=Department.DepId";
}

TLookupStatus LookupParticipant(TDBAccessor& DBA, int meetingId, std::string_view text,
                                TClientDataSet& rows)
{
    std::string sql;
    try {
        sql = LookupSql(meetingId, text);
    } catch (const ESqlTextError&) {
        return TLookupStatus::NotFound;  // a NUL character matches no stored text
    }
    if (!DBA.ReadDataset(sql, rows))
        return TLookupStatus::ReadFailed;
    if (rows.IsEmpty())
        return TLookupStatus::NotFound;
    rows.First();
    return TLookupStatus::Found;
}

TLookupRow ReadLookupRow(TDataSetCore& rows)
{
    TLookupRow row;
    row.EmpNo = FieldText(rows, "EmpNo");
    row.Name = FieldText(rows, "Name");
    row.Mobile = FieldText(rows, "Mobile");
    row.Company = FieldText(rows, "Company");
    row.Job = FieldText(rows, "Job");
    row.IdNo = FieldText(rows, "IdNo");
    row.sex = FieldText(rows, "sex");
    row.birthday = FieldText(rows, "birthday");
    row.WeiXinId = FieldText(rows, "WeiXinId");
    row.MailBox = FieldText(rows, "MailBox");
    row.GroupNo = FieldText(rows, "GroupNO");
    row.DepName = FieldText(rows, "DepName");
    row.Address = FieldText(rows, "Address");
    row.Remark = FieldText(rows, "remark");
    row.c1 = FieldText(rows, "c1");
    row.c2 = FieldText(rows, "c2");
    row.c3 = FieldText(rows, "c3");
    row.c4 = FieldText(rows, "c4");
    const auto number = FieldText(rows, "number");
    row.number = number.empty() ? 0 : std::stoi(number);
    return row;
}

std::string SignInSql(int meetingId, std::string_view empNo, std::string_view operatorId,
                      bool numbered)
{
    return "CALL marlox_sign_in(" + SqlNumber(meetingId) + "," + SqlQuote(empNo) + "," +
           SqlQuote(operatorId) + "," + (numbered ? "1" : "0") + ")";
}

std::vector<std::string> NewParticipantSignInSql(const TSignRun& run, std::string_view empNo,
                                                 std::string_view operatorId)
{
    return {"insert into Participants(MeetingId,EmpNo) values(" + SqlNumber(run.MeetingId()) + "," +
                SqlQuote(empNo) + ")",
            SignInSql(run.MeetingId(), empNo, operatorId, true)};
}

TSignInResult SignIn(TDBAccessor& DBA, const TSignRun& run, std::string_view empNo,
                     std::string_view operatorId, bool numbered)
{
    std::string sql;
    try {
        sql = SignInSql(run.MeetingId(), empNo, operatorId, numbered);
    } catch (const ESqlTextError&) {
        return TSignInResult::Failed;
    }
    const int changed = RunGuarded(DBA, sql);
    if (changed < 0)
        return TSignInResult::Failed;
    return changed == 0 ? TSignInResult::AlreadySigned : TSignInResult::Signed;
}

bool StoreCardAddress(TDBAccessor& DBA, std::string_view empNo, std::string_view address)
{
    try {
        return DBA.ExecuteCommand("update employee set Address=" + SqlQuote(address) +
                                  " where empNo=" + SqlQuote(empNo) +
                                  " and (Address is null or trim(Address)='')");
    } catch (const ESqlTextError&) {
        return false;
    }
}

TSignOutResult SignOut(TDBAccessor& DBA, int meetingId, std::string_view empNo)
{
    std::string sql;
    try {
        sql = "UPDATE Participants SET IsOut=1,  OutTime=now() where " +
              ParticipantKey(meetingId, empNo) + " and IsOut<>1";
    } catch (const ESqlTextError&) {
        return TSignOutResult::Failed;
    }
    const int changed = RunGuarded(DBA, sql);
    if (changed < 0)
        return TSignOutResult::Failed;
    return changed == 0 ? TSignOutResult::AlreadyOut : TSignOutResult::SignedOut;
}

bool IsSigned(TDBAccessor& DBA, int meetingId, std::string_view empNo)
{
    std::string value;
    try {
        if (!DBA.ReadSimpleResult("SELECT count(*) FROM Participants where " +
                                      ParticipantKey(meetingId, empNo) + " AND IsSign=1 ",
                                  value))
            return false;
        return !value.empty() && std::stoi(value) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<bool> MeetingExists(TDBAccessor& DBA, int meetingId)
{
    std::string value;
    if (!DBA.ReadSimpleResult("SELECT count(*) FROM meeting where id=" + SqlNumber(meetingId),
                              value) ||
        value.empty())
        return std::nullopt;
    return value != "0";
}

bool UndoSignIn(TDBAccessor& DBA, int meetingId, std::string_view empNo)
{
    try {
        return RunGuarded(DBA, "update Participants set IsSign=0,SignTime=Null where " +
                                   ParticipantKey(meetingId, empNo)) >= 0;
    } catch (const ESqlTextError&) {
        return false;
    }
}

std::string SignCounterResetSql(int meetingId)
{
    return "update sign_counter set n=0 where MeetingId=" + SqlNumber(meetingId);
}

std::string ParticipantRowsLockSql(int meetingId, const std::vector<std::string>& empNos)
{
    std::string sql = "SELECT Id FROM Participants WHERE MeetingId=" + SqlNumber(meetingId);
    if (!empNos.empty()) {
        sql += " AND EmpNo IN (";
        for (std::size_t i = 0; i < empNos.size(); ++i)
            sql.append(i ? "," : "").append(SqlQuote(empNos[i]));
        sql += ")";
    }
    return sql + " FOR UPDATE";
}

bool ManualSignIn(TDBAccessor& DBA, const TSignRun& run, const std::vector<std::string>& empNos,
                  std::string_view operatorId, TBatchWrite* write)
{
    const int meetingId = run.MeetingId();
    if (write)
        *write = TBatchWrite{.Fate = TBatchFate::Refused};
    if (empNos.empty())
        return false;
    TStringList batch;
    try {
        batch.push_back(ParticipantRowsLockSql(meetingId, empNos));
        for (const auto& empNo : empNos)
            // A row signed before passes the database's check of the meeting: the statement
            // itself writes nothing into a meeting that is gone.
            batch.push_back("UPDATE Participants SET IsSign=1,SignTime=now(),operatorid=" +
                            SqlQuote(operatorId) + " where " + ParticipantKey(meetingId, empNo) +
                            " and exists (select 1 from meeting where id=" + SqlNumber(meetingId) +
                            ")");
    } catch (const ESqlTextError&) {
        return false;
    }
    TBatchWrite done = WriteBatch(DBA, batch);
    const bool written = done.Fate == TBatchFate::Written;
    if (write)
        *write = std::move(done);
    return written;
}

std::string CountSignSql(int meetingId, std::string_view empNo)
{
    const std::string meeting = SqlNumber(meetingId);
    // The signed-in count counts the rows: the meeting's counter holds the last ordinal handed
    // out, which undone sign-ins leave above the count. Participants are counted on the index of
    // the person numbers, which sign-ins never change.
    std::string sql =
        "select (select count(*) from Participants force index (participants_person) "
        "where MeetingId=" +
        meeting + ") as TotalNum, (select count(*) from Participants where MeetingId=" + meeting +
        " and IsSign=1) as SignNum";
    if (!empNo.empty())
        sql += ", ifnull((select number from Participants where " +
               ParticipantKey(meetingId, empNo) + "),-1) as Number";
    return sql;
}

std::optional<TSignTotals> CountSign(TDBAccessor& DBA, int meetingId, std::string_view empNo)
{
    TClientDataSet cds;
    try {
        if (!DBA.ReadDataset(CountSignSql(meetingId, empNo), cds))
            return std::nullopt;
        cds.First();
        TSignTotals totals{FieldInt(cds, "TotalNum"), FieldInt(cds, "SignNum")};
        if (!empNo.empty())
            totals.Number = FieldInt(cds, "Number");
        return totals;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<TCategoryCount>> CountByCategory(TDBAccessor& DBA, int meetingId)
{
    TClientDataSet categories;
    if (!DBA.ReadDataset("select depid,DepName from department order by depid", categories))
        return std::nullopt;
    TClientDataSet counts;
    if (!DBA.ReadDataset(
            "SELECT COUNT(*) as totalnum,sum(case participants.issign when 1 then 1 else 0 end) "
            "as signnum,employee.depid from participants inner join employee on "
            "employee.empno=participants.empno and participants.meetingid=" +
                SqlNumber(meetingId) + " GROUP BY employee.depid",
            counts))
        return std::nullopt;
    std::vector<TCategoryCount> result;
    try {
        for (categories.First(); !categories.Eof(); categories.Next()) {
            const auto depId = FieldText(categories, "depid");
            for (counts.First(); !counts.Eof(); counts.Next()) {
                if (FieldText(counts, "depid") != depId)
                    continue;
                result.push_back({depId, FieldText(categories, "DepName"),
                                  FieldInt(counts, "totalnum"), FieldInt(counts, "signnum")});
                break;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return result;
}

bool SavePersonColumn(TDBAccessor& DBA, TPersonEdit column, std::string_view empNo,
                      std::string_view text)
{
    const char* name = column == TPersonEdit::Mobile    ? "Mobile"
                       : column == TPersonEdit::GroupNo ? "GroupNo"
                                                        : "Remark";
    try {
        return DBA.ExecuteCommand(std::string("update Employee set ") + name + "=" +
                                  SqlQuote(text) + " where EmpNo=" + SqlQuote(empNo) + " ");
    } catch (const ESqlTextError&) {
        return false;
    }
}

std::optional<std::string> AddCardHolder(TDBAccessor& DBA, const TSignRun& run,
                                         const TCardRecord& card, std::string_view depId,
                                         bool* idFailed, TBatchWrite* write,
                                         std::chrono::milliseconds wait)
{
    if (idFailed)
        *idFailed = false;
    if (write)
        *write = TBatchWrite{.Fate = TBatchFate::Refused};
    std::string empNo;
    if (!DBA.GenerateId("Employee", "EmpNo", "", "XXXXX", "", empNo) || empNo.empty()) {
        if (idFailed)
            *idFailed = true;
        return std::nullopt;
    }
    TStringList batch;
    std::string holders;
    try {
        const std::string meeting = SqlNumber(run.MeetingId());
        // The holders of the card's number in the meeting: a registration redone after a lost
        // connection finds the person its first batch added and adds nobody.
        holders = "select e.EmpNo from participants p join Employee e on e.EmpNo=p.EmpNo where "
                  "p.MeetingId=" +
                  meeting + " and e.IdNo=" + SqlQuote(card.IdNo);
        batch.push_back("insert into Employee(EmpNo,Name,DepId,Sex,IdNo,Address) select " +
                        SqlQuote(empNo) + "," + SqlQuote(card.Name) + "," + SqlQuote(depId) + "," +
                        SqlQuote(card.Sex) + "," + SqlQuote(card.IdNo) + "," +
                        SqlQuote(card.Address) + " from dual where not exists (" + holders +
                        " lock in share mode)");
        batch.push_back(
            "insert into participants(Meetingid,EmpNo) select " + meeting + "," + SqlQuote(empNo) +
            " from dual where exists (select 1 from Employee where EmpNo=" + SqlQuote(empNo) + ")");
    } catch (const ESqlTextError&) {
        batch.clear();
    }
    TBatchWrite done =
        batch.empty() ? TBatchWrite{.Fate = TBatchFate::Refused} : WriteBatch(DBA, batch, wait);
    const TBatchFate fate = done.Fate;
    if (write)
        *write = std::move(done);
    if (fate == TBatchFate::Written) {
        // The new person, or the holder already in the meeting (whose number this one's gives way
        // to); the new number when the read fails.
        TClientDataSet found;
        if (!DBA.ReadDataset(holders + " order by e.EmpNo=" + SqlQuote(empNo) + " desc limit 1",
                             found) ||
            found.IsEmpty())
            return empNo;
        found.First();
        const std::string holder = FieldText(found, "EmpNo");
        if (holder != empNo)
            DBA.FreeUnusedId("Employee", "EmpNo", "", empNo);
        return holder;
    }
    // The number goes back only when the rows can never be written; a batch that may still
    // commit keeps it.
    if (fate != TBatchFate::NotKnown)
        DBA.FreeUnusedId("Employee", "EmpNo", "", empNo);
    return std::nullopt;
}

TBatchWrite RecordNoticeSent(TDBAccessor& DBA, const TKeptRecords& notice)
{
    std::vector<std::string> batch;
    try {
        batch = KeptBatch(notice);
    } catch (const ESqlTextError&) {
        TBatchWrite refused;
        refused.Fate = TBatchFate::Refused;
        return refused;
    }
    constexpr std::chrono::milliseconds kNoWait{0};
    TBatchWrite write = WriteBatch(DBA, batch, kNoWait);
    // Not written is final: the server answered and fenced the lost batch off, so it goes in again.
    // Refused unchecked, its database is down: no use trying again at once.
    for (int again = 0;
         again < 3 && write.Fate == TBatchFate::NotWritten && !IsRefusedUnchecked(write.Code);
         ++again)
        write = WriteBatch(DBA, batch, kNoWait);
    return write;
}

}  // namespace marlox
