/*
 * Helpers shared by the SMS and e-mail mass pages for their participant list. The meeting box is
 * filled from a dataset read through the accessor. The list is rebuilt from a page of rows, and
 * each row gets a send cell. The tick commands walk the top-level items, with the tick kept in
 * column 0. Clearing marks turns the ticked items into one batch of updates, and their send cells
 * are reset only when the batch is written. Column 0's text is used as the person number. The send
 * cell is compared as text with kUnsentCell, so any other text counts as sent.
 */
#include "messaging/mass/MassList.h"

#include <QComboBox>
#include <QTreeWidget>

#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "services/accessor/DBAccessor.h"
#include "shell/ui/ShellUi.h"
#include "shell/util/ListWidths.h"
#include "shell/util/LostBatchText.h"
#include "shell/util/QtText.h"

namespace marlox {

void FillMeetingBox(TDBAccessor& DBA, QComboBox& box)
{
    TClientDataSet cds;
    // Keeps meetings whose end day is after today. A meeting ending today gives TO_DAYS(NOW()) -
    // TO_DAYS(EndTime) = 0 and is left out; one ending tomorrow gives -1 and is kept.
    if (!DBA.ReadDataset("select ID,Title from Meeting where TO_DAYS(NOW()) - "
                         "TO_DAYS(EndTime)<0 order by Id desc",
                         cds)) {
        ShowMessage(QStringLiteral("读取会议资料失败，请稍候再试！"), QStringLiteral("提示"));
        return;
    }
    // The blocker lives until the function returns, which is after setCurrentIndex(0). So
    // clearing, each addItem and the final choice all happen without emitting the box's signals.
    // With no meeting read, the box stays empty.
    const QSignalBlocker block(&box);
    box.clear();
    for (cds.First(); !cds.Eof(); cds.Next())
        box.addItem(ToQ(cds.FieldByName("Title").AsString()), cds.FieldByName("ID").AsInteger());
    box.setCurrentIndex(0);
}

std::string SignCondition(int filterIndex)
{
    // Index 0 and any unknown index add no condition. The other texts begin with " and ", so they
    // are appended to a query that already has a where clause.
    switch (filterIndex) {
    case 1:
        return " and IsSign =1 ";
    case 2:
        return " and IsSign =0 ";
    default:
        return {};
    }
}

std::string MarkedSentSkipped(int count)
{
    // Zero or a negative count gives the empty string, so callers may append the result whatever
    // the count.
    return count > 0 ? std::to_string(count) + "人已标记为已发送，未再发送" : std::string();
}

void SetSendCell(QTreeWidgetItem& item, int sendColumn, std::string_view cell)
{
    item.setText(sendColumn, ToQ(cell));
    // Only the unsent cell gets an empty tip; any other text gets kMarkedSentTip. Setting a cell
    // back to kUnsentCell therefore also removes the tip.
    item.setToolTip(sendColumn, cell == kUnsentCell ? QString() : ToQ(kMarkedSentTip));
}

void FillMassList(QTreeWidget& list, TClientDataSet& page, std::span<const TMassColumn> columns,
                  int sendColumn, std::string_view markedCell)
{
    list.clear();
    for (page.First(); !page.Eof(); page.Next()) {
        // Constructing the item with the list as parent appends it as a top-level item owned by
        // the list; the clear above deletes the previous ones.
        auto* item = new QTreeWidgetItem(&list);
        for (const TMassColumn& c : columns)
            item->setText(c.Column, ToQ(page.FieldByName(c.Field).AsString()));
        // IsSend is read as text and trimmed, so " 1 " counts as marked, while "0", empty or any
        // other value shows as unsent.
        const bool marked = ToQ(page.FieldByName("IsSend").AsString()).trimmed() == "1";
        SetSendCell(*item, sendColumn, marked ? markedCell : kUnsentCell);
        // Setting an explicit unchecked state is what gives each item its check box in column 0.
        item->setCheckState(0, Qt::Unchecked);
    }
    WidenColumnsToValues(list);
}

int TickAll(QTreeWidget& list)
{
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        list.topLevelItem(i)->setCheckState(0, Qt::Checked);
    return list.topLevelItemCount();
}

int InvertTicks(QTreeWidget& list)
{
    int ticked = 0;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        // The new tick is the opposite of Checked, so a partially checked item becomes checked as
        // well.
        const bool tick = item->checkState(0) != Qt::Checked;
        item->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
        // Only items this call ticked are counted. For example, 5 items with 2 ticked give 3.
        ticked += tick ? 1 : 0;
    }
    return ticked;
}

void TickUnsent(QTreeWidget& list, int sendColumn)
{
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        // Items whose send cell reads anything else keep whatever tick they had.
        if (item->text(sendColumn) == ToQ(kUnsentCell))
            item->setCheckState(0, Qt::Checked);
    }
}

bool AnyUnsentTicked(const QTreeWidget& list, int sendColumn)
{
    // Returns at the first ticked unsent item. An empty list or a list without ticks gives false.
    for (const QTreeWidgetItem* item : TickedItems(list))
        if (item->text(sendColumn) == ToQ(kUnsentCell))
            return true;
    return false;
}

std::vector<QTreeWidgetItem*> TickedItems(const QTreeWidget& list)
{
    std::vector<QTreeWidgetItem*> ticked;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        if (list.topLevelItem(i)->checkState(0) == Qt::Checked)
            ticked.push_back(list.topLevelItem(i));
    return ticked;
}

TBatchWrite ClearSendMarks(TDBAccessor& DBA, int meetingId,
                           const std::vector<QTreeWidgetItem*>& items, int sendColumn)
{
    // Every statement is built before any is written. A person number that SqlQuote rejects
    // therefore leaves the database untouched, and the result is Refused with the exception's
    // text.
    std::vector<std::string> batch;
    try {
        for (const QTreeWidgetItem* item : items)
            batch.push_back("update participants set issend=0 where EmpNo=" +
                            SqlQuote(item->text(0).toStdString()) +
                            " and meetingid=" + SqlNumber(meetingId));
    } catch (const ESqlTextError& e) {
        return {.Fate = TBatchFate::Refused, .Text = e.what()};
    }
    TBatchWrite write = WriteBatch(DBA, batch);
    // Send cells are reset only for the Written fate; on any other outcome the list keeps showing
    // the marks.
    if (write.Fate == TBatchFate::Written)
        for (QTreeWidgetItem* item : items)
            SetSendCell(*item, sendColumn, kUnsentCell);
    return write;
}

// Passes the caller's texts for the plain cases and fixed texts for written, not written and
// unknown outcomes to BatchWriteText, which picks by the write's fate.
std::string ClearSendMarksText(const TBatchWrite& write, std::string done, std::string failed)
{
    // Clearing again clears the same marks: repeating it does nothing twice.
    return BatchWriteText(write, {.Done = std::move(done),
                                  .Failed = std::move(failed),
                                  .Written = "勾选的发送记录已经清除，可以重新开始发送",
                                  .NotWritten = "勾选的发送记录没有清除，请再次清除",
                                  .NotKnown = "不能确定勾选的发送记录是否已经清除，"
                                              "服务器恢复后请再次清除"});
}

}  // namespace marlox
