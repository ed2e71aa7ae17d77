#pragma once
// The meeting editor: creates a meeting or changes one on three tab pages (the meeting's data,
// its registration page with the banner image, the fields of its online registration form). It
// edits a copy of the meeting and writes it with "保 存", staying open with every text when a
// value does not fit its column or the write fails. The registration-form fields of a saved
// meeting it writes at once, row by row into FormSet; those of a new meeting wait in the list
// and go in with the meeting's insert, all or nothing. The banner goes up to the server's web
// folder through the dialog's own file transfer.

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "services/filetransfer/FileTransfer.h"
#include "shell/entities/EntityTables.h"

class QPushButton;
class QShowEvent;

namespace Ui {
class Tfrm_EdtMeeting;
}

namespace marlox {

class AppContext;

/// Server folder of the banner images.
inline constexpr std::string_view kBannerFolder = "homepage/qrcodesign/images/";
/// Largest banner image accepted, in bytes.
inline constexpr std::int64_t kBannerMaxBytes = 102400;

class Tfrm_EdtMeeting : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_EdtMeeting(AppContext& app, QWidget* parent = nullptr);
    ~Tfrm_EdtMeeting() override;

    /// 1 new meeting, 0 change a meeting (set before the dialog is shown).
    int Mode = 1;
    /// Every meeting as the caller last loaded it, for the title check (may be null).
    const TmeetingList* MeetingList = nullptr;
    /// Mode 0: the meeting to change; the dialog edits a copy of it.
    void SetMeeting(const Tmeeting& meeting);
    /// The record as edited and written (a new record in mode 1); meaningful to the caller when
    /// Execute.
    Tmeeting& Meeting() noexcept { return *Meeting_; }
    /// True when the dialog was closed with "保 存" and the meeting written.
    bool Execute = false;

    /// The title when the dialog was shown (mode 0).
    QString OldTitle;
    /// The meeting's id as decimal text in mode 0; empty in mode 1.
    std::string meetingid;
    /// 0: the next field save inserts a field; 1: it changes the field FormsetId.
    int FormsetMode = 0;
    /// Id of the registration-form field being changed.
    std::string FormsetId;

    void FormShow();
    /// "浏览...": picks the banner image.
    void btn1Click();
    /// "上传": checks the banner's size and that it is an image of its suffix, and uploads it.
    void btn2Click();
    /// "保 存": checks and takes the values, writes the meeting (a new one with its waiting
    /// fields), then closes; stays open when a check or the write fails.
    void btn3Click();
    /// "取  消": closes without handing anything back.
    void btn4Click();
    /// A field button: the field whose name is the button's hint is edited next as a new field.
    void btnChoiceFieldNameClick(QPushButton* button);
    /// "保存字段信息": inserts or changes the field.
    void btn5Click();
    /// "修改": takes the selected field into the controls for a change.
    void N1Click();
    /// "删除": deletes the selected field after confirmation.
    void N2Click();
    /// Loads the field list of the meeting.
    void ShowFormSetList();
    /// Upload progress: blocks of the file and blocks done.
    void fltrnsfr1FileTransferProgress(int MaxBlocks, int OkBlocks);

    /// The banner's server file name for a local file: the database id, then the meeting id (a
    /// new meeting, having none yet, a random mark of its own), then the local extension. When
    /// that is longer than the column, a digest of eight hex digits stands for the database id.
    /// The extension is kept in lower case.
    std::string BannerFileName(const QString& localFile) const;

protected:
    void showEvent(QShowEvent* event) override;

    /// A registration-form field of a new meeting, written with the meeting's insert.
    struct TPendingField {
        std::string FieldName;
        std::string PlaceholderText;
        int FieldType = 0;
        std::string FieldContent;
        int OrderNo = 0;
        int IsRequired = 0;
    };
    /// The fields waiting for the new meeting's insert, in the order added.
    const std::vector<TPendingField>& PendingFields() const noexcept { return pending_; }

private:
    /// Refuses, with a message naming the box, a text longer than its column; true when all fit.
    bool textsFit();
    bool takeValues();
    /// Writes the meeting: mode 1 inserts it with its waiting fields in one request, mode 0
    /// updates it; false (with the message shown) when the write failed.
    bool writeMeeting();
    void showPendingFields();
    /// Adds one row to the field list.
    void AddFieldRow(const QString& id, const QString& name, const QString& hint, int type,
                     const QString& content, const QString& order, bool required);
    bool titleTaken(const std::string& title) const;

    std::unique_ptr<Ui::Tfrm_EdtMeeting> ui;
    AppContext& app_;
    std::unique_ptr<Tmeeting> Meeting_;
    TFileTransfer fltrnsfr1;
    std::string newBannerMark_;  ///< the random mark of a new meeting's banner
    std::vector<TPendingField> pending_;
    int pendingIndex_ = -1;  ///< the waiting field being changed; -1 none
    bool shown_ = false;
};

/// Replaces every occurrence of `from` in `text` by `to` (case-sensitive).
QString replaceenter(const QString& text, const QString& from, const QString& to);

/// The introduction as stored: each line break becomes "<br />" followed by the line feed.
QString ContentToStored(const QString& text);
/// The stored introduction as shown: each "<br />" (with the line feed after it) is a line break.
QString ContentFromStored(const QString& stored);

}  // namespace marlox
