#pragma once
// The registry through which the shell opens the windows of every room by name. The program
// fills it at start (meetings/ and messaging/ register their windows); the shell never includes
// them. A name with no factory opens a placeholder that shows the name.
//
// Embedded pages live in the page host (the application object's pnl1) until the same page is opened again,
// which frees the old instance before the new one is made; different pages stay side by side,
// the latest shown. Modal dialogs are made, run through the UI services (so tests answer them)
// and freed.
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace marlox {

/// Names of the shell's own dialogs in the page registry (their class names).
namespace ShellDialogName {
inline const QString kDep = QStringLiteral("TfrmDep");
inline const QString kSysSet = QStringLiteral("TfrmSysSet");
inline const QString kDepartmentList = QStringLiteral("TDepartmentListForm");
inline const QString kRole = QStringLiteral("TRoleForm");
inline const QString kUser = QStringLiteral("TUserForm");
inline const QString kDatabaseSet = QStringLiteral("TfrmDatabaseSet");
inline const QString kDomain = QStringLiteral("TDomainForm");
/// The home page (an embedded page).
inline const QString kHome = QStringLiteral("TfrmHome");
}  // namespace ShellDialogName

/// Names of the windows the shell opens from other rooms (their class names).
namespace PageName {
inline const QString kEmpList = QStringLiteral("TfrmEmpList");
inline const QString kMeeting = QStringLiteral("TfrmMeeting");
inline const QString kSignLog = QStringLiteral("TfrmSignLog");
inline const QString kSignNumLog = QStringLiteral("TfrmSignNumLog");
inline const QString kCheckCodeLog = QStringLiteral("TfrmCheckCodeLog");
inline const QString kSmsMass = QStringLiteral("TfrmSmsMass");
inline const QString kSmsLog = QStringLiteral("TfrmSmsLog");
inline const QString kMailMass = QStringLiteral("TfrmMailMass");
inline const QString kIdCardSign = QStringLiteral("TfrmIdCardSign");
inline const QString kSelectMeetingLottery = QStringLiteral("TfrmSelectMeetingLottery");
inline const QString kSelfSignIn = QStringLiteral("TfrmSelfSignIn");
inline const QString kLottery = QStringLiteral("TfrmLottery");
inline const QString kSetLottery = QStringLiteral("TfrmSetLottery");
/// The print preview of a badge or ticket template (a modal dialog). Before it runs, the dialog
/// receives the template file and the paper size as the dynamic properties below.
inline const QString kTemplatePreview = QStringLiteral("TfrmTemplatePreview");
/// The report designer of a badge or ticket template (a modal dialog); it receives the template
/// file and the paper size as the same dynamic properties as the preview.
inline const QString kReportDesigner = QStringLiteral("TfrmReportDesigner");
}  // namespace PageName

/// Dynamic properties of the template preview and the report designer: the template file (QString, a path), and the width
/// and height of its page "Page1" in millimetres (int; 0 keeps the template's own size).
inline constexpr const char* kTemplateFileProperty = "templateFile";
inline constexpr const char* kPaperWidthProperty = "paperWidth";
inline constexpr const char* kPaperHeightProperty = "paperHeight";

/// Dynamic property of the meeting picker (kSelectMeetingLottery): true when it picks the
/// meeting of the self sign-in kiosk rather than of a prize draw.
inline constexpr const char* kPickForSignInProperty = "pickForSignIn";

/// A page whose dynamic property of this name is true is running work (a send run, say):
/// opening it again shows the running instance instead of replacing it.
inline constexpr const char* kPageBusyProperty = "marloxPageBusy";

class PageRegistry {
public:
    /// Makes a page (no parent yet); the registering room binds what the page needs.
    using PageFactory = std::function<std::unique_ptr<QWidget>()>;
    /// Makes a modal dialog (no parent).
    using DialogFactory = std::function<std::unique_ptr<QDialog>()>;

    /// Pages open in `host` (which outlives the registry) while it points at a widget.
    explicit PageRegistry(const QPointer<QWidget>& host) : host_(host) {}
    ~PageRegistry() { CloseAll(); }
    PageRegistry(const PageRegistry&) = delete;
    PageRegistry& operator=(const PageRegistry&) = delete;

    /// Registers (or replaces) the factory of an embedded page.
    void RegisterPage(const QString& name, PageFactory factory);
    /// Registers (or replaces) the factory of a modal dialog.
    void RegisterDialog(const QString& name, DialogFactory factory);
    bool HasPage(const QString& name) const { return pages_.contains(name); }
    bool HasDialog(const QString& name) const { return dialogs_.contains(name); }

    /// Frees the open instance of the page (unless it is busy: then it is shown), makes a new one
    /// (a placeholder when the name has no factory), puts it into the page host and shows it.
    /// Null when there is no page host or the factory made nothing.
    QWidget* OpenPage(const QString& name);
    /// The open instance of a page; null when none.
    QWidget* Page(const QString& name) const;
    /// Frees every open page.
    void CloseAll();

    /// Makes the dialog (a placeholder when the name has no factory), lets `prepare` set it up,
    /// runs it modally through the UI services, frees it and returns its result
    /// (QDialog::Rejected when the factory made nothing).
    int ShowModal(const QString& name, const std::function<void(QDialog&)>& prepare = {});

private:
    const QPointer<QWidget>& host_;
    QHash<QString, PageFactory> pages_;
    QHash<QString, DialogFactory> dialogs_;
    QHash<QString, QPointer<QWidget>> open_;  ///< Open embedded pages by name.
};

}  // namespace marlox
