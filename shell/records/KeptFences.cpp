#include "shell/records/KeptFences.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/records/KeptRecords.h"
#include "shell/settings/SettingsLocation.h"
#include "shell/util/QtText.h"

namespace marlox {
namespace {

// How long a program waits for another that is changing the file.
constexpr int kLockWaitMs = 30000;

}  // namespace

TKeptFences::TKeptFences(std::filesystem::path file, std::string place)
    : file_(std::move(file)), place_(std::move(place))
{}

TKeptFences::~TKeptFences()
{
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
        // Only what WriteBatch kept: a token of 32 hexadecimal digits under a named place.
        const bool isToken =
            token.size() == 32 && std::all_of(token.begin(), token.end(), [](QChar c) {
                return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
            });
        if (place.isEmpty() || !isToken) {
            Log().Error(
                "kept fence token refused: " +
                    QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString(),
                "LostWrites");
            continue;
        }
        entries_.push_back({place.toStdString(), token.toStdString()});
    }
    return true;
}

bool TKeptFences::save() const
{
    QJsonArray array;
    for (const Entry& entry : entries_)
        array.append(QJsonObject{{"place", ToQ(entry.Place)}, {"token", ToQ(entry.Token)}});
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
    for (const Entry& entry : entries_)
        if (entry.Place == place_)
            tokens.push_back(entry.Token);
    return tokens;
}

bool TKeptFences::Keep(const std::string& token)
{
    QLockFile lock(ToQ(file_.string() + ".lock"));
    if (!lock.tryLock(kLockWaitMs) || !load()) {
        Log().Error("fence token not kept: " + token, "LostWrites");
        return false;
    }
    forgetDropped();
    entries_.push_back({place_, token});
    if (!save())
        return false;
    dropped_.clear();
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
