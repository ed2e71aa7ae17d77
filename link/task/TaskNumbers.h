// The task numbers of the requests that the client sends and the application server serves: the
// Integer goods "TaskId" of a request parcel. Client and server both take them from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace marlox::tasks {

// ---- Connection --------------------------------------------------------------------------------

/// The addressing request (system flag "Addressing_Request", on the root node's addressing port).
inline constexpr std::int32_t kAddressing = 1;
/// The cluster-balancing query: the JSON body {"TaskId":9} posted to the web gateway.
inline constexpr std::int32_t kClbQuery = 9;
inline constexpr std::int32_t kLogin = 999;
inline constexpr std::int32_t kHeartbeat = 195;
inline constexpr std::int32_t kBindIntProp = 115;
inline constexpr std::int32_t kBindStrProp = 116;
inline constexpr std::int32_t kBindRoleId = 150;
inline constexpr std::int32_t kClearIntProp = 122;
inline constexpr std::int32_t kClearStrProp = 123;
inline constexpr std::int32_t kClearRoleId = 153;

// ---- Server accounts and live connections ------------------------------------------------------

inline constexpr std::int32_t kFetchUserList = 1;
inline constexpr std::int32_t kAddUser = 2;
inline constexpr std::int32_t kUpdateUser = 3;
inline constexpr std::int32_t kRemoveUser = 4;
inline constexpr std::int32_t kChangeUserPassword = 82;
inline constexpr std::int32_t kGetUserProperty = 83;
inline constexpr std::int32_t kFetchIntPropConnections = 120;
inline constexpr std::int32_t kFetchStrPropConnections = 121;
inline constexpr std::int32_t kGetIntPropConnectionCount = 129;
inline constexpr std::int32_t kGetStrPropConnectionCount = 130;
inline constexpr std::int32_t kFetchAllConnections = 139;
inline constexpr std::int32_t kFetchRoleIdConnections = 151;
inline constexpr std::int32_t kGetRoleIdConnectionCount = 154;
inline constexpr std::int32_t kRemoveConnection = 163;
inline constexpr std::int32_t kFetchAllConnections2 = 185;

// ---- Files and plug-in calls -------------------------------------------------------------------

inline constexpr std::int32_t kFileSize = 33;
inline constexpr std::int32_t kCreateFile = 34;
inline constexpr std::int32_t kReadBlock = 35;
inline constexpr std::int32_t kWriteBlock = 36;
inline constexpr std::int32_t kPluginCall = 53;
inline constexpr std::int32_t kReadTmpFile = 100;
inline constexpr std::int32_t kTmpFileName = 111;
inline constexpr std::int32_t kReadFile = 166;
inline constexpr std::int32_t kWriteFile = 167;
inline constexpr std::int32_t kDropCachedFile = 184;
inline constexpr std::int32_t kCloseFile = 193;

inline constexpr std::int32_t kFetchPluginList = 49;
inline constexpr std::int32_t kAddPlugin = 50;
inline constexpr std::int32_t kUpdatePlugin = 51;
inline constexpr std::int32_t kRemovePlugin = 52;
inline constexpr std::int32_t kGetPluginProperty = 85;
inline constexpr std::int32_t kMountPlugin = 109;
inline constexpr std::int32_t kDismountPlugin = 110;
/// Task 53 without waiting for the plug-in's answer.
inline constexpr std::int32_t kAsyncPluginCall = 144;
inline constexpr std::int32_t kReloadPreloadWebPlugin = 160;
inline constexpr std::int32_t kLoadNewPreloadWebPlugin = 161;
inline constexpr std::int32_t kDismountPreloadWebPlugin = 164;
inline constexpr std::int32_t kRemountPreloadWebPlugin = 165;
/// A script body posted to a page of the node, relayed by the user's node.
inline constexpr std::int32_t kRelayedPagePost = 168;
/// An HTTP request the node performs for the client.
inline constexpr std::int32_t kHttpRelay = 173;
inline constexpr std::int32_t kPluginIsPreloaded = 191;

/// The file plug-in that task 53 calls by name, and its two functions.
inline constexpr std::string_view kRemoteFilesPlugin = "remotefiles";
inline constexpr std::int32_t kMakeFolderFunction = 4;
inline constexpr std::int32_t kListFolderFunction = 16;

// ---- Database accessor -------------------------------------------------------------------------

inline constexpr std::int32_t kExecuteSql = 54;
inline constexpr std::int32_t kExecuteBatchSql = 55;
/// ExecuteStoredProc and ReadStoredProcDataset.
inline constexpr std::int32_t kStoredProc = 56;
inline constexpr std::int32_t kFileToBlob = 57;
inline constexpr std::int32_t kBlobToFile = 58;
inline constexpr std::int32_t kSaveToFile = 59;
inline constexpr std::int32_t kLoadFromFile = 60;
inline constexpr std::int32_t kReadDataset = 61;
inline constexpr std::int32_t kWriteDataset = 62;
inline constexpr std::int32_t kAppendRecord = 63;
inline constexpr std::int32_t kUpdateRecord = 64;
inline constexpr std::int32_t kReadTableHead = 65;
inline constexpr std::int32_t kGenerateId = 66;
inline constexpr std::int32_t kFreeUnusedId = 67;
/// CommitCdsDelta and CommitStrictDelta by key fields.
inline constexpr std::int32_t kCommitDelta = 68;
inline constexpr std::int32_t kOpenPageQuery = 70;
inline constexpr std::int32_t kFetchQueryPage = 71;
inline constexpr std::int32_t kClosePageQuery = 73;
inline constexpr std::int32_t kReadPartofDataset = 74;
inline constexpr std::int32_t kClearBlob = 81;
inline constexpr std::int32_t kBlobToStream = 105;
inline constexpr std::int32_t kStreamToBlob = 106;
inline constexpr std::int32_t kExecuteCommand = 107;
inline constexpr std::int32_t kReadSimpleResult = 108;
inline constexpr std::int32_t kReadMultipleDatasets = 124;
inline constexpr std::int32_t kWriteMultipleDatasets = 125;
/// A merge session's queued writes, sent as one batch.
inline constexpr std::int32_t kMergedBatch = 128;
inline constexpr std::int32_t kBlobMd5 = 131;
inline constexpr std::int32_t kBlobSha1 = 132;
inline constexpr std::int32_t kUpdateDataset = 145;
inline constexpr std::int32_t kCheckValueExists = 156;
/// CommitCdsDelta with a statement.
inline constexpr std::int32_t kCommitSqlDelta = 157;
inline constexpr std::int32_t kTableExists = 158;

}  // namespace marlox::tasks
