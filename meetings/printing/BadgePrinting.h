#pragma once
// Badge and ticket printing for every window that prints: the desk, the kiosk, the badge window,
// the person list and the settings dialog's template preview. Each print loads its template
// afresh from the program folder ("PrintCard.fr3", "PrintTicket.fr3"), fills it from the badge
// data set and paints it on the printer the settings choose by index.
//
// A badge only ever carries the texts of the person it is printed for: of the badge data set's
// rows (a lookup may leave several) it takes those of that person number.

#include <QImage>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "meetings/printing/FrameSource.h"
#include "meetings/printing/PrinterList.h"
#include "meetings/printing/ReportRender.h"

class QPrinter;
class QWidget;

namespace marlox {

class AppContext;
class TClientDataSet;
struct TProgramSettings;

inline constexpr const char* kCardTemplate = "PrintCard.fr3";
inline constexpr const char* kTicketTemplate = "PrintTicket.fr3";
/// The badge data set's name in the templates.
inline constexpr const char* kBadgeDataSet = "empInfo";

/// The outcome of a print: on failure the reason, which the windows show after "print error:".
struct TPrintResult {
    bool Ok = false;
    QString Error;
    /// The files written when the printer is the PDF printer, in order.
    QStringList Files;
    /// "print error:" + the reason.
    QString Message() const { return QStringLiteral("print error:") + Error; }
};

/// Says where the badges of a print to files went (nothing for a print on paper): one file is
/// named and opened, several are counted and their folder opened (ShowWrittenFile).
void TellPrintedFiles(const TPrintResult& result);

/// What a badge shows besides the texts.
struct TBadgePictures {
    QImage Photo;   ///< "picture1"
    QImage QrCode;  ///< "picture2"; null: none
};

/// Empties the badge data set (cdsEmpInfo), gives it its fields (EmpNo, Name, DepName, Mobile,
/// Company, Job, WeiXinId, MailBox, GroupNo, Address, Remark, Sex, birthday, c1 to c4, IdNo,
/// number) and adds one record of the values given by field name; other fields stay empty.
void SetBadgeRecord(TClientDataSet& cdsEmpInfo,
                    const std::vector<std::pair<const char*, QString>>& values);

/// The badge data set's row of the values given by field name (names as SetBadgeRecord takes
/// them); other fields stay empty.
TReportData::TRow BadgeRow(const std::vector<std::pair<const char*, QString>>& values);

/// What to say when a template page is larger than the paper it prints on (the part beyond the
/// paper is cut); empty when it fits. Sizes in millimetres.
QString PaperFitWarning(const QString& templateFile, double pageWidth, double pageHeight,
                        double paperWidth, double paperHeight);

/// One badge of a batch: the person, the badge data set's row, the pictures.
struct TBadgeOrder {
    std::string EmpNo;
    TReportData::TRow Row;
    TBadgePictures Pictures;
};

/// One badge row in which every field shows its own name in brackets ("[Name]"), for looking at a
/// template's layout without a person.
TReportData BadgeFieldNames();

class TBadgePrinting {
public:
    /// `printers`: the printer list the settings index; `settingsFile`: where the photo
    /// window's camera choice is written.
    TBadgePrinting(AppContext& app, TProgramSettings& settings,
                   std::shared_ptr<TPrinterList> printers, std::filesystem::path settingsFile,
                   TFrameSourceFactory frames);

    AppContext& App() const { return app_; }
    TProgramSettings& Settings() const { return settings_; }
    const TPrinterList& Printers() const { return *printers_; }
    const std::filesystem::path& SettingsFile() const { return settingsFile_; }
    /// A new source of live pictures for the photo window.
    std::unique_ptr<TFrameSource> MakeFrameSource() const { return frames_(); }

    /// The badge template of person `empNo` with the page size, the pictures and (by setting)
    /// the background. Without a QR picture given, "picture2" gets the person's (PersonQrCode).
    std::optional<TReportTemplate> LoadCard(const std::string& empNo,
                                            const TBadgePictures& pictures, QString& error) const;
    /// The QR picture of person `empNo` as stored with the person; when none is stored it is made
    /// from the person number and stored, as the person editor does. A number that is in no
    /// person row gets the picture made, not stored.
    QImage PersonQrCode(const std::string& empNo) const;
    /// The badge data set's rows of person `empNo`; a row of that number alone when it holds none.
    TReportData CardData(const std::string& empNo) const;
    /// Every row of the badge data set.
    TReportData BadgeData() const;

    /// The badge of `empNo` on the badge printer, `PrintNum` copies, without a dialog.
    TPrintResult PrintCard(const std::string& empNo, const TBadgePictures& pictures) const;
    /// A batch of badges on the badge printer, `PrintNum` copies each: one print job, except on
    /// the PDF printer when it writes one file a badge (the setting `PdfOneFile` off). Stops at
    /// the first badge that fails, with its person number in the reason.
    TPrintResult PrintCards(const std::vector<TBadgeOrder>& orders) const;
    /// The ticket of `empNo` on the ticket printer, as many copies as its template says; a
    /// "picture2" in the ticket template gets the person's QR picture.
    TPrintResult PrintTicket(const std::string& empNo) const;
    /// The badge of `empNo` in the print preview (run through the UI services).
    TPrintResult PreviewCard(const std::string& empNo, const TBadgePictures& pictures,
                             QWidget* parent) const;
    /// Logs `warning` (a PaperFitWarning) and shows it the first time in this program run.
    void TellPaperFit(const QString& warning) const;

private:
    TPrintResult Print(TReportTemplate& report, const TReportData& data, int printerIndex,
                       const QString& docName) const;
    TPrintResult Preview(const TReportTemplate& report, const TReportData& data,
                         QWidget* parent) const;
    QString FilePath(const char* name) const;
    /// Gives "picture2" of the template the QR picture of `empNo` when it has that picture.
    void SetPersonQrCode(TReportTemplate& report, const std::string& empNo) const;

    AppContext& app_;
    TProgramSettings& settings_;
    std::shared_ptr<TPrinterList> printers_;
    std::filesystem::path settingsFile_;
    TFrameSourceFactory frames_;
    /// The page-larger-than-paper warnings shown so far (shown once each).
    mutable QStringList paperWarnings_;
};

}  // namespace marlox
