/*
 * Fills the badge data set from a lookup and finds a person's photo: first the program folder's
 * file, else the card's photo, which is then written into the person's Employee record.
 */
#include "meetings/desk/PersonCard.h"

#include <QBuffer>
#include <QFile>

#include "link/core/MemoryStream.h"
#include "link/core/SqlQuote.h"
#include "link/dataset/ClientDataSet.h"
#include "link/parcel/VelParcel.h"
#include "shell/app/AppContext.h"

namespace marlox {

TLookupRow HoldBadgeRows(AppContext& app, TClientDataSet& rows)
{
    // Closed before the copy and opened after, so the data set holds exactly the lookup's rows;
    // `rows` is then moved to its first row for the return.
    app.cdsEmpInfo.Close();
    app.cdsEmpInfo.CopyFrom(rows);
    app.cdsEmpInfo.Open();
    rows.First();
    return ReadLookupRow(rows);
}

QImage PersonPhoto(AppContext& app, const std::string& empNo, const TCardRecord* card)
{
    const QString file = app.gAppPath + QStringLiteral("photo/") + QString::fromStdString(empNo) +
                         QStringLiteral(".jpg");
    QImage photo;
    if (QFile::exists(file))
        photo.load(file);
    // A photo from disk wins; with no card, or a card without a photo file, the result may be a
    // null image.
    if (!photo.isNull() || !card || card->PhotoFileName.empty())
        return photo;
    // The card's photo becomes the person's stored photo.
    if (!photo.load(QString::fromStdString(card->PhotoFileName)))
        return photo;
    // The card photo is re-encoded as JPEG in memory and stored as the "photo" stream of the
    // record.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG");
    TMemoryStream stream(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    TVelParcel record;
    record.PutStreamGoods("photo", stream);
    try {
        // An SQL error leaves the record unchanged, and the card photo is still returned for
        // display.
        app.DBA.UpdateRecord("Employee", "EmpNO=" + SqlQuote(empNo) + " ", record);
    } catch (const ESqlTextError&) {
    }
    return photo;
}

}  // namespace marlox
