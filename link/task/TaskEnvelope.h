// The goods every request and every reply carries: the common request header (the client
// writes it with PutRequestHeaderGoods, through PutRequestHeader of link/connection, the
// application server reads it with ReadRequestHeader) and
// the reply envelope (the server writes it, every client caller reads it).
//
// Request header goods, in this order, direction byte 1; "encrypted" goods are the Blowfish
// text form under the parcel's EncryptKey (the transfer key):
//   "SystemFlag"       encrypted  "Task_Request"
//   "RequestUserId"    encrypted  user id + "@Abs_Root_Node"
//   "PublicSessionId"  Int64      only for another node than the user's own, when not 0
//   "_Admin_Id"        encrypted  user id, only without "PublicSessionId"
//   "_Admin_Password"  encrypted  password, only without "PublicSessionId"
// The caller adds the Integer "TaskId" before or after.
//
// Reply envelope: "ProcessResult" Boolean; when false, "ErrorCode" and "ErrorText" encrypted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marlox {

class TVelParcel;

/// System flag of ordinary request tasks.
inline constexpr std::string_view kTaskRequestFlag = "Task_Request";
/// System flag of the addressing request (tasks::kAddressing on the root node's addressing port).
inline constexpr std::string_view kAddressingRequestFlag = "Addressing_Request";
/// Suffix of "RequestUserId" in the common header.
inline constexpr std::string_view kRootNodeSuffix = "@Abs_Root_Node";

/// Puts the common header goods from plain values: "PublicSessionId" when `publicSessionId` is not 0 and `useSession`
/// is set, the "_Admin_" pair otherwise. Throws std::logic_error when the parcel has no key.
void PutRequestHeaderGoods(TVelParcel& parcel, std::string_view transferKey,
                           std::string_view userId, std::string_view userPassword,
                           std::int64_t publicSessionId, bool useSession);

/// The header goods a request carried, as the server reads them.
struct TRequestHeader {
    std::string SystemFlag;
    std::string RequestUserId;
    bool HasTaskId = false;
    std::int32_t TaskId = 0;
    bool HasPublicSessionId = false;
    std::int64_t PublicSessionId = 0;
    bool HasAdminId = false;
    std::string AdminId;
    bool HasAdminPassword = false;
    std::string AdminPassword;
};

/// Server: reads the header goods that are present (the parcel must be keyed with the transfer
/// key). False with a text when there is no "SystemFlag" ("No system flag found.") or an
/// encrypted goods does not decipher ("Invalid encrypted goods: " + name).
bool ReadRequestHeader(TVelParcel& parcel, TRequestHeader& header, std::string& error);

/// Server: "ProcessResult" True.
void PutReplySuccess(TVelParcel& reply);
/// Server: "ProcessResult" False with the encrypted "ErrorCode" and "ErrorText" (the reply must
/// be keyed with the transfer key; throws std::logic_error otherwise).
void PutReplyFailure(TVelParcel& reply, std::string_view errorCode, std::string_view errorText);

/// The envelope of a reply as the client reads it.
struct TReplyEnvelope {
    bool ProcessResult = false;
    /// Deciphered "ErrorCode"; empty on success.
    std::string ErrorCode;
    /// Deciphered "ErrorText"; empty on success.
    std::string ErrorText;
};

/// Client: false for a reply without goods (invalid); otherwise reads "ProcessResult" and, when
/// it is false, deciphers "ErrorCode" and "ErrorText" (a text that does not decipher reads as
/// empty).
bool ReadReplyEnvelope(TVelParcel& reply, TReplyEnvelope& envelope);

/// Client: the deciphered "ErrorText" of a reply. Our texts are UTF-8, so a server text that is
/// UTF-8 is handed on as it is, like any other; empty when missing or not decipherable.
void GetResponseErrorText(TVelParcel& Parcel, std::string& Text);

}  // namespace marlox
