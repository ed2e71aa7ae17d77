#pragma once
// The prize draw without windows: the pool of candidates (participants of a meeting who signed
// in and have not won), the masked label text, the fair choice of the winners of one tick, the
// layout of the name labels, and the requests that record, cancel and reset the winners.
//
// Fairness: every tick picks its winners with a partial Fisher-Yates shuffle of the pool driven
// by one random engine that the program seeds once from the operating system, so each candidate
// is equally likely and the picks of a tick are distinct.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "shell/util/LostWrites.h"

namespace marlox {

class TDBAccessor;

/// One participant who may win.
struct TDrawCandidate {
    std::int32_t Id = 0;  ///< Participants.id
    std::string EmpNo;
    std::string Name;
    std::string Mobile;
};

/// Most characters of a prize's winners text (the column `winemp` of `lottery`).
inline constexpr std::size_t kWinEmpWidth = 500;

/// The random numbers of the draw.
class TDrawRandom {
public:
    virtual ~TDrawRandom() = default;
    /// A number from 0 to n - 1, each equally likely; n is at least 1.
    virtual std::size_t Below(std::size_t n) = 0;
};

/// The program's engine: seeded once from the operating system when made.
class TSystemDrawRandom final : public TDrawRandom {
public:
    TSystemDrawRandom();
    std::size_t Below(std::size_t n) override;

private:
    std::mt19937_64 engine_;
};

/// `count` distinct positions of a pool of `poolSize`, in draw order; every ordered choice is
/// equally likely. Empty when count is 0 or exceeds the pool.
std::vector<std::size_t> PickWinners(TDrawRandom& random, std::size_t poolSize, std::size_t count);

/// The mobile as shown on a name label: its first 3 characters, "****", its last 4 characters;
/// eleven asterisks when the trimmed number is empty. Counts Unicode characters.
std::string MaskMobile(std::string_view mobile);

/// The label text of a candidate: name + "(" + masked mobile + ")".
std::string NameLabelText(const TDrawCandidate& candidate);

/// The pool of the meeting's draw, ordered by person number; nothing when the read fails.
std::optional<std::vector<TDrawCandidate>> ReadDrawPool(TDBAccessor& DBA, std::int32_t meetingId);

/// Whether the winners text of any `count` candidates of the pool fits its column.
bool WinnersFit(const std::vector<TDrawCandidate>& pool, std::size_t count);

/// The winners text: each name followed by ";".
std::string WinnersText(const std::vector<TDrawCandidate>& winners);

/// The winners' participant ids, comma separated, as the prize keeps them beside their names.
std::string WinnerIds(const std::vector<TDrawCandidate>& winners);

/// A new draw id: 128 random bits in hex, naming one recorded set of winners of a prize.
std::string NewDrawId();

/// Stores the winners' names and ids, the meeting and the draw's id `drawId` (NewDrawId) with the
/// prize's finished mark and marks the winners, in one request that takes the prize row first;
/// when the connection is lost on the way, reads back whether the request went in (waiting for
/// it while it runs). A prize finished already refuses the whole request (PrizeFinishedAlready),
/// and so does a winner who has won already or is no longer signed in (WinnerTakenAlready).
/// Refused without a request when there are no winners or their names do not fit.
TBatchWrite RecordWinners(TDBAccessor& DBA, std::int32_t meetingId, std::int32_t prizeId,
                          const std::vector<TDrawCandidate>& winners, const std::string& drawId);

/// Whether RecordWinners was refused because the prize holds a set of winners already.
bool PrizeFinishedAlready(const TBatchWrite& write);

/// Whether RecordWinners was refused because a winner has won already or is no longer signed in.
bool WinnerTakenAlready(const TBatchWrite& write);

/// Takes back the draw `drawId` of the prize: makes the prize unfinished again and takes back the
/// marks of that draw's winners, in one request that takes the prize row first; when the
/// connection is lost on the way, reads back whether the request went in. A prize unfinished
/// already stays so and no mark is touched (a cancel sent again after a lost one is harmless); a
/// prize that holds another draw, even of the same winners, refuses the request
/// (PrizeHoldsOtherWinners).
TBatchWrite CancelWinners(TDBAccessor& DBA, std::int32_t meetingId, std::int32_t prizeId,
                          const std::string& drawId);

/// Whether CancelWinners was refused because the prize holds other winners.
bool PrizeHoldsOtherWinners(const TBatchWrite& write);

/// Reopens the prizes drawn in the meeting (and those of a meeting gone) and clears the
/// meeting's winner marks, in one request that takes the prize rows first. A finished prize whose
/// meeting is not kept (drawn before the draw kept it) counts as the meeting's when the names it
/// lists (trimmed, or cut before "(" as the program before wrote them) are marked winners of this
/// meeting and of no other; otherwise it stays finished and the
/// meeting's participants it names keep their marks, so they never return to the pool while it
/// lists them. Sent again, the request changes nothing more; when the connection is lost on the
/// way, reads back whether it went in.
TBatchWrite ResetDraw(TDBAccessor& DBA, std::int32_t meetingId);

/// Where a name label goes.
struct TLabelPlace {
    int Left = 0;
    int Top = 0;
};

/// Pixels between two names of a row.
inline constexpr int kLabelGap = 40;

/// The places of `count` labels of width `labelWidth` in a window `windowWidth` wide: rows of
/// `rowNum` names, the first row (of at most rowNum names) centred with kLabelGap pixels between names
/// and starting at `top`, each further row `rowSpacing` lower, every name under the one a row
/// above it. Empty when rowNum is not positive.
std::vector<TLabelPlace> LabelPlaces(int windowWidth, int labelWidth, int count, int rowNum,
                                     int top, int rowSpacing);

}  // namespace marlox
