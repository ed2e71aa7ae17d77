#pragma once
// A data-task server for one test: its own schema on the fixture's MariaDB, the account store
// with one test account, the real credential check, and the data tasks registered on a
// dispatcher. Requests are real parcels, passed through their image on the way in and out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "appserver/accounts/AccountStore.h"
#include "appserver/data/DataCore.h"
#include "appserver/data/DataTasks.h"
#include "appserver/db/SchemaLoader.h"
#include "appserver/session/SessionAuthenticator.h"
#include "link/dataset/ClientDataSet.h"
#include "link/task/LzGoods.h"
#include "link/task/TaskEnvelope.h"
#include "tests/support/TestDatabase.h"

namespace marlox::test {

/// The table "golden" whose query makes the packet of kGoldenPacket: INT, VARCHAR(10) and
/// DECIMAL(10,2) read with EnableBCD give ftInteger, ftString size 10 and ftBCD 10,2.
inline constexpr const char* kGoldenTable =
    "CREATE TABLE golden (id INT NOT NULL, name VARCHAR(10), fee DECIMAL(10,2))";
inline constexpr const char* kGoldenRows =
    "INSERT INTO golden VALUES (1, '张三', 12.50), (-2, NULL, NULL)";

/// The dataset packet of "select id, name, fee from golden order by id desc", byte for byte as
/// the format writes it down; the second row is (-2, null, null).
inline const std::vector<std::uint8_t> kGoldenPacket = {
    0x4D, 0x58, 0x43, 0x44, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x02, 'i',  'd',  0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
    'n',  'a',  'm',  'e',  0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
    'f',  'e',  'e',  0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0xE5, 0xBC, 0xA0, 0xE4, 0xB8, 0x89, 0x05,
    0x00, 0x00, 0x00, '1',  '2',  '.',  '5',  '0',  0x00, 0x06, 0xFE, 0xFF, 0xFF, 0xFF,
};

inline constexpr const char* kKey = "Data-Test-Transfer-Key";
inline constexpr const char* kUser = "tester";
inline constexpr const char* kPassword = "tester-secret";
inline constexpr const char* kDatabase = "TestDb";

/// A clock that moves only when told.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    void Advance(std::chrono::steady_clock::duration d) { now += d; }
};

/// The reply of one request: the parcel and its envelope.
struct Reply {
    TVelParcel parcel{kKey};
    TReplyEnvelope envelope;
    bool ok() const { return envelope.ProcessResult; }
};

class DataServer {
public:
    /// Registers on `external` (a task port's dispatcher) when given, else on its own; the
    /// application pool has `sessions` sessions.
    explicit DataServer(DataCoreSettings settings = {}, TaskDispatcher* external = nullptr,
                        std::size_t sessions = 3)
        : pool_(schema_.Settings(), sessions), dispatcher_(external ? *external : own_)
    {
        // Only the accounts' tables: the other schema files belong to other parts.
        const auto folder = std::filesystem::temp_directory_path() /
                            ("marlox-data-schema-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "server");
        for (const char* file : {"accounts.sql", "proven_addresses.sql"})
            std::filesystem::copy_file(std::filesystem::path(MARLOX_SOURCE_DIR "/db/server") / file,
                                       folder / "server" / file,
                                       std::filesystem::copy_options::overwrite_existing);
        ApplySchema(schema_.Settings(), folder, false, log_);
        std::filesystem::remove_all(folder);

        accounts_.Add(Account{kUser, "Tester", 1, "", ""}, kPassword);
        accounts_.Add(Account{"other", "Other", 1, "", ""}, "other-secret");
        InstallSessionAuthenticator(dispatcher_, accounts_, sessions_, log_);

        settings.clock = [this] { return clock_.now; };
        DataSources sources;
        sources.Add(kDatabase, pool_, &serverPool_);
        core_ = std::make_unique<DataCore>(std::move(sources), std::move(settings), &log_);
        RegisterDataTasks(dispatcher_, *core_);
    }
    ~DataServer() { std::fclose(sink_); }

    /// A request of `taskId` with the header of `user` and the goods "DatabaseId".
    static TVelParcel Request(std::int32_t taskId, const std::string& user = kUser,
                              const std::string& password = kPassword,
                              const std::string& database = kDatabase)
    {
        TVelParcel p(kKey);
        PutRequestHeaderGoods(p, kKey, user, password, 0, false);
        p.PutIntegerGoods("TaskId", taskId);
        if (!database.empty())
            p.PutEncryptStringGoods("DatabaseId", database);
        return p;
    }

    /// Sends the request's image through the dispatcher and loads the reply's image; with
    /// `memory`, the request counts what it builds there, as the task port has it do.
    Reply Send(TVelParcel& request, int frameTimeout = 0,
               std::shared_ptr<RequestMemory> memory = nullptr)
    {
        std::string image;
        EXPECT_TRUE(request.SaveToString(image));
        TVelParcel in(kKey);
        EXPECT_TRUE(in.LoadFromString(image));
        TaskRequestContext context;
        context.peer = "127.0.0.1:1";
        context.timeoutSeconds = frameTimeout;
        context.memory = std::move(memory);
        std::string error;
        EXPECT_TRUE(ReadRequestHeader(in, context.header, error)) << error;
        TVelParcel out(kKey);
        std::string failure;
        dispatcher_.Dispatch(in, context, out, &failure);
        EXPECT_EQ(failure, "");
        Reply reply;
        std::string back;
        EXPECT_TRUE(out.SaveToString(back));
        EXPECT_TRUE(reply.parcel.LoadFromString(back));
        ReadReplyEnvelope(reply.parcel, reply.envelope);
        return reply;
    }

    /// Runs SQL of the test itself (set-up and checks), outside the tasks.
    DbResult Sql(const std::string& sql)
    {
        auto lease = pool_.Acquire();
        return lease->Query(sql);
    }
    /// Runs SQL in the test's application schema under the server's own account (what the
    /// application account may not do: procedures, triggers).
    DbResult OwnerSql(const std::string& sql)
    {
        DatabaseSettings owner = schema_.Settings().ServerSide();
        owner.schema = schema_.Settings().schema;
        return DbConnection::Open(owner)->Query(sql);
    }
    std::string Scalar(const std::string& sql)
    {
        DbResult r = Sql(sql);
        return r.rows.empty() || !r.rows[0][0] ? std::string("<null>") : *r.rows[0][0];
    }

    DataCore& Core() { return *core_; }
    ManualClock& Clock() { return clock_; }
    ConnectionPool& Pool() { return pool_; }
    TaskDispatcher& Dispatcher() { return dispatcher_; }
    AccountStore& Accounts() { return accounts_; }
    SessionTable& Sessions() { return sessions_; }
    Logger& Log() { return log_; }

private:
    std::FILE* sink_ = std::tmpfile();
    Logger log_{LogLevel::Error, sink_};
    TestSchema schema_;
    ConnectionPool pool_;
    ConnectionPool serverPool_{schema_.ServerSettings(), 2};
    AccountStore accounts_{serverPool_, PasswordHashLimits{1, 8192}};
    SessionTable sessions_;
    TaskDispatcher own_;
    TaskDispatcher& dispatcher_;
    ManualClock clock_;
    std::unique_ptr<DataCore> core_;
};

/// A file of the schema folder as one statement (its trailing ';' dropped).
inline std::string ReadSchemaFile(const std::string& name)
{
    std::ifstream in(std::string(MARLOX_SOURCE_DIR "/db/") + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() &&
           (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    return text;
}

/// The compressed packet goods `name` of a reply, loaded into a client dataset.
inline TClientDataSet DatasetOf(const TVelParcel& reply, const std::string& name)
{
    TClientDataSet cds;
    TMemoryStream packet;
    EXPECT_TRUE(DecompressGoods(reply, name, packet)) << name;
    cds.LoadFromStream(packet);
    return cds;
}

/// The compressed parameter parcel of `params` as the request goods "Parameters".
inline void PutParameters(TVelParcel& request, TVelParcel& params)
{
    TMemoryStream packed;
    ASSERT_TRUE(CompressParcel(params, packed));
    ASSERT_TRUE(request.PutStreamGoods("Parameters", packed));
}

}  // namespace marlox::test
