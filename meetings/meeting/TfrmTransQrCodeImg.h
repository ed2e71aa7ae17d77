#pragma once
// The QR-image upload: sends a local folder of QR pictures (by default the folder the meeting
// list's QR export writes) into the server's web folder "homepage/erweima" through the window's
// own file transfer, with the progress over the folder and within each file. An abort asks the
// transfer to stop and says so once it has stopped; the window does not close while a transfer
// runs.

#include <QDialog>
#include <QString>

#include <memory>

#include "services/filetransfer/FileTransfer.h"

namespace Ui {
class TfrmTransQrCodeImg;
}

namespace marlox {

class AppContext;

class TfrmTransQrCodeImg : public QDialog {
    Q_OBJECT
public:
    /// `folder`: the local folder offered at first.
    TfrmTransQrCodeImg(AppContext& app, const QString& folder, QWidget* parent = nullptr);
    ~TfrmTransQrCodeImg() override;

    void FormShow();
    /// "开始上传": uploads the folder.
    void btn1Click();
    /// "关 闭".
    void btn2Click();
    /// "中断上传": asks the running upload to stop.
    void btn3Click();
    void fltrnsfr1FileTransferProgress(int MaxBlocks, int OkBlocks);
    void fltrnsfr1FolderTransferProgress(TFileTransfer& Sender, int AllObjects, int OkObjects);

    /// Whether an upload runs.
    bool Uploading() const noexcept { return uploading_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void setUploading(bool uploading);

    std::unique_ptr<Ui::TfrmTransQrCodeImg> ui;
    AppContext& app_;
    TFileTransfer fltrnsfr1;
    bool uploading_ = false;
    bool abortAsked_ = false;
    bool shown_ = false;
};

}  // namespace marlox
