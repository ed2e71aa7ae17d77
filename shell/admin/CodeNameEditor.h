#pragma once
// What the lists and editors of a code-and-name table share (operator departments, person
// categories): the table's words, the list read into a list view, and the editor with its
// checks. A code exists once: the count before a write tells the operator early, and the table's
// unique key refuses a code that another editor added since.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <string_view>

#include "shell/entities/SqlCondition.h"

class QLineEdit;
class QTreeWidget;

namespace marlox {

class AppContext;
class TDBAccessor;

/// A table of codes and names and the words its windows use for them.
struct TCodeNameTable {
    std::string_view table;       ///< "operatorclass"
    std::string_view codeColumn;  ///< "departid"
    std::string_view nameColumn;  ///< "departname"
    QString codeWord;             ///< the code in messages: "部门代码"
    QString listWord;             ///< the list in the read failure: "部门代码列表"
    std::string_view logTag;      ///< log file tag of the window

    /// The condition "code column = code".
    TSqlCondition CodeIs(const QString& code) const;
    /// How many rows carry the code; -1 when the count cannot be read (logged).
    std::int64_t CodeCount(TDBAccessor& dba, const QString& code) const;
    /// Reads code and name of every row, ordered by code, into the list view; a read that fails
    /// is logged and told in a box (false).
    bool ShowList(TDBAccessor& dba, QTreeWidget& view) const;
};

/// The editor of one row: new (mode 1) or modify (mode 2). The form's code and name boxes are
/// bound by the subclass; "save" checks, writes and closes, "cancel" closes.
class TCodeNameEditor : public QDialog {
    Q_OBJECT
public:
    /// 1 new, 2 modify.
    int mode = 1;
    QString DepartId;
    QString DepartName;
    QString OldDepartId;
    /// True once the save succeeded.
    bool Execute = false;

protected:
    TCodeNameEditor(AppContext& app, const TCodeNameTable& table, QWidget* parent);

    /// Binds the form's code and name boxes (made by the subclass's form).
    void SetEdits(QLineEdit& code, QLineEdit& name);
    void showEvent(QShowEvent* event) override;
    /// Reads the boxes; an empty code is refused, else the row is written (Insert or Update)
    /// and the editor closes accepted.
    void Save();
    void Cancel();

    /// False (told) when the row must not be changed.
    virtual bool MayUpdate() { return true; }
    /// Writes the new row; false on failure (the accessor keeps the reason).
    virtual bool InsertRecord() = 0;
    /// Writes the changed row; false when told.
    virtual bool Update() = 0;

    /// Tells that the row being edited is gone.
    void TellVanished() const;
    /// With a new code: false (told) when the code exists already or cannot be checked.
    bool NewCodeIsFree() const;

    AppContext& app_;
    const TCodeNameTable& table_;
    /// Message of a failed request.
    static const QString kAccessFailed;

private:
    bool Insert();

    QLineEdit* code_ = nullptr;
    QLineEdit* name_ = nullptr;
};

}  // namespace marlox
