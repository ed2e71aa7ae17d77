#pragma once
// The page addresses of the current meeting, for the operator to copy: its registration page,
// its ticket page and the hosted registration page.

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

namespace Ui {
class TfrmGetMetingUrl;
}

namespace marlox {

class AppContext;

/// The three addresses of a meeting's pages.
struct TMeetingAddresses {
    QString PostUrl;    ///< the registration page
    QString MyTicket;   ///< the ticket page
    QString OpenidUrl;  ///< the hosted registration page
};

/// The addresses for web host `host` and web port `port` (left out when 80), database id
/// `databaseId` (URL-encoded), meeting `meetingId` and the hosted site `hostedHost` (scheme and
/// host).
TMeetingAddresses MeetingAddresses(const std::string& host, int port, const std::string& databaseId,
                                   int meetingId, const std::string& hostedHost);

class TfrmGetMetingUrl : public QDialog {
    Q_OBJECT
public:
    /// `hostedHost`: scheme and host of the hosted registration site.
    TfrmGetMetingUrl(AppContext& app, std::string hostedHost, QWidget* parent = nullptr);
    ~TfrmGetMetingUrl() override;

    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmGetMetingUrl> ui;
    AppContext& app_;
    std::string hostedHost_;
};

}  // namespace marlox
