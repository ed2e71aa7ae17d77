#pragma once
// The e-mail mass-sending page (caption "邮件群发"): the participants of a running meeting who
// have a mailbox, and the run that mails the ticked, unsent ones by the organisation's mail
// route. Each mail is sent off the user-interface thread while the page keeps running; "停止发送"
// ends the run after the mail under way. While a run is active the controls that would reload
// the list are locked and the page registry keeps the page.

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "messaging/mail/MailMassRun.h"
#include "messaging/mail/MailPages.h"

class QLineEdit;

namespace Ui {
class TfrmMailMass;
}

namespace marlox {

class TPager;
class AppContext;

class TfrmMailMass : public QWidget {
    Q_OBJECT
public:
    TfrmMailMass(AppContext& app, const TMailContext& context, QWidget* parent = nullptr);
    ~TfrmMailMass() override;

    /// Whether a send run is active.
    bool Running() const noexcept { return running_; }

    int RowsPerPage11 = 200;
    int AllPages11 = 0;
    int CurrentPage11 = 1;
    int AllRecords = 0;

    /// Called after each row of a run with the row's new "发送" cell (observers, tests).
    std::function<void(int row, const QString& cell)> RowSent;

    void FormShow();
    void FillCbbMeeting();
    void ShowEmpList();
    /// The route chosen by the profile and "发送模式".
    TMailRoute Route() const;

public slots:
    /// Stops the run going on as "停止发送" does (the program is ending).
    void StopRun() { btnStopClick(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rg2Click();
    void btn1Click();
    void btn2Click();
    void btn3Click();
    void btn5Click();
    void btn6Click();
    void btnStopClick();
    void browse(QLineEdit* box);

    int mailSendWay() const;
    int chosenMeetingId() const;
    std::vector<TMailListRow> listRows() const;
    TMailRunOptions runOptions();
    void setLocked(bool locked);

    AppContext& app_;
    const TMailContext& context_;
    std::unique_ptr<Ui::TfrmMailMass> ui;
    /// 首页 btn18, 上一页 btn17, 下一页 btn16, 尾页 btn15, 跳转 btn14.
    std::unique_ptr<TPager> pager_;
    bool shown_ = false;
    bool running_ = false;
    bool stopAsked_ = false;
};

}  // namespace marlox
