#pragma once
// Helpers of the meeting window tests: widgets by object name, typing, clicking list rows, the
// last message box, and persons and meetings made for one test.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <string>

#include "tests/meetings/support/DeskTestSupport.h"
#include "tests/support/client/ListColumns.h"

namespace marlox::test {

template <class T>
T* W(QObject& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no widget %s", name);
    return child;
}

inline void Click(QObject& parent, const char* name)
{
    QTest::mouseClick(W<QPushButton>(parent, name), Qt::LeftButton);
}

/// Replaces the text of a line edit or memo by typing `text` (Chinese included).
inline void TypeText(QWidget* edit, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(edit))
        line->clear();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(edit))
        memo->clear();
    edit->setFocus();
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, text, Qt::NoModifier);
}

/// Clicks the row whose first column reads `caption`; false when there is none.
inline bool ClickRow(QTreeWidget& tree, const QString& caption)
{
    const auto found = tree.findItems(caption, Qt::MatchExactly, 0);
    if (found.isEmpty())
        return false;
    tree.scrollToItem(found.first());
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      tree.visualItemRect(found.first()).center());
    return tree.currentItem() == found.first();
}

/// Ticks the first `count` rows of a list with check boxes (the others are unticked).
inline void TickRows(QTreeWidget& tree, int count)
{
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        tree.topLevelItem(i)->setCheckState(0, i < count ? Qt::Checked : Qt::Unchecked);
}

inline ScriptedShellUi::Message LastMessage(ClientFixture& fixture)
{
    const auto messages = fixture.Ui().Messages();
    return messages.empty() ? ScriptedShellUi::Message{} : messages.back();
}

/// `count` persons of category `depId` whose person numbers are `prefix` and four digits (more
/// when `count` needs them) from 0001, named "<prefix>-<n>", with valid mobile numbers 139 + eight digits; employeeid from
/// `firstId` on.
inline void AddPersons(ClientFixture& fixture, const std::string& prefix, int count, int firstId,
                       const std::string& depId = "01")
{
    fixture.Sql().Query("SET SESSION max_recursive_iterations = " + std::to_string(count + 1));
    fixture.Sql().Query(
        "INSERT INTO employee (employeeid, EmpNo, Name, Mobile, Company, DepId, DepartId) "
        "WITH RECURSIVE seq (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < " +
        std::to_string(count) + ") SELECT " + std::to_string(firstId - 1) + " + n, CONCAT('" +
        prefix + "', LPAD(n, " +
        std::to_string(std::max<std::size_t>(4, std::to_string(count).size())) +
        ", '0')), CONCAT('" + prefix + "-', n), CONCAT('139', LPAD(" + std::to_string(firstId) +
        " + n, 8, '0')), '测试单位', '" + depId + "', '00' FROM seq");
}

/// A running meeting whose participants are the persons whose numbers begin with `prefix`.
inline int MakeMeetingOf(ClientFixture& fixture, const std::string& title,
                         const std::string& prefix)
{
    const int id = MakeMeeting(fixture, title, 0);
    fixture.Sql().Query("INSERT INTO participants (MeetingId, EmpNo) SELECT " + std::to_string(id) +
                        ", EmpNo FROM employee WHERE EmpNo LIKE '" + prefix + "%'");
    return id;
}

/// Makes the logged-in operator of the application object.
inline void SetOperator(ClientFixture& fixture, const std::string& role, const std::string& depart,
                        const std::string& rights)
{
    auto op = std::make_unique<Toperator>();
    op->f_operatorid(ClientFixture::kAdminId);
    op->f_operatorname("测试员");
    op->f_roleid(role);
    op->f_departid(depart);
    op->f_rights(rights);
    fixture.App().a_Operator = std::move(op);
}

}  // namespace marlox::test
