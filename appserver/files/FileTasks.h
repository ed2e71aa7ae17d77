#pragma once
// The file tasks of the block file transfer, on files beneath the server's file root:
//   33  size of a file                    34  create a file at a size (sparse)
//   35  read one block                    36  write one block (64-bit offsets, LZ blocks)
//   193 close a file                      184 drop a cached file
//   167 write a whole file                111 name a temporary file   100 read a temporary file
//   53  plug-in call: the "remotefiles" plug-in (4 make a folder, 16 list a folder); calls of
//       other plug-ins go to the handler given at registration
//   144 plug-in call without waiting: as 53, its answer dropped
// Task 166 (read a whole file) is served in appserver/data/. Every name is opened beneath the
// root in one step (appserver/data/FileRoot.h); no file stays open between requests, so blocks
// of one file arrive on many connections at once and each is written where it belongs.
// What each answers is written down in appserver/README.md.
#include "appserver/data/DataCore.h"

namespace marlox {

/// Registers the tasks above with the dispatcher through `core` (as checked tasks without a
/// database). Task 53 for a plug-in other than "remotefiles" runs `otherPlugins`, task 144
/// `otherAsyncPlugins`; without them such calls are refused (step 57). Call once, before the
/// ports start.
void RegisterFileTasks(TaskDispatcher& dispatcher, DataCore& core, TaskHandler otherPlugins = {},
                       TaskHandler otherAsyncPlugins = {});

/// Registers the blob tasks (57, 58, 81, 105, 106, 131, 132; appserver/files/BlobTasks.cpp);
/// RegisterFileTasks calls it.
void RegisterBlobTasks(TaskDispatcher& dispatcher, DataCore& core);

/// Registers the dataset-list tasks (124, 125; appserver/files/DatasetListTasks.cpp);
/// RegisterFileTasks calls it.
void RegisterDatasetListTasks(TaskDispatcher& dispatcher, DataCore& core);

/// Folder of the temporary files beneath the file root (tasks 111 and 100).
inline constexpr std::string_view kTemporaryFolder = "tmp";

/// Most objects one folder listing (plug-in function 16) hands out.
inline constexpr std::size_t kMaxFolderObjects = 100000;

}  // namespace marlox
