#pragma once
// The card reader of a sign-in run (the desk's or the kiosk's): binds the library, finds and
// opens the reader, polls it once a second and hands each card read to the window. The poll
// stops after a card until the window has looked it up and resumes it.

#include <QLabel>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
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
    /// A card that lay on the reader but could not be read (text that is not GBK, no name or no
    /// identity number); the window says so.
    using UnreadableFn = std::function<void()>;

    /// `libraryFile`: the library to load (a path). `unreadable` may be empty.
    TIdCardReader(QString libraryFile, StatusFn status, CardFn card, QObject* parent = nullptr,
                  UnreadableFn unreadable = {});
    ~TIdCardReader() override;

    /// Binds the library, finds and opens the reader, sets it up and starts the poll. Without
    /// the library, a reader or an open port it says so in the status line and does not poll.
    void InitReadCard();
    /// Polls again (after a lookup).
    void Resume();
    /// Stops the poll and closes the port; false when closing failed (the port stays open).
    /// True when no port was open. Once stopped, the status line is handed an empty text: the
    /// reader has nothing more to say there.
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
    UnreadableFn unreadable_;
    /// After a card that could not be read, its message stands until then before the prompt.
    QElapsedTimer unreadableShown_;
    std::unique_ptr<TSynIDCardAPI> api_;
    TIDCardData CardMsg{};
    QTimer tmr1;
    int port_ = 0;
    bool open_ = false;
};

}  // namespace marlox

namespace marlox {

/// The text of a card that could not be read.
inline constexpr const char* kUnreadableCardText = "身份证读取失败，请重新放卡！";

/// Puts a message of the window (a result of the operator's last action) into its status line
/// `line`, marked with the moment, so that the reader's prompt waits for it even when it repeats
/// the text already there.
void ShowStationText(QLabel* line, const QString& text);

/// The status handler of a window's status line `line`: the reader's texts go there. A card read
/// ("读卡成功！", or a card that could not be read) is told at once; the reader's other texts
/// (its set-up, its prompt "请放身份证......") wait until a message the window put there (a
/// result of the operator's last action) has been shown for `hold`, counted from the moment it
/// was put there (ShowStationText), or else from the moment the reader first saw it; the latest
/// of them is then shown. An empty text (the reader closed) drops the text waiting and clears
/// the reader's own text from the line; the window's message stays.
TIdCardReader::StatusFn ReaderStatusLine(QLabel* line,
                                         std::chrono::milliseconds hold = std::chrono::seconds(5));

/// The library file named by the setting: a name without a folder lies in the program folder
/// (`appPath`, with its trailing separator); an absolute path is taken as it is.
QString IdCardLibraryFile(const QString& appPath, const std::string& setting);

}  // namespace marlox
