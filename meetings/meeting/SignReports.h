#pragma once
// The sign-in reports, 50 rows a page: the statistics page TfrmSignLog lists the participants of
// every meeting with their sign-in and sign-out (narrowed by the search dialog) and exports them
// or the persons; the count page TfrmSignNumLog lists the sign-in events. Every statement
// carries a stable order, so paging neither repeats nor skips a row; the captions of the spare
// fields stand in the exports as quoted column names.

#include <QWidget>

#include <memory>
#include <string>

#include "shell/entities/EntityTables.h"

class QShowEvent;

namespace Ui {
class TSignReportPage;
}

namespace marlox {

class AppContext;
class TPager;
struct TProgramSettings;

/// A column name for a text: in back quotes, each back quote doubled; `fallback` for an empty
/// text. Throws ESqlTextError for a NUL character.
std::string QuoteAlias(const std::string& text, const std::string& fallback);

/// The two reports' shared page.
class TSignReportPage : public QWidget {
    Q_OBJECT
public:
    enum class TKind {
        Statistics,  ///< participants and their sign-in
        Counts,      ///< sign-in events
    };

    TSignReportPage(AppContext& app, const TProgramSettings& settings, TKind kind,
                    QWidget* parent = nullptr);
    ~TSignReportPage() override;

    /// The search condition: clauses each ending in " and ", or empty.
    std::string condition;
    int RowsPerPage11 = 50;
    int AllPages11 = 0;
    int CurrentPage11 = 1;
    int AllRecords = 0;

    void FormShow();
    /// Loads the page shown.
    void showSmsLogList();
    /// Empties the grid's data rows, leaving one empty row.
    void ClearRz();
    /// "Excel导出": the statistics or the sign-in events as a sheet file.
    void btn1Click();
    /// "高级搜索" of the statistics page; the count page has none.
    void btn2Click();
    /// "导出人员列表".
    void btn3Click();
    /// A row clicked: the grid's hint is its name.
    void ListGridClick();

    /// The statement and table expression of the page list for the operator and condition.
    std::string PageSelect() const;
    std::string PageFrom() const;
    /// The statements of the exports.
    std::string StatisticsExportSql() const;
    std::string EventsExportSql() const;
    std::string PersonsExportSql() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPage(int page);
    void exportSheet(const std::string& sql, const QString& prefix, const QString& failure);
    std::string spareAliases() const;

    std::unique_ptr<Ui::TSignReportPage> ui;
    /// 首页 btn5, 上一页 btn6, 下一页 btn7, 尾页 btn8, 跳转 btn9.
    std::unique_ptr<TPager> pager_;
    AppContext& app_;
    const TProgramSettings& settings_;
    TKind kind_;
    Toperator op_;
    bool shown_ = false;
};

/// The sign-in statistics page.
class TfrmSignLog : public TSignReportPage {
    Q_OBJECT
public:
    TfrmSignLog(AppContext& app, const TProgramSettings& settings, QWidget* parent = nullptr);
};

/// The sign-in count page.
class TfrmSignNumLog : public TSignReportPage {
    Q_OBJECT
public:
    TfrmSignNumLog(AppContext& app, const TProgramSettings& settings, QWidget* parent = nullptr);
};

}  // namespace marlox
