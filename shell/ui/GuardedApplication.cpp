/*
 * Wraps Qt event delivery so that an exception thrown while a receiver handles an event is caught
 * here. The exception is logged at error level and shown to the operator in a message box, and the
 * event loop then keeps running.
 */
#include "shell/ui/GuardedApplication.h"

#include <exception>
#include <string>

#include "shell/log/LogWriter.h"
#include "shell/ui/ShellUi.h"

namespace marlox {

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportFailedAction(error.what());
    } catch (...) {
        ReportFailedAction("unknown exception");
    }
    // This line is reached only after a catch, so a failed event counts as not handled.
    return false;
}

void ReportFailedAction(const char* what)
{
    Log().Error(std::string("window action failed: ") + what, "application");
    ShowMessage(QStringLiteral("对不起，操作失败，请稍后再试！\n") + QString::fromUtf8(what),
                QStringLiteral("错误信息"), MessageIcon::Error);
}

}  // namespace marlox
