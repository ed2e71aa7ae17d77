#pragma once
// What a sign-in point (the desk, the kiosk) shows of the person a text finds: the lookup with
// its failure message, the badge data set filled with the lookup's rows, the person's photo, and
// the card holder added as a person when nobody was found.

#include <QImage>

#include <optional>
#include <string>
#include <string_view>

#include "meetings/signin/SignRoad.h"

namespace marlox {

class AppContext;

/// Looks `text` up among the participants of `meetingId`; on a find, every row goes into the
/// badge data set (cdsEmpInfo) and the first comes back. A read that fails is noted in
/// `readFailed` (when given), so that nobody is taken for a stranger because of it; the sign-in
/// point tells it on its own screen, never in a box that the next guest's scan would close.
std::optional<TLookupRow> FindPerson(AppContext& app, int meetingId, std::string_view text,
                                     bool* readFailed = nullptr);

/// The text of a lookup that could not be read.
inline constexpr const char* kLookupFailedText = "读取人员信息失败，请稍后再试！";

/// Gives the rows of `empNo` in the badge data set the ordinal its sign-in got, so that a badge or
/// ticket printed after the sign-in carries it (the lookup filled them before the sign-in).
void HoldSignOrdinal(AppContext& app, const std::string& empNo, int number);

/// Puts every row of the lookup into the badge data set (cdsEmpInfo) and returns the first.
TLookupRow HoldBadgeRows(AppContext& app, TClientDataSet& rows);

/// The person's photo: the cached photo file; else the photo of `card` (the card read for this lookup;
/// null: none), which is then stored as the person's photo. A null image when there is neither.
/// A photo that cannot be stored is still shown; the failure goes to the log.
QImage ShownPhoto(AppContext& app, const std::string& empNo, const TCardRecord* card);

/// Stores `photo` as JPEG in the person's record; false when the request fails.
bool StorePersonPhoto(AppContext& app, const std::string& empNo, const QImage& photo);

/// Adds the holder of `card` as a person of category `depId` and participant of the run's
/// meeting (AddCardHolder); the new person number, or nothing. A number that could not be made
/// is told in a box; when nothing was added, `notAdded` (when given) receives what the station
/// line says: "添加人员信息失败！", or, after a lost connection, whether the rows were written.
std::optional<std::string> AddCardHolderPerson(AppContext& app, const TSignRun& run,
                                               const TCardRecord& card, std::string_view depId,
                                               QString* notAdded = nullptr);

}  // namespace marlox
