#include "meetings/lottery/LotteryDraw.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

#include "link/core/SqlQuote.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"

namespace marlox {

namespace {

/// Characters of a UTF-8 text.
std::size_t Characters(std::string_view text)
{
    return static_cast<std::size_t>(QString::fromUtf8(text.data(), qsizetype(text.size())).size());
}

}  // namespace

TSystemDrawRandom::TSystemDrawRandom()
{
    std::random_device device;
    std::array<std::uint32_t, 16> words{};
    for (auto& word : words)
        word = device();
    std::seed_seq seed(words.begin(), words.end());
    engine_.seed(seed);
}

std::size_t TSystemDrawRandom::Below(std::size_t n)
{
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
}

std::vector<std::size_t> PickWinners(TDrawRandom& random, std::size_t poolSize, std::size_t count)
{
    if (count == 0 || count > poolSize)
        return {};
    std::vector<std::size_t> order(poolSize);
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = 0; i < count; ++i)
        std::swap(order[i], order[i + random.Below(poolSize - i)]);
    order.resize(count);
    return order;
}

std::string MaskMobile(std::string_view mobile)
{
    const QString trimmed = QString::fromUtf8(mobile.data(), qsizetype(mobile.size())).trimmed();
    if (trimmed.isEmpty())
        return "***********";
    return (trimmed.left(3) + QStringLiteral("****") + trimmed.right(4)).toStdString();
}

std::string NameLabelText(const TDrawCandidate& candidate)
{
    return candidate.Name + "(" + MaskMobile(candidate.Mobile) + ")";
}

std::optional<std::vector<TDrawCandidate>> ReadDrawPool(TDBAccessor& DBA, std::int32_t meetingId)
{
    TClientDataSet cds;
    if (!DBA.ReadDataset("select Participants.id, Participants.EmpNo,Employee.Name,Employee.Mobile,"
                         "Employee.company from Employee inner join Participants on "
                         "Participants.EmpNo=Employee.EmpNO where Participants.IsSign=1 and "
                         "Participants.IsWinning=0 and Participants.MeetingId=" +
                             SqlNumber(meetingId) + " order by Participants.EmpNo",
                         cds))
        return std::nullopt;
    std::vector<TDrawCandidate> pool;
    try {
        for (cds.First(); !cds.Eof(); cds.Next()) {
            TDrawCandidate candidate;
            candidate.Id = cds.FieldByName("id").AsInteger();
            candidate.EmpNo = std::string(TrimBlanks(cds.FieldByName("EmpNo").AsString()));
            candidate.Name = std::string(TrimBlanks(cds.FieldByName("Name").AsString()));
            candidate.Mobile = cds.FieldByName("Mobile").AsString();
            pool.push_back(std::move(candidate));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return pool;
}

bool WinnersFit(const std::vector<TDrawCandidate>& pool, std::size_t count)
{
    std::vector<std::size_t> lengths;
    lengths.reserve(pool.size());
    for (const TDrawCandidate& candidate : pool)
        lengths.push_back(Characters(candidate.Name) + 1);
    count = std::min(count, lengths.size());
    std::partial_sort(lengths.begin(), lengths.begin() + std::ptrdiff_t(count), lengths.end(),
                      std::greater<>());
    return std::accumulate(lengths.begin(), lengths.begin() + std::ptrdiff_t(count),
                           std::size_t{0}) <= kWinEmpWidth;
}

std::string WinnersText(const std::vector<TDrawCandidate>& winners)
{
    std::string text;
    for (const TDrawCandidate& winner : winners)
        text += winner.Name + ";";
    return text;
}

std::string WinnerIds(const std::vector<TDrawCandidate>& winners)
{
    std::string ids;
    for (const TDrawCandidate& winner : winners)
        ids += (ids.empty() ? "" : ",") + std::to_string(winner.Id);
    return ids;
}

namespace {

/// Whether a write was refused by the draw's procedures with this message.
bool RefusedWith(const TBatchWrite& write, std::string_view message)
{
    return write.Fate == TBatchFate::Refused && SqlErrorNumber(write.Code, write.Text) == 1644 &&
           write.Text.find(message) != std::string::npos;
}

}  // namespace

std::string NewDrawId()
{
    std::random_device device;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        std::array<char, 9> part{};
        std::snprintf(part.data(), part.size(), "%08x", static_cast<unsigned>(device()));
        id += part.data();
    }
    return id;
}

TBatchWrite RecordWinners(TDBAccessor& DBA, std::int32_t meetingId, std::int32_t prizeId,
                          const std::vector<TDrawCandidate>& winners, const std::string& drawId)
{
    const std::string text = WinnersText(winners);
    if (winners.empty() || drawId.empty() || Characters(text) > kWinEmpWidth)
        return {.Fate = TBatchFate::Refused};
    const std::string ids = WinnerIds(winners);
    TStringList batch;
    try {
        // The prize row first: a prize finished already, or a winner who has won already or is no
        // longer signed in, refuses the whole batch.
        batch.push_back("CALL marlox_finish_prize(" + SqlNumber(prizeId) + "," + SqlQuote(text) +
                        "," + SqlQuote(ids) + "," + SqlNumber(meetingId) + "," + SqlQuote(drawId) +
                        ")");
    } catch (const ESqlTextError&) {
        return {.Fate = TBatchFate::Refused};
    }
    for (const TDrawCandidate& winner : winners)
        batch.push_back("CALL marlox_mark_winner(" + SqlNumber(winner.Id) + "," +
                        SqlNumber(meetingId) + ")");
    return WriteBatch(DBA, batch);
}

bool PrizeFinishedAlready(const TBatchWrite& write)
{
    return RefusedWith(write, "the prize is finished already");
}

bool WinnerTakenAlready(const TBatchWrite& write)
{
    return RefusedWith(write, "a winner has won already or is not signed in");
}

TBatchWrite CancelWinners(TDBAccessor& DBA, std::int32_t meetingId, std::int32_t prizeId,
                          const std::string& drawId)
{
    if (drawId.empty())
        return {.Fate = TBatchFate::Refused};
    TStringList batch;
    try {
        // The prize row first, as the record of the winners takes it; the marks are taken back
        // only when the prize still holds this draw.
        batch.push_back("CALL marlox_reopen_prize(" + SqlNumber(prizeId) + "," +
                        SqlNumber(meetingId) + "," + SqlQuote(drawId) + ")");
    } catch (const ESqlTextError&) {
        return {.Fate = TBatchFate::Refused};
    }
    return WriteBatch(DBA, batch);
}

bool PrizeHoldsOtherWinners(const TBatchWrite& write)
{
    return RefusedWith(write, "the prize holds other winners");
}

TBatchWrite ResetDraw(TDBAccessor& DBA, std::int32_t meetingId)
{
    // The prize rows first, as the draw takes them. A finished prize drawn before the draw kept
    // its meeting is taken as this meeting's when its winners' names are marked winners here and
    // nowhere else, so it is reopened with the meeting's own prizes. Another meeting's prizes keep
    // their winners, whose marks this reset does not take back; a finished prize whose meeting
    // still cannot be told stays finished, and the winners it names keep their marks here, so
    // they never return to the pool while it lists them. A prize of a meeting gone is reopened,
    // as no other meeting's reset could. Run again, the batch changes nothing more.
    const std::string meeting = SqlNumber(meetingId);
    // A name as a prize lists it: trimmed, as this program writes it, or cut before its first
    // "(" with its line breaks taken out, as the program before it wrote it.
    const std::string written =
        "substring_index(replace(replace(Employee.Name,char(13),''),char(10),''),'(',1)";
    std::string named;
    for (const std::string& name :
         {std::string("trim(Employee.Name)"), written, "trim(" + written + ")"})
        named += std::string(named.empty() ? "(" : " or ") + "(" + name +
                 "<>'' and locate(concat(';'," + name + ",';'),concat(';',l.winemp))>0)";
    named += ")";
    // A mark that a prize of a known meeting lists is that prize's, and tells nothing of an old one.
    const std::string listed = "exists (select 1 from lottery o where o.meetingid is not null and "
                               "find_in_set(Participants.id,o.winids))";
    const std::string markedWinner = "select 1 from Participants inner join Employee on "
                                     "Employee.EmpNo=Participants.EmpNo where "
                                     "Participants.IsWinning=1 and not " +
                                     listed + " and " + named + " and Participants.MeetingId";
    return WriteBatch(
        DBA,
        {"update lottery l set l.meetingid=" + meeting +
             " where l.meetingid is null and l.isfinish=1 and l.winemp<>'' and exists (" +
             markedWinner + "=" + meeting + ") and not exists (" + markedWinner + "<>" + meeting +
             ")",
         // The winners this meeting's own prizes list go back to the pool, also when an old
         // prize names them too.
         "update Participants set IsWinning=0 where MeetingId=" + meeting +
             " and IsWinning<>0 and exists (select 1 from lottery o where o.meetingid=" + meeting +
             " and find_in_set(Participants.id,o.winids))",
         "update lottery set winemp='',winids='',drawid=NULL,IsFinish=0 where meetingid=" +
             meeting +
             " or (meetingid is not null and not exists (select 1 from meeting where "
             "meeting.id=lottery.meetingid))",
         "update Participants set IsWinning=0 where MeetingId=" + meeting +
             " and IsWinning<>0 and not exists (select 1 from lottery l, Employee where "
             "Employee.EmpNo=Participants.EmpNo and l.meetingid is null and l.isfinish=1 and " +
             named + ")"});
}

std::vector<TLabelPlace> LabelPlaces(int windowWidth, int labelWidth, int count, int rowNum,
                                     int top, int rowSpacing)
{
    std::vector<TLabelPlace> places;
    if (rowNum <= 0 || count <= 0)
        return places;
    const int first = std::min(count, rowNum);
    const int gap = kLabelGap;
    const double room = windowWidth - first * labelWidth - (first - 1) * gap;
    const int left = static_cast<int>(room * 0.5);  // truncates toward zero
    for (int i = 0; i < count; ++i) {
        if (i < rowNum)
            places.push_back({left + i * (labelWidth + gap), top});
        else
            places.push_back(
                {places[std::size_t(i - rowNum)].Left, top + (i / rowNum) * rowSpacing});
    }
    return places;
}

}  // namespace marlox
