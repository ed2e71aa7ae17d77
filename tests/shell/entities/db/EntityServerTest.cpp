// The entities end to end: marlox-appserver on the private MariaDB of the "mariadb" fixture,
// over the program's schema (db/*.sql), reached through a logged-in accessor. The rows are
// checked straight in the database.
#include "tests/services/accessor/e2e/ServerRun.h"

#include "shell/entities/EntityTables.h"
#include "shell/entities/Rights.h"

namespace marlox {
namespace {

using C = TSqlCondition;

class EntitiesOnServer : public test::ServerTest {
protected:
    /// The single value of a query, "NULL" for null.
    std::string Value(const std::string& sql)
    {
        const DbResult r = sql_->Query(sql);
        // Only the first column of the first row is used; at() throws if the query returns no row.
        // A null becomes "NULL", so it cannot be told apart from a text holding that word.
        return r.rows.at(0).at(0).value_or("NULL");
    }
};

TEST_F(EntitiesOnServer, ReadGivesNullsAsUnassignedAndTrimsTexts)
{
    sql_->Query("INSERT INTO meeting (title, remark, begintime, isclose, bigbednum) VALUES "
                "('  年会  ', 'note \t', '2026-12-12 08:30:00', NULL, NULL)");
    // The read trims leading and trailing blanks and tabs from texts, and leaves columns that hold
    // null unassigned, so their Updated flags stay false and their values read as zero.
    const auto m = Tmeeting::ReadFromDB(dba, C::Eq("title", "  年会  "));
    ASSERT_TRUE(m) << dba.LastError();
    EXPECT_EQ(m->f_title(), "年会");
    EXPECT_EQ(m->f_remark(), "note");
    // The date becomes a day number: the whole part is the day, and 08:30 adds 8.5/24 of a day,
    // about 0.354.
    EXPECT_DOUBLE_EQ(m->f_begintime(), 46368.0 + 8.5 / 24);
    EXPECT_TRUE(m->id_Updated() && m->title_Updated() && m->begintime_Updated());
    EXPECT_FALSE(m->isclose_Updated());
    EXPECT_FALSE(m->bigbednum_Updated());
    EXPECT_FALSE(m->endtime_Updated());
    EXPECT_EQ(m->f_isclose(), 0);

    // No row matches: nothing, although the read itself succeeded.
    EXPECT_EQ(Tmeeting::ReadFromDB(dba, C::Eq("title", "无此会议")), nullptr);
    // A read that matches no row returns null just as a failed read does; only LastError tells
    // them apart, "-" meaning no error.
    EXPECT_EQ(dba.LastError(), "-");
    // A failed read: nothing, the reason in the accessor.
    EXPECT_EQ(Tmeeting::ReadFromDB(dba, C::Eq("nosuchcolumn", 1)), nullptr);
    EXPECT_NE(dba.LastError(), "-");
}

TEST_F(EntitiesOnServer, InsertCarriesAssignedColumnsOnly)
{
    Tmeeting m;
    m.f_title("发布会");
    m.f_endtime(46370.75);
    m.f_bigbednum(12);
    // Only assigned columns go into the insert, so isclose takes the table's default and remark
    // stays null. The end time 46370.75 is two days after the day number above, plus three
    // quarters of a day: 18:00.
    ASSERT_TRUE(m.InsertToDB(dba)) << dba.LastError();
    EXPECT_EQ(Value("SELECT COUNT(*) FROM meeting"), "1");
    EXPECT_EQ(Value("SELECT endtime FROM meeting"), "2026-12-14 18:00:00");
    EXPECT_EQ(Value("SELECT bigbednum FROM meeting"), "12");
    EXPECT_EQ(Value("SELECT isclose FROM meeting"), "0");  // the column default
    EXPECT_EQ(Value("SELECT remark FROM meeting"), "NULL");
    EXPECT_NE(Value("SELECT id FROM meeting"), "NULL");  // given by the database

    // A second meeting of the same title is refused by the table's unique key.
    EXPECT_FALSE(m.InsertToDB(dba));
    // The failed insert puts its reason in LastError.
    EXPECT_NE(dba.LastError(), "-");
}

TEST_F(EntitiesOnServer, UpdateToDB2WritesAssignedColumnsAndUpdateToDBTheRest)
{
    sql_->Query("INSERT INTO lottery (awardname, num, defaultemp, isfinish) VALUES "
                "('一等奖', 1, '张三', 0), ('二等奖', 3, '李四', 0)");
    Tlottery change;
    change.f_num(2);
    // UpdateToDB2 writes only the columns assigned on this fresh entity (num here), so defaultemp
    // keeps its stored value.
    ASSERT_TRUE(change.UpdateToDB2(dba, C::Eq("awardname", "一等奖"))) << dba.LastError();
    EXPECT_EQ(Value("SELECT CONCAT(num, defaultemp) FROM lottery WHERE awardname = '一等奖'"),
              "2张三");

    auto read = Tlottery::ReadFromDB(dba, C::Eq("awardname", "二等奖"));
    ASSERT_TRUE(read);
    // A column set to null with SetPropNull is written as null; the condition keys the update on
    // this row's id, so the other row keeps the num given above.
    read->SetPropNull("defaultemp");
    read->f_winemp("王五;");
    ASSERT_TRUE(read->UpdateToDB(dba, C::Eq("id", read->f_id()))) << dba.LastError();
    EXPECT_EQ(Value("SELECT COALESCE(defaultemp, 'NULL') FROM lottery WHERE awardname = '二等奖'"),
              "NULL");
    EXPECT_EQ(Value("SELECT winemp FROM lottery WHERE awardname = '二等奖'"), "王五;");
    EXPECT_EQ(Value("SELECT num FROM lottery WHERE awardname = '一等奖'"), "2");
}

TEST_F(EntitiesOnServer, DeleteNeedsACondition)
{
    sql_->Query("INSERT INTO customfield (fieldname, field) VALUES ('a', 'C_a'), ('b', 'C_b')");
    Tcustomfield field;
    // An empty condition is refused for both a single entity and a list, and no rows are deleted.
    EXPECT_FALSE(field.DeleteFromDB(dba, {}));
    EXPECT_FALSE(TcustomfieldList().DeleteFromDB(dba, {}));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM customfield"), "2");
    ASSERT_TRUE(field.DeleteFromDB(dba, C::Eq("field", "C_a"))) << dba.LastError();
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(field) FROM customfield"), "C_b");
    // The underscore in the prefix is matched literally, so the pattern still takes both rows,
    // which start with "C_".
    ASSERT_TRUE(TcustomfieldList().DeleteFromDB(dba, C::Like("field", "C_", TLikeMatch::Prefix)));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM customfield"), "0");
}

TEST_F(EntitiesOnServer, WritesQueueInAMergeSessionAndReadsThrowThere)
{
    // A category's new code and the move of its persons go in one commit.
    sql_->Query("INSERT INTO department (depid, depname) VALUES ('07', '旧名')");
    sql_->Query("INSERT INTO employee (EmpNo, Name, DepId) VALUES ('E1', '甲', '07'), "
                "('E2', '乙', '07')");
    auto category = Tdepartment::ReadFromDB(dba, C::Eq("depid", "07"));
    ASSERT_TRUE(category);
    category->f_depid("08");
    category->f_depname("新名");
    // Between BeginMergeTasks and CommitMergeTasks, writes are queued and report success without
    // reaching the database, a read there throws, and the commit sends the queued writes together.
    dba.BeginMergeTasks();
    ASSERT_TRUE(category->UpdateToDB2(dba, C::Eq("depid", "07")));
    ASSERT_TRUE(dba.ExecuteCommand("update Employee set DepId=" + SqlQuote("08") +
                                   " where DepId=" + SqlQuote("07")));
    EXPECT_THROW(Tdepartment::ReadFromDB(dba, C::Eq("depid", "08")), EDBAccessorError);
    EXPECT_EQ(Value("SELECT depid FROM department WHERE depname = '旧名'"), "07");  // queued
    ASSERT_NO_THROW(dba.CommitMergeTasks()) << dba.LastError();
    EXPECT_EQ(Value("SELECT depid FROM department WHERE depname = '新名'"), "08");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM employee WHERE DepId = '08'"), "2");
}

TEST_F(EntitiesOnServer, TextWithQuotesBackslashesAndChineseRoundTrips)
{
    // Single quotes, backslashes, a character outside the basic plane, a text shaped like an
    // injected statement, and LIKE wildcards must each come back unchanged.
    const std::string odd[] = {"O'Brien \\n 'x'", "张三 𠮷 '", "a\\'; DELETE FROM meeting; --",
                               "%_!"};
    for (const std::string& title : odd) {
        Tmeeting m;
        m.f_title(title);
        ASSERT_TRUE(m.InsertToDB(dba)) << title << ": " << dba.LastError();
    }
    for (const std::string& title : odd) {
        const auto m = Tmeeting::ReadFromDB(dba, C::Eq("title", title));
        ASSERT_TRUE(m) << title << ": " << dba.LastError();
        EXPECT_EQ(m->f_title(), title);
    }
    EXPECT_EQ(Value("SELECT COUNT(*) FROM meeting"), "4");
    // A LIKE pattern matches its wildcard characters literally.
    const auto list = TmeetingList::ReadFromDB(dba, C::Like("title", "%_", TLikeMatch::Prefix));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Get(0)->f_title(), "%_!");
}

TEST_F(EntitiesOnServer, ListsReadWriteAndUpdateInOneRequestEach)
{
    TlotteryList prizes;
    for (int i = 1; i <= 3; ++i) {
        auto p = std::make_unique<Tlottery>();
        p->f_awardname(std::to_string(i) + "等奖");
        p->f_num(i);
        prizes.add(std::move(p));
    }
    ASSERT_TRUE(prizes.InsertToDB(dba)) << dba.LastError();
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(num ORDER BY id) FROM lottery"), "1,2,3");

    // "num > 1" ordered by id descending gives the third and second prizes, in that order.
    auto read = TlotteryList::ReadFromDB(dba, C::Compare("num", ">", std::int64_t{1}), "id desc");
    ASSERT_TRUE(read) << dba.LastError();
    ASSERT_EQ(read->Count(), 2);
    EXPECT_EQ(read->Get(0)->f_awardname(), "3等奖");
    // A column filled by its table default is read as assigned, while a null column is not.
    EXPECT_TRUE(read->Get(0)->isfinish_Updated());  // the column default 0
    EXPECT_FALSE(read->Get(0)->winemp_Updated());

    for (int i = 0; i < read->Count(); ++i)
        read->Get(i)->f_winemp("获奖者" + std::to_string(i) + ";");
    // Each row is keyed on its own id. In id order the first prize is untouched ("-"), the second
    // got index 1 and the third got index 0, because the read list was in descending order.
    ASSERT_TRUE(read->UpdateToDB(dba, "id", {})) << dba.LastError();
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(COALESCE(winemp, '-') ORDER BY id) FROM lottery"),
              "-,获奖者1;,获奖者0;");

    const auto none = TlotteryList::ReadFromDB(dba, C::Eq("num", 99));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Count(), 0);
    // A list read that matches nothing is an empty list, but a failed list read is null.
    EXPECT_EQ(TlotteryList::ReadFromDB(dba, C::Eq("nosuchcolumn", 1)), nullptr);
}

// A list read names every column of the entity, so a column the table lacks fails it.
template <class T>
void ExpectColumnsInTable(TDBAccessor& dba)
{
    // No condition, so the read takes every row of the table.
    EXPECT_TRUE(TEntityList<T>::ReadFromDB(dba)) << T::TableName << ": " << dba.LastError();
}

// The fold expression runs the check for each listed type in turn.
template <class... T>
void ExpectEveryColumnInItsTable(TDBAccessor& dba)
{
    (ExpectColumnsInTable<T>(dba), ...);
}

TEST_F(EntitiesOnServer, StartRowsGiveTheAdministratorAndTheProfile)
{
    ExpectEveryColumnInItsTable<Toperator, Trole, Toperatorclass, Tdepartment, Tdomain,
                                Tcustomfield, Tmeeting, Tlottery>(dba);

    // The operator table keeps no password; the administrator's account is found in any case.
    const auto admin = Toperator::ReadFromDB(dba, C::Eq("operatorid", "ADMIN"));
    ASSERT_TRUE(admin) << dba.LastError();
    EXPECT_TRUE(IsBuiltInOperator(admin->f_operatorid()));
    EXPECT_TRUE(IsAdministratorRole(admin->f_roleid()));
    EXPECT_EQ(admin->f_departid(), kOrganisationDepartment);
    EXPECT_TRUE(RightGranted(admin->f_rights(), 2));
    // The query counts the operator table's columns whose names contain "password"; none may
    // exist.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
                    "DATABASE() AND table_name = 'operator' AND column_name LIKE '%password%'"),
              "0");

    const auto role = Trole::ReadFromDB(dba, C::Eq("roleid", "00"));
    ASSERT_TRUE(role);
    // The start role's rights text has exactly kRoleRightsLength characters.
    EXPECT_EQ(role->f_rights().size(), std::size_t{kRoleRightsLength});
    const auto roles = TEntityList<Trole>::ReadFromDB(dba, {}, "roleid");
    ASSERT_TRUE(roles);
    EXPECT_EQ(roles->Count(), 5);
    EXPECT_TRUE(Toperatorclass::ReadFromDB(dba, C::Eq("departid", "00")));
    EXPECT_TRUE(Tdepartment::ReadFromDB(dba, C::Eq("depid", "01")));

    // The profile: the first row, saved back with an empty condition.
    auto domain = Tdomain::ReadFromDB(dba);
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->f_managemode(), "0");
    EXPECT_FALSE(domain->areacode_Updated());
    domain->f_domainname("上海某某会展有限公司");
    // 16 ASCII letters plus eight times three Chinese characters make 40 characters. CHAR_LENGTH
    // counts characters, not bytes, so the column must keep all of them.
    domain->f_contact(std::string(16, 'x') + "联系人联系人联系人联系人联系人联系人联系人联系人");
    ASSERT_TRUE(domain->UpdateToDB2(dba, {})) << dba.LastError();
    EXPECT_EQ(Value("SELECT domainname FROM domain"), "上海某某会展有限公司");
    EXPECT_EQ(Value("SELECT CHAR_LENGTH(contact) FROM domain"), "40");
    // A column that was read but not changed keeps its value through the save.
    EXPECT_EQ(Value("SELECT showerweimafile FROM domain"), "showerweima.qua");
}

}  // namespace
}  // namespace marlox
