/*
 * A dialog that shows one employee's record, chosen by EmpNo, and lets the operator replace the
 * photo from the camera dialog, clear it, store it back, and preview or print the badge. On the
 * first show, FormShow sets the captions from the settings, and ShowInfo reads the record, fills
 * the labels and pictures and writes the same values into app.cdsEmpInfo through SetBadgeRecord.
 * photo_ and ImageFile carry the photo between the buttons: btn1 sets both from video.jpg, btn2
 * clears the photo, and btn3 stores whichever is current. mode controls whether btn6 is visible
 * (non-zero) and whether a successful print closes with OK (1). execute records which of btn5 and
 * btn6 closed the dialog.
 */
#include "meetings/printing/TfrmPrintCard.h"

#include <QBuffer>
#include <QFileInfo>
#include <QLabel>

#include <utility>
#include <vector>

#include "link/core/MemoryStream.h"
#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "meetings/printing/TfrmAddPhoto.h"
#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/QtText.h"
#include "ui_TfrmPrintCard.h"

namespace marlox {

namespace {

/// Pictures wider than this are fitted into their panel; narrower ones show at their size.
constexpr int kStretchWidth = 119;

void PanelPicture(QLabel& panel, const QImage& image)
{
    // Only wide pictures are scaled, keeping the aspect ratio: a 640x480 image in a 120x160 panel
    // becomes 120x90, while a picture 100 wide is shown at its own size.
    if (image.width() > kStretchWidth)
        panel.setPixmap(QPixmap::fromImage(
            image.scaled(panel.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        panel.setPixmap(QPixmap::fromImage(image));
}

}  // namespace

TfrmPrintCard::TfrmPrintCard(const TBadgePrinting& printing, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmPrintCard>()), printing_(printing)
{
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmPrintCard::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmPrintCard::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmPrintCard::btn3Click);
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmPrintCard::btn4Click);
    connect(ui->btn5, &QPushButton::clicked, this, &TfrmPrintCard::btn5Click);
    connect(ui->btn6, &QPushButton::clicked, this, &TfrmPrintCard::btn6Click);
    connect(ui->btn7, &QPushButton::clicked, this, &TfrmPrintCard::btn7Click);
}

TfrmPrintCard::~TfrmPrintCard() = default;

void TfrmPrintCard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmPrintCard::FormShow()
{
    ui->btn6->setVisible(mode != 0);
    const TProgramSettings& settings = printing_.Settings();
    ui->lblC1Caption->setText(ToQ(settings.gC1Caption));
    ui->lblC2Caption->setText(ToQ(settings.gC2Caption));
    ui->lblC3Caption->setText(ToQ(settings.gC3Caption));
    ui->lblC4Caption->setText(ToQ(settings.gC4Caption));
    // EmpNo has to be set before the first show, because the record is read only here.
    ShowInfo(EmpNo);
}

bool TfrmPrintCard::ShowImage(const QByteArray& jpeg, QLabel& panel, QImage& shown)
{
    // shown is reset first, so a failed load never leaves the previous person's picture in photo_
    // or qrCode_.
    shown = QImage();
    if (jpeg.isEmpty() || !shown.loadFromData(jpeg, "JPEG")) {
        shown = QImage();
        panel.clear();
        panel.setText(QStringLiteral("(无)"));
        return false;
    }
    PanelPicture(panel, shown);
    return true;
}

bool TfrmPrintCard::ShowInfo(const std::string& acardid)
{
    AppContext& app = printing_.App();
    TClientDataSet cds;
    bool read = false;
    try {
        // An SQL text error counts as a failed read, just like a false return.
        read = app.DBA.ReadDataset(
            "select Employee.EmpNo,department.depname,Employee.Name,Employee.mobile,"
            "Employee.weixinid,Employee.Photo,Employee.Company,Employee.Job,Employee.groupno,"
            "Employee.idno,Employee.QrCodeImg,Employee.Remark,Employee.c1,Employee.c2,Employee.c3,"
            "Employee.c4 from Employee inner join department on department.depid=employee.depid "
            "where Employee.EmpNO=" +
                SqlQuote(acardid) + " ",
            cds);
    } catch (const ESqlTextError&) {
        read = false;
    }
    if (!read) {
        ShowMessage(QStringLiteral("对不起，显示人员信息失败，请稍后再试！"),
                    QStringLiteral("提示"));
        return false;
    }
    // A missing field, an empty result or a null value gives an empty string, so a number that
    // matches no row still returns true, with blank labels and badge texts.
    const auto text = [&cds](const char* field) {
        auto f = cds.FindField(field);
        return f && !cds.IsEmpty() && !f->IsNull() ? ToQ(f->AsString()) : QString();
    };
    const auto bytes = [&cds](const char* field) {
        auto f = cds.FindField(field);
        if (!f || cds.IsEmpty() || f->IsNull())
            return QByteArray();
        const TBytes b = f->AsBytes();
        return QByteArray(reinterpret_cast<const char*>(b.data()),
                          static_cast<qsizetype>(b.size()));
    };
    // Each shown text goes to its label and to the badge data from the same record, so a badge
    // never mixes one person's texts with another's pictures.
    struct TShown {
        QLabel* label;
        const char* field;
        const char* badge;
    };
    const TShown shown[] = {
        {ui->lblEmpNo, "EmpNo", "EmpNo"},
        {ui->lblDepName, "depname", "DepName"},
        {ui->lblName, "Name", "Name"},
        {ui->lblMobile, "mobile", "Mobile"},
        {ui->lblWeixinId, "weixinid", "WeiXinId"},
        {ui->lblCompany, "Company", "Company"},
        {ui->lblJob, "Job", "Job"},
        {ui->lblGroupNo, "groupno", "GroupNo"},
        {ui->lblIdNo, "idno", "IdNo"},
        {ui->lblRemark, "Remark", "Remark"},
        {ui->lblc1, "c1", "c1"},
        {ui->lblc2, "c2", "c2"},
        {ui->lblc3, "c3", "c3"},
        {ui->lblc4, "c4", "c4"},
    };
    std::vector<std::pair<const char*, QString>> badge;
    for (const TShown& item : shown) {
        const QString value = text(item.field);
        item.label->setText(value);
        badge.emplace_back(item.badge, value);
    }
    // The badge's number is the id that was asked for, even when no row matched it.
    badge.emplace_back("number", ToQ(acardid));
    // A missing or non-JPEG photo shows the placeholder and leaves photo_ null, which btn3 then
    // treats as clearing the stored photo.
    ShowImage(bytes("Photo"), *ui->pnlPhoto, photo_);
    ShowImage(bytes("QrCodeImg"), *ui->pnlQrCode, qrCode_);
    SetBadgeRecord(app.cdsEmpInfo, badge);
    return true;
}

void TfrmPrintCard::ShowPhoto(const QImage& photo)
{
    photo_ = photo;
    ui->pnlPhoto->clear();
    if (photo.isNull())
        ui->pnlPhoto->setText(QStringLiteral("(照片)"));
    else
        PanelPicture(*ui->pnlPhoto, photo);
}

void TfrmPrintCard::btn1Click()
{
    // Only an accepted camera dialog has written video.jpg; setting ImageFile marks the shown
    // photo as new for btn3.
    TfrmAddPhoto camera(printing_, this);
    if (CurrentShellUi()->ExecDialog(camera) != QDialog::Accepted)
        return;
    ImageFile = printing_.App().DataPath() + QStringLiteral("video.jpg");
    ShowPhoto(QImage(ImageFile));
}

void TfrmPrintCard::btn2Click()
{
    ShowPhoto(QImage());
}

void TfrmPrintCard::btn3Click()
{
    TVelParcel record;
    if (!photo_.isNull()) {
        // An empty ImageFile means the photo came from the record itself, so success is reported
        // without any write.
        if (ImageFile.trimmed().isEmpty()) {
            // The photo shown is the stored one: nothing to store.
            ShowMessage(QStringLiteral("头像保存成功！"), QStringLiteral("提示"));
            return;
        }
        QImage image = photo_;
        // For names other than .bmp, the file is loaded again from disk and then re-encoded as
        // JPEG at the default quality.
        if (QFileInfo(ImageFile).suffix().toLower() != QLatin1String("bmp"))
            image.load(ImageFile.trimmed());
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        record.PutStreamGoods("photo",
                              TMemoryStream(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end())));
    } else {
        // With no photo shown, an empty binary value is stored under "photo".
        record.PutBinaryGoods("photo", {});  // the stored photo is cleared
    }
    bool stored = false;
    try {
        stored =
            printing_.App().DBA.UpdateRecord("Employee", "EmpNo=" + SqlQuote(EmpNo) + " ", record);
    } catch (const ESqlTextError&) {
        stored = false;
    }
    if (stored)
        ShowMessage(QStringLiteral("头像保存成功！"), QStringLiteral("提示"));
    else
        ShowMessage(QStringLiteral("对不起，头像保存失败，请稍候再试！"),
                    QStringLiteral("操作提示"), MessageIcon::Error);
}

void TfrmPrintCard::btn4Click()
{
    // The preview takes the pictures from Pictures() and reports only a failure.
    const TPrintResult result = printing_.PreviewCard(EmpNo, Pictures(), this);
    if (!result.Ok)
        ShowMessage(result.Message(), QString());
}

void TfrmPrintCard::btn5Click()
{
    // execute tells the caller which button closed the dialog: false here, true in btn6Click.
    execute = false;
    reject();
}

void TfrmPrintCard::btn6Click()
{
    execute = true;
    accept();
}

void TfrmPrintCard::btn7Click()
{
    // If printing fails, the message is shown and IsPrint is left unmarked.
    const TPrintResult result = printing_.PrintCard(EmpNo, Pictures());
    if (!result.Ok) {
        ShowMessage(result.Message(), QString());
        return;
    }
    TellPrintedFiles(result);  // a print to files says where they went, as the batch does
    bool marked = false;
    try {
        // IsPrint is set only after a successful print; if marking fails, the dialog stays open
        // even in mode 1.
        marked = printing_.App().DBA.ExecuteCommand(
            "update employee set IsPrint=1 where EmpNo=" + SqlQuote(EmpNo) + " ");
    } catch (const ESqlTextError&) {
        marked = false;
    }
    if (!marked) {
        ShowMessage(QStringLiteral("对不起，更新打印信息失败，请稍后再试！"), QString());
        return;
    }
    // In mode 1, a printed and marked badge closes the dialog with OK, just as btn6 does.
    if (mode == 1)
        btn6Click();
}

}  // namespace marlox
