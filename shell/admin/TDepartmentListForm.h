#pragma once
// The operator departments: the list with its own accessor (bound to the program's connection
// each time it loads) and the editor. Department "00" is the organisation itself and is neither
// edited nor deleted; a code exists once (the table's unique key holds it under concurrent
// editors).
#include <QDialog>
#include <QString>

#include <memory>

#include "services/accessor/DBAccessor.h"
#include "shell/admin/CodeNameEditor.h"

namespace Ui {
class TDepartmentListForm;
class TEditDepartmentForm;
}  // namespace Ui

namespace marlox {

class AppContext;

class TDepartmentListForm : public QDialog {
    Q_OBJECT
public:
    explicit TDepartmentListForm(AppContext& app, QWidget* parent = nullptr);
    ~TDepartmentListForm() override;

    /// The list's own accessor: a task time-out of 10 seconds.
    TDBAccessor DBA;

    /// Binds the own accessor and reads the departments into the list view.
    void ShowDepartmentList();

public slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppContext& app_;
    std::unique_ptr<Ui::TDepartmentListForm> ui_;
    bool loaded_ = false;
};

class TEditDepartmentForm : public TCodeNameEditor {
    Q_OBJECT
public:
    explicit TEditDepartmentForm(AppContext& app, QWidget* parent = nullptr);
    ~TEditDepartmentForm() override;

public slots:
    void BitBtn1Click();
    void BitBtn2Click();

private:
    bool MayUpdate() override;
    bool InsertRecord() override;
    bool Update() override;

    std::unique_ptr<Ui::TEditDepartmentForm> ui_;
};

}  // namespace marlox
