#pragma once
// The search dialog of the sign-in reports: meeting, person number, name, mobile number, sign
// state and person category (with its sub-categories). It closes with Accepted and the search's
// SQL condition in SearchCondition: clauses each ending in " and ", every value quoted.

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class Tfrm_Search;
}

namespace marlox {

class AppContext;

class Tfrm_Search : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_Search(AppContext& app, QWidget* parent = nullptr);
    ~Tfrm_Search() override;

    /// The search's condition; empty until "搜索".
    std::string SearchCondition;

    void FormShow();
    /// "搜索": builds the condition and closes with Accepted.
    void btn1Click();
    /// "取消": closes without a result.
    void btn2Click();
    /// Every person category, indented by its level, after "所有分类".
    void FillCbbDep();
    /// Every meeting, newest first (the newest chosen).
    void FillCbbMeeting();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::Tfrm_Search> ui;
    AppContext& app_;
    bool shown_ = false;
};

}  // namespace marlox
