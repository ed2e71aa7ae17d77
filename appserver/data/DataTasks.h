#pragma once
// Registration of the data tasks this folder serves:
//   54  ExecuteSql            55  ExecuteBatchSql        56  stored procedures (and their results)
//   107 ExecuteCommand        156 CheckValueExists        158 TableExists
//   70, 71, 73 the paged query (open, next page, close)
//   128 the merged batch      166 file read under the file root
// What each answers, and what the server decides where the client leaves it open, is written
// down in appserver/README.md.
#include "appserver/data/DataCore.h"

namespace marlox {

/// Registers the tasks above with the dispatcher through `core` (as checked tasks). Call once,
/// before the ports start; other data tasks (records, ids) register through the same core.
void RegisterDataTasks(TaskDispatcher& dispatcher, DataCore& core);

// The groups, for callers that want only some of them.
void RegisterSqlTasks(TaskDispatcher& dispatcher, DataCore& core);  // 54, 55, 56, 107, 156, 158
void RegisterPageQueryTasks(TaskDispatcher& dispatcher, DataCore& core);   // 70, 71, 73
void RegisterMergedBatchTask(TaskDispatcher& dispatcher, DataCore& core);  // 128
void RegisterFileReadTask(TaskDispatcher& dispatcher, DataCore& core);     // 166

}  // namespace marlox
