#pragma once
// The greeting layout that the second-screen welcome window and the self sign-in kiosk share:
// a backdrop, a notice shown while idle, the person's fields and photo at the places, in the
// fonts and with the visibility the settings give, and an optional list of the first
// participants signed in with their seats. The widgets are found by their object names
// (img1, lblNotice, lblEmpNo, lblName, lblMobile, lblCompany, lblJob, lblGroupNO, lblIdNo,
// imgPhoto).

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <vector>

#include "meetings/signin/SignRoad.h"

namespace marlox {

class TDBAccessor;
struct TProgramSettings;

/// Lays the window out as its show does: the backdrop "2.jpg", the notice (its placeholders
/// replaced by the texts of the field labels), the idle state, the notice's place and font, and
/// each field shown by its setting at its place in the font of its file. Missing font files
/// and a missing backdrop leave the default font and no backdrop.
void ShowWelcomeLayout(QWidget& window, const TProgramSettings& settings, const QString& appPath);

/// The idle state: every field empty, no photo, the notice shown.
void ClearWelcomeFields(QWidget& window);

/// Shows a person: the fields and the photo; the notice is hidden.
void FillWelcomeFields(QWidget& window, const TLookupRow& person, const QImage& photo);

/// The list of names and seats of the first participants signed in.
class TNameGroupNoList {
public:
    /// Makes the labels (when the setting is on): a name label "lalbelm" + i and a seat label
    /// "lalbeln" + i per row, in the font of "NameGroupNoFont.fnt".
    void CreateLabel(QWidget& window, const TProgramSettings& settings, const QString& appPath);
    /// Reads the first signed-in participants of the meeting by sign-in time into the labels,
    /// one below the other; false when the read failed (the labels keep their texts).
    bool ShowNameGroupNo(TDBAccessor& DBA, int meetingId, const TProgramSettings& settings);

    const std::vector<QPointer<QLabel>>& Names() const { return names_; }
    const std::vector<QPointer<QLabel>>& Seats() const { return seats_; }

private:
    std::vector<QPointer<QLabel>> names_;
    std::vector<QPointer<QLabel>> seats_;
};

}  // namespace marlox
