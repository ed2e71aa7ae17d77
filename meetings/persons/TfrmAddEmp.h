#pragma once
// The person editor "学员信息编辑": adds a person (mode 0), changes one (mode 1), or adds one at
// the sign-in desk and signs it in to the meeting of the desk's running sign-in (mode 3). Callers
// that open it through the page registry set the dynamic properties "mode", "EmpNo" (mode 1) and
// "MeetingId" (mode 3: the run's meeting; without one a save in mode 3 writes nothing); the
// dialog is Accepted when at least one save succeeded.

#include <QDialog>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "shell/util/LostWrites.h"

class QWidget;

namespace Ui {
class TfrmAddEmp;
}

namespace marlox {

class AppContext;
struct TProgramSettings;

class TfrmAddEmp : public QDialog {
    Q_OBJECT
public:
    TfrmAddEmp(AppContext& app, const TProgramSettings& settings, QWidget* parent = nullptr);
    ~TfrmAddEmp() override;

    /// 0 new person, 1 change the person `empno`, 3 new person signed in to `MeetingId`.
    int mode = 0;
    /// The person to change (mode 1).
    std::string empno;
    /// The meeting of the running sign-in a person added in mode 3 is signed in to (0: none).
    int MeetingId = 0;
    /// The picture file chosen for the photo since the window opened; empty while the photo
    /// shown is the stored one.
    QString ImageFile;
    /// True once a save has succeeded.
    bool execute = false;

    void FormShow();
    /// Fills the category drop-down ("code-name", indented by the code's level); false when the
    /// categories could not be read.
    bool FillDepName();
    void ClearEdit();
    void ShowInvitePeople();
    /// Shows the stored person; false when it could not be read.
    bool ShowEmpInfo(const std::string& aempno);
    /// Lays out one control per user-defined field and fills them.
    void ShowCustomField();

    void btn12Click();  ///< "保 存"
    void btn13Click();  ///< "取 消"
    void btn1Click();   ///< "拍照"
    void btn2Click();   ///< "添加"
    void btn3Click();   ///< "清除"
    void btn4Click();   ///< "读取身份证信息"
    void btn5Click();   ///< "设置"
    void btn9Click();   ///< "同手机号"

    /// The photo shown (null when none).
    const QImage& Photo() const noexcept { return photo_; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    /// One user-defined field with its control.
    struct TCustomControl {
        int type = 0;
        std::string field;
        QWidget* control = nullptr;  ///< owned by the page; null for a type without control
        /// A date field over stored text that is no date: the text stays until a date is picked.
        bool keep = false;
    };

    void SetPhoto(const QImage& image);
    /// The photo as JPEG bytes for the save; empty when there is nothing to send.
    QByteArray PhotoJpeg() const;
    void ShowQrCode(const QString& text);
    /// Writes the record (a new person in one fenced batch, at the desk with its sign-in); what
    /// became of it. The generated id is given back unless the record may still be written. A new
    /// person whose batch may still be written is kept (unsettled_): the next save settles that
    /// batch first and sends the same person again only when it is found not written.
    TBatchWrite WriteRecord(const std::string& number, const std::string& newId);

    /// A new person whose batch's fate is not known: its id, number and fence.
    struct TUnsettledAdd {
        std::string id;
        std::string number;
        std::string fence;
    };

    std::unique_ptr<Ui::TfrmAddEmp> ui;
    AppContext& app_;
    const TProgramSettings& settings_;
    TClientDataSet Cds;   ///< the categories, then the person
    TClientDataSet cds2;  ///< the user-defined field definitions
    bool personRead_ = false;
    QImage photo_;
    QImage qrCode_;
    std::vector<TCustomControl> custom_;
    bool shown_ = false;
    std::optional<TUnsettledAdd> unsettled_;
};

}  // namespace marlox
