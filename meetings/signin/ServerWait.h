#pragma once
// The waiting state of a sign-in point (the desk, the kiosk) while it serves a guest: the line
// that tells the outcome says that the point waits for the server, the cursor turns busy, and
// the accessor's requests get the point's own time-out (the setting DeskTimeout), so that a
// server that stopped answering costs one short wait and says so.

#include <QElapsedTimer>

class QWidget;

namespace marlox {

class TDBAccessor;

/// The texts of the wait and of a request that got no answer.
inline constexpr const char* kServerWaitText = "正在等待服务器应答……";
inline constexpr const char* kNoAnswerText = "服务器没有应答，请稍后再试！";

class TServerWait {
public:
    /// Begins the wait of `DBA` with the time-out `deskTimeout` (seconds, kept within the
    /// accessor's limits). `line` already shows the waiting text: it is drawn at once, because
    /// the requests that follow hold the user-interface thread.
    TServerWait(TDBAccessor& DBA, int deskTimeout, QWidget& line);
    /// Ends the wait: the accessor's own time-out and the cursor come back.
    ~TServerWait();
    TServerWait(const TServerWait&) = delete;
    TServerWait& operator=(const TServerWait&) = delete;

private:
    TDBAccessor& DBA_;
    int savedTimeout_;
};

/// The time-out of a sign-in point's requests, in seconds: `deskTimeout` within the accessor's
/// limits.
int ServerWaitSeconds(int deskTimeout);

/// Whether the last request of `DBA`, which failed and was timed by `request`, got no answer
/// from the server: its failure says so, or it took the whole time-out.
bool NoServerAnswer(const TDBAccessor& DBA, int deskTimeout, const QElapsedTimer& request);

}  // namespace marlox
