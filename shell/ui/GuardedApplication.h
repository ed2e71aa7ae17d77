#pragma once
// The client's application object: a QApplication whose event delivery catches what a window
// action throws (a record read that fails its conversion, a request that breaks off), writes it
// to the log, says in a message box that the action failed and lets the program go on.
#include <QApplication>

namespace marlox {

class TGuardedApplication : public QApplication {
    Q_OBJECT
public:
    TGuardedApplication(int& argc, char** argv);

    /// Delivers the event; an exception that leaves the receiver is reported and the event counts
    /// as not handled.
    bool notify(QObject* receiver, QEvent* event) override;
};

/// Reports an exception that ended a window action: the log at error level and a message box.
void ReportFailedAction(const char* what);

}  // namespace marlox
