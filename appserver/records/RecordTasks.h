#pragma once
// The record tasks of the database accessor, server side:
//
//   reads   61 ReadDataset, 74 ReadPartofDataset, 108 ReadSimpleResult, 65 ReadTableHead
//   writes  62 WriteDataset, 145 UpdateDataset, 63 AppendRecord, 64 UpdateRecord,
//           68 CommitCdsDelta / CommitStrictDelta, 157 CommitCdsDelta with a statement
//   ids     66 GenerateId, 67 FreeUnusedId
//
// The writes may run inside a merged batch (task 128); the reads and the id tasks may not (the
// client never queues them). Table and column names are looked up in the catalogue
// (appserver/records/Catalogue.h); values are bound. What the server decides where the client
// leaves it open is written down in appserver/README.md ("Record tasks").
#include <cstdint>

#include "appserver/data/DataCore.h"
#include "appserver/task/TaskDispatcher.h"
#include "link/task/TaskNumbers.h"

namespace marlox {

/// Registers the record tasks with the dispatcher through the data core (all of them
/// TaskAccess::Checked). Throws std::logic_error when one of the task numbers is taken.
void RegisterRecordTasks(TaskDispatcher& dispatcher, DataCore& core);

}  // namespace marlox
