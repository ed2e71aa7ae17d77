/*
 * Uploads a chosen local folder through the dialog's own TFileTransfer and shows two progress
 * bars, one over the folder's objects and one over the blocks of the current file. btn1Click runs
 * the upload as one call that returns once the transfer has stopped, with setUploading switching
 * the buttons around it. btn3Click only asks for an abort, and the result message is chosen after
 * the call returns. While uploading_ is set, the close button, the window's close and reject are
 * all refused.
 */
#include "meetings/meeting/TfrmTransQrCodeImg.h"

#include <QCloseEvent>
#include <QDir>
#include <QShowEvent>

#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "ui_TfrmTransQrCodeImg.h"

namespace marlox {

TfrmTransQrCodeImg::TfrmTransQrCodeImg(AppContext& app, const QString& folder, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmTransQrCodeImg>()), app_(app)
{
    ui->setupUi(this);
    // The remote box stays hidden, and its text is passed unchanged as the upload's target.
    ui->edt4->hide();
    ui->lblRemote->hide();
    ui->edt3->setText(QDir::toNativeSeparators(folder));
    ui->lbl9->setText(QStringLiteral("二维码导出默认文件夹 ") + QDir::toNativeSeparators(folder));
    // The abort button is enabled only while an upload runs.
    ui->btn3->setEnabled(false);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmTransQrCodeImg::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmTransQrCodeImg::btn2Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmTransQrCodeImg::btn3Click);
    fltrnsfr1.SetTaskTimeout(30);
    fltrnsfr1.SetThreadCount(4);
    fltrnsfr1.SetBlockSize(8192);
    fltrnsfr1.SetCompressBlock(false);
    fltrnsfr1.SetOnFileTransferProgress([this](int MaxBlocks, int OkBlocks) {
        fltrnsfr1FileTransferProgress(MaxBlocks, OkBlocks);
    });
    fltrnsfr1.SetOnFolderTransferProgress(
        [this](TFileTransfer& Sender, int AllObjects, int OkObjects) {
            fltrnsfr1FolderTransferProgress(Sender, AllObjects, OkObjects);
        });
}

TfrmTransQrCodeImg::~TfrmTransQrCodeImg() = default;

void TfrmTransQrCodeImg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmTransQrCodeImg::FormShow()
{
    bool ok = false;
    const int mode =
        app_.a_Domain ? QString::fromStdString(app_.a_Domain->f_managemode()).trimmed().toInt(&ok)
                      : 0;
    // Only management mode 1 routes the transfer over the program's user connection to the user's
    // node; a missing domain or a mode that is not a number leaves the transfer's connection
    // unset.
    if (ok && mode == 1) {
        fltrnsfr1.SetUserConnection(&app_.userconn);
        fltrnsfr1.SetTargetNodeId(app_.userconn.UserNodeId());
    }
}

void TfrmTransQrCodeImg::setUploading(bool uploading)
{
    uploading_ = uploading;
    ui->btn1->setEnabled(!uploading);
    ui->btn2->setEnabled(!uploading);
    ui->btn3->setEnabled(uploading);
}

void TfrmTransQrCodeImg::btn1Click()
{
    if (uploading_)
        return;
    // The abort flag is reset for each upload, so an earlier abort is not reported again.
    abortAsked_ = false;
    ui->pb1->setValue(0);
    ui->pb2->setValue(0);
    setUploading(true);
    const bool ok =
        fltrnsfr1.UploadFolder(QDir::fromNativeSeparators(ui->edt3->text()).toStdString(),
                               ui->edt4->text().toStdString(), 0);
    setUploading(false);
    // The transfer has stopped now; only then is an abort reported.
    if (abortAsked_) {
        ShowMessage(QStringLiteral("上传中断成功！"), QStringLiteral("提示"));
    } else if (ok) {
        ShowMessage(QStringLiteral("上传二维码成功！"), QStringLiteral("提示"));
    } else {
        Log().Error(fltrnsfr1.LastError(), "transqrcodeimg_upload");
        ShowMessage(QStringLiteral("上传二维码失败！"), QStringLiteral("提示"));
    }
}

void TfrmTransQrCodeImg::btn2Click()
{
    if (!uploading_)
        accept();
}

void TfrmTransQrCodeImg::btn3Click()
{
    if (!uploading_)
        return;
    abortAsked_ = true;
    ui->btn3->setEnabled(false);
    fltrnsfr1.AbortTransfer();
}

void TfrmTransQrCodeImg::closeEvent(QCloseEvent* event)
{
    // While uploading, the close is ignored; reject below does the same for a close through the
    // dialog's reject path.
    if (uploading_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TfrmTransQrCodeImg::reject()
{
    if (!uploading_)
        QDialog::reject();
}

void TfrmTransQrCodeImg::fltrnsfr1FileTransferProgress(int MaxBlocks, int OkBlocks)
{
    ui->pb2->setMaximum(MaxBlocks);
    ui->pb2->setValue(OkBlocks);
}

void TfrmTransQrCodeImg::fltrnsfr1FolderTransferProgress(TFileTransfer&, int AllObjects,
                                                         int OkObjects)
{
    ui->pb1->setMaximum(AllObjects);
    ui->pb1->setValue(OkObjects);
    // The counts shown are one less than those reported: 11 objects with 4 done show 10 and 3.
    ui->edt1->setText(QString::number(AllObjects - 1));
    ui->edt2->setText(QString::number(OkObjects - 1));
}

}  // namespace marlox
