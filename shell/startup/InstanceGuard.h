#pragma once
// The single-instance guard: one running Marlox per user. The first start takes a lock file and
// listens on a local socket; a later start finds the lock taken, asks the first instance over
// the socket to bring its window (and its active modal dialog) to the front, and ends without
// a window. Two starts at the same moment leave exactly one running: the lock decides.
//
// The lock file and the socket live in the user's runtime folder ($XDG_RUNTIME_DIR, which only the
// user may enter; Qt's fallback under the temporary folder otherwise), named after the program's
// instance key and the user id. A lock left by a crashed instance counts as free.
#include <QLockFile>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace marlox {

/// The program's instance key.
inline constexpr const char* kInstanceKey = "{F974AB16-5763-4D11-85BC-E2F8AB7C31A6}";

class TInstanceGuard : public QObject {
    Q_OBJECT
public:
    /// How long a later start waits for the first instance to answer, in milliseconds.
    static constexpr int kAnswerWaitMs = 5000;

    explicit TInstanceGuard(const QString& key = QString::fromLatin1(kInstanceKey));
    ~TInstanceGuard() override;

    /// True when another instance runs: it has been asked to come to the front and this process
    /// should end. False when this is the first instance (it now holds the lock and listens), and
    /// also when the guard cannot work at all (no lock file can be made): then every start runs.
    bool AlreadyRunning();

    /// The window a later start brings to the front once it is shown (the main window).
    void SetWindow(QWidget* window) { window_ = window; }

    /// Whether this process holds the lock.
    bool IsFirst() const noexcept { return first_; }

    /// After AlreadyRunning returned true: whether the first instance said it came forward.
    bool Answered() const noexcept { return answered_; }

    /// The path of the local socket the first instance listens on (the lock file adds ".lock").
    QString ServerName() const { return serverName_; }

signals:
    /// A later start asked this instance to come forward (after the window was raised).
    void Activated();

private:
    void acceptConnections();
    void bringForward();
    bool askFirstInstance();

    QString serverName_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    QPointer<QWidget> window_;
    bool first_ = false;
    bool answered_ = false;
};

}  // namespace marlox
