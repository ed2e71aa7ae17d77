#pragma once
// The person picker of the meeting list: pages through the persons (200 a page) with a category
// filter and a search, and adds the ticked persons that are not participants yet to the meeting.
// The meeting comes as the dynamic property "MeetingId" (or the member); the dialog closes with
// Accepted when it added persons.

#include <QDialog>

#include <memory>
#include <string>

#include "shell/entities/EntityTables.h"

namespace Ui {
class TfrmParticipants;
}

namespace marlox {

class AppContext;
class TPager;

class TfrmParticipants : public QDialog {
    Q_OBJECT
public:
    explicit TfrmParticipants(AppContext& app, QWidget* parent = nullptr);
    ~TfrmParticipants() override;

    /// The meeting's id (set by the caller, or taken from the property "MeetingId" when shown).
    std::string MeetingId;
    /// True after a successful insert batch.
    bool execute = false;
    int RowsPerPage11 = 200;
    int AllPages11 = 0;
    int CurrentPage11 = 1;
    int AllRecords = 0;

    void FormShow();
    /// Loads page CurrentPage11 of the persons under condition C (empty or beginning " and ").
    void showEmpList(const std::string& C);
    /// Whether the person is a participant of the meeting already.
    bool IsAdd(const std::string& empNo);
    void FillDepName();
    void FillFieldCbb();

    void btn1Click();  ///< adds the ticked persons
    void btn2Click();  ///< ticks every row
    void btn3Click();  ///< inverts the ticks
    void btn4Click();  ///< searches
    void cbbDepNameChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmParticipants> ui;
    /// 首页 btn18, 上一页 btn17, 下一页 btn16, 尾页 btn15, 跳转 btn14.
    std::unique_ptr<TPager> pager_;
    AppContext& app_;
    Toperator op_;
    /// The condition of the list shown; paging keeps it.
    std::string condition_;
    bool shown_ = false;
};

}  // namespace marlox
