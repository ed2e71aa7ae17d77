#pragma once
// The card reader of a sign-in run (the desk's or the kiosk's): binds the library, finds and
// opens the reader, polls it once a second and hands each card read to the window. The poll
// stops after a card until the window has looked it up and resumes it.

#include <QLabel>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "meetings/idcard/SynIdCardApi.h"

namespace marlox {

class TIdCardReader : public QObject {
    Q_OBJECT
public:
    /// The status line of the window.
    using StatusFn = std::function<void(const QString& text)>;
    /// A card read now; the window looks it up.
    using CardFn = std::function<void(const TCardRecord& card)>;

    /// `libraryFile`: the library to load (a path).
    TIdCardReader(QString libraryFile, StatusFn status, CardFn card, QObject* parent = nullptr);
    ~TIdCardReader() override;

    /// Binds the library, finds and opens the reader, sets it up and starts the poll. Without
    /// the library, a reader or an open port it says so in the status line and does not poll.
    void InitReadCard();
    /// Polls again (after a lookup).
    void Resume();
    /// Stops the poll and closes the port; false when closing failed (the port stays open).
    /// True when no port was open.
    bool Stop();
    /// One poll: a card read is handed to the window, then its address and photo are forgotten.
    void tmr1Timer();

    /// The port of the run; 0 when none was found.
    int Port() const noexcept { return port_; }
    bool IsOpen() const noexcept { return open_; }
    bool IsPolling() const noexcept { return tmr1.isActive(); }

private:
    QString libraryFile_;
    StatusFn status_;
    CardFn card_;
    std::unique_ptr<TSynIDCardAPI> api_;
    TIDCardData CardMsg{};
    QTimer tmr1;
    int port_ = 0;
    bool open_ = false;
};

}  // namespace marlox

namespace marlox {

/// The status handler of a window's status line `line`: the reader's texts go there, except
/// that its prompt "请放身份证......" waits until a message the window put there (a result of
/// the operator's last action) has been shown for `hold`.
TIdCardReader::StatusFn ReaderStatusLine(QLabel* line,
                                         std::chrono::milliseconds hold = std::chrono::seconds(5));

/// The library file named by the setting: a name without a folder lies in the program folder
/// (`appPath`, with its trailing separator); an absolute path is taken as it is.
QString IdCardLibraryFile(const QString& appPath, const std::string& setting);

}  // namespace marlox
