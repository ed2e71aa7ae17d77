#pragma once
// The badge window "打印制作胸卡": shows one person, takes and stores a head photo, previews and
// prints the badge; in mode 1 (at sign-in) "签 到" closes it with `execute` set. The window
// itself signs nobody in: its caller does.

#include <QDialog>
#include <QImage>

#include <memory>
#include <string>

#include "meetings/printing/BadgePrinting.h"

class QLabel;

namespace Ui {
class TfrmPrintCard;
}

namespace marlox {

class TfrmPrintCard : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString EmpNo READ EmpNoText WRITE SetEmpNo)
    Q_PROPERTY(int mode MEMBER mode)
public:
    explicit TfrmPrintCard(const TBadgePrinting& printing, QWidget* parent = nullptr);
    ~TfrmPrintCard() override;

    /// The person shown.
    std::string EmpNo;
    /// 0 view and print (person list); 1 at sign-in, with "签 到".
    int mode = 0;
    /// True when closed by "签 到" (or by a print in mode 1).
    bool execute = false;
    /// The photo file taken in this window (empty: none).
    QString ImageFile;

    /// Reads the person and fills the labels, pictures and the badge data set; false when the
    /// read fails.
    bool ShowInfo(const std::string& acardid);
    /// Shows a JPEG picture in its panel; false when there is none or it cannot be read.
    static bool ShowImage(const QByteArray& jpeg, QLabel& panel, QImage& shown);

    /// What the badge shows besides the texts: the photo and QR panels.
    TBadgePictures Pictures() const { return {photo_, qrCode_}; }

    void btn1Click();
    void btn2Click();
    void btn3Click();
    void btn4Click();
    void btn5Click();
    void btn6Click();
    void btn7Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    QString EmpNoText() const { return QString::fromStdString(EmpNo); }
    void SetEmpNo(const QString& empNo) { EmpNo = empNo.toStdString(); }
    void ShowPhoto(const QImage& photo);

    std::unique_ptr<Ui::TfrmPrintCard> ui;
    const TBadgePrinting& printing_;
    QImage photo_;   ///< the photo panel's picture, at full size
    QImage qrCode_;  ///< the QR panel's picture, at full size
    bool shown_ = false;
};

}  // namespace marlox
