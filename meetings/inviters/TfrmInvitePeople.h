#pragma once
// The inviter list window "设置邀约人": one name a line; "保存" stores the lines joined by "|"
// in "default.ini" in the program's data folder (ProgramDataPath) and closes with OK, "关闭" closes without storing.

#include <QDialog>

#include <memory>
#include <optional>

#include "link/core/IniFile.h"

namespace Ui {
class TfrmInvitePeople;
}

namespace marlox {

class TfrmInvitePeople : public QDialog {
    Q_OBJECT
public:
    /// `appPath` is the program folder with its trailing separator.
    explicit TfrmInvitePeople(QString appPath, QWidget* parent = nullptr);
    ~TfrmInvitePeople() override;

    /// Opens "default.ini" and appends the stored names to the memo, one a line.
    void FormShow();
    /// "保存": stores the memo's lines (blank ends trimmed) joined by "|" and closes with OK; a
    /// file that cannot be written is reported and the window stays open.
    void btn1Click();
    /// "关闭": releases the file and closes the window.
    void btn2Click();

    /// The settings file held while the window is shown.
    std::optional<IniFile> inifile;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmInvitePeople> ui;
    QString appPath_;
    bool shown_ = false;
};

}  // namespace marlox
