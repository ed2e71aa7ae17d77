#pragma once
// The photo window "添加头像": a live camera view over which the operator selects the head
// with the mouse; releasing the button crops the selection, "保存头像" writes the crop as
// "video.jpg" in the data folder and closes with OK. "设定" stores the camera and the crop
// size in the settings.

#include <QDialog>
#include <QImage>

#include <memory>

#include "meetings/printing/FrameSource.h"

namespace Ui {
class TfrmAddPhoto;
}

namespace marlox {

class TBadgePrinting;

class TfrmAddPhoto : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddPhoto(const TBadgePrinting& printing, QWidget* parent = nullptr);
    ~TfrmAddPhoto() override;

    /// The crop taken last (null: none yet).
    const QImage& Crop() const { return crop_; }
    /// The source of the live pictures.
    TFrameSource& Source() { return *source_; }

    void btnSetClick();
    void btnSaveClick();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void CropSelection();

    std::unique_ptr<Ui::TfrmAddPhoto> ui;
    const TBadgePrinting& printing_;
    std::unique_ptr<TFrameSource> source_;
    QImage crop_;
    bool shown_ = false;
};

}  // namespace marlox
