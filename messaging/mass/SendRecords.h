#pragma once
// The mass pages' side of the kept send records: persons whose records stay kept show as sent.

#include <string_view>

#include "shell/records/KeptRecords.h"

class QTreeWidget;

namespace marlox {

/// Shows the persons of the meeting whose records stay kept (see `kept`, may be null) as sent in
/// the list (`markedCell` in `sendColumn`, as FillMassList), so that no run takes them for unsent.
void ShowKeptAsSent(const TKeptSendRecords* kept, AppContext& app, int meetingId, QTreeWidget& list,
                    int sendColumn, std::string_view markedCell);

}  // namespace marlox
