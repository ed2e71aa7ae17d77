#include "meetings/desk/TfrmIdCardSign.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPieSeries>
#include <QPieSlice>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <chrono>

#include "link/core/MemoryStream.h"
#include "link/core/SqlQuote.h"
#include "link/core/VelStrUtils.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "meetings/idcard/IdCardReader.h"
#include "meetings/signin/PersonCard.h"
#include "meetings/signin/ScanTaker.h"
#include "meetings/signin/ServerWait.h"
#include "meetings/signin/SignNotice.h"
#include "meetings/signin/SignPrompts.h"
#include "meetings/records/CurrentMeetings.h"
#include "services/common/RemoteRequest.h"
#include "shell/util/PersonQrCode.h"
#include "shell/app/AppContext.h"
#include "shell/app/ProgramEnding.h"
#include "shell/entities/Rights.h"
#include "shell/log/LogWriter.h"
#include "shell/records/KeptRecords.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/ui/ReportingUi.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/PageDataSet.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/QtText.h"
#include "shell/util/ScreenFit.h"
#include "shell/util/TextRoutines.h"
#include "ui_TfrmIdCardSign.h"

namespace marlox {

namespace {

const QString kPersonEditor = QStringLiteral("TfrmAddEmp");
/// What the desk says to a sign-in asked for with no run on.
const char* const kStartFirstText = "请先选择会议并点击“开始签到”！";
/// The most messages of one action the status line shows (the latest).
constexpr int kStationLines = 4;
/// Longest wait for the sign-in notices when the desk closes, before the ones not yet sent are
/// stopped (the one on its way is still waited for: its transport time is bounded).
constexpr std::chrono::seconds kNoticeCloseWait{30};

std::string S(const QString& text)
{
    return text.toStdString();
}

// The list columns: title, width, field.
struct TGridColumn {
    const char* title;
    int width;
    const char* field;
};
constexpr TGridColumn kColumns[] = {
    {"编号", 90, "EmpNO"},
    {"所属分类", 64, "DEPNAME"},
    {"姓名", 64, "Name"},
    {"性别", 64, "sex"},
    {"手机号码", 100, "Mobile"},
    {"身份证号", 120, "IdNo"},
    {"职务", 64, "Job"},
    {"单位", 200, "Company"},
    {"邮箱", 120, "MailBox"},
    {"签到时间", 140, "SignTime"},
    {"备注", 80, "Remark"},
    {"地址", 200, "Address"},
    {"座位号", 100, "GroupNO"},
    {"签退时间", 140, "outtime"},
    {"", 64, "c1"},
    {"", 64, "c2"},
    {"", 64, "c3"},
    {"", 64, "c4"},
    {"操作员账号", 64, "operatorid"},
};
constexpr int kColumnCount = 19;

std::string FieldText(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    if (!field || field->IsNull())
        return {};
    return field->AsString();
}

QString DateTimeText(TDataSetCore& ds, std::string_view name)
{
    auto field = ds.FindField(name);
    if (!field || field->IsNull())
        return {};
    const auto text = field->AsString();
    // "yyyy-MM-dd HH:mm:ss": the field's text form without fractions.
    return ToQ(text.substr(0, 19));
}

// Bytes of a text in the 8-bit code page of Chinese systems: two a character outside ASCII.
int CodePageBytes(const QString& text)
{
    int bytes = 0;
    for (const QChar c : text)
        bytes += c.unicode() < 0x80 ? 1 : (c.isLowSurrogate() ? 0 : 2);
    return bytes;
}

}  // namespace

TfrmIdCardSign::TfrmIdCardSign(AppContext& app, const TProgramSettings& settings,
                               Toperator a_Operator, TSignNoticeSender* sender, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmIdCardSign>()), app_(app), settings_(settings),
      a_Operator_(std::move(a_Operator)), sender_(sender)
{
    ui->setupUi(this);
    ui->btn4->setVisible(false);
    FitIntoScreen(*this);  // before the dialog is placed, so that it is placed as it will be
    tmr2.setObjectName(QStringLiteral("tmr2"));
    tmr2.setInterval(1000);
    connect(&tmr2, &QTimer::timeout, this, &TfrmIdCardSign::tmr2Timer);
    SetupCharts();
    SetupMenus();

    connect(ui->btn1, &QPushButton::clicked, this, &TfrmIdCardSign::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmIdCardSign::btn2Click);
    connect(ui->btn9, &QPushButton::clicked, this, &TfrmIdCardSign::btn9Click);
    connect(ui->edtCardNo, &QLineEdit::returnPressed, this, &TfrmIdCardSign::btn9Click);
    connect(ui->btn10, &QPushButton::clicked, this, &TfrmIdCardSign::btn10Click);
    connect(ui->edtMobile, &QLineEdit::returnPressed, this, &TfrmIdCardSign::btn10Click);
    connect(ui->btn11, &QPushButton::clicked, this, &TfrmIdCardSign::btn11Click);
    connect(ui->btn14, &QPushButton::clicked, this, &TfrmIdCardSign::btn14Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmIdCardSign::btn3Click);
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmIdCardSign::btn4Click);
    connect(ui->btn12, &QPushButton::clicked, this, &TfrmIdCardSign::btn12Click);
    connect(ui->edt1, &QLineEdit::returnPressed, this, &TfrmIdCardSign::btn12Click);
    connect(ui->btn13, &QPushButton::clicked, this, [this] {
        if (settings_.gDepTotal)
            ShowDepTotal();
    });
    connect(ui->btn15, &QPushButton::clicked, this, [this] {
        CountSign();
        ShowRecentEmpSignInfo();
    });
    // The first page button goes to the first page; the others step or jump to the last.
    connect(ui->btn5, &QPushButton::clicked, this, [this] { GoToPage(1); });
    connect(ui->btn6, &QPushButton::clicked, this, [this] {
        if (CurrentPage11 > 1)
            GoToPage(CurrentPage11 - 1);
    });
    connect(ui->btn7, &QPushButton::clicked, this, [this] {
        if (CurrentPage11 < AllPages11)
            GoToPage(CurrentPage11 + 1);
    });
    connect(ui->btn8, &QPushButton::clicked, this, [this] {
        if (CurrentPage11 < AllPages11)
            GoToPage(AllPages11);
    });
    // Each filter replaces the one before: the other filter boxes go back to "all", so that
    // they show what the list holds.
    const auto signFilter = [this](const char* filter) {
        ui->cbbDepName->setCurrentIndex(ui->cbbDepName->count() > 0 ? 0 : -1);
        SetFilter(filter, false);
    };
    connect(ui->rbShowAll, &QRadioButton::clicked, this, [signFilter] { signFilter(" "); });
    connect(ui->rbShowSigned, &QRadioButton::clicked, this,
            [signFilter] { signFilter(" and Participants.IsSign=1 "); });
    connect(ui->rbShowUnsigned, &QRadioButton::clicked, this,
            [signFilter] { signFilter(" and Participants.IsSign=0 "); });
    connect(ui->cbbDepName, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        ui->rbShowAll->setChecked(true);
        if (index <= 0) {
            SetFilter("", false);
            return;
        }
        const QString code = ui->cbbDepName->itemText(index).section('-', 0, 0);
        SetFilter(" and Employee.DepId=" + SqlQuote(S(code)) + " ", false);
    });
    connect(ui->ListGrid1, &QTableWidget::cellDoubleClicked, this,
            [this] { EditPerson(*ui->ListGrid1); });
    // A run signs into the meeting it was started on, and the box shows that meeting until the
    // run ends: another meeting takes its own start.
    connect(ui->cbbMeeting, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        if (!run_ || ui->cbbMeeting->currentData().toInt() == run_->MeetingId())
            return;
        const QSignalBlocker blocker(ui->cbbMeeting);
        ui->cbbMeeting->setCurrentIndex(ui->cbbMeeting->findData(run_->MeetingId()));
        TellStation(QStringLiteral("正在签到，请先点击“结束签到”，再选择其他会议！"));
    });
    // The desk's scans: the input box looks each up; the meeting box takes no typed characters.
    scans_ = std::make_unique<TScanTaker>(
        *this, *ui->edtCardNo,
        TScanHooks{.Serve = [this](const QString& code) { TakeScan(code); },
                   .RunOn = [this] { return run_.has_value(); },
                   .Busy = [this] { return serving_ || ownDialogs_ > 0; },
                   .TakesNoTyping = [this](const QWidget* widget) { return InMeetingBox(widget); }},
        "idcardsign");
    // Installed after the scans' filter, so it sees each key first.
    qApp->installEventFilter(this);
}

TfrmIdCardSign::~TfrmIdCardSign()
{
    reporting_.reset();
    qApp->removeEventFilter(this);
    FinishNotices();  // when the program ends with the desk open
    CloseCompanions();
}

void TfrmIdCardSign::SetKeyClock(TKeyClock clock)
{
    scans_->SetKeyClock(std::move(clock));
}

void TfrmIdCardSign::SetupCharts()
{
    auto* pie = new QPieSeries;
    pie->setObjectName(QStringLiteral("psrsSeries1"));
    pie_ = pie;
    auto* chart1 = new QChart;
    chart1->setTitle(QStringLiteral("实时签到统计"));
    chart1->addSeries(pie);
    cht1 = new QChartView(chart1, ui->pnlChart1);
    cht1->setObjectName(QStringLiteral("cht1"));
    cht1->setRenderHint(QPainter::Antialiasing);
    ui->layChart1->insertWidget(0, cht1, 1);

    auto* bars = new QBarSeries;
    bars->setObjectName(QStringLiteral("brsrsSeries2"));
    bars->setLabelsVisible(true);
    bars_ = bars;
    auto* chart2 = new QChart;
    chart2->setTitle(QStringLiteral("分类签到统计数据"));
    chart2->legend()->hide();
    chart2->addSeries(bars);
    cht2 = new QChartView(chart2, ui->pnlChart2);
    cht2->setObjectName(QStringLiteral("cht2"));
    ui->layChart2->addWidget(cht2);
}

void TfrmIdCardSign::SetupMenus()
{
    const auto add = [this](QMenu* menu, const char* name, const char* text, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, handler);
    };
    pm1 = new QMenu(this);
    pm1->setObjectName(QStringLiteral("pm1"));
    add(pm1, "N1", "签到", [this] { ManualSign(); });
    add(pm1, "N2", "修改信息", [this] { EditPerson(*ui->ListGrid1); });
    add(pm1, "N3", "添加人员", [this] { btn3Click(); });
    add(pm1, "N4", "撤销签到", [this] { UndoSign(*ui->ListGrid1); });
    add(pm1, "N12", "重新打印小票", [this] { Reprint(*ui->ListGrid1, false); });
    add(pm1, "N13", "重新打印胸卡", [this] { Reprint(*ui->ListGrid1, true); });
    pm2 = new QMenu(this);
    pm2->setObjectName(QStringLiteral("pm2"));
    add(pm2, "N6", "修改信息", [this] { EditPerson(*ui->listgrid); });
    add(pm2, "N7", "添加人员", [this] { btn3Click(); });
    add(pm2, "N8", "撤销签到", [this] { UndoSign(*ui->listgrid); });
    add(pm2, "N9", "重新打印小票", [this] { Reprint(*ui->listgrid, false); });
    add(pm2, "N5", "重新打印胸牌", [this] { Reprint(*ui->listgrid, true); });
    connect(ui->ListGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pm1->popup(ui->ListGrid1->viewport()->mapToGlobal(at)); });
    connect(ui->listgrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pm2->popup(ui->listgrid->viewport()->mapToGlobal(at)); });
}

void TfrmIdCardSign::showEvent(QShowEvent* event)
{
    if (!reporting_)
        reporting_ = std::make_unique<ScopedReportingUi>(
            [this](const QString& text, const QString& caption, MessageIcon icon) {
                // A box may be asked off the user-interface thread; the line changes on it.
                QMetaObject::invokeMethod(
                    this, [this, text, caption, icon] { ReportBox(text, caption, icon); });
            });
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmIdCardSign::hideEvent(QHideEvent* event)
{
    // Boxes take the keyboard from a desk on screen only.
    reporting_.reset();
    scans_->ReleaseHeldKeys();
    QDialog::hideEvent(event);
}

void TfrmIdCardSign::closeEvent(QCloseEvent* event)
{
    CloseCompanions();
    QDialog::closeEvent(event);
}

void TfrmIdCardSign::done(int result)
{
    // The run ends first (Escape closes without a close event): no card read signs a guest in
    // while the notices taken are finished.
    reporting_.reset();
    scans_->ReleaseHeldKeys();
    CloseCompanions();
    FinishNotices();
    QDialog::done(result);
}

void TfrmIdCardSign::CloseCompanions()
{
    // What the desk opened goes with it: the reader's poll and port, the welcome window.
    tmr2.stop();
    if (run_) {
        run_.reset();
        if (settings_.gEnableIdCard && hooks_.StopReader)
            hooks_.StopReader();
        if (settings_.gIsShowScreen && hooks_.CloseWelcome)
            hooks_.CloseWelcome();
    }
}

void TfrmIdCardSign::FormShow()
{
    // A server that does not answer costs one wait and one message, not one for each read.
    if (FillCbbMeeting())
        FillDepName();
    FillFieldCbb();
    QLabel* captions[] = {ui->lblCapc1, ui->lblCapc2, ui->lblCapc3, ui->lblCapc4};
    QLabel* values[] = {ui->lblc1, ui->lblc2, ui->lblc3, ui->lblc4};
    const std::string* texts[] = {&settings_.gC1Caption, &settings_.gC2Caption,
                                  &settings_.gC3Caption, &settings_.gC4Caption};
    for (int i = 0; i < 4; ++i) {
        captions[i]->setText(ToQ(*texts[i]));
        values[i]->setText(ToQ(*texts[i]));
    }
    SetupGrids();
    ui->lblCapMobile->setVisible(settings_.gIsShowMobile);
    ui->edtMobile->setVisible(settings_.gIsShowMobile);
    ui->btn10->setVisible(settings_.gIsShowMobile);
    RowsPerPage11 = 50;
    AllPages11 = 0;
    CurrentPage11 = 1;
    condition = ' ';
    ShowOutcome({}, TSignOutcome::None);
}

bool TfrmIdCardSign::FillCbbMeeting()
{
    const auto meetings = ReadCurrentMeetings(app_.DBA);
    if (!meetings) {
        ShowMessage(QStringLiteral("读取活动信息失败，请稍候再试！"), QStringLiteral("提示"));
        return false;
    }
    if (meetings->empty()) {
        ShowOwnBox(QStringLiteral("请先添加会议或者设置会议结束时间不要过期！"),
                   MessageIcon::Information, MessageButtons::Ok);
        QMetaObject::invokeMethod(this, &QDialog::close, Qt::QueuedConnection);
        return false;
    }
    ui->cbbMeeting->clear();
    for (const auto& meeting : *meetings)
        ui->cbbMeeting->addItem(ToQ(meeting.Title), meeting.Id);
    ui->cbbMeeting->setCurrentIndex(0);
    return true;
}

void TfrmIdCardSign::FillDepName()
{
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset("select DepID,DepName from Department order by DepId", cds)) {
        ShowMessage(QStringLiteral("读取人员分类失败，请稍候再试！"), QStringLiteral("提示"));
        return;
    }
    ui->cbbDepName->clear();
    ui->cbbDepName->addItem(QStringLiteral("所有人员"));
    for (cds.First(); !cds.Eof(); cds.Next())
        ui->cbbDepName->addItem(ToQ(FieldText(cds, "DepID")) + "-" +
                                ToQ(FieldText(cds, "DepName")));
    ui->cbbDepName->setCurrentIndex(0);
}

void TfrmIdCardSign::FillFieldCbb()
{
    ui->cbb1->clear();
    ui->cbb1->addItems({QStringLiteral("手机号码"), QStringLiteral("人员姓名"),
                        QStringLiteral("人员编号"), QStringLiteral("所在单位")});
    strArr = {"employee.Mobile", "employee.Name", "employee.EmpNo", "employee.Company"};
    ui->cbb1->setCurrentIndex(0);
}

void TfrmIdCardSign::SetupGrids()
{
    const std::string& mask = settings_.gColList;
    for (QTableWidget* grid : {ui->listgrid, ui->ListGrid1}) {
        grid->setColumnCount(kColumnCount);
        QStringList titles;
        for (int c = 0; c < kColumnCount; ++c)
            titles << QString::fromUtf8(kColumns[c].title);
        titles[14] = ToQ(settings_.gC1Caption);
        titles[15] = ToQ(settings_.gC2Caption);
        titles[16] = ToQ(settings_.gC3Caption);
        titles[17] = ToQ(settings_.gC4Caption);
        grid->setHorizontalHeaderLabels(titles);
        for (int c = 0; c < kColumnCount; ++c) {
            grid->setColumnWidth(c, kColumns[c].width);
            const bool masked = c >= 1 && static_cast<std::size_t>(c) <= mask.size() &&
                                mask[static_cast<std::size_t>(c) - 1] == '0';
            grid->setColumnHidden(c, masked);
        }
        ResetGrid(*grid);
    }
    const std::string rights = a_Operator_.f_rights();
    if (!RightGranted(rights, 20))
        ui->ListGrid1->setColumnHidden(3, true);
    if (!RightGranted(rights, 21))
        ui->ListGrid1->setColumnHidden(4, true);
    ui->grp1->setVisible(RightGranted(rights, 11));
    ui->rg2->setVisible(RightGranted(rights, 9));
}

void TfrmIdCardSign::ResetGrid(QTableWidget& grid)
{
    grid.clearContents();
    grid.setRowCount(1);
}

void TfrmIdCardSign::FillGrid(QTableWidget& grid, TDataSetCore& rows)
{
    grid.setRowCount(std::max(1, rows.RecordCount()));
    int r = 0;
    for (rows.First(); !rows.Eof(); rows.Next(), ++r) {
        const bool isSign = FieldText(rows, "IsSign") == "1";
        const bool isOut = FieldText(rows, "isout") == "1";
        for (int c = 0; c < kColumnCount; ++c) {
            QString text;
            if (c == 9)
                text = isSign ? DateTimeText(rows, "SignTime") : QString();
            else if (c == 13)
                text = isOut ? DateTimeText(rows, "outtime") : QString();
            else
                text = ToQ(FieldText(rows, kColumns[c].field));
            grid.setItem(r, c, new QTableWidgetItem(text));
        }
    }
    WidenColumnsToValues(grid);
}

std::string TfrmIdCardSign::ListFrom() const
{
    std::string join = "(Participants INNER JOIN EMPLOYEE ON Participants.EmpNo=EMPLOYEE.EmpNO ";
    if (!IsAdministratorRole(a_Operator_.f_roleid()))
        join += "and employee.DepartId=" + SqlQuote(a_Operator_.f_departid()) + " ";
    return join + "AND Participants.MEETINGID=" + SqlNumber(MeetingId) +
           ") inner join Department on Employee.DepId=Department.DepId " + condition;
}

std::string TfrmIdCardSign::ListColumns() const
{
    return "Participants.EmpNO,Employee.Job,Employee.Company,Employee.Name,Employee.MailBox,"
           "Employee.Remark,Participants.IsSign,Employee.GroupNO,Department.DEPNAME,"
           "Employee.Mobile,Participants.SignTime,Employee.IdNo,Employee.Address,"
           "Participants.isout,Participants.outtime,Employee.sex,Employee.c1,Employee.c2,"
           "Employee.c3,Employee.c4,Participants.operatorid";
}

bool TfrmIdCardSign::ShowIsSign()
{
    ResetGrid(*ui->ListGrid1);
    ui->edtAllPages->clear();
    ui->edtCurrentPage->clear();
    TClientDataSet cds;
    int total = 0;
    const std::string from = ListFrom();
    const std::string select =
        "SELECT " + ListColumns() + " FROM " + from + " order by Participants.SignTime desc";
    if (!ReadPageDataSet(app_.DBA, select, from, cds, total, RowsPerPage11, CurrentPage11)) {
        // The error goes to the log only: the remark box holds the shown guest's remark, which
        // a save would otherwise overwrite with the error.
        Log().Error(app_.DBA.LastError(), "idcardsign_ShowIsSign");
        TellViewFailure(QStringLiteral("从服务器读签到人员列表失败，稍后再试！"));
        return false;
    }
    AllPages11 = total / RowsPerPage11 + (total % RowsPerPage11 ? 1 : 0);
    ui->edtAllPages->setText(QString::number(AllPages11));
    ui->edtCurrentPage->setText(QString::number(CurrentPage11));
    ui->lblemptotal->setText(QStringLiteral("记录数：") + QString::number(total));
    if (total > 0)
        FillGrid(*ui->ListGrid1, cds);
    return true;
}

bool TfrmIdCardSign::ShowRecentEmpSignInfo()
{
    ResetGrid(*ui->listgrid);
    std::string sql = "SELECT " + ListColumns() +
                      " FROM (Participants INNER JOIN EMPLOYEE ON "
                      "Participants.EmpNo=EMPLOYEE.EmpNO ";
    if (!IsAdministratorRole(a_Operator_.f_roleid()))
        sql += "and employee.DepartId=" + SqlQuote(a_Operator_.f_departid()) + " ";
    sql += "AND Participants.MEETINGID=" + SqlNumber(MeetingId) +
           " and Participants.IsSign=1) inner join Department on Employee.DepId=Department.DepId "
           "order by Participants.SignTime desc limit 0,5";
    TClientDataSet cds;
    if (!app_.DBA.ReadDataset(sql, cds)) {
        TellViewFailure(QStringLiteral("从服务器读签到人员列表失败，稍后再试！"));
        return false;
    }
    FillGrid(*ui->listgrid, cds);
    return CountSign();
}

bool TfrmIdCardSign::CountSign()
{
    const auto totals = marlox::CountSign(app_.DBA, MeetingId, person_.EmpNo);
    if (!totals) {
        TellViewFailure(QStringLiteral("读取参会人员数据失败，请稍候再试！"));
        return false;
    }
    ui->lblTotal->setText(QString::number(totals->TotalNum));
    ui->lblIsSign->setText(QString::number(totals->SignNum));
    ui->lblNoSign->setText(QString::number(totals->TotalNum - totals->SignNum));
    if (totals->Number >= 0) {
        // The stored ordinal, also for the badge and ticket of the person on the card.
        ui->lblNum->setText(QString::number(totals->Number));
        person_.number = totals->Number;
        HoldSignOrdinal(app_, person_.EmpNo, totals->Number);
    }
    pie_->clear();
    QPieSlice* signedSlice = pie_->append(QStringLiteral("已签到人数"), totals->SignNum);
    signedSlice->setColor(Qt::red);
    QPieSlice* restSlice =
        pie_->append(QStringLiteral("未签到人数"), totals->TotalNum - totals->SignNum);
    restSlice->setColor(Qt::green);
    return true;
}

bool TfrmIdCardSign::ShowDepTotal()
{
    TClientDataSet categories;
    if (!app_.DBA.ReadDataset("select depid,DepName from department order by depid", categories)) {
        TellViewFailure(QStringLiteral("读取参会人员分类数据失败，请稍后再试！"));
        return false;
    }
    const int n = categories.RecordCount();
    // At least 30 pixels a line of two categories; more where a narrow window wraps the lines.
    ui->pnlTotal->setMinimumHeight(((n - 1) / 2) * 30 + 30);
    const auto counts = CountByCategory(app_.DBA, MeetingId);
    if (!counts) {
        TellViewFailure(QStringLiteral("对不起，读取分类统计信息失败，请稍后再试！"));
        return false;
    }
    bars_->clear();
    auto* totalSet = new QBarSet(QStringLiteral("参会人数"));
    totalSet->setColor(QColor(0xAF, 0xEE, 0xEE));  // 15658671 as BGR
    auto* signSet = new QBarSet(QStringLiteral("已签到"));
    signSet->setColor(QColor(0x20, 0xB2, 0xAA));  // 11186720 as BGR
    QStringList names;
    QString text;
    int i = 1;
    for (const auto& count : *counts) {
        const QString name = ToQ(count.DepName);
        text += QStringLiteral("【") + name + QStringLiteral("】") +
                QString(std::max(0, 16 - CodePageBytes(name)), ' ') +
                QStringLiteral("参会人数：  ") + QString::number(count.TotalNum) +
                QStringLiteral("  已签到人数：  ") + QString::number(count.SignNum) +
                QStringLiteral("  未签到人数：  ") +
                QString::number(count.TotalNum - count.SignNum);
        text += (i % 2 == 1) ? QStringLiteral("   ") : QStringLiteral("\n\n");
        *totalSet << count.TotalNum;
        *signSet << count.SignNum;
        names << name;
        ++i;
    }
    bars_->append(totalSet);
    bars_->append(signSet);
    QChart* chart = cht2->chart();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        std::unique_ptr<QAbstractAxis> released(axis);  // removeAxis hands the axis back
    }
    auto* axisX = new QBarCategoryAxis;
    axisX->append(names);
    chart->addAxis(axisX, Qt::AlignBottom);
    bars_->attachAxis(axisX);
    // The value axis spans the largest category, so that every bar shows.
    int largest = 1;
    for (const auto& count : *counts)
        largest = std::max({largest, count.TotalNum, count.SignNum});
    auto* axisY = new QValueAxis;
    axisY->setRange(0, largest);
    axisY->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(axisY, Qt::AlignLeft);
    bars_->attachAxis(axisY);
    ui->lblDepTotal->setText(text);
    return true;
}

void TfrmIdCardSign::SetFilter(std::string filter, bool firstPage)
{
    condition = std::move(filter);
    if (firstPage)
        CurrentPage11 = 1;
    ShowIsSign();
}

void TfrmIdCardSign::btn12Click()
{
    const int field = std::max(0, ui->cbb1->currentIndex());
    const std::string text = S(ui->edt1->text().trimmed());
    if (text.find('\0') != std::string::npos || static_cast<std::size_t>(field) >= strArr.size())
        return;  // a NUL character cannot be searched for; the list stays as it is
    // The search replaces the sign-state and category filters.
    ui->rbShowAll->setChecked(true);
    ui->cbbDepName->setCurrentIndex(ui->cbbDepName->count() > 0 ? 0 : -1);
    SetFilter(" and " + strArr[static_cast<std::size_t>(field)] + " like " +
                  SqlQuoteLike(text, TLikeMatch::Contains) + " ",
              true);
}

void TfrmIdCardSign::GoToPage(int page)
{
    CurrentPage11 = page;
    ShowIsSign();
}

bool TfrmIdCardSign::RefreshTotalsAndRecent()
{
    // The participant list and the category counts show the new state too, unless the server
    // stopped answering.
    if (!ShowRecentEmpSignInfo())  // with the totals
        return false;
    return ShowIsSign() && (!settings_.gDepTotal || ShowDepTotal());
}

void TfrmIdCardSign::btn1Click()
{
    const auto run = TSignRun::Of(ui->cbbMeeting->currentData().toInt());
    if (ui->cbbMeeting->currentIndex() < 0 || !run)
        return;  // no meeting could be read: nothing to start
    MeetingId = run->MeetingId();
    app_.gMeetingId = MeetingId;
    // A new run shows nothing of the last one: no guest, no outcome, no "已结束签到！".
    ShowOutcome({}, TSignOutcome::None);
    ClearPerson();
    ui->lblStation->clear();
    ui->btn1->setEnabled(false);
    ui->btn2->setEnabled(true);
    ui->edtCardNo->setFocus();
    run_ = run;
    // Read now, while the server answers: a notice record lost later is kept under it.
    if (kept_ && settings_.gSmsNotice)
        RecordsPlace(app_);
    if (settings_.gIsShowScreen && hooks_.OpenWelcome)
        hooks_.OpenWelcome();
    CurrentPage11 = 1;
    // The run starts either way; after a read that failed the others are not waited for.
    const bool listed = ShowIsSign();
    if (settings_.gEnableIdCard && hooks_.StartReader)
        hooks_.StartReader();
    if (listed && (!settings_.gDepTotal || ShowDepTotal()))
        ShowRecentEmpSignInfo();
    tmr2Ticks_ = 0;
    tmr2.start();
}

void TfrmIdCardSign::btn2Click()
{
    if (settings_.gEnableIdCard && hooks_.StopReader && !hooks_.StopReader()) {
        ShowMessage(QStringLiteral("对不起，关闭阅读器端口失败！"), QString());
        return;
    }
    run_.reset();
    ui->btn1->setEnabled(true);
    ui->btn2->setEnabled(false);
    ShowOutcome({}, TSignOutcome::None);  // no guest of the run is still told
    TellStation(QStringLiteral("已结束签到！"));
    if (settings_.gIsShowScreen && hooks_.CloseWelcome)
        hooks_.CloseWelcome();
}

void TfrmIdCardSign::CardRead(const TCardRecord& card)
{
    if (settings_.gSignWay == 0)
        ui->edtCardNo->setText(ToQ(card.IdNo));
    else if (settings_.gSignWay == 1)
        ui->edtCardNo->setText(ToQ(card.Name));
    CardMsg = card;
    btn9Click();
    CardMsg.reset();  // a later typed lookup takes nothing of this card
}

void TfrmIdCardSign::CardUnreadable()
{
    ClearPerson();
    ShowOutcome(QStringLiteral("身份证读取失败，请重新放卡！"), TSignOutcome::Failed);
    PlaySignSound(app_.prompter(), settings_, "qdsb.wav");
}

void TfrmIdCardSign::btn9Click()
{
    const TStationAction action(*this);
    const std::string text = S(ui->edtCardNo->text().trimmed());
    if (!text.empty() && !run_) {
        // No run is on: a lookup in no meeting would call every guest a stranger, and after
        // the end of a run the box may show another meeting than the last run's.
        ShowOutcome({}, TSignOutcome::None);
        TellStation(QString::fromUtf8(kStartFirstText));
        ui->edtCardNo->clear();
        ui->edtCardNo->setFocus();
    } else if (!text.empty() && !serving_) {
        // Every outcome below replaces the waiting state: the line never shows an earlier guest's.
        BeginServerWait();
        QElapsedTimer lookup;
        lookup.start();
        if (IsChry(text)) {
            if (ui->rbSignIn->isChecked())
                HandleSignIn();
            else
                HandleSignOut();
        } else if (lookupFailed_) {
            // The read failed: nobody is called a stranger for it, and nobody is shown.
            ClearPerson();
            ShowOutcome(QString::fromUtf8(NoAnswer(lookup) ? kNoAnswerText : kLookupFailedText),
                        TSignOutcome::Failed);
            PlaySignSound(app_.prompter(), settings_, "qdsb.wav");
        } else {
            HandleNotFound();
        }
        EndServerWait();
        // The status line tells this guest's outcome when it still shows another action's message
        // (a saved seat, say); an earlier guest's warning or print line stays, to be read.
        if (!actionTold_ && !stationByLookup_)
            TellStation(ui->lblInfomation->text());
        stationByLookup_ = true;
        ui->edtCardNo->clear();
        ui->edtCardNo->setFocus();
    }
    if (settings_.gEnableIdCard && hooks_.ResumeReader)
        hooks_.ResumeReader();
    scans_->ScheduleHeldScans();  // the guests scanned while this one was served come next
}

void TfrmIdCardSign::BeginServerWait()
{
    serving_ = true;
    ShowOutcome(QString::fromUtf8(kServerWaitText), TSignOutcome::Waiting);
    wait_.emplace(app_.DBA, settings_.gDeskTimeout, *ui->lblInfomation);
}

void TfrmIdCardSign::EndServerWait()
{
    wait_.reset();
    serving_ = false;
}

bool TfrmIdCardSign::NoAnswer(const QElapsedTimer& request) const
{
    return NoServerAnswer(app_.DBA, settings_.gDeskTimeout, request);
}

void TfrmIdCardSign::TellViewFailure(const QString& text)
{
    ReportBox(text, QStringLiteral("提示"), MessageIcon::Information);
}

void TfrmIdCardSign::ReportBox(const QString& text, const QString& caption, MessageIcon icon)
{
    const TLogType level = icon == MessageIcon::Error     ? TLogType::Error
                           : icon == MessageIcon::Warning ? TLogType::Warning
                                                          : TLogType::Info;
    Log().Log(level, S(caption.isEmpty() ? text : caption + QStringLiteral("：") + text),
              "idcardsign");
    TellStation(QString(text).replace('\n', ' '));
}

MessageAnswer TfrmIdCardSign::ShowOwnBox(const QString& text, MessageIcon icon,
                                         MessageButtons buttons)
{
    std::optional<ReportingShellUi::ShownBoxes> shown;
    if (reporting_)
        shown.emplace(reporting_->Ui());
    // A scan may come while the box is open: it answers nothing (TOwnDialog). An Enter typed by
    // hand answers no, never yes.
    const TOwnDialog own(*this);
    const MessageAnswer answer = ShowRefusingByDefault(text, QStringLiteral("提示"), icon, buttons);
    return answer;
}

TfrmIdCardSign::TOwnDialog::TOwnDialog(TfrmIdCardSign& desk) : desk_(desk)
{
    ++desk_.ownDialogs_;
}

TfrmIdCardSign::TOwnDialog::~TOwnDialog()
{
    if (--desk_.ownDialogs_ > 0)
        return;
    desk_.scans_->ReleaseHeldKeys();
    desk_.scans_->ScheduleHeldScans();
}

bool TfrmIdCardSign::ListMeetingShown()
{
    if (ui->cbbMeeting->currentData().toInt() == MeetingId)
        return true;
    TellStation(QString::fromUtf8(kStartFirstText));
    return false;
}

std::optional<TSignRun> TfrmIdCardSign::ShownRun()
{
    if (run_ && ui->cbbMeeting->currentData().toInt() == run_->MeetingId())
        return run_;
    TellStation(QString::fromUtf8(kStartFirstText));
    return std::nullopt;
}

TfrmIdCardSign::TStationAction::TStationAction(TfrmIdCardSign& desk) : desk_(desk)
{
    if (desk_.actionDepth_++ == 0)
        desk_.actionTold_ = false;
}

TfrmIdCardSign::TStationAction::~TStationAction()
{
    --desk_.actionDepth_;
}

void TfrmIdCardSign::TellStation(const QString& text)
{
    stationByLookup_ = false;
    // The line goes on with the action's messages only while it still shows them (the card
    // reader's prompt may have taken it meanwhile).
    const bool adding =
        actionDepth_ > 0 && actionTold_ && ui->lblStation->text() == stationLines_.join('\n');
    if (!adding)
        stationLines_.clear();
    if (!stationLines_.contains(text))
        stationLines_ << text;
    while (stationLines_.size() > kStationLines)
        stationLines_.removeFirst();
    if (actionDepth_ > 0)
        actionTold_ = true;
    ShowStationText(ui->lblStation, stationLines_.join('\n'));
}

bool TfrmIdCardSign::IsChry(const std::string& acardno)
{
    const auto person = FindPerson(app_, MeetingId, acardno, &lookupFailed_);
    if (!person)
        return false;
    person_ = *person;
    ShowPerson(person_);
    ui->btn10->setEnabled(true);
    ui->btn11->setEnabled(true);
    ui->btn14->setEnabled(true);
    return true;
}

void TfrmIdCardSign::ShowOutcome(const QString& text, TSignOutcome outcome)
{
    // Each outcome in a colour of its own, large, above the tabs: readable at a glance from any
    // tab and from a step away.
    static constexpr const char* kStyles[] = {
        "",
        "color: white; background: #1a7f37; font-size: 22px; font-weight: bold;",
        "color: #3d2b00; background: #f0b400; font-size: 22px; font-weight: bold;",
        "color: white; background: #cf222e; font-size: 22px; font-weight: bold;",
        "color: #cf222e; background: #ffebe9; font-size: 22px; font-weight: bold;",
        "color: #3d444d; background: #d8dee4; font-size: 22px;",
    };
    static constexpr const char* kNames[] = {"",         "done",   "already",
                                             "stranger", "failed", "waiting"};
    const auto index = static_cast<std::size_t>(outcome);
    ui->lblInfomation->setStyleSheet(QString::fromLatin1(kStyles[index]));
    ui->lblInfomation->setProperty("outcome", QString::fromLatin1(kNames[index]));
    ui->lblInfomation->setText(text);
}

void TfrmIdCardSign::ShowPerson(const TLookupRow& row)
{
    ui->lblEmpNo->setText(ToQ(row.EmpNo));
    ui->lblName->setText(ToQ(row.Name));
    ui->lblDepName->setText(ToQ(row.DepName));
    ui->edtMobile->setText(ToQ(row.Mobile));
    ui->lblCompany->setText(ToQ(row.Company));
    ui->lblJob->setText(ToQ(row.Job));
    ui->lblEmailBox->setText(ToQ(row.MailBox));
    ui->lblIdNo->setText(ToQ(row.IdNo));
    ui->edtGroupNo->setText(ToQ(row.GroupNo));
    ui->lblAddress->setText(ToQ(row.Address));
    ui->mmoRemark->setPlainText(ToQ(row.Remark));
    ui->lblsex->setText(ToQ(row.sex));
    ui->lblbirthday->setText(ToQ(row.birthday));
    ui->lblc1->setText(ToQ(row.c1));
    ui->lblc2->setText(ToQ(row.c2));
    ui->lblc3->setText(ToQ(row.c3));
    ui->lblc4->setText(ToQ(row.c4));
    ui->lblNum->setText(QString::number(row.number));
    ShowPhoto(row.EmpNo);
    ui->img2->setPixmap(QPixmap::fromImage(PersonQrImage(ToQ(row.EmpNo), 4)));
}

void TfrmIdCardSign::ClearPerson()
{
    person_ = {};
    for (QLabel* label : {ui->lblEmpNo, ui->lblName, ui->lblDepName, ui->lblCompany, ui->lblJob,
                          ui->lblEmailBox, ui->lblIdNo, ui->lblAddress, ui->lblsex, ui->lblbirthday,
                          ui->lblNum, ui->lblc1, ui->lblc2, ui->lblc3, ui->lblc4})
        label->clear();
    ui->img1->clear();
    ui->img2->clear();
    ui->edtMobile->clear();
    ui->edtGroupNo->clear();
    ui->mmoRemark->clear();
    ui->btn10->setEnabled(false);
    ui->btn11->setEnabled(false);
    ui->btn14->setEnabled(false);
}

void TfrmIdCardSign::ShowPhoto(const std::string& empNo)
{
    ui->img1->setPixmap(QPixmap::fromImage(ShownPhoto(app_, empNo, CardMsg ? &*CardMsg : nullptr)));
}

TSignInResult TfrmIdCardSign::InSign(const std::string& acardno)
{
    if (!run_)
        return TSignInResult::Failed;  // no run, no sign-in
    // The ordinal written comes back with the totals that the sign-in refreshes.
    const auto result =
        SignIn(app_.DBA, *run_, acardno, a_Operator_.f_operatorid(), settings_.gIsSignNumber);
    if (result == TSignInResult::Signed && settings_.gEnableIdCard && CardMsg &&
        !CardMsg->Address.empty() && ui->lblAddress->text().trimmed().isEmpty())
        StoreCardAddress(app_.DBA, acardno, CardMsg->Address);
    return result;
}

TSignOutResult TfrmIdCardSign::OutSign(const std::string& acardno)
{
    if (!run_)
        return TSignOutResult::Failed;
    return SignOut(app_.DBA, run_->MeetingId(), acardno);
}

void TfrmIdCardSign::HandleSignIn()
{
    const int meetingId = MeetingId;  // the notice marks the meeting of this sign-in
    const QString who =
        ToQ(person_.Name) + QStringLiteral("（") + ToQ(person_.EmpNo) + QStringLiteral("）");
    QElapsedTimer request;
    request.start();
    switch (InSign(person_.EmpNo)) {
    case TSignInResult::Signed:
        // The ordinal comes with the totals; without them it is read on its own, so that the
        // badge and the ticket carry it.
        if (!RefreshTotalsAndRecent() && settings_.gIsSignNumber)
            if (const auto totals = marlox::CountSign(app_.DBA, MeetingId, person_.EmpNo);
                totals && totals->Number >= 0) {
                person_.number = totals->Number;
                ui->lblNum->setText(QString::number(totals->Number));
                HoldSignOrdinal(app_, person_.EmpNo, totals->Number);
            }
        if (settings_.gPrintCard && hooks_.PrintBadge)
            hooks_.PrintBadge(person_.EmpNo);
        if (settings_.gPrintTicket && hooks_.PrintTicket)
            hooks_.PrintTicket(person_.EmpNo);
        ShowOutcome(who + QStringLiteral("签到成功！"), TSignOutcome::Done);
        ShowScreenInfo();
        if (settings_.gPlaySound)
            PlayVoince(app_.prompter(), settings_, person_.Name, S(ui->edtMobile->text()));
        if (IsMobileNumber(ui->edtMobile->text()) && settings_.gSmsNotice) {
            const std::string text = FillNoticeTemplate(settings_.gSmsTemplate, person_.Name,
                                                        person_.EmpNo, S(ui->edtGroupNo->text()));
            sendsyssms(S(ui->edtMobile->text().trimmed()), text, person_.EmpNo, person_.Name,
                       meetingId);
        }
        break;
    case TSignInResult::AlreadySigned:
        ShowOutcome(who + QStringLiteral("已经签到，不要重复签到！"), TSignOutcome::Already);
        ShowScreenInfo();
        PlaySignSound(app_.prompter(), settings_, "yjqd.wav");
        break;
    case TSignInResult::Failed: {
        // Said for this guest, in the result line: no earlier guest's success stays there.
        // Without an answer the sign-in may have been made: the next try tells. The status line
        // says the same.
        // A meeting deleted meanwhile is said as such: trying again cannot succeed.
        const QString failure = NoAnswer(request)
                                    ? QStringLiteral("签到未确认，服务器没有应答，请重新签到！")
                                : MeetingExists(app_.DBA, meetingId) == false
                                    ? QString::fromUtf8(kMeetingGoneText)
                                    : QStringLiteral("签到失败，请重新签到！");
        ShowOutcome(who + failure, TSignOutcome::Failed);
        TellStation(failure);
        PlaySignSound(app_.prompter(), settings_, "qdsb.wav");
        break;
    }
    }
}

void TfrmIdCardSign::HandleSignOut()
{
    const QString who =
        ToQ(person_.Name) + QStringLiteral("（") + ToQ(person_.EmpNo) + QStringLiteral("）");
    QElapsedTimer request;
    request.start();
    switch (OutSign(person_.EmpNo)) {
    case TSignOutResult::SignedOut:
        ShowOutcome(who + QStringLiteral("签退成功！"), TSignOutcome::Done);
        ShowScreenInfo();
        RefreshTotalsAndRecent();
        PlaySignSound(app_.prompter(), settings_, "qtcg.wav");
        break;
    case TSignOutResult::AlreadyOut:
        ShowOutcome(who + QStringLiteral("已经签退！"), TSignOutcome::Already);
        ShowScreenInfo();
        PlaySignSound(app_.prompter(), settings_, "yjqt.wav");
        break;
    case TSignOutResult::Failed: {
        const QString failure = NoAnswer(request)
                                    ? QStringLiteral("签退未确认，服务器没有应答，请重新签退！")
                                    : QStringLiteral("签退失败，请重新签退！");
        ShowOutcome(who + failure, TSignOutcome::Failed);
        TellStation(failure);
        PlaySignSound(app_.prompter(), settings_, "qtsb.wav");
        break;
    }
    }
}

void TfrmIdCardSign::HandleNotFound()
{
    // The card shows nobody: no earlier guest's details stand beside "不是参会人员！".
    ClearPerson();
    ShowOutcome(QStringLiteral("不是参会人员！"), TSignOutcome::Stranger);
    PlaySignSound(app_.prompter(), settings_, "bschry.wav");
    // Only a card read for this very lookup is added, never an older card's holder.
    if (!settings_.gIsAddInfoIdCardSign || !CardMsg)
        return;
    // The reason told meanwhile (a person number that could not be made) stays beside it.
    TellStation(AddIdCardInfo());
}

QString TfrmIdCardSign::AddIdCardInfo()
{
    QString notAdded = QStringLiteral("添加人员信息失败！");
    if (!run_)
        return notAdded;
    const auto empNo = AddCardHolderPerson(app_, *run_, *CardMsg, settings_.gDepId, &notAdded);
    if (!empNo)
        return notAdded;
    IsChry(*empNo);
    return QStringLiteral("添加人员信息成功！");
}

void TfrmIdCardSign::ShowScreenInfo()
{
    if (!settings_.gIsShowScreen || !hooks_.ShowWelcome)
        return;
    TLookupRow shown = person_;
    shown.Mobile = S(ui->edtMobile->text());
    shown.GroupNo = S(ui->edtGroupNo->text());
    hooks_.ShowWelcome(shown, ui->img1->pixmap().toImage());
}

bool TfrmIdCardSign::IsMobileNumber(const QString& num) const
{
    // The desk's own check: a valid mobile number, data-only "14" numbers excepted.
    const std::string text = S(num.trimmed());
    return IsValidMobile(text) && text.rfind("14", 0) != 0;
}

void TfrmIdCardSign::sendsyssms(const std::string& atel, const std::string& asmsnr,
                                const std::string& acardid, const std::string& aname, int meetingId)
{
    if (!sender_)
        return;
    if (!noticeQueue_)
        noticeQueue_ = std::make_unique<TSignNoticeQueue>(*sender_);
    // The gateway answers later: the next guest is signed in meanwhile, and the answer is told
    // and recorded when it comes.
    noticeQueue_->Send(
        settings_.gSmsSerialNumber, settings_.gSmsPassword, atel, asmsnr,
        [this, atel, asmsnr, acardid, aname, meetingId](int code) {
            // Told in the status line with the guest it concerns, never in a box: the answer comes
            // while the next guests are signed in, and a box would take their scans.
            // Every notice that does not go through is also named in the closing box.
            const QString name =
                ToQ(aname) + QStringLiteral("（") + ToQ(atel) + QStringLiteral("）");
            const QString guest = name + QStringLiteral("：");
            if (code == kNoticeNotSent) {
                Log().Error("sign-in notice to " + atel + " of " + aname + " (" + acardid +
                                ") not sent: stopped when the desk closed",
                            "idcardsign_notice");
                unsent_.Stopped << name;
                return;
            }
            if (code != kNoticeAccepted) {
                auto message = NoticeReplyMessage(code);
                if (message.text.empty())
                    message =
                        NoticeReplyMessage(kNoticeUnreadable);  // a code the gateway never gives
                const QString told = ToQ(std::string(message.text));
                Log().Error("sign-in notice to " + atel + ": " + std::string(message.text) +
                                " (code " + std::to_string(code) + ", " + aname + ", " + acardid +
                                ")",
                            "idcardsign_notice");
                TellStation(guest + told);
                if (code == kNoticeUnknown)
                    unsent_.Unknown << name;
                else
                    unsent_.Failed << guest + told;
                return;
            }
            // Records lost before are written first, now that the server is asked again.
            WriteLostNotices();
            RecordNotice(NoticeRecords(meetingId, acardid, aname, atel, asmsnr), name);
        });
}

void TfrmIdCardSign::RecordNotice(const TKeptRecords& notice, const QString& name)
{
    const std::string& empNo = notice.EmpNos.front();
    const TKeptSmsLog& log = notice.Logs.front();
    const TBatchWrite write = RecordNoticeSent(app_.DBA, notice);
    if (write.Fate == TBatchFate::Written)
        return;
    const QString guest = name + QStringLiteral("：");
    const std::string what = "sign-in notice record of " + empNo + " (" + log.Name + ", " +
                             log.Mobile + "): " + write.Code + " " + write.Text;
    if (write.Fate != TBatchFate::Refused && kept_) {
        // Lost with the connection: kept with its fence, so that it is written once, and counted
        // as sent meanwhile.
        TKeptRecords kept = notice;
        kept.Fence = write.Fence;
        if (kept_->Keep(RecordsPlace(app_), std::move(kept))) {
            Log().Warning(what + ", kept to be written later", "idcardsign_notice");
            TellStation(guest +
                        QStringLiteral("服务器没有应答，短信发送记录已记在本机，恢复后自动补写。"));
            lostNotices_.push_back({notice.MeetingId, empNo, name});
            return;
        }
    }
    Log().Error(what, "idcardsign_notice");
    TellStation(guest + QStringLiteral("保存短信发送记录失败！"));
    unsent_.Unrecorded << name;
}

void TfrmIdCardSign::WriteLostNotices()
{
    if (lostNotices_.empty() || !kept_)
        return;
    const std::string place = RecordsPlace(app_);
    WriteKeptFor(*kept_, app_);
    if (const std::string aside = kept_->TakePutAside(); !aside.empty())
        TellStation(ToQ(std::string(kKeptFilePutAside) + aside));
    std::erase_if(lostNotices_, [&](const TLostNotice& lost) {
        return !kept_->MarksSent(place, lost.MeetingId, lost.EmpNo);
    });
}

int TfrmIdCardSign::NoticesPending() const
{
    return noticeQueue_ ? noticeQueue_->Pending() : 0;
}

void TfrmIdCardSign::FinishNotices()
{
    if (noticeQueue_ && noticeQueue_->Pending() > 0) {
        QProgressDialog wait(this);
        wait.setObjectName(QStringLiteral("dlgNoticeWait"));
        // A program ending by a signal lets it finish: it ends within its bound.
        wait.setProperty(kEndsByItselfProperty, true);
        wait.setWindowTitle(QStringLiteral("提示"));
        wait.setCancelButtonText(QStringLiteral("停止发送"));
        wait.setAutoClose(false);
        wait.setAutoReset(false);
        wait.setMinimumDuration(0);
        // Stopping keeps the window until the notice on its way has its answer.
        disconnect(&wait, &QProgressDialog::canceled, &wait, &QProgressDialog::cancel);
        const int total = noticeQueue_->Pending();
        wait.setRange(0, total);
        bool stopped = false;
        const auto stop = [&] {
            stopped = true;
            noticeQueue_->StopWaiting();
            if (auto* button = wait.findChild<QPushButton*>())
                button->setEnabled(false);
        };
        const auto show = [&] {
            const int left = NoticesPending();
            wait.setLabelText(stopped ? QStringLiteral("正在等待已发出的签到短信的应答……")
                                      : QStringLiteral("正在发送签到短信，还有 %1 条……").arg(left));
            wait.setValue(total - left);
            return left;
        };
        connect(&wait, &QProgressDialog::canceled, &wait, [&] {
            if (!stopped)
                stop();
            show();
        });
        const QDeadlineTimer deadline(kNoticeCloseWait);
        QTimer poll;
        poll.setInterval(100);
        connect(&poll, &QTimer::timeout, &wait, [&] {
            if (!stopped && deadline.hasExpired())
                stop();
            if (show() == 0)
                wait.done(QDialog::Accepted);
        });
        show();
        poll.start();
        CurrentShellUi()->ExecDialog(wait);
    }
    // What has not gone out by now is not sent; the notice on its way is waited for here (its
    // transport time is bounded) and its answer recorded.
    if (noticeQueue_) {
        noticeQueue_->StopWaiting();
        BusyScope busy;
        noticeQueue_.reset();
    }
    // The records lost on the way are written when the server answers by now; the rest stay kept.
    WriteLostNotices();
    // One box names every notice of this desk that did not go through, by what became of it.
    QStringList parts;
    const auto name = [&](const char* title, const QStringList& guests) {
        if (!guests.isEmpty())
            parts << QString::fromUtf8(title) + QStringLiteral("\n") + guests.join('\n');
    };
    name("以下人员的签到短信未发送：", unsent_.Stopped);
    name("以下人员的签到短信发送结果未知（可能已发出，请勿重复发送）：", unsent_.Unknown);
    name("以下人员的签到短信发送失败：", unsent_.Failed);
    name("以下人员的签到短信已发出，但发送记录未保存：", unsent_.Unrecorded);
    if (!lostNotices_.empty()) {
        QStringList guests;
        for (const TLostNotice& lost : lostNotices_)
            guests << lost.Name;
        parts << QStringLiteral(
                     "以下人员的签到短信已发出，发送记录因与服务器的连接中断暂未写入：\n") +
                     guests.join('\n') + QStringLiteral("\n") + ToQ(kRecordsKept);
    }
    unsent_ = {};
    lostNotices_.clear();
    if (!parts.isEmpty())
        ShowMessage(parts.join(QStringLiteral("\n\n")), QStringLiteral("提示"));
}

bool TfrmIdCardSign::GuestShown()
{
    if (!person_.EmpNo.empty())
        return true;
    TellStation(QStringLiteral("请先查找人员，再保存！"));
    return false;
}

void TfrmIdCardSign::btn10Click()
{
    if (!GuestShown())
        return;
    // Only a mobile number is saved as one (or none, which empties the column).
    const std::string mobile = S(ui->edtMobile->text().trimmed());
    if (!mobile.empty() && !IsValidMobile(mobile)) {
        TellStation(QStringLiteral("手机号码格式不正确，未保存：请输入11位手机号码！"));
        return;
    }
    if (SavePersonColumn(app_.DBA, TPersonEdit::Mobile, person_.EmpNo, mobile))
        TellStation(QStringLiteral("保存手机号码成功！"));
    else
        ShowMessage(QStringLiteral("对不起，保存手机号码失败，请稍后再试！"), QString());
}

void TfrmIdCardSign::btn11Click()
{
    if (!GuestShown())
        return;
    if (SavePersonColumn(app_.DBA, TPersonEdit::GroupNo, person_.EmpNo,
                         S(ui->edtGroupNo->text().trimmed())))
        TellStation(QStringLiteral("保存座位号成功！"));
    else
        ShowMessage(QStringLiteral("对不起，保存座位号失败，请稍后再试！"), QString());
}

void TfrmIdCardSign::btn14Click()
{
    if (!GuestShown())
        return;
    if (SavePersonColumn(app_.DBA, TPersonEdit::Remark, person_.EmpNo,
                         S(ui->mmoRemark->toPlainText().trimmed())))
        TellStation(QStringLiteral("保存备注信息成功！"));
    else
        ShowMessage(QStringLiteral("对不起，保存备注信息失败，请稍后再试！"), QString());
}

std::string TfrmIdCardSign::SelectedPerson(QTableWidget& grid) const
{
    const int row = grid.currentRow();
    const QTableWidgetItem* item = row >= 0 ? grid.item(row, 0) : nullptr;
    return item ? S(item->text().trimmed()) : std::string();
}

void TfrmIdCardSign::ManualSign()
{
    const TStationAction action(*this);
    const TOwnDialog own(*this);  // each badge may open its window
    std::vector<int> rows;
    for (const QModelIndex& index : ui->ListGrid1->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> persons;
    for (int row : rows)
        if (const QTableWidgetItem* item = ui->ListGrid1->item(row, 0);
            item && !item->text().trimmed().isEmpty())
            persons.push_back(S(item->text().trimmed()));
    if (persons.empty()) {
        ShowMessage(QStringLiteral("对不起，请先选中需要签到的人员！"), QStringLiteral("提示"));
        return;
    }
    // Signed in only during a run, into its meeting, which the box and the list show.
    const auto run = ShownRun();
    if (!run)
        return;
    TBatchWrite write;
    const bool written = ManualSignIn(app_.DBA, *run, persons, a_Operator_.f_operatorid(), &write);
    // A deleted meeting takes no sign-in (the batch then fails or writes nothing): said as such.
    if (MeetingExists(app_.DBA, run->MeetingId()) == false) {
        ShowMessage(QString::fromUtf8(kMeetingGoneText), QStringLiteral("提示"),
                    MessageIcon::Information);
        return;
    }
    if (!WrittenAtOnce(write)) {
        // A sign-in that may still commit is never called failed; signing in again writes no
        // second ordinal.
        ShowMessage(QString::fromStdString(BatchWriteText(
                        write, {.Failed = "签到失败！",
                                .Written = "已经签到",
                                .NotWritten = "没有签到，请再次签到",
                                .NotKnown = "不能确定是否已经签到，服务器恢复后请查看签到情况，"
                                            "没有签到时再次签到"})),
                    QStringLiteral("提示"), MessageIcon::Question);
        if (!written)
            return;
    }
    if (settings_.gPrintCard && hooks_.PrintBadge)
        for (const auto& empNo : persons) {
            if (IsChry(empNo)) {
                hooks_.PrintBadge(empNo);
            } else if (lookupFailed_) {
                // The next lookups would wait for the server as well.
                ShowMessage(QString::fromUtf8(kLookupFailedText), QStringLiteral("提示"),
                            MessageIcon::Question);
                return;
            }
        }
    if (ShowIsSign())
        ShowRecentEmpSignInfo();
    if (settings_.gPlaySound)
        PlayVoince(app_.prompter(), settings_, person_.Name, S(ui->edtMobile->text()));
}

void TfrmIdCardSign::UndoSign(QTableWidget& grid)
{
    const std::string empNo = SelectedPerson(grid);
    if (empNo.empty()) {
        ShowMessage(QStringLiteral("对不起，请先选择需要撤销签到的签到人员！"),
                    QStringLiteral("提示"));
        return;
    }
    if (!RightGranted(a_Operator_.f_rights(), 2)) {
        ShowMessage(ToQ(std::string(kRightRefusedText)), QString());
        return;
    }
    if (!ListMeetingShown())
        return;
    if (!IsSigned(app_.DBA, MeetingId, empNo)) {
        ShowMessage(QStringLiteral("对不起，该参会人员还未签到不能撤销！"), QStringLiteral("提示"));
        return;
    }
    if (ShowOwnBox(QStringLiteral("您确定要撤销该人员的签到吗？"), MessageIcon::Question,
                   MessageButtons::OkCancel) != MessageAnswer::Ok) {
        // Also what a scan's Enter into the question does: the line says its code went nowhere.
        TellStation(QStringLiteral("已取消撤销签到。"));
        return;
    }
    if (!UndoSignIn(app_.DBA, MeetingId, empNo)) {
        ShowMessage(QStringLiteral("对不起，撤销签到失败，请稍后再试！"), QStringLiteral("提示"));
        return;
    }
    ShowMessage(QStringLiteral("撤销签到成功！"), QStringLiteral("提示"));
    // Both lists and the totals drop the sign-in; the result line no longer reports it.
    if (person_.EmpNo == empNo)
        ShowOutcome({}, TSignOutcome::None);
    RefreshTotalsAndRecent();
}

void TfrmIdCardSign::btn4Click()
{
    UndoSign(*ui->ListGrid1);
}

void TfrmIdCardSign::EditPerson(QTableWidget& grid)
{
    const std::string empNo = SelectedPerson(grid);
    if (empNo.empty()) {
        ShowMessage(QStringLiteral("对不起，请先选中需要修改的人员记录！"), QString());
        return;
    }
    const TOwnDialog own(*this);
    const int result = app_.Pages().ShowModal(kPersonEditor, [&empNo](QDialog& dialog) {
        dialog.setProperty("mode", 1);
        dialog.setProperty("EmpNo", ToQ(empNo));
    });
    if (result == QDialog::Accepted)
        ShowIsSign();
}

void TfrmIdCardSign::btn3Click()
{
    if (settings_.gEnableIdCard && hooks_.StopReader)
        hooks_.StopReader();
    if (!RightGranted(a_Operator_.f_rights(), 2)) {
        ShowMessage(ToQ(std::string(kRightRefusedText)), QString());
        return;
    }
    // The person added is signed in at once: only during a run, into its meeting, which the box
    // shows.
    const auto run = ShownRun();
    if (!run)
        return;
    const TOwnDialog own(*this);
    const int result = app_.Pages().ShowModal(kPersonEditor, [&run](QDialog& dialog) {
        dialog.setProperty("mode", 3);
        dialog.setProperty("MeetingId", run->MeetingId());
    });
    if (result == QDialog::Accepted && ShowIsSign())
        ShowRecentEmpSignInfo();
}

void TfrmIdCardSign::Reprint(QTableWidget& grid, bool badge)
{
    const TStationAction action(*this);
    const TOwnDialog own(*this);  // the badge may open its window
    const std::string empNo = SelectedPerson(grid);
    if (empNo.empty()) {
        ShowMessage(QStringLiteral("对不起，请先选中人员记录！"), QString());
        return;
    }
    if (!IsChry(empNo)) {
        if (lookupFailed_)
            ShowMessage(QString::fromUtf8(kLookupFailedText), QStringLiteral("提示"),
                        MessageIcon::Question);
        return;
    }
    if (badge) {
        if (!hooks_.PrintBadge || !hooks_.PrintBadge(empNo))
            ShowOutcome(QStringLiteral("对不起，重新打印失败！"), TSignOutcome::Failed);
    } else if (settings_.gPrintTicket && hooks_.PrintTicket) {
        hooks_.PrintTicket(empNo);
    }
}

bool TfrmIdCardSign::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // A key typed in the desk restarts the wait for the input box's focus.
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget && widget->window() == this && tmr2.isActive())
            tmr2Ticks_ = 0;
        break;
    case QEvent::FocusOut:
        if (watched == ui->edtCardNo && run_) {
            tmr2Ticks_ = 0;
            tmr2.start();
        }
        break;
    case QEvent::FocusIn:
        if (watched == ui->edtCardNo && run_) {
            tmr2Ticks_ = 0;
            tmr2.stop();
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmIdCardSign::InMeetingBox(const QWidget* widget) const
{
    // The box's list is a window of its own whose parent is the box.
    for (; widget; widget = widget->parentWidget())
        if (widget == ui->cbbMeeting)
            return true;
    return false;
}

void TfrmIdCardSign::TakeScan(const QString& code)
{
    // A drop-down list or menu of the desk left open closes unchosen.
    if (QWidget* popup = QApplication::activePopupWidget();
        popup && popup->parentWidget() && popup->parentWidget()->window() == this) {
        if (auto* box = qobject_cast<QComboBox*>(popup->parentWidget()))
            box->hidePopup();
        else
            popup->close();
    }
    ui->edtCardNo->setFocus();
    ui->edtCardNo->setText(code);
    btn9Click();
}

void TfrmIdCardSign::tmr2Timer()
{
    if (++tmr2Ticks_ > 8) {
        tmr2Ticks_ = 0;
        tmr2.stop();
        scans_->ReleaseHeldKeys();
        ui->edtCardNo->setFocus();
    }
}

}  // namespace marlox
