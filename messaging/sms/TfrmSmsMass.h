#pragma once
// The SMS mass-sending page (caption "短信群发"): custom send to typed numbers, batch send to the
// ticked participants of a meeting, international send and the export of the texts. While a run
// is active the controls that would reload its list are locked and the page registry keeps the
// page.

#include <QWidget>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/dataset/ClientDataSet.h"
#include "messaging/sms/MessagingContext.h"
#include "messaging/sms/SmsSendRuns.h"

namespace Ui {
class TfrmSmsMass;
}

class QTreeWidgetItem;

namespace marlox {

class TPager;
class AppContext;

class TfrmSmsMass : public QWidget {
    Q_OBJECT
public:
    TfrmSmsMass(AppContext& app, TMessagingContext& context, QWidget* parent = nullptr);
    ~TfrmSmsMass() override;

    /// Whether a send or export run is active.
    bool Running() const noexcept { return running_; }

    int RowsPerPage11 = 200;
    int AllPages11 = 0;
    int CurrentPage11 = 1;
    int AllRecords = 0;
    int isend = 0;

    void FormShow();
    void FillCbbMeeting();
    void FillDepName();
    void ShowEmpList();

public slots:
    /// Stops the run going on as "停止发送" does (the program is ending).
    void StopRun();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RunScope;

    void btn1Click();
    void btn2Click();
    void btn3Click();
    void btn4Click();
    void btn5Click();
    void btn6Click();
    void lbl6Click();
    bool edtMobileKeyPress();
    void sendSmsByZTSMS();
    void SendIntlSms();

    int chosenMeetingId() const;
    std::vector<TSmsListRow> listRows() const;
    TSmsBatchOptions batchOptions();
    bool saveTemplate();
    void setLocked(bool locked);
    /// Puts `mark` into the send cell of the rows (list positions).
    void markSent(const std::vector<std::size_t>& rows, std::string_view mark = kSentMark);
    TSmsSendRuns runs(const TSmsGateway& gateway);
    /// Says how a send run ended, with its counts: `done` when it went through.
    void closeRun(const TSmsRunResult& result, const QString& done, const QString& unfinished);
    /// Refuses a send when no unsent row is ticked (nothing would go out); true when refused.
    bool refuseWithoutTickedRows();

    AppContext& app_;
    TMessagingContext& context_;
    std::unique_ptr<Ui::TfrmSmsMass> ui;
    /// 首页 btn18, 上一页 btn17, 下一页 btn16, 尾页 btn15, 跳转 btn14.
    std::unique_ptr<TPager> pager_;
    TClientDataSet Cds;
    bool shown_ = false;
    bool running_ = false;
    bool stopRequested_ = false;  ///< the user pressed "停止发送" during the batch send
    QString runText_;             ///< the wait window's text of the run under way
};

}  // namespace marlox
