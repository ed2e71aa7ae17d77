#pragma once
// The participant list of the SMS and e-mail mass pages: filling it from a page of rows, the tick
// commands, the check before a send, and clearing the send marks of the ticked rows. Both lists
// hold the person number in column 0 and a send cell that reads "0" while the row is unsent.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/util/LostWrites.h"

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace marlox {

class TClientDataSet;
class TDBAccessor;

/// The send cell of a row not sent yet.
inline constexpr std::string_view kUnsentCell = "0";

/// The tip of a send cell marked sent: the mark is shared by the SMS and e-mail pages, and a
/// marked row is left out of every send until its mark is cleared.
inline constexpr std::string_view kMarkedSentTip =
    "已标记为已发送（短信群发与邮件群发共用此标记），群发时不再发送；要重发请先勾选并清空发送记录";

/// The closing words of a run that left ticked rows out because they are marked sent
/// ("6人已标记为已发送，未再发送"); empty when there were none.
std::string MarkedSentSkipped(int count);

/// Sets the send cell of the item: `cell` with the tip of a marked row, or "0" without it.
void SetSendCell(QTreeWidgetItem& item, int sendColumn, std::string_view cell);

/// Told when a send or a clearing finds no row to work on.
inline constexpr std::string_view kTickUnsentFirst = "对不起，请先勾选未发送的参会人员！";
inline constexpr std::string_view kTickToClearFirst =
    "对不起，请先勾选需要清空发送记录的参会人员！";

/// Fills the meeting box with the meetings that end after today, newest first, each title with
/// its id, and chooses the first. When they cannot be read, says so and leaves the box as it was.
void FillMeetingBox(TDBAccessor& DBA, QComboBox& box);

/// The condition of the sign-in filter ("所有人员", "已签到", "未签到").
std::string SignCondition(int filterIndex);

/// A list column filled from a field of the rows.
struct TMassColumn {
    int Column;
    const char* Field;
};

/// Empties the list and adds one unticked item per row of the page: each field into its column,
/// and into `sendColumn` `markedCell` where the row's IsSend is 1, "0" elsewhere.
void FillMassList(QTreeWidget& list, TClientDataSet& page, std::span<const TMassColumn> columns,
                  int sendColumn, std::string_view markedCell);

/// "全选": ticks every item and gives their number.
int TickAll(QTreeWidget& list);

/// "反选": inverts every tick and gives how many items it ticked.
int InvertTicks(QTreeWidget& list);

/// "勾选未发送": ticks every item whose send cell reads "0"; the others keep their ticks.
void TickUnsent(QTreeWidget& list, int sendColumn);

/// Whether a ticked item's send cell reads "0" (a send would have something to do).
bool AnyUnsentTicked(const QTreeWidget& list, int sendColumn);

/// The ticked items, in list order.
std::vector<QTreeWidgetItem*> TickedItems(const QTreeWidget& list);

/// Clears the send marks of the items in the database (one fenced batch, WriteBatch: every update
/// or none) and, when it is written, their send cells; what became of the batch, a loss of the
/// connection included (see ClearSendMarksText).
TBatchWrite ClearSendMarks(TDBAccessor& DBA, int meetingId,
                           const std::vector<QTreeWidgetItem*>& items, int sendColumn);

/// What the operator is told of ClearSendMarks' `write`: `done` or `failed` in the plain cases,
/// else whether the marks were cleared once the server answered again.
std::string ClearSendMarksText(const TBatchWrite& write, std::string done, std::string failed);

}  // namespace marlox
