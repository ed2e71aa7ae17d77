#pragma once
// What a lookup shows of the person found, shared by the desk and the kiosk: the badge data
// set filled with the lookup's rows, and the person's photo.

#include <QImage>

#include <string>

#include "meetings/desk/SignDesk.h"

namespace marlox {

class AppContext;

/// Puts every row of the lookup into the badge data set (cdsEmpInfo) and returns the first.
TLookupRow HoldBadgeRows(AppContext& app, TClientDataSet& rows);

/// The person's photo: the file "photo/<EmpNo>.jpg" of the program folder; else the photo of
/// `card` (the card read for this lookup; null: none), which then becomes the person's stored
/// photo. A null image when there is neither.
QImage PersonPhoto(AppContext& app, const std::string& empNo, const TCardRecord* card);

}  // namespace marlox
