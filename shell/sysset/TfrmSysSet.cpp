/*
 * Builds the settings dialog and moves values between its controls and the shared
 * TProgramSettings. Tables pair each check box, line edit, number edit and radio group with a
 * settings member. FormShow fills the controls through these tables, and ReadControls copies the
 * controls back through the same tables. The main save validates into a copy, writes the file
 * without the SMS account keys, and only then replaces the shared settings; the SMS account has
 * its own save of just those keys. Other buttons open the report designer and the font and colour
 * pickers, query the SMS balance through a hook, and, for the operator "admin", run free SQL.
 */
#include "shell/sysset/TfrmSysSet.h"

#include <QCheckBox>
#include <QCameraDevice>
#include <QColorDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>

#include <algorithm>
#include <utility>

#include "link/dataset/ClientDataSet.h"
#include "shell/app/AppContext.h"
#include "shell/pages/PageRegistry.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/FontFile.h"
#include "shell/util/ListWidths.h"
#include "shell/util/QtText.h"
#include "ui_TfrmSysSet.h"

namespace marlox {
namespace {

using S = TProgramSettings;

// QString::toStdString gives UTF-8, and every text written back into the settings passes through
// here.
std::string U(const QString& text)
{
    return text.toStdString();
}

/// The SMS account's keys: written by the account's own "保存" only, never by the main one.
const std::initializer_list<std::string_view> kSmsAccountKeys{"SmsSerialNumber", "SmsPassword",
                                                              "ismarketingsms"};

/// Shortest stored mask: the length of the mask a fresh settings file holds.
constexpr std::size_t kStoredMaskLength = 25;

/// A check box and the flag it shows.
struct TFlagControl {
    const char* name;
    bool S::*member;
};

// Each row is handled alike in FormShow and ReadControls: the check box is found by object name,
// so every name must exist on the form as a QCheckBox.
constexpr TFlagControl kFlags[] = {
    {"chkIsSmsNotice", &S::gSmsNotice},
    {"chk1", &S::gPrintCard},
    {"chkIsPlaySound", &S::gPlaySound},
    {"chk2", &S::gPrintTicket},
    {"chkDepTotal", &S::gDepTotal},
    {"chkIdCardSignAddInfo", &S::gIsAddInfoIdCardSign},
    {"chkAutoPrintCard", &S::gAutoPrintCard},
    {"chkShowMobile", &S::gIsShowMobile},
    {"chkPrintNoSign", &S::gPrintNoSign},
    {"chkIsEnableIdCard", &S::gEnableIdCard},
    {"chkIsAutoAssignSeat", &S::gIsAutoAssignSeat},
    {"chkIsSignNumber", &S::gIsSignNumber},
    {"chkIsShowAreaNo", &S::gIsShowAreaNum},
    {"chkIsPrtBackImg", &S::gPrintImg},
    {"chk13", &S::gAutoPrint},
    {"chkShowCenter", &S::gShowNoticeCenter},
    {"chkEmpNO", &S::gShowEmpNo},
    {"chkName", &S::gShowName},
    {"chkMobile", &S::gShowMobile},
    {"chkCompany", &S::gShowCompany},
    {"chkJob", &S::gShowJob},
    {"chkGroupNo", &S::gShowGroupNo},
    {"chkIdNO", &S::gShowIdNo},
    {"chkIsShowScreen", &S::gIsShowScreen},
    {"chkIsShowPhoto", &S::gShowPhoto},
    {"chkIsSendMsgShow", &S::gIsSendMsgShow},
    {"chkIsShowNameGroupNo", &S::gIsShowNameGroupNo},
    {"chkIsAllInOne", &S::gIsAllInOne},
    {"chkWriteCamera", &S::gIsWriteCamera},
    {"chkPdfOneFile", &S::gPdfOneFile},
};

/// A one-line edit and the text it shows; `trimmed` texts are saved without outer spaces.
struct TTextControl {
    const char* name;
    std::string S::*member;
    bool trimmed;
};

// Texts marked untrimmed keep their leading and trailing spaces exactly as typed.
constexpr TTextControl kTexts[] = {
    {"edtDepId", &S::gDepId, true},           {"edt6", &S::gPrintTitle, false},
    {"edt7", &S::gPrintFootNote, false},      {"edt8", &S::gPrintContact, false},
    {"edtOperatorId", &S::gOperatorId, true}, {"edtc1", &S::gC1Caption, true},
    {"edtc2", &S::gC2Caption, true},          {"edtc3", &S::gC3Caption, true},
    {"edtc4", &S::gC4Caption, true},          {"edtPdfFolder", &S::gPdfFolder, true},
};

/// How a number edit's value is checked before anything is assigned.
enum class TRule : std::uint8_t {
    AnyNumber,  ///< any whole number
    NotNegative,
    Positive,
};

/// A number edit, the setting it shows, its rule, the message of a value that breaks the rule (or
/// is no number) and whether it takes digits only.
struct TNumberControl {
    const char* name;
    std::int32_t S::*member;
    TRule rule;
    const char* message;  ///< null: the general message naming the edit's label
    // Digits-only edits get a validator in the constructor, so they cannot take a minus sign; the
    // others rely on the check in ReadControls alone.
    bool digitsOnly;
};

// The first seven in the order their checks run; then every other number edit.
constexpr TNumberControl kNumbers[] = {
    {"edt11", &S::gPrintNumber, TRule::NotNegative, "对不起，打印份数设置错误，请重新输入！", true},
    {"edtPaperWidth", &S::gPaperWidth, TRule::Positive, "对不起，纸张宽度设置错误，请重新输入！",
     true},
    {"edtPaperHeight", &S::gPaperHeight, TRule::Positive, "对不起，纸张高度设置错误，请重新输入！",
     true},
    {"edtTop", &S::gLotteryTop, TRule::NotNegative, "对不起，滚动字体高度设置错误，请重新输入！",
     false},
    {"edtRowSpacing", &S::gLotteryRowSpacing, TRule::Positive,
     "对不起，滚动字体行间距设置错误，请重新输入！", false},
    {"edtRowNum", &S::gLotteryRowNum, TRule::Positive,
     "对不起，一排滚动人员个数设置错误，请重新输入！", false},
    {"edtPrintNum", &S::gPrintNum, TRule::Positive, "对不起，设置打印份数错误，请重新输入！",
     false},
    {"edtShowLeft", &S::gNoticeLeft, TRule::AnyNumber, nullptr, true},
    {"edtShowTop", &S::gNoticeTop, TRule::AnyNumber, nullptr, true},
    {"edtEmpNoLeft", &S::gEmpNoLeft, TRule::AnyNumber, nullptr, true},
    {"edtEmpNoTop", &S::gEmpNoTop, TRule::AnyNumber, nullptr, true},
    {"edtNameLeft", &S::gNameLeft, TRule::AnyNumber, nullptr, true},
    {"edtNameTop", &S::gNameTop, TRule::AnyNumber, nullptr, true},
    {"edtMobileLeft", &S::gMobileLeft, TRule::AnyNumber, nullptr, true},
    {"edtMobileTop", &S::gMobileTop, TRule::AnyNumber, nullptr, true},
    {"edtCompanyLeft", &S::gCompanyLeft, TRule::AnyNumber, nullptr, true},
    {"edtCompanyTop", &S::gCompanyTop, TRule::AnyNumber, nullptr, true},
    {"edtJobLeft", &S::gJobLeft, TRule::AnyNumber, nullptr, true},
    {"edtJobTop", &S::gJobTop, TRule::AnyNumber, nullptr, true},
    {"edtGroupNoLeft", &S::gGroupNoLeft, TRule::AnyNumber, nullptr, true},
    {"edtGroupNoTop", &S::gGroupNoTop, TRule::AnyNumber, nullptr, true},
    {"edtIdNoLeft", &S::gIdNoLeft, TRule::AnyNumber, nullptr, true},
    {"edtIdNoTop", &S::gIdNoTop, TRule::AnyNumber, nullptr, true},
    {"edtPhotoLeft", &S::gPhotoLeft, TRule::AnyNumber, nullptr, true},
    {"edtPhotoTop", &S::gPhotoTop, TRule::AnyNumber, nullptr, true},
    {"edtPhotoWidth", &S::gPhotoWidth, TRule::AnyNumber, nullptr, true},
    {"edtPhotoHeight", &S::gPhotoHeight, TRule::AnyNumber, nullptr, true},
    {"edtRefreshTime", &S::gRefreshTime, TRule::AnyNumber, nullptr, false},
    {"edtShowNameGroupNoLeft", &S::gShowNameGroupNoLeft, TRule::AnyNumber, nullptr, true},
    {"edtShowNameGroupNoTop", &S::gShowNameGroupNoTop, TRule::AnyNumber, nullptr, true},
    {"edtShowNameGroupNoNum", &S::gShowNameGroupNoNum, TRule::AnyNumber, nullptr, true},
    {"edtShowNameGroupNoSpace", &S::gShowNameGroupNoSpace, TRule::AnyNumber, nullptr, true},
    {"edtShowNameGroupNoTopSpace", &S::gShowNameGroupNoTopSpace, TRule::AnyNumber, nullptr, true},
    {"edtWriteFontSize", &S::gWriteFontSize, TRule::AnyNumber, nullptr, false},
    {"edtVideoWidth", &S::gVideoWidth, TRule::AnyNumber, nullptr, true},
    {"edtVideoHeight", &S::gVideoHeight, TRule::AnyNumber, nullptr, true},
    {"edtVideoLeft", &S::gVideoLeft, TRule::AnyNumber, nullptr, true},
    {"edtVideoTop", &S::gVideoTop, TRule::AnyNumber, nullptr, true},
    {"edtButtonWidth", &S::gButtonWidth, TRule::AnyNumber, nullptr, true},
    {"edtButtonHeight", &S::gButtonHeight, TRule::AnyNumber, nullptr, true},
    {"edtTakeLeft", &S::gTakeLeft, TRule::AnyNumber, nullptr, true},
    {"edtTakeTop", &S::gTakeTop, TRule::AnyNumber, nullptr, true},
    {"edtReTakeLeft", &S::gReTakeLeft, TRule::AnyNumber, nullptr, true},
    {"edtReTakeTop", &S::gReTakeTop, TRule::AnyNumber, nullptr, true},
    {"edtSaveLeft", &S::gSaveLeft, TRule::AnyNumber, nullptr, true},
    {"edtSaveTop", &S::gSaveTop, TRule::AnyNumber, nullptr, true},
    {"edtReSignLeft", &S::gResignLeft, TRule::AnyNumber, nullptr, true},
    {"edtReSignTop", &S::gResignTop, TRule::AnyNumber, nullptr, true},
    {"edtRecWidth", &S::gRecWidth, TRule::AnyNumber, nullptr, true},
    {"edtRecHeight", &S::gRecHeight, TRule::AnyNumber, nullptr, true},
    {"edtRecLeft", &S::gRecLeft, TRule::AnyNumber, nullptr, true},
    {"edtRecTop", &S::gRecTop, TRule::AnyNumber, nullptr, true},
};

/// A radio group (items named group + "Item" + index) and the index it shows.
struct TRadioControl {
    const char* name;
    // The number of radio buttons in the group; their indexes, 0 to items-1, are the values
    // stored.
    int items;
    std::int32_t S::*member;
};

// Each group stores the index of its checked item; with no item checked, ReadControls leaves the
// stored value as it was.
constexpr TRadioControl kRadios[] = {
    {"rg1", 2, &S::gSignWay},
    {"rg3", 2, &S::gVoiceWay},
    {"rg2", 2, &S::gQrOrBarCode},
};

/// The font buttons and their files beside the program.
constexpr std::pair<const char*, const char*> kFontButtons[] = {
    {"btn13", "LotteryFont.fnt"},     {"btn14", "NameFont.fnt"},  {"btn15", "MobileFont.fnt"},
    {"btn16", "CompanyFont.fnt"},     {"btn17", "JobFont.fnt"},   {"btn18", "GroupNoFont.fnt"},
    {"btn19", "IdNoFont.fnt"},        {"btn20", "EmpNoFont.fnt"}, {"btn21", "NoticeFont.fnt"},
    {"btn25", "NameGroupNoFont.fnt"},
};

// The fixed column titles come first in mask order; FormShow then adds the four caption texts and
// the operator and sign-in-number titles.
constexpr const char* kFixedColumns[kFixedColumnItems] = {
    "编号", "所属分类", "姓名",     "性别", "手机号码", "身份证号", "职务",
    "单位", "邮箱",     "签到时间", "备注", "地址",     "座位号",   "签退时间",
};

/// A combo box's index for a stored index; -1 when the list does not hold it.
int ListIndex(int stored, int count)
{
    // Example: a stored 3 with two printers gives -1, so the combo shows no choice and
    // ReadControls keeps the stored 3.
    return stored >= 0 && stored < count ? stored : -1;
}

}  // namespace

// Writes the column check states into the mask string, one '1' or '0' per column, and returns the
// widened mask.
std::string MaskFromColumns(std::string mask, const std::vector<bool>& checked)
{
    // The mask never ends up shorter than the stored length or the list; padding is '1', so
    // columns without a character count as shown. For example, an empty mask with 20 items becomes
    // 25 characters.
    const std::size_t needed = std::max(kStoredMaskLength, checked.size());
    if (mask.size() < needed)
        mask.append(needed - mask.size(), '1');
    // Item i writes character i-1, so item 0's own state is never written, and characters past the
    // list keep their old values. Example: checked {any, true, false} turns "111..." into
    // "101...".
    for (std::size_t i = 1; i < checked.size(); ++i)
        mask[i - 1] = checked[i] ? '1' : '0';
    return mask;
}

bool ColumnShown(const std::string& mask, int item)
{
    // Item 0 and item 1 both read the first character, the one MaskFromColumns writes from item 1.
    const std::size_t position = item == 0 ? 1 : static_cast<std::size_t>(item);
    // A position past the end counts as shown, so an empty or short mask shows every column; e.g.
    // item 30 against a 25-character mask is shown.
    return position > mask.size() || mask[position - 1] == '1';
}

TfrmSysSet::TfrmSysSet(AppContext& app, TProgramSettings& settings,
                       std::filesystem::path settingsFile, TSysSetHooks hooks, QWidget* parent)
    : QDialog(parent), app_(app), settings_(settings), settingsFile_(std::move(settingsFile)),
      hooks_(std::move(hooks)), ui(std::make_unique<Ui::TfrmSysSet>())
{
    ui->setupUi(this);
    // Locks the dialog to the size the form was designed at, so it cannot be resized.
    setFixedSize(size());
    // These edits stay hidden yet are still filled by FormShow and read back by ReadControls, so a
    // save writes back the values they were loaded with.
    for (QWidget* hidden : {static_cast<QWidget*>(ui->edt6), static_cast<QWidget*>(ui->edt7),
                            static_cast<QWidget*>(ui->edt8), static_cast<QWidget*>(ui->edt11)})
        hidden->setVisible(false);
    // The page without function stays out of sight.
    ui->RzPageControl1->setTabVisible(2, false);

    // One validator, owned by the dialog, serves every digits-only edit. Its pattern also accepts
    // empty text, which ReadControls then rejects because toInt fails on it.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    for (const TNumberControl& number : kNumbers)
        if (number.digitsOnly)
            findChild<QLineEdit*>(number.name)->setValidator(digits);

    // Enter in a box presses no button: a dialog's default button would otherwise be whichever
    // button last had the focus, so that Enter sometimes saved everything and closed the
    // dialog, sometimes saved the SMS account or ran a tool. The save closes only when pressed.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // One handler per button; the font buttons are wired separately below from kFontButtons.
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmSysSet::btn1Click);
    connect(ui->btn8, &QPushButton::clicked, this, &TfrmSysSet::btn8Click);
    connect(ui->btn4, &QPushButton::clicked, this, &TfrmSysSet::btn4Click);
    connect(ui->btn7, &QPushButton::clicked, this, &TfrmSysSet::btn7Click);
    connect(ui->btn9, &QPushButton::clicked, this, &TfrmSysSet::btn9Click);
    connect(ui->btn10, &QPushButton::clicked, this, &TfrmSysSet::btn10Click);
    connect(ui->btn11, &QPushButton::clicked, this, &TfrmSysSet::btn11Click);
    connect(ui->clrbxWriteFontColor, &QPushButton::clicked, this,
            &TfrmSysSet::clrbxWriteFontColorClick);
    connect(ui->btn5, &QPushButton::clicked, this, &TfrmSysSet::btn5Click);
    connect(ui->btn3, &QPushButton::clicked, this, &TfrmSysSet::btn3Click);
    connect(ui->btn23, &QPushButton::clicked, this, &TfrmSysSet::btn23Click);
    connect(ui->btn26, &QPushButton::clicked, this, &TfrmSysSet::btn26Click);
    connect(ui->btn22, &QPushButton::clicked, this, &TfrmSysSet::btn22Click);
    connect(ui->btn6, &QPushButton::clicked, this, &TfrmSysSet::btn6Click);
    connect(ui->btn24, &QPushButton::clicked, this, &TfrmSysSet::btn24Click);
    connect(ui->btn12, &QPushButton::clicked, this, &TfrmSysSet::btn12Click);
    // Each lambda keeps its own copy of the file name, so every font button loads and saves only
    // its own file.
    for (const auto& [button, file] : kFontButtons) {
        const QString fileName = QString::fromLatin1(file);
        connect(findChild<QPushButton*>(button), &QPushButton::clicked, this,
                [this, fileName] { PickFont(fileName); });
    }
}

TfrmSysSet::~TfrmSysSet() = default;

void TfrmSysSet::showEvent(QShowEvent* event)
{
    // The controls are filled only on the first show; showing the dialog again keeps whatever the
    // controls hold, unsaved edits included.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

// Fills every control from the shared settings; it runs from the first showEvent, before the base
// class shows the dialog.
void TfrmSysSet::FormShow()
{
    const S& s = settings_;
    // The free SQL page is the operator "admin"'s alone (exactly that id, in that case).
    const bool admin = app_.a_Operator && app_.a_Operator->ff_operatorid == "admin";
    // Tab 6 and TabSheet7 are shown and enabled together; the SQL handlers check the operator
    // again themselves.
    ui->RzPageControl1->setTabVisible(6, admin);
    ui->TabSheet7->setEnabled(admin);

    // Cleared first so the list holds exactly one item per column, in the order the mask uses.
    ui->chklst1->clear();
    QStringList columns;
    for (const char* title : kFixedColumns)
        columns << QString::fromUtf8(title);
    columns << ToQ(s.gC1Caption) << ToQ(s.gC2Caption) << ToQ(s.gC3Caption) << ToQ(s.gC4Caption)
            << QStringLiteral("操作员账号") << QStringLiteral("签到序号");
    for (int i = 0; i < columns.size(); ++i) {
        auto* item = new QListWidgetItem(columns[i], ui->chklst1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The check state comes from the stored mask, so a mask "10..." checks items 0 and 1 and
        // leaves item 2 unchecked.
        item->setCheckState(ColumnShown(s.gColList, i) ? Qt::Checked : Qt::Unchecked);
    }

    ui->edtSmsAccount->setText(ToQ(s.gSmsSerialNumber));
    ui->edtSmspassword->setText(ToQ(s.gSmsPassword));
    ui->chkIsMarketingSMS->setChecked(s.gIsMarketingSms);
    ui->mmoSmsTemplate->setPlainText(ToQ(s.gSmsTemplate));
    ui->mmo1->setPlainText(ToQ(s.gVoiceTemplate));
    // The notice holds CR LF between lines; the memo shows plain line breaks.
    ui->mmoNotice->setPlainText(
        ToQ(s.gNotice).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // These loops mirror those in ReadControls, so adding a row to a table is enough for a control
    // to be both loaded and saved.
    for (const TFlagControl& flag : kFlags)
        findChild<QCheckBox*>(flag.name)->setChecked(s.*flag.member);
    for (const TTextControl& text : kTexts)
        findChild<QLineEdit*>(text.name)->setText(ToQ(s.*text.member));
    for (const TNumberControl& number : kNumbers)
        findChild<QLineEdit*>(number.name)->setText(QString::number(s.*number.member));
    for (const TRadioControl& radio : kRadios)
        for (int i = 0; i < radio.items; ++i)
            findChild<QRadioButton*>(QStringLiteral("%1Item%2").arg(radio.name).arg(i))
                ->setChecked(s.*radio.member == i);

    // The program's printers (with its PDF printer) when the program gives them.
    const QStringList printers =
        hooks_.PrinterNames ? hooks_.PrinterNames() : QPrinterInfo::availablePrinterNames();
    // Both printer boxes hold the same names, so both stored indexes refer to one shared order.
    for (QComboBox* box : {ui->cbbPrintCard, ui->cbbPrinter}) {
        box->clear();
        box->addItems(printers);
    }
    ui->cbbPrintCard->setCurrentIndex(ListIndex(s.gCardPrinter, ui->cbbPrintCard->count()));
    ui->cbbPrinter->setCurrentIndex(ListIndex(s.gPrintType, ui->cbbPrinter->count()));
    ui->cbbPrintQRCodeOrEmpNo->setCurrentIndex(
        ListIndex(s.gPrintQrCodeOrEmpNo, ui->cbbPrintQRCodeOrEmpNo->count()));
    ui->cbbWriteCamera->clear();
    // Only the index of the camera is stored, so a change in the device list changes which camera
    // a stored index picks.
    for (const QCameraDevice& camera : QMediaDevices::videoInputs())
        ui->cbbWriteCamera->addItem(camera.description());
    ui->cbbWriteCamera->setCurrentIndex(ListIndex(s.gWriteCamera, ui->cbbWriteCamera->count()));
    // Also sets writeFontColor_, the value the main save takes over.
    ShowColor(s.gWriteFontColor);
}

// Keeps the colour in writeFontColor_ and shows it on the button: its name as text on that colour,
// with white text when lightness is under 128 and black otherwise. For example, lightness 40 gives
// white text.
void TfrmSysSet::ShowColor(std::int32_t winColor)
{
    writeFontColor_ = winColor;
    const QColor color = ColorFromWinColor(winColor);
    ui->clrbxWriteFontColor->setText(color.name());
    ui->clrbxWriteFontColor->setStyleSheet(
        QStringLiteral("background-color: %1; color: %2")
            .arg(color.name(), color.lightness() < 128 ? "white" : "black"));
}

// Copies the controls into `into`. It returns false at the first number that breaks its rule,
// leaving every later control unread.
bool TfrmSysSet::ReadControls(TProgramSettings& into)
{
    // Every number is checked before anything is taken over.
    for (const TNumberControl& number : kNumbers) {
        auto* edit = findChild<QLineEdit*>(number.name);
        bool ok = false;
        // Empty or non-numeric text, or a value outside int, makes toInt fail. For example, "-3"
        // passes AnyNumber but fails NotNegative; "0" fails Positive.
        const int value = edit->text().trimmed().toInt(&ok);
        if (ok && number.rule == TRule::NotNegative)
            ok = value >= 0;
        if (ok && number.rule == TRule::Positive)
            ok = value > 0;
        if (!ok) {
            // The page of the edit comes forward with the edit's text selected.
            for (int page = 0; page < ui->RzPageControl1->count(); ++page)
                if (ui->RzPageControl1->widget(page)->isAncestorOf(edit))
                    ui->RzPageControl1->setCurrentIndex(page);
            edit->setFocus();
            edit->selectAll();
            ShowMessage(number.message ? QString::fromUtf8(number.message)
                                       : QStringLiteral("对不起，数值设置错误，请重新输入！"),
                        QString());
            // Numbers already checked have been written into `into`. btn1Click passes a copy, so a
            // rejected value changes no shared setting.
            return false;
        }
        into.*number.member = value;
    }

    std::vector<bool> checked;
    for (int i = 0; i < ui->chklst1->count(); ++i)
        checked.push_back(ui->chklst1->item(i)->checkState() == Qt::Checked);
    // The stored mask is passed in so that characters not covered by the list keep their values.
    into.gColList = MaskFromColumns(into.gColList, checked);

    for (const TFlagControl& flag : kFlags)
        into.*flag.member = findChild<QCheckBox*>(flag.name)->isChecked();
    // Trimmed texts lose outer spaces here; for example, " 12 " is saved as "12" for edtDepId.
    for (const TTextControl& text : kTexts) {
        const QString value = findChild<QLineEdit*>(text.name)->text();
        into.*text.member = U(text.trimmed ? value.trimmed() : value);
    }
    // Only a checked item assigns; when no item of a group is checked, the member keeps its
    // earlier value.
    for (const TRadioControl& radio : kRadios)
        for (int i = 0; i < radio.items; ++i)
            if (findChild<QRadioButton*>(QStringLiteral("%1Item%2").arg(radio.name).arg(i))
                    ->isChecked())
                into.*radio.member = i;
    // The SMS template is trimmed; the voice template is saved exactly as typed.
    into.gSmsTemplate = U(ui->mmoSmsTemplate->toPlainText().trimmed());
    into.gVoiceTemplate = U(ui->mmo1->toPlainText());
    // Line breaks go back to CR LF, reversing the conversion in FormShow.
    into.gNotice =
        U(ui->mmoNotice->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
    // A list that does not hold the saved choice (no printer or camera here) keeps it.
    if (ui->cbbPrintCard->currentIndex() >= 0)
        into.gCardPrinter = ui->cbbPrintCard->currentIndex();
    if (ui->cbbPrinter->currentIndex() >= 0)
        into.gPrintType = ui->cbbPrinter->currentIndex();
    if (ui->cbbPrintQRCodeOrEmpNo->currentIndex() >= 0)
        into.gPrintQrCodeOrEmpNo = ui->cbbPrintQRCodeOrEmpNo->currentIndex();
    if (ui->cbbWriteCamera->currentIndex() >= 0)
        into.gWriteCamera = ui->cbbWriteCamera->currentIndex();
    // The colour comes from the field set by ShowColor, not from a control, so the last colour
    // picked is what gets saved.
    into.gWriteFontColor = writeFontColor_;
    return true;
}

void TfrmSysSet::btn1Click()
{
    // Works on a copy, so a rejected number or a failed write leaves the shared settings exactly
    // as they were.
    TProgramSettings edited = settings_;
    if (!ReadControls(edited))
        return;
    // The file first: the running program takes the values over only once they are stored.
    // The SMS account is stored by its own button only.
    std::string error;
    // kSmsAccountKeys are passed as the exceptions, so the stored SMS account stays as its own
    // button last wrote it.
    if (!edited.SaveExcept(settingsFile_, kSmsAccountKeys, &error)) {
        ShowMessage(QStringLiteral("对不起，参数设置保存失败！") + ToQ(error),
                    QStringLiteral("错误"), MessageIcon::Error);
        return;
    }
    // The shared settings change only after the file is written; the dialog then closes with
    // Accepted.
    settings_ = std::move(edited);
    ShowMessage(QStringLiteral("参数设置保存完成！"), QStringLiteral("提示"));
    accept();
}

void TfrmSysSet::btn8Click()
{
    // Only the three account fields change on this copy, and only the account keys are handed to
    // SaveKeys.
    TProgramSettings edited = settings_;
    edited.gSmsSerialNumber = U(ui->edtSmsAccount->text());
    edited.gSmsPassword = U(ui->edtSmspassword->text());
    edited.gIsMarketingSms = ui->chkIsMarketingSMS->isChecked();
    std::string error;
    if (!edited.SaveKeys(settingsFile_, kSmsAccountKeys, &error)) {
        ShowMessage(QStringLiteral("对不起，短信账号保存失败！") + ToQ(error),
                    QStringLiteral("错误"), MessageIcon::Error);
        return;
    }
    // Copies back just the account fields, so other edits in the dialog stay out of the shared
    // settings until the main save.
    settings_.gSmsSerialNumber = edited.gSmsSerialNumber;
    settings_.gSmsPassword = edited.gSmsPassword;
    settings_.gIsMarketingSms = edited.gIsMarketingSms;
    ShowMessage(QStringLiteral("保存完成！"), QString());
}

void TfrmSysSet::btn4Click()
{
    std::string text;
    // Without a QueryBalance hook the button only reports that the SMS service is not set up.
    if (!hooks_.QueryBalance) {
        ShowMessage(QStringLiteral("短信服务未配置。"), QStringLiteral("错误"));
        return;
    }
    bool ok = false;
    {
        BusyScope busy;
        // Uses the account as last saved, not the text in the account edits. The hook fills `text`
        // with the balance on success and with the error on failure. The busy scope ends before
        // either message is shown.
        ok = hooks_.QueryBalance(settings_.gSmsSerialNumber, settings_.gSmsPassword, text);
    }
    if (ok)
        ShowMessage(QStringLiteral("余额：") + ToQ(text) + QStringLiteral("条"),
                    QStringLiteral("短信余额"));
    else
        ShowMessage(ToQ(text), QStringLiteral("错误"));
}

// Opens the report designer page through the page registry, setting the template path and paper
// size as dynamic properties on its dialog.
void TfrmSysSet::ShowTemplate(const QString& file, int paperWidth, int paperHeight)
{
    app_.Pages().ShowModal(PageName::kReportDesigner, [&](QDialog& dialog) {
        dialog.setProperty(kTemplateFileProperty, file);
        dialog.setProperty(kPaperWidthProperty, paperWidth);
        dialog.setProperty(kPaperHeightProperty, paperHeight);
    });
}

void TfrmSysSet::btn7Click()
{
    // The paper size as last saved, not as the edits show it.
    ShowTemplate(app_.FindFile(QStringLiteral("PrintCard.fr3")), settings_.gPaperWidth,
                 settings_.gPaperHeight);
}

void TfrmSysSet::btn9Click()
{
    // The ticket prints from the program folder: the designer edits that file too.
    ShowTemplate(app_.FindFile(QStringLiteral("PrintTicket.fr3")), 0, 0);
}

// Starts the font picker from the stored font file when FindFile finds one, else from the dialog's
// font. On OK it writes the choice under DataPath(), which need not be where the file was found;
// on Cancel it writes nothing.
void TfrmSysSet::PickFont(const QString& fileName)
{
    const QString file = app_.FindFile(fileName);
    TFontSpec chosen;
    // The starting font when the file is missing or fails to load.
    chosen.Font = font();
    if (QFileInfo::exists(file)) {
        try {
            LoadFontFromFile(file, chosen);
        } catch (const std::exception&) {
            // An unreadable file starts the picker from the dialog's font.
        }
    }
    QFontDialog picker(chosen.Font, this);
    picker.setObjectName(QStringLiteral("dlgFont"));
    if (CurrentShellUi()->ExecDialog(picker) != QDialog::Accepted)
        return;
    chosen.Font = picker.selectedFont();
    // Save errors are caught and shown as a message, so a failed write does not leave this method
    // by exception.
    try {
        SaveFontToFile(chosen, app_.DataPath() + fileName);
    } catch (const std::exception& e) {
        ShowMessage(QStringLiteral("对不起，字体保存失败！") + QString::fromUtf8(e.what()),
                    QStringLiteral("错误"), MessageIcon::Error);
    }
}

void TfrmSysSet::clrbxWriteFontColorClick()
{
    // The colour is kept only in writeFontColor_ until the main save writes it; Cancel leaves it
    // unchanged.
    QColorDialog picker(ColorFromWinColor(writeFontColor_), this);
    picker.setObjectName(QStringLiteral("dlgColor"));
    if (CurrentShellUi()->ExecDialog(picker) == QDialog::Accepted)
        ShowColor(WinColorFromColor(picker.selectedColor()));
}

void TfrmSysSet::btn10Click()
{
    // The handler refuses, without a message, any operator whose id is not exactly "admin",
    // whatever the tab's state.
    if (!app_.a_Operator || app_.a_Operator->ff_operatorid != "admin")
        return;
    const std::string sql = U(ui->mmoSql->toPlainText().trimmed());
    BusyScope busy;
    // The trimmed memo text goes to the database as one command; the message reports only success
    // or failure.
    if (app_.DBA.ExecuteCommand(sql))
        ShowMessage(QStringLiteral("执行sql语句成功！"), QString());
    else
        ShowMessage(QStringLiteral("对不起，执行sql语句失败！"), QString());
}

void TfrmSysSet::btn11Click()
{
    // Same operator check as btn10Click.
    if (!app_.a_Operator || app_.a_Operator->ff_operatorid != "admin")
        return;
    const std::string sql = U(ui->mmoSql->toPlainText().trimmed());
    TClientDataSet rows;
    bool ok = false;
    {
        BusyScope busy;
        // The busy scope covers only the read; it ends before the grid is filled and the message
        // is shown.
        ok = app_.DBA.ReadDataset(sql, rows);
    }
    QTableWidget& grid = *ui->grdSql;
    // The grid is emptied before the result is checked, so a failed query leaves it empty rather
    // than showing the previous result.
    grid.clear();
    grid.setRowCount(0);
    grid.setColumnCount(0);
    if (!ok) {
        ShowMessage(QStringLiteral("对不起，执行查询sql语句失败！"), QString());
        return;
    }
    // Columns take the result's field names; rows are then filled by walking the dataset from
    // First to Eof, with r counting the rows.
    grid.setColumnCount(rows.FieldCount());
    QStringList titles;
    for (int c = 0; c < rows.FieldCount(); ++c)
        titles << ToQ(rows.Fields(c).FieldName());
    grid.setHorizontalHeaderLabels(titles);
    grid.setRowCount(rows.RecordCount());
    int r = 0;
    for (rows.First(); !rows.Eof(); rows.Next(), ++r)
        for (int c = 0; c < rows.FieldCount(); ++c) {
            TField field = rows.Fields(c);
            // Null fields and empty strings both show as empty cells.
            grid.setItem(r, c,
                         new QTableWidgetItem(field.IsNull() ? QString() : ToQ(field.AsString())));
        }
    // Widths follow the filled values, so this must run after every cell is set.
    WidenColumnsToValues(grid);
    ShowMessage(QStringLiteral("执行查询sql语句成功！"), QString());
}

// Registers a factory for the name TfrmSysSet. app and settings are captured by reference and must
// outlive the registry; the path and hooks are moved into the factory and copied into each new
// dialog.
void RegisterSysSet(AppContext& app, TProgramSettings& settings, std::filesystem::path settingsFile,
                    TSysSetHooks hooks)
{
    app.Pages().RegisterDialog(
        QStringLiteral("TfrmSysSet"),
        [&app, &settings, file = std::move(settingsFile), hooks = std::move(hooks)] {
            return std::make_unique<TfrmSysSet>(app, settings, file, hooks);
        });
}

}  // namespace marlox
