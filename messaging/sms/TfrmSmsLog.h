#pragma once
// The SMS records page (caption "短信发送记录"): the send records, the gateway's delivery reports
// and the recipients' replies as paged lists on three tabs, the failed-report filter of the
// gateway in use, and the export of the replies.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "messaging/sms/MessagingContext.h"

namespace Ui {
class TfrmSmsLog;
}

class QLabel;
class QLineEdit;
class QTableWidget;

namespace marlox {

class AppContext;
class TPager;
class TDataSetCore;

class TfrmSmsLog : public QWidget {
    Q_OBJECT
public:
    TfrmSmsLog(AppContext& app, TMessagingContext& context, QWidget* parent = nullptr);
    ~TfrmSmsLog() override;

    /// Text appended to the report list's conditions during one load.
    std::string condition;
    int RowsPerPage11 = 50;
    /// The page state of one tab's list.
    struct TPageState {
        int CurrentPage11 = 1;
        int AllPages11 = 0;
    };
    /// Each tab pages on its own: the send records, the delivery reports, the replies.
    TPageState logPages, reportPages, replyPages;

    void FormShow();
    void showSmsLogList();
    void showReplySmsList();
    void showSmsReport();

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// One paged list: its grid, page boxes, total label, page state and paging bar.
    struct ListView {
        QTableWidget* grid;
        QLineEdit* allPages;
        QLineEdit* currentPage;
        QLabel* total;
        TPageState& pages;
        TPager& pager;
    };
    using FillRow = std::function<void(QTableWidget&, int row, TDataSetCore& cds)>;

    void load(const ListView& view, const std::string& select, const std::string& from,
              const QString& failure, const FillRow& fill);
    void exportReplies();

    AppContext& app_;
    TMessagingContext& context_;
    std::unique_ptr<Ui::TfrmSmsLog> ui;
    std::unique_ptr<TPager> logPager_, reportPager_, replyPager_;
    bool shown_ = false;
};

}  // namespace marlox
