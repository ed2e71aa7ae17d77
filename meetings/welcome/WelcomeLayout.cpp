/*
 * Lays out the welcome labels, which are found by object name, from the program settings. The
 * kFields table ties each field label to its show flag, its coordinates, its font file and its
 * notice placeholder, so that the layout, clear and fill steps all walk one list.
 * ShowWelcomeLayout builds the notice and then sets the idle state. ClearWelcomeFields and
 * FillWelcomeFields switch between idle and showing a person. TNameGroupNoList makes pairs of name
 * and seat labels and fills them from a read of the earliest sign-ins.
 */
#include "meetings/welcome/WelcomeLayout.h"

#include <QPixmap>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "link/core/VelStrUtils.h"
#include "meetings/signin/SignNotice.h"
#include "services/accessor/DBAccessor.h"
#include "shell/app/AppContext.h"
#include "shell/settings/ProgramSettings.h"
#include "shell/util/FontFile.h"
#include "shell/util/QtText.h"

namespace marlox {

namespace {

// Returns null when the window has no QLabel of that name; every caller checks for this.
QLabel* Child(QWidget& window, const char* name)
{
    return window.findChild<QLabel*>(QString::fromLatin1(name));
}

// The font of a font file the settings dialog wrote (FindProgramFile); the label keeps its font when the file is
// missing or unreadable.
void ApplyFont(QLabel& label, const QString& appPath, const char* file)
{
    // The spec starts from the label's current font and colour. A throwing load returns before
    // anything is applied, so the label is left unchanged.
    TFontSpec style{label.font(), label.palette().color(QPalette::WindowText)};
    try {
        LoadFontFromFile(FindProgramFile(appPath, QString::fromLatin1(file)), style);
    } catch (const std::exception&) {
        return;
    }
    label.setFont(style.Font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, style.Color);
    label.setPalette(palette);
}

// The pointer-to-member fields let one loop read each field's show flag and coordinates from any
// settings object.
struct TWelcomeField {
    const char* label;
    bool TProgramSettings::*show;
    std::int32_t TProgramSettings::*left;
    std::int32_t TProgramSettings::*top;
    const char* fontFile;
    const char* placeholder;
};
using S = TProgramSettings;
constexpr TWelcomeField kFields[] = {
    {"lblEmpNo", &S::gShowEmpNo, &S::gEmpNoLeft, &S::gEmpNoTop, "EmpNoFont.fnt", "{EmpNo}"},
    {"lblName", &S::gShowName, &S::gNameLeft, &S::gNameTop, "NameFont.fnt", "{Name}"},
    {"lblMobile", &S::gShowMobile, &S::gMobileLeft, &S::gMobileTop, "MobileFont.fnt", "{Mobile}"},
    {"lblCompany", &S::gShowCompany, &S::gCompanyLeft, &S::gCompanyTop, "CompanyFont.fnt",
     "{Company}"},
    {"lblJob", &S::gShowJob, &S::gJobLeft, &S::gJobTop, "JobFont.fnt", "{Job}"},
    {"lblGroupNO", &S::gShowGroupNo, &S::gGroupNoLeft, &S::gGroupNoTop, "GroupNoFont.fnt",
     "{GroupNo}"},
    {"lblIdNo", &S::gShowIdNo, &S::gIdNoLeft, &S::gIdNoTop, "IdNoFont.fnt", "{IdNo}"},
};

// The margin a field keeps from the window's right edge.
constexpr int kRightMargin = 10;

// Labels that are missing are skipped. Hidden labels still receive the text.
void SetText(QWidget& window, const char* name, const std::string& text)
{
    QLabel* label = Child(window, name);
    if (!label)
        return;
    label->setText(ToQ(text));
    // Wrapping is turned off first, so adjustSize measures the text as one line; otherwise a wrap
    // set for an earlier, longer text would remain.
    label->setWordWrap(false);
    label->adjustSize();
    // A text too long for the room right of its place (a long company name on a small screen)
    // wraps there instead of running off the window.
    const int room = window.width() - label->x() - kRightMargin;
    // With a window 1920 wide and a label at x 1500, room is 410. A label 600 wide then wraps at
    // width 410, and its height comes from heightForWidth. When room is 0 or less, the label is
    // left unwrapped.
    if (label->width() > room && room > 0) {
        label->setWordWrap(true);
        label->resize(room, label->heightForWidth(room));
    }
}

}  // namespace

void ShowWelcomeLayout(QWidget& window, const TProgramSettings& settings, const QString& appPath)
{
    if (QLabel* backdrop = Child(window, "img1")) {
        // A file that cannot be read gives a null pixmap, so the backdrop shows nothing.
        backdrop->setPixmap(QPixmap(appPath + QStringLiteral("2.jpg")));
        backdrop->setGeometry(window.rect());
        // Lowering the backdrop puts it beneath the sibling labels.
        backdrop->lower();
    }
    // The notice's placeholders take what the field labels hold now (nothing before the first
    // person): the notice is built once per window.
    std::string notice(TrimControls(settings.gNotice));
    for (const TWelcomeField& field : kFields)
        if (QLabel* label = Child(window, field.label))
            notice = ReplacePlaceholder(notice, field.placeholder, label->text().toStdString());
    QLabel* lblNotice = Child(window, "lblNotice");
    if (lblNotice)
        lblNotice->setText(ToQ(notice).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The clear must come after the placeholders are replaced; otherwise they would always read
    // empty labels.
    ClearWelcomeFields(window);
    if (lblNotice) {
        ApplyFont(*lblNotice, appPath, "NoticeFont.fnt");
        // The notice is sized in its new font before it is centred. With a window 1920 wide and a
        // notice 800 wide, left is 560.
        lblNotice->adjustSize();
        const int left = settings.gShowNoticeCenter ? (window.width() - lblNotice->width()) / 2
                                                    : settings.gNoticeLeft;
        lblNotice->move(left, settings.gNoticeTop);
    }
    for (const TWelcomeField& field : kFields) {
        QLabel* label = Child(window, field.label);
        // A field whose setting is off keeps whatever visibility it already had.
        if (!label || !(settings.*field.show))
            continue;
        ApplyFont(*label, appPath, field.fontFile);
        label->move(settings.*field.left, settings.*field.top);
        label->setVisible(true);
    }
    // The photo gets its full geometry from the settings, not from adjustSize.
    if (QLabel* photo = Child(window, "imgPhoto"); photo && settings.gShowPhoto) {
        photo->setGeometry(settings.gPhotoLeft, settings.gPhotoTop, settings.gPhotoWidth,
                           settings.gPhotoHeight);
        photo->setVisible(true);
    }
}

void ClearWelcomeFields(QWidget& window)
{
    for (const TWelcomeField& field : kFields)
        if (QLabel* label = Child(window, field.label))
            label->clear();
    if (QLabel* photo = Child(window, "imgPhoto"))
        photo->setPixmap(QPixmap());
    if (QLabel* notice = Child(window, "lblNotice"))
        notice->setVisible(true);
}

void FillWelcomeFields(QWidget& window, const TLookupRow& person, const QImage& photo)
{
    SetText(window, "lblEmpNo", person.EmpNo);
    SetText(window, "lblName", person.Name);
    SetText(window, "lblMobile", person.Mobile);
    SetText(window, "lblCompany", person.Company);
    SetText(window, "lblJob", person.Job);
    SetText(window, "lblGroupNO", person.GroupNo);
    SetText(window, "lblIdNo", person.IdNo);
    if (QLabel* label = Child(window, "imgPhoto"))
        label->setPixmap(QPixmap::fromImage(photo));
    if (QLabel* notice = Child(window, "lblNotice"))
        notice->setVisible(false);
}

void TNameGroupNoList::CreateLabel(QWidget& window, const TProgramSettings& settings,
                                   const QString& appPath)
{
    // Each row gets a name label and a seat label at the same top, with the seat shifted right by
    // gShowNameGroupNoSpace. A count of 0 or less makes no labels. The window parents the labels,
    // and the QPointers become null if a label is deleted.
    for (int i = 0; i < settings.gShowNameGroupNoNum; ++i) {
        auto make = [&](const QString& name, int left) {
            auto* label = new QLabel(&window);
            label->setObjectName(name);
            label->setAttribute(Qt::WA_TranslucentBackground);
            ApplyFont(*label, appPath, "NameGroupNoFont.fnt");
            label->move(left, settings.gShowNameGroupNoTop);
            label->setVisible(true);
            return QPointer<QLabel>(label);
        };
        names_.push_back(
            make(QStringLiteral("lalbelm") + QString::number(i), settings.gShowNameGroupNoLeft));
        seats_.push_back(make(QStringLiteral("lalbeln") + QString::number(i),
                              settings.gShowNameGroupNoLeft + settings.gShowNameGroupNoSpace));
    }
}

bool TNameGroupNoList::ShowNameGroupNo(TDBAccessor& DBA, int meetingId,
                                       const TProgramSettings& settings)
{
    TClientDataSet cds;
    const std::string sql =
        "select Participants.EmpNo,Employee.Name,employee.GroupNo,Participants.SignTime from "
        "Employee inner join Participants on Participants.EmpNo=Employee.EmpNO where "
        "Participants.IsSign=1 and Participants.MeetingId=" +
        SqlNumber(meetingId) + " order by Participants.SignTime limit " +
        SqlNumber(std::max(0, settings.gShowNameGroupNoNum));
    if (!DBA.ReadDataset(sql, cds))
        return false;
    int top = settings.gShowNameGroupNoTop;
    std::size_t i = 0;
    // The loop stops at whichever runs out first, the rows or the labels.
    for (cds.First(); !cds.Eof() && i < names_.size(); cds.Next(), ++i) {
        const auto text = [&](const char* field) {
            auto f = cds.FindField(field);
            // A missing column or a null value gives an empty text.
            return f && !f->IsNull() ? ToQ(f->AsString()) : QString();
        };
        QLabel* name = names_[i];
        QLabel* seat = seats_[i];
        if (!name || !seat)
            continue;
        name->setText(text("Name"));
        name->adjustSize();
        seat->setText(text("GroupNo"));
        seat->adjustSize();
        // Rows stack downward and keep their x. With top 100, a name height of 30 and a gap of 10,
        // the rows sit at 100, 140 and 180.
        name->move(name->x(), top);
        seat->move(seat->x(), top);
        top += name->height() + settings.gShowNameGroupNoTopSpace;
    }
    return true;
}

}  // namespace marlox
