/*
 * Sets the accessor's request time-out to the point's clamped setting for the life of a
 * TServerWait and puts the saved value back when it ends. It also judges whether a failed request
 * got no answer, from the accessor's failure text or from the time the request took.
 */
#include "meetings/signin/ServerWait.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <string_view>

#include "services/accessor/DBAccessor.h"
#include "services/common/RemoteRequest.h"

namespace marlox {

namespace {

/// The accessor's failure text of a request that got no answer in its time.
constexpr std::string_view kNoAnswerError = "Timeout on receiving response";

}  // namespace

int ServerWaitSeconds(int deskTimeout)
{
    return std::clamp(deskTimeout, kMinTaskTimeout, kMaxTaskTimeout);
}

TServerWait::TServerWait(TDBAccessor& DBA, int deskTimeout, QWidget& line)
    : DBA_(DBA), savedTimeout_(DBA.TaskTimeout())
{
    // Each wait pushes one override cursor and its destructor pops one, so waits that nest stack.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    DBA_.SetTaskTimeout(ServerWaitSeconds(deskTimeout));
    line.repaint();
}

TServerWait::~TServerWait()
{
    DBA_.SetTaskTimeout(savedTimeout_);
    QGuiApplication::restoreOverrideCursor();
}

bool NoServerAnswer(const TDBAccessor& DBA, int deskTimeout, const QElapsedTimer& request)
{
    const qint64 timeout = 1000LL * ServerWaitSeconds(deskTimeout);
    // The 250 ms margin counts a request that stopped just short of the limit: with a 5-second
    // wait, 4750 ms elapsed already counts as no answer.
    return DBA.ErrorPair().Text().find(kNoAnswerError) != std::string::npos ||
           request.elapsed() >= timeout - 250;
}

}  // namespace marlox
