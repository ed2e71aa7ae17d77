#pragma once
// A data core with the record tasks (and the data tasks they work beside) on a schema of the
// test's own, reached through the dispatch table with real parcels and the real credential check.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "appserver/data/DataCore.h"
#include "appserver/data/DataTasks.h"
#include "appserver/db/SchemaLoader.h"
#include "appserver/records/RecordTasks.h"
#include "appserver/session/SessionAuthenticator.h"
#include "appserver/session/SessionTable.h"
#include "link/dataset/ClientDataSet.h"
#include "link/dataset/DataPacket.h"
#include "link/lz/LZ.h"
#include "link/parcel/VelParcel.h"
#include "link/task/TaskEnvelope.h"
#include "tests/support/TestDatabase.h"

namespace marlox::test {

inline constexpr const char* kKey = "Records-Test-Key-2468";
inline constexpr PasswordHashLimits kFastHash{1, 8192};

/// Tables of the tests: persons with generated ids, roles with two-digit codes, a log with an
/// AUTO_INCREMENT key and column defaults. They replace the program's tables of the same names.
inline constexpr const char* kTestTables[] = {
    "DROP TABLE IF EXISTS Employee, Role, SignLog",
    "CREATE TABLE Employee (employeeid INT NOT NULL PRIMARY KEY, EmpNo VARCHAR(20) NOT NULL "
    "UNIQUE, "
    "Name VARCHAR(40) NULL, Photo LONGBLOB NULL, Fee DECIMAL(10,2) NULL, CreateTime DATETIME NULL, "
    "DepId VARCHAR(10) NOT NULL DEFAULT '01')",
    "CREATE TABLE Role (RoleId CHAR(2) NOT NULL PRIMARY KEY, RoleName VARCHAR(40) NOT NULL DEFAULT "
    "'')",
    "CREATE TABLE SignLog (Id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, Desk INT NOT NULL, "
    "Note VARCHAR(100) NOT NULL DEFAULT 'none', Code VARCHAR(20) NULL)",
};

struct Answer {
    TReplyEnvelope envelope;
    std::unique_ptr<TVelParcel> reply;
    bool ok() const { return envelope.ProcessResult; }
};

class RecordsTest : public testing::Test {
protected:
    RecordsTest() : pool_(schema_.Settings(), 20)
    {
        ApplySchema(schema_.Settings(), MARLOX_SOURCE_DIR "/db", false, log_);
        accounts_.Add({"op", "Operator", 1, "", ""}, "secret");
        InstallSessionAuthenticator(dispatcher_, accounts_, sessions_, log_);
        sources_.Add("test", pool_, &serverPool_);
        core_ = std::make_unique<DataCore>(sources_, DataCoreSettings{}, &log_);
        RegisterRecordTasks(dispatcher_, *core_);
        RegisterSqlTasks(dispatcher_, *core_);
        RegisterPageQueryTasks(dispatcher_, *core_);
        RegisterMergedBatchTask(dispatcher_, *core_);
        auto conn = pool_.Acquire();
        for (const char* sql : kTestTables)
            conn->Query(sql);
    }
    ~RecordsTest() override { std::fclose(sink_); }

    /// A request of `taskId` with the header, the credentials and the database id.
    static TVelParcel Request(std::int32_t taskId, std::string_view user = "op",
                              std::string_view password = "secret")
    {
        TVelParcel p(kKey);
        PutRequestHeaderGoods(p, kKey, user, password, 0, false);
        p.PutIntegerGoods("TaskId", taskId);
        p.PutEncryptStringGoods("DatabaseId", "test");
        p.PutIntegerGoods("CommandTimeout", 30);
        return p;
    }

    /// Runs a request through the dispatch table as the task service would.
    Answer Run(TVelParcel& request) const
    {
        TaskRequestContext context;
        context.peer = "127.0.0.1:40000";
        std::string error;
        EXPECT_TRUE(ReadRequestHeader(request, context.header, error)) << error;
        Answer a;
        a.reply = std::make_unique<TVelParcel>(kKey);
        dispatcher_.Dispatch(request, context, *a.reply);
        EXPECT_TRUE(ReadReplyEnvelope(*a.reply, a.envelope));
        return a;
    }

    /// Rows of a query on the test schema, fields as text ("" for NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        auto conn = pool_.Acquire();
        DbResult r = conn->Query(sql);
        std::vector<std::vector<std::string>> out;
        for (const auto& row : r.rows) {
            out.emplace_back();
            for (const auto& v : row)
                out.back().push_back(v.value_or(""));
        }
        return out;
    }
    void Exec(const std::string& sql) { pool_.Acquire()->Query(sql); }

    std::FILE* sink_ = std::tmpfile();
    Logger log_{LogLevel::Error, sink_};
    TestSchema schema_;
    ConnectionPool pool_;
    ConnectionPool serverPool_{schema_.ServerSettings(), 4};
    AccountStore accounts_{serverPool_, kFastHash};
    SessionTable sessions_{std::chrono::seconds(100)};
    DataSources sources_;
    std::unique_ptr<DataCore> core_;
    TaskDispatcher dispatcher_;
};

/// LZ block of `bytes`, put as the stream goods `name`.
inline void PutCompressed(TVelParcel& p, std::string_view name, std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(LZCompressMemory(bytes.data(), bytes.size(), block));
    ASSERT_TRUE(p.PutStreamGoods(name, TMemoryStream(std::move(block))));
}

/// A record parcel, compressed, as "RecordData".
inline void PutRecordParcel(TVelParcel& request, TVelParcel& record)
{
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(record.SaveToMemory(image));
    PutCompressed(request, "RecordData", image);
}

/// The dataset packet of a compressed reply goods.
inline detail::TPacketContents Unpack(const TVelParcel& reply, std::string_view name)
{
    const std::uint8_t* body = nullptr;
    int size = 0;
    EXPECT_TRUE(reply.GetGoodsAddress(name, body, size)) << name;
    std::vector<std::uint8_t> packet;
    EXPECT_TRUE(LZDecompressMemory(body, static_cast<std::size_t>(size), packet));
    return detail::ReadPacket(packet);
}

}  // namespace marlox::test
