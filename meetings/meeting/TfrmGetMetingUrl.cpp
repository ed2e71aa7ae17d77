/*
 * Builds the three page addresses of the meeting held in the application context and shows them in
 * read-only fields for copying. MeetingAddresses assembles them from the web host, web port,
 * percent-encoded database id, meeting id and the hosted site's prefix. FormShow runs on every
 * show, so the fields always reflect the app_.gMeetingId that the caller set before opening the
 * dialog.
 */
#include "meetings/meeting/TfrmGetMetingUrl.h"

#include <QShowEvent>
#include <QUrl>

#include "shell/app/AppContext.h"
#include "ui_TfrmGetMetingUrl.h"

namespace marlox {

TMeetingAddresses MeetingAddresses(const std::string& host, int port, const std::string& databaseId,
                                   int meetingId, const std::string& hostedHost)
{
    QString base = QStringLiteral("http://") + QString::fromStdString(host);
    if (port != 80)
        base += QLatin1Char(':') + QString::number(port);
    // Percent-encoding keeps a database id containing characters such as '&' or '=' from breaking
    // the query string.
    const QString data =
        QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(databaseId)));
    const QString meeting = QString::number(meetingId);
    TMeetingAddresses addresses;
    addresses.PostUrl = base + QStringLiteral("/qua/post.qua?data=") + data +
                        QStringLiteral("&meetingid=") + meeting + QStringLiteral("&depid=10");
    addresses.MyTicket =
        base + QStringLiteral("/qua/myticket.qua?data=") + data + QStringLiteral("&mid=") + meeting;
    // This address starts from hostedHost as given: no scheme, port or separator is added, so the
    // prefix must carry its own scheme.
    addresses.OpenidUrl = QString::fromStdString(hostedHost) +
                          QStringLiteral("/wx/post.qua?data=") + data +
                          QStringLiteral("&p=post&mid=") + meeting + QStringLiteral("&depid=10");
    return addresses;
}

TfrmGetMetingUrl::TfrmGetMetingUrl(AppContext& app, std::string hostedHost, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmGetMetingUrl>()), app_(app),
      hostedHost_(std::move(hostedHost))
{
    ui->setupUi(this);
}

TfrmGetMetingUrl::~TfrmGetMetingUrl() = default;

void TfrmGetMetingUrl::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show, unlike the other dialogs here, because gMeetingId may have changed since
    // the last show.
    FormShow();
}

void TfrmGetMetingUrl::FormShow()
{
    const TMeetingAddresses addresses = MeetingAddresses(
        app_.s_NodeAddress, app_.s_WebPort, app_.s_DatabaseId, app_.gMeetingId, hostedHost_);
    ui->edtPostUrl->setText(addresses.PostUrl);
    ui->edtMyTicket->setText(addresses.MyTicket);
    ui->edtOpenidUrl->setText(addresses.OpenidUrl);
}

}  // namespace marlox
