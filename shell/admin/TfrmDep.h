#pragma once
// The person categories: the list and the editor. A renamed category takes its persons and its
// sub-categories (codes that begin with its code) along in one commit; a deleted category takes
// its persons and their meeting entries along in one all-or-nothing batch.
#include <QDialog>
#include <QString>

#include <memory>

#include "shell/admin/CodeNameEditor.h"

namespace Ui {
class TfrmDep;
class TfrmEditDep;
}  // namespace Ui

namespace marlox {

class AppContext;

class TfrmDep : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDep(AppContext& app, QWidget* parent = nullptr);
    ~TfrmDep() override;

    /// Reads the categories into the list view.
    void ShowDepartmentList();

public slots:
    void btn1Click();
    void btn2Click();
    void btn3Click();
    void btn4Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppContext& app_;
    std::unique_ptr<Ui::TfrmDep> ui_;
    bool loaded_ = false;
};

class TfrmEditDep : public TCodeNameEditor {
    Q_OBJECT
public:
    explicit TfrmEditDep(AppContext& app, QWidget* parent = nullptr);
    ~TfrmEditDep() override;

public slots:
    void RzButton3Click();
    void RzButton4Click();

private:
    bool InsertRecord() override;
    bool Update() override;

    std::unique_ptr<Ui::TfrmEditDep> ui_;
};

}  // namespace marlox
