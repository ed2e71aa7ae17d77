/*
 * Edits one meeting and its registration form. Mode 0 edits the meeting handed in by SetMeeting
 * and updates it on save; any other Mode starts a new meeting. FormShow fills the controls,
 * takeValues copies them back into Meeting_, and btn3Click checks the texts, the room counts and
 * the title's uniqueness before writeMeeting stores the meeting. The form fields (FormSet rows) of
 * a saved meeting are written one at a time from btn5Click and N2Click, while those of a new
 * meeting wait in pending_ and go in one merged request with the meeting's insert. The banner
 * picture goes up through the dialog's own transfer, and only a successful upload changes the
 * meeting's banner name.
 */
#include "meetings/meeting/Tfrm_EdtMeeting.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QImageReader>
#include <QShowEvent>

#include <random>

#include "link/core/SqlQuote.h"
#include "meetings/meeting/MeetingTimes.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/QtText.h"
#include "ui_Tfrm_EdtMeeting.h"

namespace marlox {
namespace {

// Columns of the field list; kColId is empty for a field still waiting in pending_.
constexpr int kColId = 0;
constexpr int kColMeetingId = 1;
constexpr int kColName = 2;
constexpr int kColHint = 3;
constexpr int kColType = 4;
constexpr int kColContent = 5;
constexpr int kColOrder = 6;
constexpr int kColRequired = 7;

const QString kPrompt = QStringLiteral("提示");
const QString kOperation = QStringLiteral("操作提示");

// Widths of the meeting's text columns and of the form fields' columns, in characters.
constexpr int kTitleWidth = 50;
constexpr int kMeetingTimeWidth = 32;
constexpr int kMeetingAddWidth = 32;
constexpr int kRemarkWidth = 100;
constexpr int kContentWidth = 500;
constexpr int kSmsWidth = 200;
constexpr int kBannerWidth = 32;
constexpr int kHintWidth = 100;
constexpr int kFieldContentWidth = 1000;

// Characters as the database counts them (code points, not UTF-16 units).
int Characters(const QString& text)
{
    // toUcs4 counts a character outside the Basic Multilingual Plane once, where length() would
    // count its two UTF-16 units.
    return static_cast<int>(text.toUcs4().size());
}

// False, with a message naming the box, when `text` is longer than `width` characters.
bool Fits(const QString& caption, const QString& text, int width, const QString& note = {})
{
    const int length = Characters(text);
    // Example: a 52-character title against width 50 shows a message with 50 and 52 and returns
    // false; note comes right after the width in the message.
    if (length <= width)
        return true;
    ShowMessage(QStringLiteral("%1最多%2个字%3，现有%4个字，请修改后再保存！")
                    .arg(caption)
                    .arg(width)
                    .arg(note)
                    .arg(length),
                kOperation);
    return false;
}

std::string s(const QString& text)
{
    return text.toStdString();
}

// The type names of the field list.
QString FieldTypeName(int type)
{
    static const char* const names[] = {"文本", "日期", "选择", "单选", "多选", "横线", "文本段"};
    // The types are the indices 0 to 6 of the field-type box; any other value gets an empty type
    // name.
    return type >= 0 && type < 7 ? QString::fromUtf8(names[type]) : QString();
}

// Field types whose content the list shows (the options and the paragraph).
bool ShowsContent(int type)
{
    return type == 2 || type == 3 || type == 4 || type == 6;
}

// The date of one picker and the time of another, to the second.
QDateTime PickedTime(const QDateEdit& date, const QTimeEdit& time)
{
    const QTime t = time.time();
    // Milliseconds are dropped, so two picks within the same second give equal times.
    return {date.date(), QTime(t.hour(), t.minute(), t.second())};
}

void SetPickers(QDateEdit& date, QTimeEdit& time, const QDateTime& value)
{
    date.setDate(value.date());
    time.setTime(value.time());
}

std::string RandomMark()
{
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> digit(0, 15);
    std::string mark = "n";
    // The mark is "n" followed by 12 hex digits, 13 characters in all, drawn from
    // std::random_device.
    for (int i = 0; i < 12; ++i)
        mark += "0123456789abcdef"[digit(device)];
    return mark;
}

/// Whether `file` holds an image of the kind its suffix names (.jpg/.jpeg, .png, .gif, .bmp in
/// any case), judged by its content.
bool IsBannerImage(const QString& file)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    // The suffix picks the format name QImageReader uses: jpg and jpeg both mean "jpeg", and any
    // other suffix gives an empty name and is refused.
    const QByteArray wanted = suffix == "jpg" || suffix == "jpeg" ? "jpeg"
                              : suffix == "png" || suffix == "gif" || suffix == "bmp"
                                  ? suffix.toLatin1()
                                  : QByteArray();
    // The content must be of that same format, so a PNG file named .jpg reports "png" and is
    // refused; the reader then has to find a valid image size as well.
    if (wanted.isEmpty() || QImageReader::imageFormat(file) != wanted)
        return false;
    QImageReader reader(file, wanted);
    return reader.canRead() && reader.size().isValid();
}

}  // namespace

QString replaceenter(const QString& text, const QString& from, const QString& to)
{
    QString result = text;
    // An empty `from` returns the text unchanged instead of calling replace.
    return from.isEmpty() ? result : result.replace(from, to, Qt::CaseSensitive);
}

QString ContentToStored(const QString& text)
{
    // Each line break is stored as "<br />" plus the break, 7 characters, which is why the
    // introduction's length check counts every break as 7.
    return replaceenter(text, QStringLiteral("\n"), QStringLiteral("<br />\n"));
}

QString ContentFromStored(const QString& stored)
{
    // The longest form goes first: with the bare "<br />" replaced first, "a<br />\r\nb" would
    // keep its "\r\n" after the new break; in this order it becomes "a\nb".
    QString text = replaceenter(stored, QStringLiteral("<br />\r\n"), QStringLiteral("\n"));
    text = replaceenter(text, QStringLiteral("<br />\n"), QStringLiteral("\n"));
    return replaceenter(text, QStringLiteral("<br />"), QStringLiteral("\n"));
}

Tfrm_EdtMeeting::Tfrm_EdtMeeting(AppContext& app, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::Tfrm_EdtMeeting>()), app_(app),
      Meeting_(std::make_unique<Tmeeting>())
{
    ui->setupUi(this);
    ui->pb1->hide();
    // The meeting id column is both zero-width and hidden.
    ui->ListView1->setColumnWidth(kColMeetingId, 0);
    ui->ListView1->setColumnHidden(kColMeetingId, true);
    // The edit and delete actions are attached to the field list itself.
    ui->ListView1->addAction(ui->N1);
    ui->ListView1->addAction(ui->N2);
    connect(ui->btn1, &QPushButton::clicked, this, &Tfrm_EdtMeeting::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &Tfrm_EdtMeeting::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &Tfrm_EdtMeeting::btn3Click);
    connect(ui->btn4, &QPushButton::clicked, this, &Tfrm_EdtMeeting::btn4Click);
    connect(ui->btn5, &QPushButton::clicked, this, &Tfrm_EdtMeeting::btn5Click);
    connect(ui->N1, &QAction::triggered, this, &Tfrm_EdtMeeting::N1Click);
    connect(ui->N2, &QAction::triggered, this, &Tfrm_EdtMeeting::N2Click);
    // Each button in the common-fields group offers its tooltip as the field name.
    for (QPushButton* button : ui->grpCommonFields->findChildren<QPushButton*>())
        connect(button, &QPushButton::clicked, this,
                [this, button] { btnChoiceFieldNameClick(button); });

    // The dialog's own transfer, on the program's connection and server node.
    fltrnsfr1.SetUserConnection(&app_.userconn);
    fltrnsfr1.SetTargetNodeId(app_.userconn.UserNodeId());
    fltrnsfr1.SetTaskTimeout(30);
    fltrnsfr1.SetThreadCount(4);
    fltrnsfr1.SetBlockSize(8192);
    fltrnsfr1.SetCompressBlock(false);
    fltrnsfr1.SetOnFileTransferProgress([this](int MaxBlocks, int OkBlocks) {
        fltrnsfr1FileTransferProgress(MaxBlocks, OkBlocks);
    });
}

Tfrm_EdtMeeting::~Tfrm_EdtMeeting() = default;

void Tfrm_EdtMeeting::SetMeeting(const Tmeeting& meeting)
{
    Meeting_ = std::make_unique<Tmeeting>(meeting);
}

void Tfrm_EdtMeeting::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void Tfrm_EdtMeeting::FormShow()
{
    // A new meeting discards any meeting given by SetMeeting and clears meetingid, so its fields
    // go to pending_; all three date and time pairs start at the present time.
    if (Mode != 0) {
        Meeting_ = std::make_unique<Tmeeting>();
        meetingid.clear();
        const QDateTime now = QDateTime::currentDateTime();
        SetPickers(*ui->dtpBeginTime, *ui->dtp1, now);
        SetPickers(*ui->dtpEndTime, *ui->dtp2, now);
        SetPickers(*ui->dtpRegDate, *ui->dtpRegTime, now);
    } else {
        const Tmeeting& m = *Meeting_;
        // OldTitle lets btn3Click skip the uniqueness check when an edit keeps the title.
        meetingid = std::to_string(m.f_id());
        OldTitle = ToQ(m.f_title());
        ui->edtTitle->setText(OldTitle);
        SetPickers(*ui->dtpBeginTime, *ui->dtp1, MeetingQDateTime(m.f_begintime()));
        SetPickers(*ui->dtpEndTime, *ui->dtp2, MeetingQDateTime(m.f_endtime()));
        // The registration end is read from its text form; without one the date-time column
        // stands in, and without that the present time.
        QDateTime regEnd;
        if (const auto parsed = ParseMeetingTime(m.f_postendtime()))
            regEnd = MeetingQDateTime(*parsed);
        else if (m.regendtime_Updated())
            regEnd = MeetingQDateTime(m.f_regendtime());
        if (!regEnd.isValid())
            regEnd = QDateTime::currentDateTime();
        SetPickers(*ui->dtpRegDate, *ui->dtpRegTime, regEnd);
        ui->mmoRemark->setPlainText(ToQ(m.f_remark()));
        ui->mmoIsReviewSms->setPlainText(ToQ(m.f_isreviewsms()));
        ui->mmoPostSaveSms->setPlainText(ToQ(m.f_postsavesms()));
        ui->edtMeetingTime->setText(ToQ(m.f_meetingtime()));
        ui->edtMeetingAdd->setText(ToQ(m.f_meetingadd()));
        ui->edtBannerImg->setText(ToQ(m.f_bannerimg()));
        // The stored "<br />" marks become line breaks again for editing.
        ui->mmoContent->setPlainText(ContentFromStored(ToQ(m.f_content())));
        ui->chkIsShowRoom->setChecked(m.f_isshowroom() == 1);
        ui->chkIsMobileCode->setChecked(m.f_ismobilecode() == 1);
        ui->chkIsPostSaveSms->setChecked(m.f_ispostsavesms() == 1);
        ui->chkIsShowMeetingContent->setChecked(m.f_isshowmeetingcontent() == 1);
        ui->edtBigBedNum->setText(QString::number(m.f_bigbednum()));
        ui->edtDoubleBedNum->setText(QString::number(m.f_doublebednum()));
        ui->edtLuxuryBigBedNum->setText(QString::number(m.f_luxurybigbednum()));
        ui->edtLuxuryDoubleBedNum->setText(QString::number(m.f_luxurydoublebednum()));
        // Only an edited meeting reads its saved fields here; a new meeting's list starts empty.
        ShowFormSetList();
    }
    // No field name is chosen at first, so btn5Click refuses until one is picked.
    ui->lblName->clear();
}

void Tfrm_EdtMeeting::btn1Click()
{
    const QString file = CurrentShellUi()->OpenFileName(this, QString(), QString(),
                                                        QStringLiteral("All (*.jpg *.jpeg *.png)"));
    // A cancelled choice keeps the previous text.
    if (!file.isEmpty())
        ui->edtBannerImg->setText(file);
}

std::string Tfrm_EdtMeeting::BannerFileName(const QString& localFile) const
{
    const QString suffix = QFileInfo(localFile).suffix().toLower();
    // A saved meeting uses its id and a new one the random mark made by btn2Click, so repeated
    // uploads for the same meeting reuse one name.
    const std::string own = meetingid.empty() ? newBannerMark_ : meetingid;
    const std::string extension =
        suffix.isEmpty() ? std::string() : std::string(".").append(s(suffix));
    // Example: database id "db01", meeting 15 and suffix png give "db0115.png", which fits.
    std::string name = app_.s_DatabaseId + own + extension;
    if (Characters(ToQ(name)) <= kBannerWidth)
        return name;
    // Past kBannerWidth characters the database id is replaced by the first 8 hex digits of its
    // SHA-256, keeping a fixed-length prefix tied to that database.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(app_.s_DatabaseId),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(8);
    return digest.toStdString() + own + extension;
}

void Tfrm_EdtMeeting::btn2Click()
{
    const QString local = ui->edtBannerImg->text();
    const QFileInfo info(local);
    // The size and picture checks apply only when the text names an existing file.
    if (info.isFile() && info.size() > kBannerMaxBytes) {
        ShowMessage(QStringLiteral("对不起，文件应该小于100K！"), QString());
        return;
    }
    // Only a picture goes up, under a picture's suffix: the registration page serves the file
    // as an image by that suffix.
    if (info.isFile() && !IsBannerImage(local)) {
        ShowMessage(QStringLiteral("对不起，只能上传JPG、PNG、GIF或BMP格式的图片！"), QString());
        return;
    }
    // The mark is made once per dialog and kept, so every upload for a new meeting writes to the
    // same name.
    if (newBannerMark_.empty())
        newBannerMark_ = RandomMark();
    const std::string name = BannerFileName(local);
    ui->pb1->setValue(0);
    ui->pb1->show();
    // The remote path is kBannerFolder followed by the built name.
    const bool ok = fltrnsfr1.UploadFile(s(local), std::string(kBannerFolder) + name, 0);
    if (ok) {
        // Only a successful upload sets the banner name; takeValues never copies edtBannerImg, so
        // a path typed there without uploading is not saved, and the new name reaches the database
        // only when the meeting is saved.
        Meeting_->f_bannerimg(name);
        ShowMessage(QStringLiteral("上传主题图片成功！"), kPrompt);
    } else {
        Log().Error(fltrnsfr1.LastError(), "edtmeeting_upload");
        ShowMessage(QStringLiteral("上传主题图片失败！"), kPrompt);
    }
    ui->pb1->hide();
}

void Tfrm_EdtMeeting::fltrnsfr1FileTransferProgress(int MaxBlocks, int OkBlocks)
{
    ui->pb1->setMaximum(MaxBlocks);
    ui->pb1->setValue(OkBlocks);
}

bool Tfrm_EdtMeeting::takeValues()
{
    // Every room count is checked before anything is taken.
    int rooms[4] = {};
    const QLineEdit* edits[4] = {ui->edtBigBedNum, ui->edtDoubleBedNum, ui->edtLuxuryBigBedNum,
                                 ui->edtLuxuryDoubleBedNum};
    // A count that is not an integer returns before Meeting_ is touched, so a refused save leaves
    // it as it was; " 3 " is accepted, while "3.5" or an empty box is not.
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        rooms[i] = edits[i]->text().trimmed().toInt(&ok);
        if (!ok) {
            ShowMessage(QStringLiteral("房间数量必须是整数，请重新输入！"), kOperation);
            return false;
        }
    }
    Tmeeting& m = *Meeting_;
    m.f_title(s(ui->edtTitle->text().trimmed()));
    m.f_begintime(MeetingDateTime(PickedTime(*ui->dtpBeginTime, *ui->dtp1)));
    m.f_endtime(MeetingDateTime(PickedTime(*ui->dtpEndTime, *ui->dtp2)));
    // The registration end is kept twice, as a date-time and as text in kMeetingTimeFormat;
    // FormShow prefers the text form when reading it back.
    const QDateTime regEnd = PickedTime(*ui->dtpRegDate, *ui->dtpRegTime);
    m.f_regendtime(MeetingDateTime(regEnd));
    m.f_postendtime(s(regEnd.toString(kMeetingTimeFormat)));
    m.f_meetingtime(s(ui->edtMeetingTime->text().trimmed()));
    m.f_meetingadd(s(ui->edtMeetingAdd->text().trimmed()));
    m.f_remark(s(ui->mmoRemark->toPlainText().trimmed()));
    m.f_isreviewsms(s(ui->mmoIsReviewSms->toPlainText().trimmed()));
    // The introduction is stored with its breaks as "<br />" marks and trimmed after the
    // conversion, the same form textsFit measures.
    m.f_content(s(ContentToStored(ui->mmoContent->toPlainText()).trimmed()));
    m.f_isshowroom(ui->chkIsShowRoom->isChecked() ? 1 : 0);
    m.f_ismobilecode(ui->chkIsMobileCode->isChecked() ? 1 : 0);
    m.f_ispostsavesms(ui->chkIsPostSaveSms->isChecked() ? 1 : 0);
    m.f_isshowmeetingcontent(ui->chkIsShowMeetingContent->isChecked() ? 1 : 0);
    m.f_bigbednum(rooms[0]);
    m.f_doublebednum(rooms[1]);
    m.f_luxurybigbednum(rooms[2]);
    m.f_luxurydoublebednum(rooms[3]);
    m.f_postsavesms(s(ui->mmoPostSaveSms->toPlainText().trimmed()));
    return true;
}

bool Tfrm_EdtMeeting::titleTaken(const std::string& title) const
{
    // Without a meeting list, no title counts as taken.
    if (!MeetingList)
        return false;
    for (int i = 0; i < MeetingList->Count(); ++i) {
        const Tmeeting& other = *MeetingList->Get(i);
        // When editing, the meeting itself is skipped by id, so keeping its own title is never a
        // clash; titles compare exactly, case and spaces included.
        if (Mode == 0 && other.f_id() == Meeting_->f_id())
            continue;
        if (other.f_title() == title)
            return true;
    }
    return false;
}

bool Tfrm_EdtMeeting::textsFit()
{
    // The && chain stops at the first text that is too long, so a save shows at most one length
    // message.
    return Fits(QStringLiteral("会议主题"), ui->edtTitle->text().trimmed(), kTitleWidth) &&
           Fits(QStringLiteral("会议时间"), ui->edtMeetingTime->text().trimmed(),
                kMeetingTimeWidth) &&
           Fits(QStringLiteral("会议地点"), ui->edtMeetingAdd->text().trimmed(),
                kMeetingAddWidth) &&
           Fits(QStringLiteral("备注"), ui->mmoRemark->toPlainText().trimmed(), kRemarkWidth) &&
           Fits(QStringLiteral("会议介绍"),
                ContentToStored(ui->mmoContent->toPlainText()).trimmed(), kContentWidth,
                QStringLiteral("（每个换行按7个字计）")) &&
           Fits(QStringLiteral("审核短信内容模板"), ui->mmoIsReviewSms->toPlainText().trimmed(),
                kSmsWidth) &&
           Fits(QStringLiteral("报名成功短信"), ui->mmoPostSaveSms->toPlainText().trimmed(),
                kSmsWidth);
}

bool Tfrm_EdtMeeting::writeMeeting()
{
    if (Mode == 0) {
        // An edit updates the row whose Id equals the meeting's id.
        if (Meeting_->UpdateToDB2(app_.DBA, TSqlCondition::Eq("Id", Meeting_->f_id())))
            return true;
        Log().Error(app_.DBA.LastError(), "meeting_update");
        ShowMessage(
            QStringLiteral("对不起，将会议记录更新到数据库时发生异常，未能正确写入，请稍后重试！"),
            QStringLiteral("错误"), MessageIcon::Error);
        return false;
    }
    // The meeting and the fields added before its first save go in one request; the fields
    // find the new meeting by its title, which no other meeting shares.
    bool written = false;
    // The meeting insert and the waiting field inserts are merged into one request, committed only
    // when every step succeeded and aborted otherwise.
    app_.DBA.BeginMergeTasks();
    try {
        written = Meeting_->InsertToDB(app_.DBA);
        // The title matched is the trimmed one takeValues stored in Meeting_.
        const std::string meeting = " from meeting where title=" + SqlQuote(Meeting_->f_title());
        for (const TPendingField& field : pending_) {
            // The first failed insert stops the loop with written false.
            if (!written)
                break;
            written = app_.DBA.ExecuteCommand(
                "insert into FormSet(MeetingId, FieldName, PlaceholderText, FieldType, "
                "FieldContent,OrderNo, IsRequired) select id," +
                SqlQuote(field.FieldName) + "," + SqlQuote(field.PlaceholderText) + "," +
                SqlNumber(field.FieldType) + "," + SqlQuote(field.FieldContent) + "," +
                SqlNumber(field.OrderNo) + "," + SqlNumber(field.IsRequired) + meeting);
        }
        if (written)
            app_.DBA.CommitMergeTasks();
    } catch (const std::exception& error) {  // the accessor's errors and unquotable text
        Log().Error(error.what(), "meeting_insert");
        written = false;
    }
    if (written) {
        // pending_ is cleared only after a commit; after a failure the waiting fields remain, and
        // the next save sends them again.
        pending_.clear();
        return true;
    }
    // Both a failed step and an exception end here, aborting the merged tasks before the error is
    // shown.
    app_.DBA.AbortMergeTasks();
    Log().Error(app_.DBA.LastError(), "meeting_insert");
    ShowMessage(
        QStringLiteral("对不起，将会议记录写入数据库时发生异常，未能正确写入，请稍后重试！"),
        QStringLiteral("错误"), MessageIcon::Error);
    return false;
}

void Tfrm_EdtMeeting::btn3Click()
{
    const QString title = ui->edtTitle->text().trimmed();
    if (title.isEmpty()) {
        ShowMessage(QStringLiteral("会议主题不能为空，请重新输入！"), kOperation);
        return;
    }
    // Lengths are checked before takeValues, so an over-long text never reaches Meeting_; a bad
    // room count stops the save inside takeValues.
    if (!textsFit() || !takeValues())
        return;
    // The title is checked against the list for a new meeting, or when an edit changed it.
    const bool check = Mode != 0 || title != OldTitle;
    if (check && titleTaken(s(title))) {
        ShowMessage(QStringLiteral("输入的会议主题已经存在，请重新输入！"), kPrompt);
        return;
    }
    if (!writeMeeting())
        return;
    // Execute tells the caller that the meeting was written; btn4Click clears it before rejecting.
    Execute = true;
    accept();
}

void Tfrm_EdtMeeting::btn4Click()
{
    Execute = false;
    reject();
}

void Tfrm_EdtMeeting::btnChoiceFieldNameClick(QPushButton* button)
{
    // Choosing a field name switches to adding, so the field opened by N1Click is not overwritten.
    FormsetMode = 0;
    pendingIndex_ = -1;
    ui->lblName->setText(button->toolTip());
}

void Tfrm_EdtMeeting::btn5Click()
{
    const QString name = ui->lblName->text();
    if (name.trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("对不起，请先选择需要编辑的字段名称！"), kPrompt);
        return;
    }
    bool ok = false;
    // An order number that is not an integer is stored as 0.
    int order = ui->edtOrderNo->text().trimmed().toInt(&ok);
    if (!ok)
        order = 0;
    const QString hintText = ui->edtPlaceholderText->text().trimmed();
    const QString contentText = ui->mmoFormSetContent->toPlainText().trimmed();
    // Both texts are length-checked before either path writes anything.
    if (!Fits(QStringLiteral("字段框提示"), hintText, kHintWidth) ||
        !Fits(QStringLiteral("字段内容"), contentText, kFieldContentWidth))
        return;
    if (meetingid.empty()) {
        // A new meeting has no id yet: its fields wait for the meeting's insert.
        TPendingField field{s(name),        s(hintText), ui->cbbFieldType->currentIndex(),
                            s(contentText), order,       ui->chkIsRequired->isChecked() ? 1 : 0};
        // Editing a waiting field replaces it in place but keeps its original name; otherwise the
        // field is appended to the end.
        if (FormsetMode != 0 && pendingIndex_ >= 0 &&
            pendingIndex_ < static_cast<int>(pending_.size())) {
            field.FieldName = pending_[static_cast<std::size_t>(pendingIndex_)].FieldName;
            pending_[static_cast<std::size_t>(pendingIndex_)] = field;
        } else {
            pending_.push_back(std::move(field));
        }
        FormsetMode = 0;
        pendingIndex_ = -1;
        // The list is redrawn from pending_, so row positions match the indices that N1Click and
        // N2Click use.
        showPendingFields();
        ui->lblName->clear();
        ShowMessage(QStringLiteral("字段已记下，将随会议一起保存！"), kPrompt);
        return;
    }
    const std::string hint = SqlQuote(s(hintText));
    const std::string content = SqlQuote(s(contentText));
    const std::string type = SqlNumber(ui->cbbFieldType->currentIndex());
    const std::string required = ui->chkIsRequired->isChecked() ? "1" : "0";
    std::string sql;
    // Edit mode updates the row by FormsetId, which N1Click took from a saved row, and leaves the
    // field name as it is.
    if (FormsetMode != 0) {
        sql = "update FormSet set PlaceholderText=" + hint + ",FieldType=" + type +
              ",FieldContent=" + content + ",OrderNo=" + SqlNumber(order) +
              ",IsRequired=" + required + " where Id=" + SqlNumber(std::stoll(FormsetId));
    } else {
        // The same field is never added twice to a meeting's form, also by a save done again.
        const std::string meeting = SqlNumber(std::stoll(meetingid));
        const std::string field = SqlQuote(s(name));
        sql = "insert into FormSet(MeetingId, FieldName, PlaceholderText, FieldType, "
              "FieldContent,OrderNo, IsRequired) select " +
              meeting + "," + field + "," + hint + "," + type + "," + content + "," +
              SqlNumber(order) + "," + required +
              " from dual where not exists (select 1 from FormSet where MeetingId=" + meeting +
              " and FieldName=" + field + " for update)";
    }
    // The single statement goes through WriteBatch, whose fate decides the logging, the reload and
    // the message.
    const TBatchWrite write = WriteBatch(app_.DBA, {sql});
    if (write.Fate == TBatchFate::Refused)
        Log().Error(write.Code + " " + write.Text, "edtmeeting_savefield");
    // The list is reloaded unless the write surely did not happen or was refused, so an uncertain
    // outcome shows the fields now on the server.
    if (write.Fate != TBatchFate::NotWritten && write.Fate != TBatchFate::NotSent &&
        write.Fate != TBatchFate::Refused)
        ShowFormSetList();
    // The chosen name stays after anything but a sure write, so the same field can be saved again.
    if (write.Fate == TBatchFate::Written)
        ui->lblName->clear();
    // BatchWriteText picks one of these texts according to the fate.
    ShowMessage(
        QString::fromStdString(BatchWriteText(
            write, {.Done = "保存记录成功！",
                    .Failed = "对不起，保存失败，请稍后再试！",
                    .Written = "字段已经保存",
                    .NotWritten = "字段没有保存，请再次保存",
                    .NotKnown = "不能确定字段是否已经保存，服务器恢复后请重新打开会议核对"})),
        kPrompt);
}

void Tfrm_EdtMeeting::AddFieldRow(const QString& id, const QString& name, const QString& hint,
                                  int type, const QString& content, const QString& order,
                                  bool required)
{
    auto* row = new QTreeWidgetItem(ui->ListView1);
    row->setText(kColId, id);
    row->setText(kColMeetingId, ToQ(meetingid));
    row->setText(kColName, name);
    row->setText(kColHint, hint);
    row->setText(kColType, FieldTypeName(type));
    row->setText(kColContent, ShowsContent(type) ? content : QString());
    row->setText(kColOrder, order);
    row->setText(kColRequired, required ? QStringLiteral("是") : QStringLiteral("否"));
    // The type index is kept as item data so N1Click can restore the type box; for types without
    // shown content the column is empty, so N1Click then loads empty content.
    row->setData(kColType, Qt::UserRole, type);
}

void Tfrm_EdtMeeting::showPendingFields()
{
    ui->ListView1->clear();
    // Waiting fields get an empty id, which N1Click and N2Click use to tell them from saved ones.
    for (const TPendingField& field : pending_)
        AddFieldRow(QString(), ToQ(field.FieldName), ToQ(field.PlaceholderText), field.FieldType,
                    ToQ(field.FieldContent), QString::number(field.OrderNo), field.IsRequired == 1);
    WidenColumnsToValues(*ui->ListView1);
}

void Tfrm_EdtMeeting::ShowFormSetList()
{
    ui->ListView1->clear();
    // A new meeting shows its waiting fields instead of reading the server.
    if (meetingid.empty()) {
        showPendingFields();
        return;
    }
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset("SELECT * FROM FormSet where MeetingId=" +
                                  SqlNumber(std::stoll(meetingid)) + " ORDER BY OrderNo",
                              cds)) {
        // On a failed read the list stays empty.
        ShowMessage(QStringLiteral("对不起，从服务器读取信息列表失败，请稍后再试！"),
                    QStringLiteral("错误信息"), MessageIcon::Error);
        return;
    }
    for (cds.First(); !cds.Eof(); cds.Next())
        AddFieldRow(ToQ(cds.FieldByName("Id").AsString()),
                    ToQ(cds.FieldByName("FieldName").AsString()),
                    ToQ(cds.FieldByName("PlaceholderText").AsString()),
                    static_cast<int>(cds.FieldByName("FieldType").AsLargeInt()),
                    ToQ(cds.FieldByName("FieldContent").AsString()),
                    ToQ(cds.FieldByName("OrderNo").AsString()),
                    cds.FieldByName("IsRequired").AsLargeInt() == 1);
    WidenColumnsToValues(*ui->ListView1);
}

void Tfrm_EdtMeeting::N1Click()
{
    QTreeWidgetItem* row = ui->ListView1->currentItem();
    // The row must be both current and selected; a current row whose selection was cleared is
    // refused.
    if (!row || !row->isSelected()) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的表单记录！"), kOperation);
        return;
    }
    FormsetMode = 1;
    FormsetId = s(row->text(kColId));
    // A field of a new meeting is still in the waiting list, at the row's place.
    pendingIndex_ = FormsetId.empty() ? ui->ListView1->indexOfTopLevelItem(row) : -1;
    ui->lblName->setText(row->text(kColName));
    ui->edtPlaceholderText->setText(row->text(kColHint));
    ui->cbbFieldType->setCurrentIndex(row->data(kColType, Qt::UserRole).toInt());
    ui->mmoFormSetContent->setPlainText(row->text(kColContent));
    ui->edtOrderNo->setText(row->text(kColOrder));
    ui->chkIsRequired->setChecked(row->text(kColRequired) == QStringLiteral("是"));
}

void Tfrm_EdtMeeting::N2Click()
{
    QTreeWidgetItem* row = ui->ListView1->currentItem();
    if (!row || !row->isSelected()) {
        ShowMessage(QStringLiteral("对不起，请先选中需要删除的表单记录！"), kOperation);
        return;
    }
    if (ShowMessage(QStringLiteral("是否确认删除当前选中的表单记录？"), QStringLiteral("删除确认"),
                    MessageIcon::Question, MessageButtons::OkCancel) != MessageAnswer::Ok)
        return;
    // A waiting field is removed from pending_ by its row index and the list is redrawn; nothing
    // goes to the server, and add mode is restored so btn5Click cannot replace an entry that has
    // shifted.
    if (row->text(kColId).isEmpty()) {
        const int index = ui->ListView1->indexOfTopLevelItem(row);
        if (index >= 0 && index < static_cast<int>(pending_.size()))
            pending_.erase(pending_.begin() + index);
        FormsetMode = 0;
        pendingIndex_ = -1;
        showPendingFields();
        return;
    }
    // A saved field is deleted on the server first, and its row is removed only after that
    // succeeds, without rereading the list.
    if (!app_.DBA.ExecuteCommand("delete from FormSet where Id=" +
                                 SqlNumber(row->text(kColId).toLongLong()))) {
        Log().Error(app_.DBA.LastError(), "edtmeeting_deletefield");
        ShowMessage(QStringLiteral("对不起，删除表单记录失败，请稍后再试！"), kOperation);
        return;
    }
    // takeTopLevelItem gives up the list's ownership of the item, and the temporary unique_ptr
    // deletes it at once.
    std::unique_ptr<QTreeWidgetItem>(
        ui->ListView1->takeTopLevelItem(ui->ListView1->indexOfTopLevelItem(row)));
    ShowMessage(QStringLiteral("对不起，删除表单成功！"), kOperation);
}

}  // namespace marlox
