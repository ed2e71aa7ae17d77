// The object model: lookups, the get/opt/put families, ownership of shared values, copies,
// and the stream, file and parcel forms.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/json/JSonText.h"
#include "link/json/VelJSon.h"
#include "link/parcel/VelParcel.h"

namespace marlox {
namespace {

// Runs call and returns the what() text of an E it throws, or a marker string if nothing is
// thrown. Exceptions of other types are not caught and fail the test.
template <class E>
std::string Message(auto&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(JSonObject, KeysMatchWithoutRegardToCase)
{
    TVelJSon o(R"({"b":1,"Count":2,"c":3,"Größe":4})");
    EXPECT_TRUE(o.Has("COUNT"));
    // Case folding covers non-ASCII letters too: "GRÖßE" finds the member written "Größe".
    EXPECT_EQ(o.GetInt("GRÖßE"), 4);
    // Putting under a differently cased key replaces the value but keeps the stored spelling
    // "Count" and its position.
    o.Put("count", 5);
    EXPECT_EQ(o.toString(), R"({"b":1,"Count":5,"c":3,"Größe":4})");
    // Putting nullptr removes the member instead of storing a null.
    o.Put("COUNT", nullptr);
    EXPECT_EQ(o.toString(), R"({"b":1,"c":3,"Größe":4})");
}

// ASCII keys are compared without decoding; keys of other letters (some of which fold into
// ASCII, as the Kelvin sign and the dotted capital I do) must still be found as before.
TEST(JSonObject, AsciiKeysMatchAsTheFullComparison)
{
    // Some keys are split into two adjacent literals because a following 'd' or 'e' would
    // otherwise be read as another hex digit of the preceding \x escape.
    const std::string keys[] = {"id",
                                "ID",
                                "Id",
                                "idx",
                                "i",
                                "k",
                                "K",
                                "\xE2\x84\xAA",
                                "ik",
                                "\xC4\xB0"
                                "d",
                                "straße",
                                "STRASSE",
                                "STRAẞE",
                                "Größe",
                                "GRÖßE",
                                "name",
                                "\xE2\x84\xAA"
                                "ey",
                                "key",
                                "na me",
                                "naMe"};
    // Each member is placed after another key, so Has must search past a non-matching first entry.
    for (const auto& member : keys) {
        TVelJSon o;
        o.Put("other", 0);
        o.Put(member, 1);
        // detail::SameText serves as the reference, so every pair of keys must agree with it.
        for (const auto& query : keys)
            EXPECT_EQ(o.Has(query), detail::SameText(member, query))
                << "member '" << member << "', query '" << query << "'";
    }
}

TEST(JSonObject, EmptyKeyIsNoKey)
{
    TVelJSon o;
    // Put's message ends with a period and the lookup messages do not, so each text is compared
    // exactly.
    EXPECT_EQ(Message<NullPointerException>([&] { o.Put("", 1); }), "Null key.");
    EXPECT_EQ(Message<NullPointerException>([&] { o.Opt(""); }), "Null key");
    EXPECT_EQ(Message<NullPointerException>([&] { o.GetString(""); }), "Null key");
    // An object built in code refuses an empty key, yet a parsed one can hold it, and Has and
    // CleanKey then find it.
    EXPECT_FALSE(o.Has(""));
    TVelJSon read(R"({"":1})");
    EXPECT_TRUE(read.Has(""));
    read.CleanKey("");
    EXPECT_EQ(read.Length(), 0);
}

TEST(JSonObject, GetFamily)
{
    TVelJSon o(
        R"({"s25":"2.5","s35":"3.5","d27":2.7,"b":"TRUE","n":null,"arr":[1],"abc":"abc","big":1e300})");
    // The string "2.5" rounds down to 2 and "3.5" rounds up to 4, while the Double 2.7 below is
    // truncated to 2.
    EXPECT_EQ(o.GetInt("s25"), 2);  // halves go to the even neighbour
    EXPECT_EQ(o.GetInt("s35"), 4);
    EXPECT_EQ(o.GetInt("d27"), 2);
    EXPECT_EQ(o.getInt64("s35"), 4);
    // 1e300 is beyond the 64-bit range and saturates at INT64_MAX instead of wrapping.
    EXPECT_EQ(o.getInt64("big"), INT64_MAX);
    EXPECT_TRUE(o.GetBoolean("b"));
    EXPECT_EQ(o.GetString("n"), "null");
    EXPECT_EQ(o.GetString("arr"), "[1]");

    EXPECT_EQ(Message<NoSuchElementException>([&] { o.Get("Weight"); }),
              R"(TVelJSon["Weight"] not found.)");
    EXPECT_EQ(Message<ClassCastException>([&] { o.GetBoolean("d27"); }),
              R"(TVelJSon["d27"] is not a Boolean.)");
    EXPECT_EQ(Message<NumberFormatException>([&] { o.GetDouble("arr"); }),
              R"(TVelJSon["arr"] is not a number.)");
    EXPECT_EQ(Message<NoSuchElementException>([&] { o.GetJSon("arr"); }),
              R"(TVelJSon["arr"] is not a TVelJSon.)");
    EXPECT_EQ(Message<NoSuchElementException>([&] { o.GetJSonArray("s25"); }),
              R"(TVelJSon["s25"] is not a TVelJSonArray.)");
    // A string with no number in it raises EConvertError. NumberFormatException is kept for
    // members of a non-number kind, such as the array above.
    EXPECT_THROW(o.GetDouble("abc"), EConvertError);
}

TEST(JSonObject, OptFamily)
{
    TVelJSon o(
        R"({"abc":"abc","t":"TRUE","n":null,"s25":"2.5","s7":" 7","d":2.7,"big":3000000000})");
    EXPECT_EQ(o.OptDouble("missing"), 0.0);
    EXPECT_EQ(o.OptDouble("s25", -1), 2.5);
    // A null member counts as absent and yields the default.
    EXPECT_EQ(o.OptDouble("n", -1), -1);
    EXPECT_EQ(o.OptInt("abc", 9), 9);
    // OptInt does not read "2.5" through a floating conversion, so the default 9 comes back,
    // whereas GetInt would round it.
    EXPECT_EQ(o.OptInt("s25", 9), 9);  // no floating route for integers
    EXPECT_EQ(o.OptInt("n", 9), 9);
    EXPECT_EQ(o.OptInt("d", 9), 2);
    EXPECT_EQ(o.OptInt("s7"), 7);
    // The Opt form wraps to 32 bits: 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(o.OptInt("big"), static_cast<std::int32_t>(3000000000LL - 4294967296LL));
    EXPECT_EQ(o.OptInt64("big"), 3000000000LL);
    EXPECT_TRUE(o.OptBoolean("t"));
    EXPECT_TRUE(o.OptBoolean("abc", true));
    EXPECT_EQ(o.OptString("missing", "dflt"), "dflt");
    EXPECT_EQ(o.OptJSon("abc"), nullptr);
    EXPECT_TRUE(o.IsNull("missing"));
    EXPECT_TRUE(o.IsNull("n"));
    EXPECT_FALSE(TVelJSon(R"({"z":0})").IsNull("z"));
}

// The inner block hands shared true, false and null values through Put, Remove and Clean, and then
// drops the container. The lines after it show that these values still exist and are reused.
TEST(JSonObject, SharedValuesOutliveEveryContainer)
{
    {
        auto o = MakeJSon<TVelJSon>(R"({"t":true,"f":false,"n":null,"a":[true,null]})");
        o->Put("t", false);  // replacing a shared value
        o->Remove("f");      // handing one back, then dropping it
        o->Clean();
    }
    TVelJSonArray again("[true,false,null]");
    EXPECT_EQ(&again.get(0), TJSonBoolean::True());
    EXPECT_TRUE(TJSonBoolean::True()->boolValue());
    EXPECT_FALSE(TJSonBoolean::valueOf(false)->boolValue());
    // Cloning a shared value returns the same shared object, and a separately built true clones to
    // the shared True.
    EXPECT_EQ(TVelJSon::JNULL()->Clone().get(), TVelJSon::JNULL());
    EXPECT_EQ(TJSonBoolean(true).Clone().get(), TJSonBoolean::True());
    EXPECT_TRUE(TVelJSon::JNULL()->equals(nullptr));
    EXPECT_TRUE(TJSonString("a").equals(&*MakeJSon<TJSonString>("a")));
    EXPECT_FALSE(TJSonString("a").equals(&*MakeJSon<TJSonString>("A")));
    EXPECT_TRUE(TJSonString("Aä").equalsIgnoreCase("aÄ"));
}

TEST(JSonObject, CloneAndCopies)
{
    TVelJSon o(R"({"d":2.0,"big":3000000000.0,"x":{"y":[1,"s"]}})");
    auto copy = o.Clone();
    auto& c = static_cast<TVelJSon&>(*copy);
    // The clone stores whole doubles as integers: 2.0 becomes Integer and 3000000000.0 becomes
    // Int64, so the text loses the ".0".
    EXPECT_EQ(c.Get("d").kind(), JSonKind::Integer);
    EXPECT_EQ(c.Get("big").kind(), JSonKind::Int64);
    // Nested objects are copied, not shared.
    EXPECT_NE(&c.GetJSon("x"), &o.GetJSon("x"));
    EXPECT_EQ(c.toString(), R"({"d":2,"big":3000000000,"x":{"y":[1,"s"]}})");

    // Listed keys are copied in the list's order, and keys the source lacks are skipped.
    TVelJSon picked(o, {"x", "missing", "d"});
    EXPECT_EQ(picked.toString(), R"({"x":{"y":[1,"s"]},"d":2})");

    TVelJSon target(R"({"keep":1,"D":0})");
    // AssignTo merges: "keep" stays, "D" takes the value of "d" under its own spelling, and the
    // remaining members are appended.
    o.AssignTo(target);
    EXPECT_EQ(target.toString(), R"({"keep":1,"D":2,"big":3000000000,"x":{"y":[1,"s"]}})");

    // Assign replaces the whole content, and a null source empties the target.
    target.Assign(&picked);
    EXPECT_EQ(target.toString(), picked.toString());
    target.Assign(nullptr);
    EXPECT_EQ(target.Length(), 0);
    EXPECT_THROW(TVelJSonAbstractObject().Clone(), NotImplmentedFeature);
}

TEST(JSonObject, AsStringAndIndexes)
{
    TVelJSon o(R"({"a":1})");
    o.SetAsString("{}");
    EXPECT_EQ(o.Length(), 0);
    o.SetAsString("{ }");
    EXPECT_EQ(o.Length(), 0);
    // The parse stops at the missing value, but "a", read before the error, stays in the object.
    EXPECT_THROW(o.SetAsString(R"({"a":1,"b":})"), ParseException);
    EXPECT_EQ(o.toString(), R"({"a":1})");  // members read before the error stay
    EXPECT_EQ(o.GetKeyByIndex(0), "a");
    EXPECT_EQ(o.GetValByIndex(0), "1");
    EXPECT_THROW(o.GetKeyByIndex(1), JSonIndexError);
    o.SetPropValues("p", "v");
    EXPECT_EQ(o.GetPropValues("P"), "v");
}

TEST(JSonObject, MemberOperations)
{
    TVelJSon o(R"({"x_1":1,"X_3":3,"x_2":2,"y":"2","z":{"w":"deep"}})");
    // The prefix match is case-sensitive, so "X_3" survives the removal of "x_".
    o.RemoveByKeyHeader("x_");
    EXPECT_EQ(o.Keys(), (std::vector<std::string>{"X_3", "y", "z"}));
    // Values are compared as text, so the string "2" matches. An unmatched value gives an empty
    // key.
    EXPECT_EQ(o.KeyByVal("2"), "y");
    EXPECT_EQ(o.KeyByVal("nope"), "");
    EXPECT_EQ(o.GetCascadeValue({"z", "w"}), "deep");
    // A path through a non-object member yields an empty string.
    EXPECT_EQ(o.GetCascadeValue({"y", "w"}), "");
    // The string member "y" is replaced by the nested objects the path needs.
    o.SetCascadeValue("v", {"y", "k1", "k2"});
    EXPECT_EQ(o.GetString("y"), R"({"k1":{"k2":"v"}})");
    EXPECT_EQ(o.Names()->toString(), R"(["X_3","y","z"])");
    EXPECT_EQ(TVelJSon().Names(), nullptr);

    TVelJSon acc;
    // The first call stores a single value and later calls turn it into an array, giving [1,2,3].
    acc.Accumulate("k", MakeJSon<TJSonInteger>(1));
    acc.Accumulate("k", MakeJSon<TJSonInteger>(2));
    acc.Accumulate("k", MakeJSon<TJSonInteger>(3));
    EXPECT_EQ(acc.toString(), R"({"k":[1,2,3]})");

    TVelJSon self(R"({"a":"1","b":"3"})");
    // Only "b" differs from self, and it comes back as the string "2". "c", absent from self and
    // empty, is left out.
    EXPECT_EQ(self.GetDiffFrom(TVelJSon(R"({"a":"1","b":2,"c":""})"))->toString(), R"({"b":"2"})");

    TVelJSonArray names(R"(["b","missing","a"])");
    // Each name picks self's value, and an unknown name gives null at its position.
    EXPECT_EQ(self.ToJSonArray(&names)->toString(), R"(["3",null,"1"])");
    EXPECT_EQ(self.ToJSonArray(nullptr), nullptr);
}

TEST(JSonArray, PutGetAndRemove)
{
    TVelJSonArray a;
    // Putting past the end pads the gap with nulls, so index 3 makes the length 4.
    a.put(3, "v");
    EXPECT_EQ(a.length(), 4);
    EXPECT_EQ(a.toString(), R"([null,null,null,"v"])");
    a.put(1, 7).put(0, true);
    EXPECT_EQ(a.toString(), R"([true,7,null,"v"])");
    EXPECT_EQ(Message<NoSuchElementException>([&] { a.put(-1, 1); }),
              "TVelJSonArray[-1] not found.");
    EXPECT_THROW(a.put(0, JsonValuePtr()), NullPointerException);
    // A null entry counts as absent for get, just like index 9 beyond the end.
    EXPECT_EQ(Message<NoSuchElementException>([&] { a.get(2); }), "TVelJSonArray[2] not found.");
    EXPECT_EQ(Message<NoSuchElementException>([&] { a.get(9); }), "TVelJSonArray[9] not found.");
    EXPECT_EQ(Message<ClassCastException>([&] { a.getBoolean(1); }),
              "TVelJSonArray[1] not a Boolean.");
    // This message names the kind it found and has no final period, unlike the others.
    EXPECT_EQ(Message<NoSuchElementException>([&] { a.getJSon(1); }),
              "TVelJSonArray[1] is not a TVelJSon is _Integer");
    EXPECT_EQ(Message<NoSuchElementException>([&] { a.getJSonArray(1); }),
              "TVelJSonArray[1] is not a TVelJSonArray.");
    EXPECT_EQ(Message<NumberFormatException>([&] { a.getDouble(0); }),
              "TVelJSonArray[0] is not a number.");
    EXPECT_TRUE(a.isNull(2));
    // isNull is true both for a stored null and for an index outside the array.
    EXPECT_TRUE(a.isNull(-5));

    TVelJSonArray r("[null,5,null]");
    r.remove(2);
    EXPECT_EQ(r.toString(), "[null,5]");
    // remove hands back the removed value, so its text can still be read.
    EXPECT_EQ(r.remove(1)->toString(), "5");
    EXPECT_THROW(r.remove(5), JSonIndexError);
}

TEST(JSonArray, NumberReading)
{
    TVelJSonArray a(R"(["2.7","-2.7",2.7,"x","5",null])");
    EXPECT_EQ(a.getInt(0), 2);  // truncation toward zero, unlike the object's rounding
    EXPECT_EQ(a.getInt(1), -2);
    EXPECT_EQ(a.getInt64(2), 2);
    EXPECT_THROW(a.getInt(3), EConvertError);
    EXPECT_EQ(a.optInt(3, 8), 8);
    EXPECT_EQ(a.optInt(4), 5);
    EXPECT_EQ(a.optInt(5, 8), 8);
    EXPECT_EQ(a.optDouble(1), -2.7);
    EXPECT_EQ(a.optDouble(99, 1.5), 1.5);
    EXPECT_EQ(a.optString(99, "d"), "d");
}

TEST(JSonArray, CopiesAndObjects)
{
    TVelJSonArray a("[1,[2],null]");
    TVelJSonArray b("[0]");
    // The return value is the number of entries appended, and a null source appends none.
    EXPECT_EQ(b.appendJSonArray(&a), 3);
    EXPECT_EQ(b.appendJSonArray(nullptr), 0);
    EXPECT_EQ(b.toString(), "[0,1,[2],null]");
    // Appended entries are copies, not the source's objects.
    EXPECT_NE(&b.get(2), &a.get(1));
    // Appending the array to itself copies its 4 entries once, so the length doubles to 8.
    EXPECT_EQ(b.appendJSonArray(&b), 4);
    EXPECT_EQ(b.length(), 8);

    TVelJSonArray names(R"(["a","b","c"])");
    // Names pair with values up to the shorter list, so "c" is not used. An empty array or a
    // missing name list gives nullptr.
    EXPECT_EQ(TVelJSonArray("[1,2]").toJSon(&names)->toString(), R"({"a":1,"b":2})");
    EXPECT_EQ(TVelJSonArray("[]").toJSon(&names), nullptr);
    EXPECT_EQ(TVelJSonArray("[1]").toJSon(nullptr), nullptr);
}

class JSonFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep parallel runs and separate tests out of each
        // other's folders.
        dir = std::filesystem::temp_directory_path() /
              ("marlox-json-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(JSonFiles, SaveFormatsAndReadBack)
{
    TVelJSon o(R"({"a":1,"b":"中"})");
    std::ostringstream s1, s2, s3;
    // Level 1 writes the compact form and level 2 an indented form with CRLF line breaks. Level 7
    // indents members by six spaces and the closing brace by three.
    o.SaveToStream(s1, 1);
    o.SaveToStream(s2, 2);
    o.SaveToStream(s3, 7);
    EXPECT_EQ(s1.str(), R"({"a":1,"b":"中"})");
    EXPECT_EQ(s2.str(), "{\r\n   \"a\": 1,\r\n   \"b\": \"中\"\r\n}");
    EXPECT_EQ(s3.str(), "{\r\n      \"a\": 1,\r\n      \"b\": \"中\"\r\n   }");

    // Reading starts at the current position, after "xx", and takes exactly the given byte count,
    // so "tail" is never read.
    std::istringstream in("xx" + s2.str() + "tail");
    in.seekg(2);
    EXPECT_EQ(TVelJSon(in, static_cast<std::int64_t>(s2.str().size())).toString(), s1.str());
    std::istringstream shortStream("{}");
    // A byte count longer than the stream raises JSonException.
    EXPECT_THROW(TVelJSon(shortStream, 10), JSonException);

    const auto file = dir / "o.json";
    ASSERT_TRUE(o.SaveToFile(file, 2));
    EXPECT_EQ(TVelJSon(file, true).toString(), s1.str());
    TVelJSonArray a("[1,2]");
    ASSERT_TRUE(a.SaveToFile(dir / "a.json", 1));
    EXPECT_EQ(TVelJSonArray(dir / "a.json", true).toString(), "[1,2]");
    std::ostringstream as;
    a.SaveToSteam(as, 2);
    EXPECT_EQ(as.str(), "[\r\n   1,\r\n   2\r\n]");
    // A folder that does not exist makes SaveToFile throw instead of returning false.
    EXPECT_THROW(a.SaveToFile(dir / "no" / "such" / "x.json", 1), JSonException);
}

TEST_F(JSonFiles, MissingAndBrokenFiles)
{
    // With the second argument false, a missing file gives an empty object, and with true it
    // throws.
    EXPECT_EQ(TVelJSon(dir / "none.json", false).Length(), 0);
    EXPECT_EQ(Message<JSonException>([&] { TVelJSon(dir / "none.json", true); }),
              "File not found!");
    EXPECT_EQ(Message<JSonException>([&] { TVelJSonArray(dir / "none.json", true); }),
              "File not found!");
    std::ofstream(dir / "bad.json") << "{\"a\":";
    // The object reader passes on the parse message, while the array reader below gives only a
    // generic text.
    EXPECT_EQ(Message<JSonException>([&] {
                  TVelJSon(dir / "bad.json", false);
              }).rfind("Read from file error: ParseException-Missing value. at character", 0),
              0u);
    EXPECT_EQ(Message<JSonException>([&] { TVelJSonArray(dir / "bad.json", false); }),
              "Read from file error!");
}

TEST(JSonParcel, SaveAndReadGoods)
{
    TVelParcel parcel;
    TVelJSon o(R"({"名":"值"})");
    TVelJSonArray a(R"(["中",1])");
    EXPECT_TRUE(o.SaveToParcel(parcel, "obj", 1));
    EXPECT_TRUE(a.SaveToParcel(parcel, "arr", 2));
    // Level 1 is stored compact and level 2 indented. Both goods accessors return the same bytes
    // for this text.
    EXPECT_EQ(parcel.GetStringGoods("obj"), R"({"名":"值"})");
    EXPECT_EQ(parcel.GetAnsiStringGoods("arr"), "[\r\n   \"中\",\r\n   1\r\n]");
    EXPECT_EQ(TVelJSon(parcel, "obj").toString(), o.toString());
    EXPECT_EQ(TVelJSonArray(parcel, "arr").toString(), a.toString());
    // Missing goods give an empty object or array, with no exception.
    EXPECT_EQ(TVelJSon(parcel, "missing").Length(), 0);
    EXPECT_EQ(TVelJSonArray(parcel, "missing").length(), 0);
}

}  // namespace
}  // namespace marlox
