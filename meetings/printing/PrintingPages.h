#pragma once
// What the other windows call to print and photograph: "print the badge of this person", "print
// the ticket", "open the photo window". The badge window, the photo window and the template
// preview are also registered by name, so the shell (the settings dialog) and other rooms open
// them through the page registry.
//
//   kPrintCardPage             TfrmPrintCard; dynamic properties "EmpNo" (text) and "mode"
//                              (0 view and print, 1 at sign-in); Accepted means "签 到".
//   kAddPhotoPage              TfrmAddPhoto; Accepted means "video.jpg" in the data folder
//                              holds the new photo.
//   kTemplatePreviewPage       the print preview of a template: dynamic properties
//                              "templateFile" (a path; the badge template when not set),
//                              "paperWidth" and "paperHeight" (millimetres; 0 keeps the
//                              template's size).

#include <QString>

#include <string>

#include "meetings/printing/BadgePrinting.h"

class QWidget;

namespace marlox {

class AppContext;

inline const QString kPrintCardPage = QStringLiteral("TfrmPrintCard");
inline const QString kAddPhotoPage = QStringLiteral("TfrmAddPhoto");
inline const QString kTemplatePreviewPage = QStringLiteral("TfrmTemplatePreview");

/// Registers the three windows with the application's page registry. `printing` outlives it.
void RegisterPrintingPages(AppContext& app, const TBadgePrinting& printing);

/// The badge of a person just signed in: with AutoPrintCard off through the badge window in
/// mode 1 (true only when the operator printed or pressed "签 到" there), else silently on the
/// badge printer with the pictures shown by the caller.
TPrintResult PrintBadgeAtSignIn(const TBadgePrinting& printing, const std::string& empNo,
                                const TBadgePictures& pictures, QWidget* parent = nullptr);

/// What a sign-in window shows of person `empNo`: the pictures of its labels `photo` and `qrCode`
/// (null: none) while it shows that person (`shownEmpNo`); else the photo file
/// "photo/<EmpNo>.jpg" of the data folder and, when `qrCode` is given, the person's QR code.
TBadgePictures ShownPictures(const QWidget& window, const std::string& empNo,
                             const std::string& shownEmpNo, const QString& gAppPath,
                             const char* photo, const char* qrCode);

/// Opens the photo window; true when "video.jpg" in the data folder holds a new photo.
bool OpenPhotoWindow(const TBadgePrinting& printing, QWidget* parent = nullptr);

}  // namespace marlox
