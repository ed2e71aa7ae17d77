#pragma once
// The paging bar of a list window: 首页 / 上一页 / 下一页 / 尾页, a page-number box with its 跳转
// button, and the boxes that show the current page and the page count. The window keeps its page
// state (current page and page count) and its own widgets; the pager is handed both, turns the
// page and asks the window to load it.

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class QLineEdit;
class QPushButton;

namespace marlox {

class TPager : public QObject {
public:
    /// The window's widgets of one paging bar; the two display boxes may be null.
    struct TControls {
        QPushButton* First = nullptr;      ///< 首页
        QPushButton* Prior = nullptr;      ///< 上一页
        QPushButton* Next = nullptr;       ///< 下一页
        QPushButton* Last = nullptr;       ///< 尾页
        QPushButton* Go = nullptr;         ///< 跳转
        QLineEdit* PageNo = nullptr;       ///< the page to go to, digits only
        QLineEdit* CurrentPage = nullptr;  ///< shows the current page
        QLineEdit* AllPages = nullptr;     ///< shows the page count
    };

    /// `CurrentPage` and `AllPages` are the window's page state and outlive the pager; `Load`
    /// reads the page `CurrentPage` names and then reports its count through Loaded. An invalid
    /// page number is refused with a message under `Caption`.
    TPager(const TControls& Controls, int& CurrentPage, int& AllPages, std::function<void()> Load,
           const QString& Caption = QStringLiteral("操作提示"), QObject* parent = nullptr);

    /// 首页 and 上一页 act above page 1, 下一页 and 尾页 below the page count; each then loads.
    void First();
    void Prior();
    void Next();
    void Last();
    /// 跳转: the page-number box's page, when it is a number from 1 to the page count; otherwise
    /// "输入页码无效，请重新输入！" and nothing else happens.
    void Go();

    /// After a page was read: the page count for `Total` rows of `RowsPerPage` a page, both
    /// numbers shown, and only the buttons that can act enabled.
    void Loaded(int Total, int RowsPerPage);
    /// While the window runs a long task no control of the bar acts.
    void SetLocked(bool Locked);

private:
    void turnTo(int page);
    void showState();

    TControls controls_;
    int& currentPage_;
    int& allPages_;
    std::function<void()> load_;
    QString caption_;
    bool locked_ = false;
};

}  // namespace marlox
