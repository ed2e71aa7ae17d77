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

    void btn5Click();  ///< first page
    void btn6Click();  ///< previous page
    void btn7Click();  ///< next page
    void btn8Click();  ///< last page
    void btn9Click();  ///< go to the page of the page-number box

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmCheckCodeLog> ui;
    AppContext& app_;
    TClientDataSet cds;
    bool shown_ = false;
};

}  // namespace marlox
