#pragma once
// The registration codes page "免费报名编码记录": the codes tied to an existing person, 50 a page,
// in code order, with the person's name and mobile number and whether the code was used.

#include <QWidget>

#include <memory>
#include <string>

#include "link/dataset/ClientDataSet.h"

namespace Ui {
class TfrmCheckCodeLog;
}

namespace marlox {

class TPager;
class AppContext;

class TfrmCheckCodeLog : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCheckCodeLog(AppContext& app, QWidget* parent = nullptr);
    ~TfrmCheckCodeLog() override;

    /// A filter appended to the table expression; never filled.
    std::string condition;
    static constexpr int RowsPerPage11 = 50;
    int AllPages11 = 0;
    int CurrentPage11 = 1;

    void FormShow();
    /// Loads the current page; false when it could not be read.
    bool showSmsLogList();
    /// Empties the grid to two rows.
    void ClearRz();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmCheckCodeLog> ui;
    /// 首页 btn5, 上一页 btn6, 下一页 btn7, 尾页 btn8, 跳转 btn9.
    std::unique_ptr<TPager> pager_;
    AppContext& app_;
    TClientDataSet cds;
    bool shown_ = false;
};

}  // namespace marlox
