/*
 * A modal editor for one person that writes the person on save and, in mode 3, signs the person in
 * to the running meeting in the same batch. On the first show it reads the caller's dynamic
 * properties. FormShow then fills the categories, then the stored person (mode 1) into Cds, then
 * the user-defined controls, whose stored values also come from Cds before Cds is closed. A save
 * gets a new id and number (modes 0 and 3), WriteRecord sends the values and pictures, and the
 * photo cache is then updated. A new person whose batch has an unknown fate is kept in unsettled_,
 * and the next save settles that batch before sending anything again.
 */
#include "meetings/persons/TfrmAddEmp.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVariant>

#include <optional>

#include "link/core/ConvertError.h"
#include "link/core/DateTime.h"
#include "link/core/MemoryStream.h"
#include "link/core/SqlQuote.h"
#include "link/parcel/VelParcel.h"
#include "meetings/idcard/IdCardReader.h"
#include "meetings/inviters/InviterList.h"
#include "meetings/inviters/TfrmInvitePeople.h"
#include "meetings/persons/CardRead.h"
#include "meetings/persons/PersonSupport.h"
#include "meetings/printing/PrintingPages.h"
#include "meetings/records/CodeLevel.h"
#include "meetings/signin/SignRoad.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/PersonQrCode.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/PhotoCache.h"
#include "shell/util/QtText.h"
#include "shell/util/TextRoutines.h"
#include "ui_TfrmAddEmp.h"

namespace marlox {

namespace {

constexpr int kPhotoStretchWidth = 119;  // photos wider than this are shrunk to the frame

// Qt's toStdString gives UTF-8.
std::string S(const QString& text)
{
    return text.toStdString();
}

// The text of a field of the current record; empty when missing or null.
QString FieldString(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    return field && !field->IsNull() ? ToQ(field->AsString()) : QString();
}

// The date of a stored user-defined field: a date column as stored, a text column when its
// text reads as a date; none when empty or no date.
std::optional<QDateTime> StoredDateTime(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    if (!field || field->IsNull())
        return std::nullopt;
    // Date and time columns are converted directly, and every other column type goes through its
    // text.
    switch (field->DataType()) {
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return ToQDateTime(field->AsDateTime());
    default:
        break;
    }
    const QString text = ToQ(field->AsString()).trimmed();
    // Formats are tried in order and the first valid parse wins; a bare date text fails the two
    // formats with a time and matches the third.
    for (const QString& format : {QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                                  QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("yyyy-MM-dd"),
                                  QStringLiteral("yyyy/M/d H:mm:ss"), QStringLiteral("yyyy/M/d")}) {
        const QDateTime value = QDateTime::fromString(text, format);
        if (value.isValid())
            return value;
    }
    return std::nullopt;
}

}  // namespace

// Only the buttons are wired here; filling the boxes waits for the first show, once the caller has
// set the properties.
TfrmAddEmp::TfrmAddEmp(AppContext& app, const TProgramSettings& settings, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmAddEmp>()), app_(app), settings_(settings)
{
    ui->setupUi(this);
    connect(ui->btn12, &QPushButton::clicked, this, &TfrmAddEmp::btn12Click);
    connect(ui->btn13, &QPushButton::clicked, this, &TfrmAddEmp::btn13Click);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmAddEmp::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmAddEmp::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmAddEmp::btn3Click);
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmAddEmp::btn4Click);
    connect(ui->btn5, &QPushButton::clicked, this, &TfrmAddEmp::btn5Click);
    connect(ui->btn9, &QPushButton::clicked, this, &TfrmAddEmp::btn9Click);
}

TfrmAddEmp::~TfrmAddEmp() = default;

void TfrmAddEmp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A later show of the same dialog keeps what was entered, and only the first show reads the
    // properties and fills the form.
    if (shown_)
        return;
    shown_ = true;
    // Callers that open the editor through the page registry hand over its fields as properties.
    if (const QVariant value = property("mode"); value.isValid())
        mode = value.toInt();
    if (const QVariant value = property("EmpNo"); value.isValid())
        empno = S(value.toString());
    if (const QVariant value = property("MeetingId"); value.isValid())
        MeetingId = value.toInt();
    FormShow();
}

void TfrmAddEmp::reject()
{
    // With chk2 checked the window stays open after saves, so closing or cancelling still reports
    // Accepted once a save has succeeded.
    done(execute ? QDialog::Accepted : QDialog::Rejected);
}

void TfrmAddEmp::FormShow()
{
    // Categories must come first: ShowEmpInfo selects among their items and then reuses Cds, so
    // the category rows are gone afterwards.
    FillDepName();
    ClearEdit();
    ui->lblC1->setText(ToQ(settings_.gC1Caption));
    ui->lblC2->setText(ToQ(settings_.gC2Caption));
    ui->lblC3->setText(ToQ(settings_.gC3Caption));
    ui->lblC4->setText(ToQ(settings_.gC4Caption));
    ShowInvitePeople();
    // This is reset on each fill, because ShowCustomField reads stored values only for a person
    // that was read.
    personRead_ = false;
    if (mode == 1) {
        personRead_ = ShowEmpInfo(empno);
        // Saving over a person that was not read would overwrite it with empty boxes.
        ui->btn12->setEnabled(personRead_);
    }
    // This must follow ShowEmpInfo, because it reads the person's user-defined columns from Cds
    // and then closes Cds.
    ShowCustomField();
    execute = false;
}

bool TfrmAddEmp::FillDepName()
{
    if (!app_.DBA.ReadDataset("select DepId,DepName from Department order by DepId", Cds)) {
        ShowMessage(QStringLiteral("对不起，读取分类信息失败，请稍后再试！"), QString());
        return false;
    }
    ui->cbbDepName->clear();
    for (Cds.First(); !Cds.Eof(); Cds.Next()) {
        // Example: code "0102" with name "X" gives the item "0102-X", indented by the level
        // GetCodeLevel computes for the code under kCategoryCodeRule.
        const QString code = FieldString(Cds, "DepId").trimmed();
        const QString text = code + QLatin1Char('-') + FieldString(Cds, "DepName").trimmed();
        AddCategoryItem(*ui->cbbDepName, text, GetCodeLevel(kCategoryCodeRule, code));
    }
    // The first category is preselected, and an empty list leaves no selection (-1).
    ui->cbbDepName->setCurrentIndex(ui->cbbDepName->count() > 0 ? 0 : -1);
    return true;
}

void TfrmAddEmp::ClearEdit()
{
    // The drop-downs and the user-defined controls are left alone, so after a save they keep their
    // values for the next entry.
    for (QLineEdit* edit :
         {ui->edtCardId, ui->edtName, ui->edtMobile, ui->edtJob, ui->edtWeiXinId, ui->edtCompany,
          ui->edtMailBox, ui->edtGroupNo, ui->edtIdNO, ui->edtaddress, ui->edtbirthday, ui->edtc1,
          ui->edtc2, ui->edtc3, ui->edtc4})
        edit->clear();
    ui->mmoRemark->clear();
    // With both the photo and ImageFile reset, a save empties the stored photo unless a new
    // picture is chosen.
    SetPhoto(QImage());
    ImageFile.clear();
}

void TfrmAddEmp::ShowInvitePeople()
{
    ui->cbbInvitePeople->clear();
    // The names come from ReadInviters under the application path, and btn5Click refills the list
    // after the inviters are edited.
    ui->cbbInvitePeople->addItems(ReadInviters(app_.gAppPath));
    ui->cbbInvitePeople->setCurrentIndex(ui->cbbInvitePeople->count() > 0 ? 0 : -1);
}

bool TfrmAddEmp::ShowEmpInfo(const std::string& aempno)
{
    bool read = false;
    try {
        // A person whose category was deleted is still shown (and kept whole on a save).
        read = app_.DBA.ReadDataset(
                   "select Employee.*,department.DepName as CategoryName from Employee left join "
                   "department on department.depid=employee.depid where EmpNo=" +
                       SqlQuote(aempno),
                   Cds) &&
               Cds.RecordCount() > 0;
    } catch (const ESqlTextError&) {
        read = false;
    }
    if (!read) {
        ShowMessage(QStringLiteral("对不起，读取人员记录失败，请关闭本窗口稍后再试！"),
                    QStringLiteral("错误信息"), MessageIcon::Error);
        Log().Error(app_.DBA.LastError(), "addemp_showempinfo");
        return false;
    }
    Cds.First();
    QString category = FieldString(Cds, "CategoryName");
    // When the category row is gone, the left join leaves CategoryName null, and the person's own
    // DepName column is shown instead.
    if (category.isEmpty())
        category = FieldString(Cds, "DepName");
    // SelectCategory adds this text as an item of its own when no category has it, so a save
    // writes back the same code and name.
    SelectCategory(*ui->cbbDepName, FieldString(Cds, "DepId") + QLatin1Char('-') + category);
    ui->edtCardId->setText(FieldString(Cds, "EmpNo"));
    ui->edtName->setText(FieldString(Cds, "Name"));
    ui->edtMobile->setText(FieldString(Cds, "Mobile"));
    ui->edtJob->setText(FieldString(Cds, "Job"));
    ui->edtWeiXinId->setText(FieldString(Cds, "WeiXinId"));
    ui->edtCompany->setText(FieldString(Cds, "Company"));
    ui->edtMailBox->setText(FieldString(Cds, "Mailbox"));
    ui->mmoRemark->setPlainText(FieldString(Cds, "Remark"));
    ui->edtGroupNo->setText(FieldString(Cds, "GroupNo"));
    ui->edtIdNO->setText(FieldString(Cds, "IdNo"));
    ui->cbbInvitePeople->setEditText(FieldString(Cds, "invitepeople"));
    ui->cbbsex->setEditText(FieldString(Cds, "Sex"));
    ui->edtbirthday->setText(FieldString(Cds, "Birthday"));
    ui->edtaddress->setText(FieldString(Cds, "Address"));
    ui->edtc1->setText(FieldString(Cds, "c1"));
    ui->edtc2->setText(FieldString(Cds, "c2"));
    ui->edtc3->setText(FieldString(Cds, "c3"));
    ui->edtc4->setText(FieldString(Cds, "c4"));
    ui->edtRandomqrcode->setText(FieldString(Cds, "Randomqrcode"));

    // The stored photo; an undecodable one is left out without a message.
    QImage photo;
    if (auto field = Cds.FindField("Photo"); field && !field->IsNull()) {
        const TBytes bytes = field->AsBytes();
        if (!bytes.empty())
            photo.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                               static_cast<int>(bytes.size()), "JPEG");
    }
    SetPhoto(photo);
    // In mode 1 this picture is what WriteRecord re-encodes and stores as QrCodeImg.
    ShowQrCode(ToQ(aempno));
    return true;
}

void TfrmAddEmp::ShowCustomField()
{
    // The old controls and custom_ are dropped together, so no entry points to a deleted widget.
    custom_.clear();
    qDeleteAll(ui->pnlCustom->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    if (!app_.DBA.ReadDataset("select FieldName,Field,FieldType,Info  from CustomField order by Id",
                              cds2)) {
        ShowMessage(QStringLiteral("对不起，读取自定义字段记录失败，请稍后再试！"),
                    QStringLiteral("提示"));
        cds2.Close();
        Cds.Close();
        return;
    }
    // Stored values are read only for a person that was read; in modes 0 and 3 each control starts
    // empty, at its first option, or at the current date and time.
    const bool stored = mode == 1 && personRead_ && Cds.Active() && Cds.RecordCount() > 0;
    int i = 0;
    for (cds2.First(); !cds2.Eof(); cds2.Next(), ++i) {
        const QString name = FieldString(cds2, "FieldName");
        const std::string field = S(FieldString(cds2, "Field").trimmed());
        const auto typeField = cds2.FindField("FieldType");
        // A missing or null type gives -1, which gets a label but no control.
        const int type = typeField && !typeField->IsNull() ? typeField->AsInteger() : -1;
        // Entries go in two columns: even entries at x 20, odd ones at x 300, and each pair shares
        // a 24-pixel row. Example: entry 5 sits at x 300, top 48.
        const int left = i % 2 == 0 ? 20 : 300;
        const int top = 24 * (i / 2);
        auto* label = new QLabel(name + QStringLiteral("："), ui->pnlCustom);
        label->setObjectName(QStringLiteral("lbl") + ToQ(field));
        label->setGeometry(left, top + 10, 100, 20);
        label->show();
        // The definition's Field text names the column in the person row, and a column the row
        // lacks reads as empty.
        const QString storedText = stored ? FieldString(Cds, field) : QString();
        QWidget* control = nullptr;
        bool keep = false;
        if (type == 0) {
            auto* edit = new QLineEdit(ui->pnlCustom);
            edit->setText(storedText);
            control = edit;
        } else if (type == 1) {
            auto* choice = new QComboBox(ui->pnlCustom);
            choice->setEditable(true);
            choice->addItems(ChoiceOptions(FieldString(cds2, "Info")));
            // A stored value is shown as edit text even when it is none of the options.
            if (stored)
                choice->setEditText(storedText);
            else
                choice->setCurrentIndex(choice->count() > 0 ? 0 : -1);
            control = choice;
        } else if (type == 2) {
            auto* picker = new QDateTimeEdit(ui->pnlCustom);
            picker->setCalendarPopup(true);
            picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
            const std::optional<QDateTime> date =
                stored ? StoredDateTime(Cds, field) : std::optional<QDateTime>();
            // With no stored date (new person, empty column or unreadable text) the current date
            // and time are shown. Only the date is displayed, but the time part is kept and saved.
            picker->setDateTime(date.value_or(QDateTime::currentDateTime()));
            // A text column whose field became a date keeps its text (no date of it can be
            // shown) until the operator picks a date.
            keep = stored && !date && !storedText.trimmed().isEmpty();
            if (keep) {
                // The captured index is the position this entry gets at the push_back below. The
                // handler is connected after setDateTime, so filling the picker does not clear
                // keep, while the operator's first pick does.
                const std::size_t index = custom_.size();
                connect(picker, &QDateTimeEdit::dateTimeChanged, this,
                        [this, index] { custom_[index].keep = false; });
            }
            control = picker;
        }
        if (control) {
            control->setObjectName(ToQ(field));
            control->setGeometry(left + 100, top + 5, 145, 22);
            control->show();
        }
        // An entry is pushed for every definition, with or without a control, so the index of
        // custom_ stays equal to i.
        custom_.push_back(TCustomControl{type, field, control, keep});
    }
    // i entries fill (i+1)/2 rows; for example, 5 entries need 3 rows, which gives 24*3+20 = 92.
    ui->pnlCustom->setMinimumSize(560, 24 * ((i + 1) / 2) + 20);
    Cds.Close();
}

void TfrmAddEmp::SetPhoto(const QImage& image)
{
    // Only the shown pixmap is scaled, and to the label's size without keeping the aspect ratio.
    // photo_ keeps the full image that PhotoJpeg compresses.
    photo_ = image;
    if (image.isNull()) {
        ui->img1->clear();
        ui->pnlPhoto->setText(QStringLiteral("无照片"));
        return;
    }
    ui->pnlPhoto->setText(QStringLiteral("(照片)"));
    QPixmap pixmap = QPixmap::fromImage(image);
    if (image.width() > kPhotoStretchWidth)
        pixmap = pixmap.scaled(ui->img1->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ui->img1->setPixmap(pixmap);
}

void TfrmAddEmp::ShowQrCode(const QString& text)
{
    // A null picture from QrPicture clears the label, so no earlier code stays shown.
    qrCode_ = QrPicture(text, kStoredQrSize);
    if (qrCode_.isNull())
        ui->img3->clear();
    else
        ui->img3->setPixmap(QPixmap::fromImage(qrCode_));
}

QByteArray TfrmAddEmp::PhotoJpeg() const
{
    const QString file = ImageFile.trimmed();
    // BMP files skip the read, because their bytes never start like a JPEG.
    if (QFileInfo(file).suffix().toLower() != QLatin1String("bmp")) {
        // A JPEG file is stored as it is; any other picture is compressed anew.
        QFile in(file);
        if (in.open(QIODevice::ReadOnly)) {
            QByteArray bytes = in.readAll();
            // Example: a .png file is read but fails this check and is re-encoded from photo_,
            // while a .jpg file goes out byte for byte. An empty or unreadable path also falls
            // through to JpegBytes.
            if (bytes.startsWith("\xFF\xD8\xFF"))
                return bytes;
        }
    }
    return JpegBytes(photo_);
}

void TfrmAddEmp::btn12Click()
{
    // Only the name is required; any other box may be empty.
    if (ui->edtName->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("对不起，编号号和姓名不能为空，请重新填写完整！"),
                    QStringLiteral("操作提示"));
        return;
    }
    // A person added at the desk is signed in to the meeting of its running sign-in: with no run
    // the save would sign the person in to a meeting nobody runs, or to none.
    if (mode == 3 && !TSignRun::Of(MeetingId)) {
        ShowMessage(QStringLiteral("请先选择会议并点击“开始签到”！"), QStringLiteral("提示"));
        return;
    }
    std::string newId;
    std::string number = empno;
    if (unsettled_) {
        // A save again after a batch of unknown fate goes with that batch's person, never a new one.
        newId = unsettled_->id;
        number = unsettled_->number;
    } else if (mode != 1) {
        // Modes 0 and 3 take a new employeeid from GenerateId, and MakeEmpNo turns it into the
        // person's number. On a conversion error the id is given back so it is not lost, while a
        // failed generation has nothing to give back.
        const bool generated = app_.DBA.GenerateId("Employee", "employeeid", "", "I", "", newId);
        bool made = false;
        if (generated) {
            try {
                number = MakeEmpNo(newId);
                made = true;
            } catch (const EConvertError&) {
                app_.DBA.FreeUnusedId("Employee", "employeeid", "", newId);
            }
        }
        if (!made) {
            ShowMessage(QStringLiteral("自动生成编号失败，请稍后再试！"), QString());
            return;
        }
    }
    // Only Written goes on. NotKnown gets a warning icon and every other fate an error icon, and
    // the boxes stay filled so the operator can save again, which settles the kept batch.
    if (const TBatchWrite write = WriteRecord(number, newId); write.Fate != TBatchFate::Written) {
        // A person that may still be added is never called failed.
        ShowMessage(
            QString::fromStdString(BatchWriteText(
                write, {.Failed = "对不起，更新到数据库失败，请稍候再试！",
                        .NotWritten = "人员信息没有添加，请稍候再试！",
                        .NotKnown = "不能确定人员信息是否已经添加，服务器恢复后请先查询核对，"
                                    "不要重复添加"})),
            QStringLiteral("操作提示"),
            write.Fate == TBatchFate::NotKnown ? MessageIcon::Warning : MessageIcon::Error);
        return;
    }
    // The photo cache follows the stored photo: the sign-in points and badge printing read the
    // cache first, so an older file would show and print a face the person no longer has.
    const bool newPhoto = !photo_.isNull() && !ImageFile.trimmed().isEmpty();
    // The cache is rewritten for a newly chosen picture and emptied when the photo was cleared. A
    // stored photo left untouched leaves the cache as it is, and a failed update is only logged
    // because the record is already saved.
    if ((newPhoto || photo_.isNull()) &&
        !UpdatePhotoCache(app_.DataPath(), number, newPhoto ? PhotoJpeg() : QByteArray()))
        Log().Error("the photo cache file of " + number + " could not be updated", "addemp_photo");
    ShowMessage(mode == 1 ? QStringLiteral("修改人员信息成功！")
                          : QStringLiteral("添加人员信息成功！"),
                QStringLiteral("提示"));
    // After a save the fixed boxes are cleared for the next entry, and with chk2 checked the
    // dialog stays open.
    ClearEdit();
    execute = true;
    if (!ui->chk2->isChecked())
        done(QDialog::Accepted);
}

TBatchWrite TfrmAddEmp::WriteRecord(const std::string& number, const std::string& newId)
{
    TVelParcel record;
    // A new person's values also go into one fenced insert; its pictures follow it.
    struct TColumn {
        std::string name;
        std::string text;
        std::optional<TDateTime> when;  ///< a date column's value (text is then unused)
    };
    // columns mirrors what goes into record, in the same order, and the insert statement for a new
    // person is built from it.
    std::vector<TColumn> columns;
    TVelParcel pictures;
    const bool atDesk = mode == 3;
    // In mode 1 the pictures go in the same update as the other values; a new person's pictures go
    // in a separate update once the insert is written.
    TVelParcel& pictureRecord = mode != 1 ? pictures : record;
    // Example: a selected "01-Staff" gives DepId "01" and DepName "Staff".
    const auto [code, name] = SplitCategory(CategoryText(*ui->cbbDepName));
    const auto put = [&record, &columns](const std::string& goods, const std::string& value) {
        record.PutStringGoods(goods, value);
        columns.push_back({goods, value, std::nullopt});
    };
    const auto text = [&put](const char* goods, const QString& value) { put(goods, S(value)); };
    text("DepId", code);
    text("DepName", name);
    put("EmpNo", number);
    text("Name", ui->edtName->text());
    text("Mobile", ui->edtMobile->text());
    text("WeiXinId", ui->edtWeiXinId->text());
    text("Job", ui->edtJob->text());
    text("Company", ui->edtCompany->text());
    text("MailBox", ui->edtMailBox->text());
    text("Remark", ui->mmoRemark->toPlainText());
    text("GroupNo", ui->edtGroupNo->text());
    text("IdNo", ui->edtIdNO->text());
    text("InvitePeople", ui->cbbInvitePeople->currentText());
    text("Address", ui->edtaddress->text());
    text("Sex", ui->cbbsex->currentText());
    text("Birthday", ui->edtbirthday->text());
    text("c1", ui->edtc1->text());
    text("c2", ui->edtc2->text());
    text("c3", ui->edtc3->text());
    text("c4", ui->edtc4->text());
    // Only a new person gets employeeid and the operator's DepartId, so a change leaves both
    // columns as stored. Without a signed-in operator, DepartId is empty.
    if (mode != 1) {
        const auto employeeId = static_cast<std::int32_t>(std::stol(newId));
        record.PutIntegerGoods("employeeid", employeeId);
        columns.push_back({"employeeid", std::to_string(employeeId), std::nullopt});
        put("DepartId", app_.a_Operator ? app_.a_Operator->f_departid() : std::string());
    }
    // There are three cases: a newly chosen picture is sent; no photo empties the column; a stored
    // photo left untouched (ImageFile empty) sends nothing, so the column keeps its value.
    if (!photo_.isNull() && !ImageFile.trimmed().isEmpty()) {
        const QByteArray jpeg = PhotoJpeg();
        pictureRecord.PutStreamGoods(
            "photo", TMemoryStream(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end())));
    } else if (photo_.isNull()) {
        pictureRecord.PutBinaryGoods("photo", {});  // "清除" empties the stored photo
    }
    // Every saved person carries the picture of its number's QR code.
    const QByteArray qrJpeg =
        mode == 1 && !qrCode_.isNull() ? JpegBytes(qrCode_) : PersonQrJpeg(ToQ(number));
    if (qrJpeg.isEmpty())
        pictureRecord.PutBinaryGoods("QrCodeImg", {});
    else
        pictureRecord.PutStreamGoods(
            "QrCodeImg", TMemoryStream(std::vector<std::uint8_t>(qrJpeg.begin(), qrJpeg.end())));
    // Types 0 and 1 save their text, and type 2 saves its date-time unless keep still holds, so
    // untouched text in a date field is not written over. Entries without a control add nothing.
    for (const TCustomControl& custom : custom_) {
        if (custom.type == 0) {
            if (auto* edit = qobject_cast<QLineEdit*>(custom.control))
                put(custom.field, S(edit->text()));
        } else if (custom.type == 1) {
            if (auto* choice = qobject_cast<QComboBox*>(custom.control))
                put(custom.field, S(choice->currentText()));
        } else if (custom.type == 2) {
            auto* picker = qobject_cast<QDateTimeEdit*>(custom.control);
            if (picker && !custom.keep) {
                const TDateTime when = FromQDateTime(picker->dateTime());
                record.PutDateTimeGoods(custom.field, when);
                // Date columns carry their value in when, so the insert writes them with
                // SqlDateTime rather than as quoted text.
                columns.push_back({custom.field, {}, when});
            }
        }
    }

    const TBatchWrite refused{.Fate = TBatchFate::Refused};
    try {
        // A change is one UpdateRecord on the number the editor was opened with, and any failure
        // is reported as Refused.
        if (mode == 1)
            return app_.DBA.UpdateRecord("Employee", "EmpNO=" + SqlQuote(empno) + " ", record)
                       ? TBatchWrite{}
                       : refused;
        TBatchWrite write = refused;
        // At the desk, nothing is sent while the meeting has no run; write stays Refused, and the
        // id is given back below.
        if (const auto run = TSignRun::Of(MeetingId); !atDesk || run) {
            // The person (at the desk with its participant row and the sign-in) goes in one
            // fenced batch, all or nothing; the sign-in takes its ordinal from the meeting's
            // counter.
            std::string names;
            std::string values;
            // Names and values come out in the same order, for example "Name,c1" with two quoted
            // texts, and date columns use SqlDateTime.
            for (const TColumn& column : columns) {
                names += (names.empty() ? "" : ",") + SqlIdentifier(column.name);
                values += (values.empty() ? "" : ",") +
                          (column.when ? SqlDateTime(*column.when) : SqlQuote(column.text));
            }
            const std::string operatorId =
                app_.a_Operator ? app_.a_Operator->f_operatorid() : std::string();
            std::vector<std::string> batch{"insert into Employee(" + names + ") values(" + values +
                                           ")"};
            if (atDesk && run)
                for (std::string& sql : NewParticipantSignInSql(*run, number, operatorId))
                    batch.push_back(std::move(sql));
            if (unsettled_) {
                // The kept batch is settled first: written, the person is in and nothing is sent.
                write.Fence = unsettled_->fence;
                write.Fate = SettleLostBatch(app_.DBA, write.Fence);
                // A settle whose result is still unknown records the database's error code and
                // text for the message.
                if (write.Fate == TBatchFate::NotKnown)
                    app_.DBA.GetLastError(write.Code, write.Text);
            }
            // The batch is sent again only when there is no kept batch or the kept one is known
            // not to be written. A kept batch found Written keeps that fate and sends nothing, and
            // one that is still unknown stays NotKnown.
            if (!unsettled_ || write.Fate == TBatchFate::NotWritten)
                write = WriteBatch(app_.DBA, batch);
            // The kept person is dropped on every outcome except an unknown fate, which keeps the
            // same id and number with the current fence for the next save.
            unsettled_.reset();
            if (write.Fate == TBatchFate::NotKnown)
                unsettled_ = TUnsettledAdd{newId, number, write.Fence};
            // The pictures follow the committed insert, including one settled as Written, and a
            // failure there is only logged because the person is already saved.
            if (write.Fate == TBatchFate::Written &&
                !app_.DBA.UpdateRecord("Employee", "EmpNO=" + SqlQuote(number) + " ", pictures))
                Log().Error("storing the pictures of " + number +
                                " failed: " + app_.DBA.LastError(),
                            "addemp_signin");
        }
        // The number goes back only when the person can never be written; a batch that may
        // still commit keeps it.
        if (write.Fate == TBatchFate::Refused || write.Fate == TBatchFate::NotWritten ||
            write.Fate == TBatchFate::NotSent)
            app_.DBA.FreeUnusedId("Employee", "employeeid", "", newId);
        return write;
    } catch (const ESqlTextError&) {
        // A kept batch that may still be written keeps its id.
        if (mode != 1 && !unsettled_)
            app_.DBA.FreeUnusedId("Employee", "employeeid", "", newId);
        return TBatchWrite{.Fate = TBatchFate::Refused};
    }
}

void TfrmAddEmp::btn13Click()
{
    reject();
}

void TfrmAddEmp::btn1Click()
{
    // After the capture dialog is accepted, its picture is read from video.jpg under the data
    // path. Setting ImageFile makes a save send it as a newly chosen photo, and a file that does
    // not load shows no photo.
    if (app_.Pages().ShowModal(kAddPhotoPage) != QDialog::Accepted)
        return;
    ImageFile = app_.DataPath() + QStringLiteral("video.jpg");
    QImage image;
    image.load(ImageFile);
    SetPhoto(image);
}

void TfrmAddEmp::btn2Click()
{
    const QString file = CurrentShellUi()->OpenFileName(
        this, QString(), QString(),
        QStringLiteral("图片文件 (*.jpg *.jpeg *.bmp *.png);;所有文件 (*)"));
    if (file.isEmpty())
        return;
    QImage image;
    // A file that does not load leaves the current photo and ImageFile untouched.
    if (!image.load(file))
        return;
    SetPhoto(image);
    // With ImageFile set, a save sends this file's bytes, unchanged when they start like a JPEG.
    ImageFile = file;
}

void TfrmAddEmp::btn3Click()
{
    // ImageFile is left as it was; with the photo null, a save empties the stored photo anyway.
    SetPhoto(QImage());
}

void TfrmAddEmp::btn4Click()
{
    TCardFields card;
    // Reads one card with the library file named in the settings; each failure shows its message
    // and leaves the boxes as they were.
    switch (ReadCardOnce(IdCardLibraryFile(app_.gAppPath, settings_.gIdCardLibrary),
                         TCardReadKind::Editor, card, true)) {
    case TCardReadStatus::NoReader:
        ShowMessage(QStringLiteral("没有找到身份证阅读器！"), QStringLiteral("错误"));
        return;
    case TCardReadStatus::OpenFailed:
        ShowMessage(QStringLiteral("对不起，打开身份证阅读器端口失败！"), QStringLiteral("提示"),
                    MessageIcon::Question);
        return;
    case TCardReadStatus::ReadFailed:
        ShowMessage(QStringLiteral("对不起，读取身份证信息错误！"), QStringLiteral("提示"),
                    MessageIcon::Question);
        return;
    case TCardReadStatus::Read:
        break;
    }
    ui->edtName->setText(ToQ(card.Name));
    ui->edtIdNO->setText(ToQ(card.IdNo));
    ui->edtaddress->setText(ToQ(card.Address));
    ui->cbbsex->setEditText(ToQ(card.Sex));
    ui->edtbirthday->setText(ToQ(card.Born));
    QImage photo;
    // The card's photo replaces the shown one only when its file loads; otherwise the earlier
    // photo and ImageFile stay.
    if (!card.PhotoFileName.empty() && photo.load(ToQ(card.PhotoFileName))) {
        SetPhoto(photo);
        ImageFile = ToQ(card.PhotoFileName);
    }
}

void TfrmAddEmp::btn5Click()
{
    TfrmInvitePeople window(app_.gAppPath, this);
    // The list is refilled only when the inviter editor is accepted, and the refill moves the
    // selection back to the first name.
    if (CurrentShellUi()->ExecDialog(window) == QDialog::Accepted)
        ShowInvitePeople();
}

void TfrmAddEmp::btn9Click()
{
    // Any text already in the WeiXinId box is overwritten.
    ui->edtWeiXinId->setText(ui->edtMobile->text());
}

}  // namespace marlox
