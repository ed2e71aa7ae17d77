#pragma once
// The settings dialog: shows the program-wide settings when it opens and, on its save button,
// checks every number first, then writes all settings into the settings file and, once the file
// is written, into the program-wide values; nothing changes when a check or the write fails.
// Besides it saves the SMS account by itself, asks the SMS gateway for the balance, picks one font
// per display role into a font file, shows the badge and ticket templates, runs free SQL for the
// operator "admin" and holds the data tools (imports, QR codes, photos).

#include <QDialog>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/settings/ProgramSettings.h"
#include "shell/sysset/SysSetHooks.h"

namespace Ui {
class TfrmSysSet;
}

namespace marlox {

class AppContext;
class TSheet;
struct TImportReport;

/// Number of fixed items of the column list; the dialog adds six more when it opens.
inline constexpr int kFixedColumnItems = 14;

class TfrmSysSet : public QDialog {
    Q_OBJECT
public:
    /// The dialog over the program-wide settings and the settings file they are saved to.
    TfrmSysSet(AppContext& app, TProgramSettings& settings, std::filesystem::path settingsFile,
               TSysSetHooks hooks, QWidget* parent = nullptr);
    ~TfrmSysSet() override;

public slots:
    /// Save: checks, writes the file, assigns the settings and closes.
    void btn1Click();
    /// Saves the SMS account.
    void btn8Click();
    /// Asks the SMS gateway for the balance of the saved account.
    void btn4Click();
    /// Shows the badge template with the saved paper size.
    void btn7Click();
    /// Shows the ticket template.
    void btn9Click();
    /// Runs the free SQL as a command.
    void btn10Click();
    /// Reads the free SQL into the grid.
    void btn11Click();
    /// Picks the stroke colour of the signature screen.
    void clrbxWriteFontColorClick();

    // ---- Data tools ----
    /// Chooses the workbook of the imports.
    void btn5Click();
    /// Imports the persons of the workbook.
    void btn3Click();
    /// Updates the seat numbers of the persons of the workbook.
    void btn23Click();
    /// Imports the registration codes of the workbook.
    void btn26Click();
    /// Imports the sign-in records of the workbook.
    void btn22Click();
    /// Draws the QR code of every person who has none yet.
    void btn6Click();
    /// Saves every person's QR code into the export folder.
    void btn24Click();
    /// Imports the head photos of the photo folder.
    void btn12Click();

protected:
    void showEvent(QShowEvent* event) override;
    /// Closing waits while a data tool runs.
    void reject() override;

private:
    void FormShow();
    /// Lets the operator pick the font of one display role and saves it into its file.
    void PickFont(const QString& fileName);
    /// Opens the report designer on the template, its page "Page1" at the paper size (0: the
    /// template's own).
    void ShowTemplate(const QString& file, int paperWidth, int paperHeight);
    /// The settings as the controls give them; false (after the message) when a check fails.
    bool ReadControls(TProgramSettings& into);
    void ShowColor(std::int32_t winColor);

    /// Starts a data tool: false (after the message) while another one runs.
    bool BeginTool();
    void EndTool();
    /// Runs the data tool `tool`: whatever way it leaves, a tool it began is marked finished,
    /// and a failure it did not foresee ends it with a message rather than leaving the handler.
    void RunTool(void (TfrmSysSet::*tool)());
    void ImportPersons();
    void ImportSeats();
    void ImportCodes();
    void ImportSignIns();
    void MakeQrCodes();
    void ExportQrCodes();
    void ImportPhotos();
    /// Reads the chosen workbook off the user-interface thread, which keeps painting; false
    /// after the message when it cannot be read.
    bool ReadWorkbook(TSheet& sheet);
    /// Whether the first heading of the person sheet agrees with the box "模板第一列带编号导入"
    /// (`numbered`), or names no column; false after the message when the sheet is of the other
    /// layout, which would land every value one column off.
    bool LayoutAgrees(const TSheet& sheet, bool numbered);
    /// Moves the progress bar to `position` and lets the window repaint and take input.
    void Progress(int position);
    /// The accessor's last error: its code followed by its text.
    QString LastErrorText();
    /// The closing message of an import: `headline`, then what the import did with its rows.
    void ShowReport(const QString& headline, const TImportReport& report);

    AppContext& app_;
    TProgramSettings& settings_;
    std::filesystem::path settingsFile_;
    TSysSetHooks hooks_;
    std::unique_ptr<Ui::TfrmSysSet> ui;
    std::int32_t writeFontColor_ = 0;  ///< the colour the colour button shows
    bool shown_ = false;               ///< the controls were filled once
    bool toolRunning_ = false;         ///< a data tool runs
};

/// The column mask after the save: position i (from 1) of `mask` becomes "1" or "0" from
/// `checked[i]` for every item i from 1; item 0 stores nothing. A shorter mask is first filled up
/// with "1" to the column count (and at least the stored mask's usual 25 positions).
std::string MaskFromColumns(std::string mask, const std::vector<bool>& checked);

/// Whether column item `item` shows checked for the mask (item 0 follows position 1); a position
/// past the mask's end shows checked.
bool ColumnShown(const std::string& mask, int item);

/// Registers the settings dialog under its name in the page registry.
void RegisterSysSet(AppContext& app, TProgramSettings& settings, std::filesystem::path settingsFile,
                    TSysSetHooks hooks);

}  // namespace marlox
