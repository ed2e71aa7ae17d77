#pragma once
// The user-defined person fields "添加自定义字段": each field is a row of `customfield` and a
// column of Employee named by the field. A new field's name must be a plain identifier that is
// not yet a column; adding and deleting change the table and the definitions together or not at
// all (the table change commits on its own, so a failed second step undoes the first).

#include <QDialog>

#include <memory>
#include <string>

#include "shell/entities/EntityTables.h"

namespace Ui {
class TfrmCustomField;
}

namespace marlox {

class AppContext;

/// Most characters of a field (column) name: the width of `customfield.field`.
inline constexpr int kMaxCustomFieldName = 20;

/// Whether `name` may become a user-defined column: a letter, then letters, digits or "_", at
/// most kMaxCustomFieldName characters.
bool IsCustomFieldName(std::string_view name) noexcept;

class TfrmCustomField : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCustomField(AppContext& app, QWidget* parent = nullptr);
    ~TfrmCustomField() override;

    /// The fields read at show plus those added since.
    std::unique_ptr<TcustomfieldList> FieldList;
    /// 0 add, 1 change.
    int mode = 0;

    void FormShow();
    void btn2Click();  ///< "新增自定义字段"
    void cbb1Change();
    void btn1Click();  ///< "保  存"
    void btn3Click();  ///< "修改自定义字段"
    void btn4Click();  ///< "删除自定义字段"

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Adds the field: the column first, then its definition (the column is dropped again when
    /// the definition cannot be written). False with the failure shown.
    bool AddField(Tcustomfield& field);
    void SetRow(int row, const Tcustomfield& field);
    QString Cell(int row, int column) const;

    std::unique_ptr<Ui::TfrmCustomField> ui;
    AppContext& app_;
    bool shown_ = false;
};

}  // namespace marlox
