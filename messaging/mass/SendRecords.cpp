/*
 * Overlays the kept send records on a list already filled: rows still showing unsent, but recorded
 * as sent for this meeting at the program's records place, get the marked cell.
 */
#include "messaging/mass/SendRecords.h"

#include <QTreeWidget>

#include "messaging/mass/MassList.h"
#include "shell/util/QtText.h"

namespace marlox {

void ShowKeptAsSent(const TKeptSendRecords* kept, AppContext& app, int meetingId, QTreeWidget& list,
                    int sendColumn, std::string_view markedCell)
{
    // With no kept store, or no records at this place, the list stays as FillMassList made it.
    if (!kept)
        return;
    const std::string place = RecordsPlace(app);
    if (kept->Count(place) == 0)
        return;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        if (item->text(sendColumn) == ToQ(kUnsentCell) &&
            kept->MarksSent(place, meetingId, item->text(0).toStdString()))
            SetSendCell(*item, sendColumn, markedCell);
    }
}

}  // namespace marlox
