#include "shell/records/KeptFences.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/records/KeptRecords.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/util/LostWrites.h"
#include "shell/util/QtText.h"

namespace marlox {
namespace {

// How long a program waits for another that is changing the file.
constexpr int kLockWaitMs = 30000;

bool IsHexToken(const QString& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

// The lock file a run holds while it may send batches with its tokens.
std::string RunLockPath(const std::filesystem::path& file, const std::string& run)
{
    return file.string() + ".run-" + run + ".lock";
}

// Whether `run` ended: nobody holds the lock on its lock file. The kernel lets that lock go when
// its process ends, however it ends, so a crashed run counts as ended whatever process takes its
// number later; a lock file that cannot be opened is held by nobody.
bool RunEnded(const std::filesystem::path& file, const std::string& run)
{
    const std::string path = RunLockPath(file, run);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (ended)
        ::unlink(path.c_str());
    ::close(fd);
    return ended;
}

}  // namespace

// The lock on a run's lock file, held while the file is open; the file goes with it.
class TKeptFences::RunLock {
public:
    RunLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~RunLock()
    {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    static std::unique_ptr<RunLock> Take(std::string path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return nullptr;
        // Readable by the other users of a shared folder, so that they can tell it is held.
        if (::fchmod(fd, 0644) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<RunLock>(fd, std::move(path));
    }

private:
    int fd_;
    std::string path_;
};

TKeptFences::TKeptFences(std::filesystem::path file, std::string place)
    : file_(std::move(file)), place_(std::move(place)), run_(NewFenceToken())
{}

TKeptFences::~TKeptFences()
{
    // Tokens never given were never sent: nobody needs to settle them.
    dropped_.insert(dropped_.end(), unused_.begin(), unused_.end());
    if (dropped_.empty())
        return;
    QLockFile lock(ToQ(file_.string() + ".lock"));
    if (!lock.tryLock(kLockWaitMs) || !load())
        return;
    forgetDropped();
    save();
}

void TKeptFences::forgetDropped()
{
    std::erase_if(entries_, [&](const Entry& entry) {
        return entry.Place == place_ &&
               std::find(dropped_.begin(), dropped_.end(), entry.Token) != dropped_.end();
    });
}

bool TKeptFences::load()
{
    entries_.clear();
    const QString path = ToQ(file_.string());
    QFile in(path);
    if (!in.exists())
        return true;
    if (!in.open(QIODevice::ReadOnly)) {
        Log().Error("kept fence tokens not readable: " + file_.string(), "LostWrites");
        return false;
    }
    const QByteArray bytes = in.readAll();
    in.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        // Never read as empty and overwritten: the file is put aside for a person to look at.
        const QString aside =
            path + QStringLiteral(".damaged-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
        if (!QFile::rename(path, aside)) {
            Log().Error("kept fence tokens damaged and not put aside: " + file_.string(),
                        "LostWrites");
            return false;
        }
        Log().Error("kept fence tokens damaged, put aside as " + aside.toStdString(), "LostWrites");
        return true;
    }
    for (const auto& value : document.array()) {
        const QJsonObject o = value.toObject();
        const QString place = o.value("place").toString();
        const QString token = o.value("token").toString();
        const QJsonValue run = o.value("run");
        // Only what WriteBatch kept: a token of 32 hexadecimal digits under a named place, and
        // the run that kept it, named alike (none in files written before runs were named).
        if (place.isEmpty() || !IsHexToken(token) ||
            !(run.isUndefined() || IsHexToken(run.toString()))) {
            Log().Error(
                "kept fence token refused: " +
                    QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString(),
                "LostWrites");
            continue;
        }
        entries_.push_back(
            {place.toStdString(), token.toStdString(), run.toString().toStdString()});
    }
    return true;
}

bool TKeptFences::save()
{
    QJsonArray array;
    for (const Entry& entry : entries_) {
        QJsonObject o{{"place", ToQ(entry.Place)}, {"token", ToQ(entry.Token)}};
        if (!entry.Run.empty())
            o.insert("run", ToQ(entry.Run));
        array.append(o);
    }
    ++saves_;
    QSaveFile out(ToQ(file_.string()));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(array).toJson()) < 0 ||
        !out.commit()) {
        Log().Error("kept fence tokens not saved to " + file_.string(), "LostWrites");
        return false;
    }
    return true;
}

std::vector<std::string> TKeptFences::Tokens()
{
    QLockFile lock(ToQ(file_.string() + ".lock"));
    std::vector<std::string> tokens;
    if (!lock.tryLock(kLockWaitMs) || !load())
        return tokens;
    forgetDropped();
    // Each run's lock is looked at once: a run that ended stays ended.
    std::map<std::string, bool> ended;
    for (const Entry& entry : entries_) {
        if (entry.Place != place_ || entry.Run == run_)
            continue;
        const auto [at, first] = ended.try_emplace(entry.Run, true);
        if (first && !entry.Run.empty())
            at->second = RunEnded(file_, entry.Run);
        if (at->second)
            tokens.push_back(entry.Token);
    }
    return tokens;
}

bool TKeptFences::keepAll(const std::vector<std::string>& tokens)
{
    QLockFile lock(ToQ(file_.string() + ".lock"));
    if (!lock.tryLock(kLockWaitMs) || !load())
        return false;
    // The run's lock is held before a token names it: no program takes over a token of a run
    // that still lives.
    if (!runLock_) {
        runLock_ = RunLock::Take(RunLockPath(file_, run_));
        if (!runLock_)
            return false;
    }
    forgetDropped();
    for (const std::string& token : tokens)
        entries_.push_back({place_, token, run_});
    if (!save())
        return false;
    dropped_.clear();
    return true;
}

std::string TKeptFences::NewToken()
{
    if (unused_.empty()) {
        std::vector<std::string> tokens(kTokensPerSave);
        std::generate(tokens.begin(), tokens.end(), NewFenceToken);
        if (!keepAll(tokens)) {
            Log().Error("fence tokens not kept in " + file_.string(), "LostWrites");
            return {};
        }
        unused_ = std::move(tokens);
    }
    std::string token = std::move(unused_.back());
    unused_.pop_back();
    return token;
}

bool TKeptFences::Keep(const std::string& token)
{
    if (!keepAll({token})) {
        Log().Error("fence token not kept: " + token, "LostWrites");
        return false;
    }
    return true;
}

bool TKeptFences::Drop(const std::string& token)
{
    // Saved with the next kept token, or when the store goes.
    dropped_.push_back(token);
    return true;
}

std::filesystem::path KeptFencesFile(const AppContext& app)
{
    return SettingsFilePath(app.gAppPath.toStdString()).parent_path() / "kept-fences.json";
}

void UseKeptFences(AppContext& app)
{
    // The earlier store's run ends first: its tokens of this database are handed out as well.
    app.DBA.SetFenceStore(nullptr);
    const std::string place = RecordsPlace(app);
    const std::string address = RecordsAddress(app);
    if (place != address) {
        // Tokens kept under the address the database was reached by before its identity was read.
        TKeptFences before(KeptFencesFile(app), address);
        TKeptFences now(KeptFencesFile(app), place);
        for (const std::string& token : before.Tokens())
            if (now.Keep(token))
                before.Drop(token);
    }
    app.DBA.SetFenceStore(std::make_unique<TKeptFences>(KeptFencesFile(app), place));
}

}  // namespace marlox
