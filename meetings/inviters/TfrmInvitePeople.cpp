/*
 * Edits the list of inviters. On its first show the window reads the stored text from the
 * "default.ini" that FindProgramFile picks and puts it in the memo one name a line. Saving writes
 * the lines joined by "|" into "default.ini" in the data folder. The file loaded in FormShow is
 * kept in inifile until "关闭" releases it.
 */
#include "meetings/inviters/TfrmInvitePeople.h"

#include <QRegularExpression>

#include "meetings/inviters/InviterList.h"
#include "shell/app/AppContext.h"
#include "shell/ui/ShellUi.h"
#include "ui_TfrmInvitePeople.h"

namespace marlox {

TfrmInvitePeople::TfrmInvitePeople(QString appPath, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmInvitePeople>()), appPath_(std::move(appPath))
{
    ui->setupUi(this);
    connect(ui->btn1, &QPushButton::clicked, this, &TfrmInvitePeople::btn1Click);
    connect(ui->btn2, &QPushButton::clicked, this, &TfrmInvitePeople::btn2Click);
}

TfrmInvitePeople::~TfrmInvitePeople() = default;

void TfrmInvitePeople::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Guarded because appendPlainText adds to the memo, so each later show would append the names
    // again.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmInvitePeople::FormShow()
{
    inifile.emplace();
    std::string error;
    // A file that cannot be read still shows the default list, and the error text goes unused.
    QString stored = kDefaultInviters;
    if (inifile->Load(FindProgramFile(appPath_, QString::fromLatin1(kInviterFile)).toStdString(),
                      &error)) {
        if (const auto value = inifile->Value(kInviterSection, kInviterKey))
            stored = QString::fromStdString(*value);
    }
    ui->mmo1->appendPlainText(stored.replace(QLatin1Char('|'), QLatin1Char('\n')));
}

void TfrmInvitePeople::btn1Click()
{
    if (!inifile)
        FormShow();
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // For example "A\n\nB\n" is trimmed to "A\n\nB" and stored as "A||B": inner blank lines stay
    // as empty names.
    const QString text = ui->mmo1->toPlainText().trimmed().replace(lineBreak, QStringLiteral("|"));
    std::string error;
    // It always saves into the data folder, whichever file was read, so the next read finds this
    // copy there.
    if (!inifile->WriteString(kInviterSection, kInviterKey, text.toStdString(), &error) ||
        !inifile->SaveAs(
            (ProgramDataPath(appPath_) + QString::fromLatin1(kInviterFile)).toStdString(),
            &error)) {
        ShowMessage(QStringLiteral("保存失败：") + QString::fromStdString(error),
                    QStringLiteral("错误信息"), MessageIcon::Error);
        // The window stays open, so the operator can correct the list and save again.
        return;
    }
    done(QDialog::Accepted);
}

void TfrmInvitePeople::btn2Click()
{
    inifile.reset();
    done(QDialog::Rejected);
}

}  // namespace marlox
