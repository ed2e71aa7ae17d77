// The entity mechanism without a server: dataset layout, reading and writing records, the
// assigned flags, the list's file, stream and parcel forms and the SQL text it builds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "link/dataset/DataSetGoods.h"
#include "shell/entities/EntityTables.h"

namespace marlox {
namespace {

// CreateCds returns an open dataset with no records, whose field definitions follow the entity's
// columns. The table samples them by index: text columns are ftWideString with their character
// width, while integer and date-time columns have size 0.
TEST(EntityLayout, CreateCdsHasOneFieldPerColumnOfItsKindAndWidth)
{
    const auto cds = Tmeeting::CreateCds();
    ASSERT_TRUE(cds->Active());
    EXPECT_EQ(cds->RecordCount(), 0);
    ASSERT_EQ(cds->FieldDefs().Count(), 29);
    const struct {
        int index;
        std::string_view name;
        TFieldType type;
        int size;
    } expected[] = {
        {0, "id", TFieldType::ftInteger, 0},
        {1, "title", TFieldType::ftWideString, 50},
        {2, "begintime", TFieldType::ftDateTime, 0},
        {5, "isclose", TFieldType::ftLargeint, 0},
        {11, "content", TFieldType::ftWideString, 500},
        {28, "remindershow", TFieldType::ftWideString, 50},
    };
    for (const auto& e : expected) {
        const TFieldDef& def = cds->FieldDefs()[e.index];
        EXPECT_EQ(def.Name, e.name);
        EXPECT_EQ(def.DataType, e.type) << e.name;
        EXPECT_EQ(def.Size, e.size) << e.name;
    }
    // The other entities are checked only by their field count.
    EXPECT_EQ(Toperator::CreateCds()->FieldDefs().Count(), 12);
    EXPECT_EQ(Tdomain::CreateCds()->FieldDefs().Count(), 22);
    EXPECT_EQ(Tdepartment::CreateCds()->FieldDefs().Count(), 11);
    EXPECT_EQ(Tlottery::CreateCds()->FieldDefs().Count(), 7);
    EXPECT_EQ(Tcustomfield::CreateCds()->FieldDefs().Count(), 6);
}

// SelectListText joins the ColumnInfos names with commas in declared order. With
// TSelectOption::None a blank stands where DISTINCT would go, which gives the double space after
// SELECT. The condition and the order text go through TSqlCondition and TSqlOrderBy, so "Id desc"
// becomes "`Id` DESC".
TEST(EntityLayout, ListReadTextNamesEveryColumnInOrder)
{
    const auto columns = Toperator::ColumnInfos();
    EXPECT_EQ(detail::SelectListText(Toperator::TableName, columns, {}, {}, TSelectOption::None),
              "SELECT  id,operatorid,operatorname,roleid,rolename,departid,departname,rights,"
              "depid,expiredate,guid,logintime FROM operator");
    EXPECT_EQ(detail::SelectListText(Tlottery::TableName, Tlottery::ColumnInfos(),
                                     TSqlCondition::Eq("IsFinish", 0), "Id desc",
                                     TSelectOption::Distinct),
              "SELECT DISTINCT id,meetingid,awardname,num,defaultemp,winemp,isfinish FROM lottery "
              "WHERE `IsFinish` = 0 ORDER BY `Id` DESC");
    // An empty condition adds no WHERE clause.
    EXPECT_EQ(detail::SelectAllText("domain", {}), "SELECT * FROM domain");
    EXPECT_EQ(detail::SelectAllText("role", TSqlCondition::Eq("RoleId", "0'1")),
              "SELECT * FROM role WHERE `RoleId` = '0''1'");
}

// Each f_ setter stores the ff_ value and sets its flag_, and a column counts as null exactly when
// its flag is clear. PropIsNull and SetPropNull find the column ignoring case. An unknown name
// reads as null, but SetPropNull refuses it and returns false.
TEST(EntityFlags, PropertiesSetValueAndFlag)
{
    Tlottery prize;
    EXPECT_FALSE(prize.awardname_Updated());
    prize.f_awardname("一等奖");
    prize.f_num(3);
    EXPECT_EQ(prize.ff_awardname, "一等奖");
    EXPECT_TRUE(prize.flag_awardname);
    EXPECT_TRUE(prize.num_Updated());
    // Clearing the flag keeps the value 3, yet PropIsNull("NUM") now reports null.
    prize.num_Updated(false);
    EXPECT_EQ(prize.f_num(), 3);  // the flag property touches the flag only
    EXPECT_TRUE(prize.PropIsNull("NUM"));
    EXPECT_FALSE(prize.PropIsNull("AwardName"));
    EXPECT_TRUE(prize.PropIsNull("no_such_column"));
    EXPECT_FALSE(prize.SetPropNull("no_such_column"));
    // SetPropNull resets the value to empty as well as clearing the flag.
    ASSERT_TRUE(prize.SetPropNull("awardNAME"));
    EXPECT_EQ(prize.ff_awardname, "");
    EXPECT_FALSE(prize.flag_awardname);
    prize.f_id(9);
    EXPECT_FALSE(prize.PropIsNull("ID"));
}

// CloneTo sets every flag on the target, even for columns the source never assigned. The target's
// earlier name is therefore overwritten with the fresh entity's empty value, and mailsendway
// becomes 0.
TEST(EntityFlags, CloneFromAFreshEntityAssignsEveryColumnOfTheTarget)
{
    Tdomain fresh;
    Tdomain target;
    target.f_domainname("旧名称");
    EXPECT_TRUE(fresh.CloneTo(target));
    // Columns() pairs each column's info with a pointer to its flag member, which is applied to
    // the target here.
    for (const auto& column : Tdomain::Columns())
        EXPECT_TRUE(target.*column.flag) << column.info.name;
    EXPECT_EQ(target.f_domainname(), "");
    EXPECT_EQ(target.f_mailsendway(), 0);
}

// A dataset in the shape a server read gives, with one record.
TClientDataSet MeetingRow(std::initializer_list<TFieldValue> values)
{
    // The field names differ in case from CreateCds, and Title is an 80-wide ftString, to show
    // that reading matches columns by name ignoring case. Columns such as content are absent.
    TClientDataSet cds;
    cds.FieldDefs().Add("ID", TFieldType::ftInteger);
    cds.FieldDefs().Add("Title", TFieldType::ftString, 80);
    cds.FieldDefs().Add("BeginTime", TFieldType::ftDateTime);
    cds.FieldDefs().Add("isclose", TFieldType::ftLargeint);
    cds.FieldDefs().Add("bigbednum", TFieldType::ftInteger);
    // CreateDataSet must come after the field definitions and before AppendRow.
    cds.CreateDataSet();
    cds.AppendRow(values);
    return cds;
}

TEST(EntityRead, NullsStayUnassignedTextsAreTrimmedAndNamesMatchAnyCase)
{
    // The values follow the field order: id, a title wrapped in blanks, tabs and CR/LF, begin time
    // as a double, a null isclose, and a default {} for bigbednum, which also reads as null.
    TClientDataSet cds =
        MeetingRow({std::int64_t{7}, std::string(" \t年会 \r\n"), 46000.5, TFieldValue{}, {}});
    const auto m = Tmeeting::ReadFromCds(cds);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->f_id(), 7);
    EXPECT_EQ(m->f_title(), "年会");
    EXPECT_DOUBLE_EQ(m->f_begintime(), 46000.5);
    EXPECT_TRUE(m->id_Updated() && m->title_Updated() && m->begintime_Updated());
    EXPECT_FALSE(m->isclose_Updated());
    EXPECT_EQ(m->f_isclose(), 0);
    EXPECT_FALSE(m->bigbednum_Updated());
    EXPECT_FALSE(m->content_Updated());  // a column the dataset lacks reads as null
}

TEST(EntityRead, Int64KeepsItsWholeValue)
{
    // -5000000000 is outside the 32-bit range, so this shows the ftLargeint column is read without
    // narrowing.
    TClientDataSet cds = MeetingRow({std::int64_t{1}, {}, {}, std::int64_t{-5000000000}, {}});
    const auto m = Tmeeting::ReadFromCds(cds);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->f_isclose(), -5000000000);
}

// Both a closed dataset and an open one with no records give nullptr, not an entity with every
// flag clear.
TEST(EntityRead, ClosedOrEmptyDatasetGivesNothing)
{
    TClientDataSet closed;
    EXPECT_EQ(Tmeeting::ReadFromCds(closed), nullptr);
    const auto empty = Tmeeting::CreateCds();
    EXPECT_EQ(Tmeeting::ReadFromCds(*empty), nullptr);
}

// SaveToCds writes into the current record only the columns whose flags are set. fieldname and
// fieldtype change, while field and length keep "C_old" and 150.
TEST(EntityWrite, SaveToCdsWritesAssignedColumnsOnly)
{
    auto cds = Tcustomfield::CreateCds();
    cds->AppendRow({std::int64_t{1}, std::string("old"), std::string("C_old"), std::int64_t{0},
                    std::string("a|b"), std::int64_t{150}});
    Tcustomfield field;
    field.f_fieldname("饮食");
    field.f_fieldtype(1);
    ASSERT_TRUE(field.SaveToCds(*cds));
    EXPECT_EQ(cds->FieldByName("fieldname").AsString(), "饮食");
    EXPECT_EQ(cds->FieldByName("field").AsString(), "C_old");
    EXPECT_EQ(cds->FieldByName("fieldtype").AsInteger(), 1);
    EXPECT_EQ(cds->FieldByName("length").AsInteger(), 150);

    // A text wider than its column makes SaveToCds fail and return false.
    Tcustomfield tooLong;
    tooLong.f_fieldname(std::string(21, 'x'));  // wider than the column's 20 characters
    EXPECT_FALSE(tooLong.SaveToCds(*cds));
}

// Deleting index 1 from ids 1, 2, 3 leaves 1, 3. Put returns the unique_ptr it displaced, and Get
// and Delete throw std::out_of_range outside 0..Count()-1.
TEST(EntityList, OwnsItsItemsAndPutHandsBackTheReplacedOne)
{
    TlotteryList list;
    for (int i = 1; i <= 3; ++i) {
        auto prize = std::make_unique<Tlottery>();
        prize->f_id(i);
        list.add(std::move(prize));
    }
    list.Delete(1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(1)->f_id(), 3);
    auto replacement = std::make_unique<Tlottery>();
    replacement->f_id(9);
    const auto old = list.Put(0, std::move(replacement));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->f_id(), 1);
    EXPECT_EQ(list.Items(0)->f_id(), 9);
    EXPECT_THROW(list.Get(2), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);

    // The list's CloneTo makes new objects at new addresses. Like the entity CloneTo, it flags
    // every column, so defaultemp counts as assigned although it never was.
    TlotteryList copy;
    ASSERT_TRUE(list.CloneTo(copy));
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_NE(copy.Get(0), list.Get(0));
    EXPECT_TRUE(copy.Get(0)->defaultemp_Updated());
}

// Two meetings: one with every kind of column set, one with only a title.
TmeetingList TwoMeetings()
{
    // The first title mixes a quote, a backslash and a character beyond the Basic Multilingual
    // Plane, so each form must carry the text byte for byte. The second meeting leaves id and
    // begintime unassigned.
    TmeetingList list;
    auto a = std::make_unique<Tmeeting>();
    a->f_id(1);
    a->f_title("年会 'A' \\ 𠮷");
    a->f_begintime(46368.25);
    a->f_isclose(1);
    a->f_bigbednum(20);
    list.add(std::move(a));
    auto b = std::make_unique<Tmeeting>();
    b->f_title("B");
    list.add(std::move(b));
    return list;
}

// Besides the values, this checks that unassigned columns stay unassigned after the round trip.
void ExpectTwoMeetings(const TmeetingList& list)
{
    ASSERT_EQ(list.Count(), 2);
    const Tmeeting& a = *list.Get(0);
    EXPECT_EQ(a.f_title(), "年会 'A' \\ 𠮷");
    EXPECT_DOUBLE_EQ(a.f_begintime(), 46368.25);
    EXPECT_EQ(a.f_isclose(), 1);
    EXPECT_EQ(a.f_bigbednum(), 20);
    const Tmeeting& b = *list.Get(1);
    EXPECT_EQ(b.f_title(), "B");
    EXPECT_FALSE(b.id_Updated());
    EXPECT_FALSE(b.begintime_Updated());
}

TEST(EntityList, FileStreamAndParcelFormsRoundTrip)
{
    const TmeetingList list = TwoMeetings();
    // The process id in the name keeps parallel test runs from sharing one file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("marlox-entities-" + std::to_string(::getpid()) + ".cds");

    TmeetingList fromFile;
    ASSERT_TRUE(list.SaveToFile(file));
    ASSERT_TRUE(fromFile.LoadFromFile(file));
    ExpectTwoMeetings(fromFile);
    std::filesystem::remove(file);

    TMemoryStream stream;
    // The stream already holds bytes before the save, and the load after it must still give
    // exactly the two meetings.
    stream.Write(std::string_view("stale bytes"));
    ASSERT_TRUE(list.SaveToStream(stream));
    TmeetingList fromStream;
    ASSERT_TRUE(fromStream.LoadFromStream(stream));
    ExpectTwoMeetings(fromStream);

    TVelParcel parcel;
    ASSERT_TRUE(list.SaveToParcel(parcel, "Meetings"));
    TmeetingList fromParcel;
    ASSERT_TRUE(fromParcel.LoadFromParcel(parcel, "Meetings"));
    ExpectTwoMeetings(fromParcel);

    // The goods hold the same packet the dataset engine writes.
    TClientDataSet cds;
    // GetCDSGoods reads the same goods as a plain dataset, whose second field is named in lower
    // case.
    ASSERT_TRUE(GetCDSGoods(parcel, "Meetings", cds));
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(cds.FieldDefs()[1].Name, "title");
}

// Each failed load, whether from a missing file, a stream of non-packet text or a parcel without
// the named goods, returns false and empties the list. The list does not keep its earlier items.
TEST(EntityList, LoadsThatFailLeaveTheListEmpty)
{
    TmeetingList list = TwoMeetings();
    EXPECT_FALSE(list.LoadFromFile("/nonexistent/marlox/meetings.cds"));
    EXPECT_EQ(list.Count(), 0);

    list = TwoMeetings();
    TMemoryStream garbage;
    garbage.Write(std::string_view("MXCD not a packet"));
    EXPECT_FALSE(list.LoadFromStream(garbage));
    EXPECT_EQ(list.Count(), 0);

    list = TwoMeetings();
    TVelParcel parcel;
    EXPECT_FALSE(list.LoadFromParcel(parcel, "missing"));
    EXPECT_EQ(list.Count(), 0);
}

// SaveToStream returns false for both XML packet formats.
TEST(EntityList, RefusesXmlFormsAndAFullParcel)
{
    const TmeetingList list = TwoMeetings();
    TMemoryStream stream;
    EXPECT_FALSE(list.SaveToStream(stream, TDataPacketFormat::dfXML));
    EXPECT_FALSE(list.SaveToStream(stream, TDataPacketFormat::dfXMLUTF8));

    // With 128 integer goods already in it, the parcel takes no more, and SaveToParcel returns
    // false.
    TVelParcel full;
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(full.PutIntegerGoods(std::string("g").append(std::to_string(i)), i));
    EXPECT_FALSE(list.SaveToParcel(full, "Meetings"));
}

// ToCds writes the whole list, and the static ReadFromCDS reads every record back, unlike an
// entity's ReadFromCds, which gives one.
TEST(EntityList, ReadFromCdsTakesEveryRecord)
{
    const TmeetingList list = TwoMeetings();
    const auto cds = list.ToCds();
    ASSERT_TRUE(cds);
    const auto again = TmeetingList::ReadFromCDS(*cds);
    ASSERT_TRUE(again);
    ExpectTwoMeetings(*again);
}

}  // namespace
}  // namespace marlox
