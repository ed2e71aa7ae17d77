#pragma once
// A picture box of a sign-in point (the desk's photo and QR code): a label of a fixed size that
// draws its pixmap scaled to fit, keeping the picture's aspect ratio, centred. The pixmap itself
// stays as it was given, so what reads it (badge printing) gets the whole picture.

#include <QLabel>

namespace marlox {

class TPictureLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace marlox
