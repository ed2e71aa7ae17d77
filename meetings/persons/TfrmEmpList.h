#pragma once
// The person list "人员信息": a page in the main window's panel with the category tree, the
// persons 50 a page (only the operator's own department for roles other than "00"), search, the
// person editor, user-defined fields, badges, deletion, photo and QR exports and renumbering.

#include <QAction>
#include <QString>
#include <QWidget>

#include <string>

#include "link/dataset/ClientDataSet.h"
#include "meetings/printing/BadgePrinting.h"

namespace Ui {
class TfrmEmpList;
}

namespace marlox {

class TPager;
class AppContext;
struct TProgramSettings;

class TfrmEmpList : public QWidget {
    Q_OBJECT
public:
    /// `printing` may be null: badge printing then reports that it is not available.
    TfrmEmpList(AppContext& app, const TProgramSettings& settings, const TBadgePrinting* printing,
                QWidget* parent = nullptr);
    ~TfrmEmpList() override;

    /// Rows a page.
    static constexpr int RowsPerPage11 = 50;
    /// The filter appended to the list's table expression (SQL built with quoted values); empty
    /// lists every person.
    std::string condition;
    int AllPages11 = 0;
    int CurrentPage11 = 1;
    /// Persons in the list (all pages).
    int Total = 0;

    void FormShow();
    /// Fills the category tree; false when the categories could not be read.
    bool TreeviewShow();
    void FillFieldCbb();
    /// Loads the current page; false when it could not be read.
    bool showEmpList();
    void tv1Click();
    /// Prints the badge of the person whose data the badge data set holds; false on failure.
    bool PrintCard(const std::string& acardid);
    /// The badge pictures of a person: the photo file "photo/<EmpNo>.jpg" of the data folder.
    TBadgePictures PersonPictures(const std::string& acardid) const;

    void btn1Click();   ///< "新 增"
    void btn2Click();   ///< "修 改" (and a double click)
    void btn3Click();   ///< "删 除"
    void btn4Click();   ///< "自定义字段"
    void btn11Click();  ///< "打印胸卡"
    void btn15Click();  ///< "批量打印"
    void btn14Click();  ///< "导出头像"
    void btn13Click();  ///< "导出二维码" (hidden)
    void btn16Click();  ///< "更新employeeid" (hidden)
    void btn10Click();  ///< "查 询"
    void btn12Click();  ///< "读取身份证号码查找"
    void actF1Execute();

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// The person number in column 0 of a grid row (trimmed); empty for none.
    QString RowNumber(int row) const;
    /// The rows of the selected range, top to bottom (the current row when nothing is selected).
    std::pair<int, int> SelectedRange() const;
    /// Whether the operator's rights grant `position`; says so when not.
    bool Granted(int position) const;
    /// The export folder `name` in the program's data folder, with a trailing separator.
    QString FolderInProgram(const QString& name) const;

    std::unique_ptr<Ui::TfrmEmpList> ui;
    /// 首页 btn5, 上一页 btn6, 下一页 btn7, 尾页 btn8, 跳转 btn9.
    std::unique_ptr<TPager> pager_;
    AppContext& app_;
    const TProgramSettings& settings_;
    const TBadgePrinting* printing_;
    TClientDataSet cds;
    QAction actF1;
    bool shown_ = false;
};

}  // namespace marlox
