/*
 * A camera dialog that shows live frames from the frame source the printing object makes, crops
 * the rectangle the operator selects on the live view and saves the crop as video.jpg in the
 * application's data folder. The constructor connects the source's frames to the live view and the
 * view's released selection to CropSelection. The first show fills the camera list and size fields
 * from the settings and starts the source. btnSetClick writes the camera index and crop size back
 * to the settings and the ini file. The source is stopped in done and again in the destructor.
 */
#include "meetings/printing/TfrmAddPhoto.h"

#include "link/core/IniFile.h"
#include "meetings/printing/BadgePrinting.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ShellUi.h"
#include "ui_TfrmAddPhoto.h"

namespace marlox {

namespace {

/// The contrast step the live view applies to every frame, in percent.
constexpr int kLiveContrastStep = 10;

}  // namespace

TfrmAddPhoto::TfrmAddPhoto(const TBadgePrinting& printing, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmAddPhoto>()), printing_(printing),
      source_(printing.MakeFrameSource())
{
    ui->setupUi(this);
    // Each arrived frame replaces the live view's picture, and CropSelection reads the frame back
    // from the view, so a crop always comes from the frame shown last.
    connect(source_.get(), &TFrameSource::FrameArrived, this,
            [this](const QImage& frame) { ui->ievLive->SetFrame(frame); });
    connect(ui->ievLive, &TLiveView::SelectionReleased, this, &TfrmAddPhoto::CropSelection);
    connect(ui->btnSet, &QPushButton::clicked, this, &TfrmAddPhoto::btnSetClick);
    connect(ui->btnSave, &QPushButton::clicked, this, &TfrmAddPhoto::btnSaveClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmAddPhoto::~TfrmAddPhoto()
{
    source_->Stop();
}

void TfrmAddPhoto::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // FormShow runs on the first show only; hiding and showing the dialog again keeps its fields
    // and the running source.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmAddPhoto::FormShow()
{
    const TProgramSettings& settings = printing_.Settings();
    ui->cbbCamera->clear();
    ui->cbbCamera->addItems(source_->Inputs());
    // A stored camera index beyond the inputs found now falls back to the first one; for example,
    // index 2 with two cameras selects 0.
    ui->cbbCamera->setCurrentIndex(
        settings.gUsbCapture < ui->cbbCamera->count() ? settings.gUsbCapture : 0);
    ui->edtWidth->setText(QString::number(settings.gEmpPhotoWidth));
    ui->edtHeight->setText(QString::number(settings.gEmpPhotoHeight));
    if (!source_->Running() && !source_->Start(settings.gUsbCapture)) {
        // A dark view alone would not tell the operator why nothing can be taken.
        Log().Warning("the camera did not start", "AddPhoto");
        ShowMessage(QStringLiteral("没有找到可以使用的摄像头，请连接摄像头后再拍照！"),
                    QStringLiteral("提示"), MessageIcon::Warning);
    }
    ui->ievLive->CentreSelection(settings.gEmpPhotoWidth, settings.gEmpPhotoHeight);
    ui->ievLive->SetContrast(kLiveContrastStep);
}

void TfrmAddPhoto::CropSelection()
{
    const QImage& frame = ui->ievLive->Frame();
    const QRect selection = ui->ievLive->Selection();
    // With no frame yet or an empty selection, the previous crop stays as it was.
    if (frame.isNull() || selection.isEmpty())
        return;
    // The crop keeps the frame's resolution; only its preview is scaled to the crop panel.
    crop_ = frame.copy(selection);
    ui->ievCrop->setPixmap(QPixmap::fromImage(
        crop_.scaled(ui->ievCrop->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TfrmAddPhoto::btnSaveClick()
{
    if (crop_.isNull()) {
        ShowMessage(QStringLiteral("请先用鼠标框选视频中的头像，再在选中框中点击鼠标左键截图！"),
                    QStringLiteral("提示"));
        return;
    }
    const QString file = printing_.App().DataPath() + QStringLiteral("video.jpg");
    // At JPEG quality 95, a failed write reports the path and keeps the dialog open, so accept is
    // reached only with the file written.
    if (!crop_.save(file, "JPEG", 95)) {
        ShowMessage(QStringLiteral("对不起，头像文件 %1 保存失败！").arg(file),
                    QStringLiteral("提示"), MessageIcon::Error);
        return;
    }
    accept();
}

void TfrmAddPhoto::btnSetClick()
{
    bool widthOk = false;
    bool heightOk = false;
    const int width = ui->edtWidth->text().trimmed().toInt(&widthOk);
    const int height = ui->edtHeight->text().trimmed().toInt(&heightOk);
    // Text that is not a number, or a negative size, is refused before any setting changes; zero
    // passes.
    if (!widthOk || !heightOk || width < 0 || height < 0) {
        ShowMessage(QStringLiteral("头像宽度和高度必须是整数，请重新输入！"),
                    QStringLiteral("提示"));
        return;
    }
    TProgramSettings& settings = printing_.Settings();
    // currentIndex is -1 when the camera list is empty, which is clamped to 0.
    settings.gUsbCapture = std::max(0, ui->cbbCamera->currentIndex());
    settings.gEmpPhotoWidth = width;
    settings.gEmpPhotoHeight = height;
    IniFile ini;
    std::string error;
    // The && chain stops at the first step that fails, but the settings in memory have already
    // been changed at that point.
    const bool saved = ini.Load(printing_.SettingsFile(), &error) &&
                       ini.WriteInteger("sys", "usbcapture", settings.gUsbCapture) &&
                       ini.WriteInteger("sys", "empphotowidth", width) &&
                       ini.WriteInteger("sys", "empphotoheight", height) && ini.Save(&error);
    if (!saved)
        ShowMessage(QStringLiteral("设置文件保存失败：%1").arg(QString::fromStdString(error)),
                    QStringLiteral("提示"), MessageIcon::Error);
    ui->ievLive->CentreSelection(width, height);
}

void TfrmAddPhoto::done(int result)
{
    // done covers accept, reject and closing alike, so the camera stops whichever way the dialog
    // ends.
    source_->Stop();  // closing disconnects the camera
    QDialog::done(result);
}

}  // namespace marlox
