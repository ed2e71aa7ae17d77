/*
 * Keeps the app context's badge data set (cdsEmpInfo) filled with the person a sign-in point
 * serves, and stores that person's photo. FindPerson passes found rows to HoldBadgeRows, which
 * copies them into the set, and HoldSignOrdinal edits those held rows afterwards. Photos are
 * written as JPEG stream goods through the accessor.
 */
#include "meetings/signin/PersonCard.h"

#include <QBuffer>

#include "link/core/MemoryStream.h"
#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "shell/app/AppContext.h"
#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/PhotoCache.h"

namespace marlox {

std::optional<TLookupRow> FindPerson(AppContext& app, int meetingId, std::string_view text,
                                     bool* readFailed)
{
    TClientDataSet rows;
    const TLookupStatus status = LookupParticipant(app.DBA, meetingId, text, rows);
    if (readFailed)
        *readFailed = status == TLookupStatus::ReadFailed;
    if (status != TLookupStatus::Found)
        return std::nullopt;
    return HoldBadgeRows(app, rows);
}

TLookupRow HoldBadgeRows(AppContext& app, TClientDataSet& rows)
{
    // The set is closed while the copy goes in, then reopened for readers.
    app.cdsEmpInfo.Close();
    app.cdsEmpInfo.CopyFrom(rows);
    app.cdsEmpInfo.Open();
    // The returned row is the lookup's first.
    rows.First();
    return ReadLookupRow(rows);
}

void HoldSignOrdinal(AppContext& app, const std::string& empNo, int number)
{
    TClientDataSet& rows = app.cdsEmpInfo;
    // No lookup has filled the set yet, so there is nothing to patch.
    if (!rows.Active())
        return;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        auto person = rows.FindField("EmpNo");
        auto ordinal = rows.FindField("number");
        // Each row of this person gets the number; rows of others, or rows lacking either column,
        // are skipped.
        if (!person || !ordinal || person->AsString() != empNo)
            continue;
        rows.Edit();
        ordinal->SetAsInteger(number);
        rows.Post();
    }
    // This leaves the set on the first row, as HoldBadgeRows leaves it.
    rows.First();
}

QImage ShownPhoto(AppContext& app, const std::string& empNo, const TCardRecord* card)
{
    QImage photo = CachedPhoto(app.DataPath(), empNo);
    // A cached photo wins; without a card photo file, the cached result, perhaps null, comes back
    // as it is.
    if (!photo.isNull() || !card || card->PhotoFileName.empty())
        return photo;
    // The card's photo becomes the person's stored photo.
    if (photo.load(QString::fromStdString(card->PhotoFileName)) &&
        !StorePersonPhoto(app, empNo, photo))
        Log().Error("storing the card photo of " + empNo + " failed: " + app.DBA.LastError(),
                    "signin");
    return photo;
}

bool StorePersonPhoto(AppContext& app, const std::string& empNo, const QImage& photo)
{
    if (empNo.find('\0') != std::string::npos)
        return false;  // no stored person number holds a NUL
    // The photo is encoded in memory, and no file is written.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG");
    TMemoryStream stream(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    TVelParcel record;
    record.PutStreamGoods("photo", stream);
    return app.DBA.UpdateRecord("Employee", "EmpNO=" + SqlQuote(empNo) + " ", record);
}

std::optional<std::string> AddCardHolderPerson(AppContext& app, const TSignRun& run,
                                               const TCardRecord& card, std::string_view depId,
                                               QString* notAdded)
{
    bool idFailed = false;
    TBatchWrite write;
    auto empNo = AddCardHolder(app.DBA, run, card, depId, &idFailed, &write);
    // Only a failure to make the number shows a box; other failures are left to notAdded.
    if (!empNo && idFailed)
        ShowMessage(QStringLiteral("自动生成编号失败，请稍后再试！"), QString());
    if (!empNo && notAdded)
        // A registration that may still commit is never called failed.
        *notAdded = QString::fromStdString(BatchWriteText(
            write, {.Failed = "添加人员信息失败！",
                    .Written = "人员信息已经添加",
                    .NotWritten = "人员信息没有添加，请再次读卡",
                    .NotKnown = "不能确定人员信息是否已经添加，服务器恢复后请再次读卡核对"}));
    return empNo;
}

}  // namespace marlox
