/*
 * Builds a fixed 10,000-row table and its packet for benchmarks. MakePersonFields gives the 20
 * columns and MakePersonRows fills each row with 20 values in that same order. PersonFields,
 * PersonRows and PersonPacket keep the results in function-local statics, so the first call does
 * the work and later calls return the same objects. PersonPacket reads the other two, so asking
 * for the packet also builds the fields and rows.
 */
#pragma once
// A person-like query result of 10,000 rows and 20 columns (integers, texts with Chinese, dates,
// a decimal, a small photo blob), and its dataset packet as the server's writer makes it: what
// a list read carries from the server to the client.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "link/dataset/DataPacket.h"

namespace marlox::bench {

/// Rows of the table.
inline constexpr int kPersonRows = 10'000;

// The order of these Add calls is the column order that every row from MakePersonRows must follow
// value for value.
inline TFieldDefs MakePersonFields()
{
    using enum TFieldType;
    TFieldDefs f;
    f.Add("id", ftInteger, 0, true);
    f.Add("empno", ftString, 10);
    f.Add("name", ftWideString, 20);
    f.Add("sex", ftString, 2);
    f.Add("birthday", ftDate);
    f.Add("idcard", ftString, 18);
    f.Add("mobile", ftString, 11);
    f.Add("email", ftString, 60);
    f.Add("company", ftWideString, 100);
    f.Add("department", ftWideString, 50);
    f.Add("title", ftWideString, 30);
    f.Add("categoryid", ftSmallint);
    f.Add("createtime", ftDateTime);
    f.Add("signed", ftBoolean);
    f.AddDecimal("fee", ftBCD, 10, 2);
    f.Add("score", ftFloat);
    f.Add("photo", ftBlob);
    f.Add("remark", ftMemo);
    f.Add("cardno", ftLargeint);
    f.Add("address", ftWideString, 200);
    return f;
}

inline std::vector<std::vector<TFieldValue>> MakePersonRows()
{
    const char* surnames[] = {"张", "王", "李", "赵", "陈", "刘"};
    const char* given[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊"};
    // The cast keeps i * 7 modulo 256. The same 256-byte image is copied into every fourth row.
    TBytes photo(256);
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::vector<TFieldValue>> rows;
    rows.reserve(kPersonRows);
    for (int i = 0; i < kPersonRows; ++i) {
        const std::string n = std::to_string(i);
        std::vector<TFieldValue> r;
        r.reserve(20);
        r.emplace_back(std::int64_t{i + 1});
        // The number is left-padded with zeros to five digits: i = 42 gives "00042", and the last
        // row, 9999, gives "09999".
        r.emplace_back(std::string(5 - std::min<std::size_t>(5, n.size()), '0') + n);
        // The surname cycles every 6 rows, the first given name every 8 and the second every 64: i
        // = 9 gives surnames[3], given[1], given[1].
        r.emplace_back(std::string(surnames[i % 6]) + given[i % 8] + given[(i / 8) % 8]);
        r.emplace_back(std::string(i % 2 ? "男" : "女"));
        r.emplace_back(25000.0 + i % 9000);
        r.emplace_back("11010519" + std::to_string(70000000 + i) + "X");
        r.emplace_back("139" + std::to_string(10000000 + i));
        r.emplace_back("person" + n + "@example.com");
        r.emplace_back(std::string("北京市某某科技有限公司第") + n + "分公司");
        r.emplace_back(std::string("市场部"));
        r.emplace_back(std::string("高级工程师"));
        r.emplace_back(std::int64_t{i % 12});
        r.emplace_back(45000.5 + i / 1000.0);
        r.emplace_back(i % 3 == 0);
        r.emplace_back(std::to_string(i % 1000) + ".50");
        r.emplace_back(i * 0.25);
        // Only rows where i % 4 == 0 carry the photo; the rest hold a null value.
        if (i % 4 == 0)
            r.emplace_back(photo);
        else
            r.emplace_back(std::monostate{});
        r.emplace_back(i % 5 == 0 ? TFieldValue(std::string("备注：需要安排座位")) : TFieldValue());
        r.emplace_back(std::int64_t{3000000000LL + i});
        r.emplace_back(std::string("北京市海淀区中关村大街") + n + "号");
        rows.push_back(std::move(r));
    }
    return rows;
}

/// The table's fields, rows and packet, made once.
inline const TFieldDefs& PersonFields()
{
    static const TFieldDefs f = MakePersonFields();
    return f;
}

inline const std::vector<std::vector<TFieldValue>>& PersonRows()
{
    static const auto rows = MakePersonRows();
    return rows;
}

inline const std::vector<std::uint8_t>& PersonPacket()
{
    // C++ runs this initialization once, even when benchmarks on several threads call it at the
    // same time.
    static const auto packet = [] {
        TPacketWriter w(TPacketKind::ClientDataSet, PersonFields());
        for (const auto& r : PersonRows())
            w.AddRow(r);
        return w.Finish();
    }();
    return packet;
}

}  // namespace marlox::bench
