#pragma once
// The meeting list page: every meeting on the left, the participants of the meeting last clicked
// on the right, 200 a page. From here meetings are created and changed (Tfrm_EdtMeeting), their
// sign-ins and sign-in counts reset, persons added and removed, QR codes exported, the approval
// SMS sent and the QR images uploaded. Every participant command acts on the meeting whose
// participants are shown (or the selected meeting row), never on a current meeting changed
// elsewhere meanwhile.

#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "shell/entities/EntityTables.h"

class QTreeWidgetItem;

namespace Ui {
class TfrmMeeting;
}

namespace marlox {

class TPager;
class AppContext;
struct TMeetingRoom;

class TfrmMeeting : public QWidget {
    Q_OBJECT
public:
    TfrmMeeting(AppContext& app, const TMeetingRoom& room, QWidget* parent = nullptr);
    ~TfrmMeeting() override;

    /// Id of the meeting whose participants are shown (empty: none yet).
    std::string MeetingId;
    /// Every meeting as last loaded, newest first.
    std::unique_ptr<TmeetingList> MeetingList;
    int RowsPerPage11 = 200;
    int AllPages11 = 0;
    int CurrentPage11 = 1;
    int AllRecords = 0;

    void FormShow();
    /// Loads every meeting into the left list.
    void ShowMeeting();
    /// Loads page CurrentPage11 of the participants of meeting `id`.
    void ShowCHRy(const std::string& id);
    /// A meeting row clicked: its participants are shown and it becomes the current meeting.
    void lv1Click();

    void btn1Click();   ///< "添加": the person picker
    void btn2Click();   ///< "删除": removes the ticked participants
    void btn3Click();   ///< "导出二维码"
    void btn4Click();   ///< "全选"
    void btn5Click();   ///< "反选"
    void btn6Click();   ///< "查看在线报名网址"
    void btn7Click();   ///< "撤销签到"
    void btn8Click();   ///< "新 增"
    void btn9Click();   ///< "修 改"
    void btn11Click();  ///< "审核通过": the approval SMS
    void btn12Click();  ///< "上传二维码"
    void btn13Click();  ///< "撤销签到次数"
    void N1Click();     ///< "按人员类别添加参会人员"
    void N2Click();     ///< "清空该会议参会人员列表"

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The selected meeting row's id and title; false (with `message` shown) when none is
    // selected.
    bool selectedMeeting(std::string& id, QString& title, const QString& message,
                         const QString& caption);
    QString titleOf(const std::string& id) const;
    const Tmeeting* meetingOf(const std::string& id) const;
    int tickedCount() const;
    void showPage(const std::string& id, int page);
    bool addPersons(const QString& dialog, const std::string& id);
    void setBusy(bool busy);

    std::unique_ptr<Ui::TfrmMeeting> ui;
    /// 首页 btn18, 上一页 btn17, 下一页 btn16, 尾页 btn15, 跳转 btn14.
    std::unique_ptr<TPager> pager_;
    AppContext& app_;
    const TMeetingRoom& room_;
    Toperator op_;
    bool shown_ = false;
};

}  // namespace marlox
