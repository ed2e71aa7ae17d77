/*
 * Writes and reads the goods that every task request and reply shares. The client keys a parcel
 * and puts the header with PutRequestHeaderGoods. The server reads it back with ReadRequestHeader
 * and answers with PutReplySuccess or PutReplyFailure, and the client reads the outcome with
 * ReadReplyEnvelope. decipherGoods is the one deciphering path for every encrypted goods here, and
 * GetResponseErrorText adds a code-page conversion for error texts.
 */
#include "link/task/TaskEnvelope.h"

#include <exception>

#include "link/core/CodePage.h"
#include "link/core/VelStrUtils.h"
#include "link/parcel/VelParcel.h"
#include "link/task/detail/TextNumbers.h"

namespace marlox {
namespace {

// Deciphers an encrypted goods; false when it is present but does not decipher.
bool decipherGoods(TVelParcel& parcel, std::string_view name, std::string& value)
{
    value.clear();
    // A goods with no bytes counts as present and empty rather than as a failure. One that
    // deciphers to an empty text counts as a failure.
    if (parcel.GetGoodsSize(name) <= 0)
        return true;
    try {
        value = parcel.GetEncryptStringGoods(name);
    } catch (const std::exception&) {
        return false;
    }
    return !value.empty();
}

}  // namespace

void PutRequestHeaderGoods(TVelParcel& parcel, std::string_view transferKey,
                           std::string_view userId, std::string_view userPassword,
                           std::int64_t publicSessionId, bool useSession)
{
    // The key must be set before the encrypted puts below, which use it.
    parcel.SetEncryptKey(transferKey);
    std::string requestUser(userId);
    requestUser += kRootNodeSuffix;
    parcel.PutEncryptStringGoods("SystemFlag", kTaskRequestFlag, gdInput);
    parcel.PutEncryptStringGoods("RequestUserId", requestUser, gdInput);
    if (useSession && publicSessionId != 0) {
        parcel.PutInt64Goods("PublicSessionId", publicSessionId, gdInput);
        return;
    }
    parcel.PutEncryptStringGoods("_Admin_Id", userId, gdInput);
    parcel.PutEncryptStringGoods("_Admin_Password", userPassword, gdInput);
}

bool ReadRequestHeader(TVelParcel& parcel, TRequestHeader& header, std::string& error)
{
    header = {};
    if (!parcel.GoodsExists("SystemFlag")) {
        error = "No system flag found.";
        return false;
    }
    struct Encrypted {
        std::string_view name;
        std::string* value;
        bool* present;
    };
    bool flagPresent = false, userPresent = false;
    // One table drives the four encrypted goods. Each is looked up and its presence recorded, and
    // only a present one is deciphered. The first that fails stops the read with `header` partly
    // filled.
    const Encrypted encrypted[] = {
        {"SystemFlag", &header.SystemFlag, &flagPresent},
        {"RequestUserId", &header.RequestUserId, &userPresent},
        {"_Admin_Id", &header.AdminId, &header.HasAdminId},
        {"_Admin_Password", &header.AdminPassword, &header.HasAdminPassword},
    };
    for (const auto& goods : encrypted) {
        *goods.present = parcel.GoodsExists(goods.name);
        if (*goods.present && !decipherGoods(parcel, goods.name, *goods.value)) {
            error = "Invalid encrypted goods: " + std::string(goods.name);
            return false;
        }
    }
    header.HasTaskId = parcel.GoodsExists("TaskId");
    // TaskId and PublicSessionId are read whether or not they are present, and the Has flags tell
    // a caller whether the value came from the request.
    header.TaskId = parcel.GetIntegerGoods("TaskId");
    header.HasPublicSessionId = parcel.GoodsExists("PublicSessionId");
    header.PublicSessionId = parcel.GetInt64Goods("PublicSessionId");
    return true;
}

void PutReplySuccess(TVelParcel& reply)
{
    reply.PutBooleanGoods("ProcessResult", true);
}

void PutReplyFailure(TVelParcel& reply, std::string_view errorCode, std::string_view errorText)
{
    reply.PutBooleanGoods("ProcessResult", false);
    reply.PutEncryptStringGoods("ErrorCode", errorCode);
    reply.PutEncryptStringGoods("ErrorText", errorText);
}

bool ReadReplyEnvelope(TVelParcel& reply, TReplyEnvelope& envelope)
{
    envelope = {};
    if (reply.GoodsCount() == 0)
        return false;
    envelope.ProcessResult = reply.GetBooleanGoods("ProcessResult");
    if (!envelope.ProcessResult) {
        // decipherGoods leaves the string empty whenever it fails, so ignoring its result here
        // still yields an empty code.
        decipherGoods(reply, "ErrorCode", envelope.ErrorCode);
        GetResponseErrorText(reply, envelope.ErrorText);
    }
    return true;
}

void GetResponseErrorText(TVelParcel& Parcel, std::string& Text)
{
    if (!decipherGoods(Parcel, "ErrorText", Text))
        Text.clear();
    if (Text.empty() || IsValidUtf8(Text))
        return;
    // Not UTF-8: a server writing in an 8-bit code page names it in the parcel header.
    const unsigned codePage = Parcel.CodePage() & 0xFFFF;
    if (codePage != kCodePageUtf8 && IsSupportedCodePage(codePage)) {
        if (auto utf8 = TryFromCodePage(Text, codePage))
            Text = std::move(*utf8);
    }
}

}  // namespace marlox
