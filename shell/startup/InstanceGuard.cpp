#include "shell/startup/InstanceGuard.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace marlox {
namespace {

/// What a later start sends, and what the first instance answers once it came forward.
constexpr QByteArrayView kActivate = "activate\n";
constexpr QByteArrayView kActivated = "activated\n";

}  // namespace

namespace {

/// The user's own runtime folder (only the user may enter it), else the temporary folder.
QString GuardFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        folder = QDir::tempPath();
    return folder;
}

}  // namespace

TInstanceGuard::TInstanceGuard(const QString& key)
    : serverName_(
          QDir(GuardFolder()).filePath(QStringLiteral("marlox-%1-%2").arg(key).arg(::getuid())))
{}

TInstanceGuard::~TInstanceGuard()
{
    if (server_)
        server_->close();
    if (lock_ && first_)
        lock_->unlock();
}

bool TInstanceGuard::AlreadyRunning()
{
    if (first_)
        return false;
    lock_ = std::make_unique<QLockFile>(serverName_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);  // only a lock whose process is gone counts as stale
    if (lock_->tryLock(0)) {
        first_ = true;
        acceptConnections();
        return false;
    }
    if (lock_->error() != QLockFile::LockFailedError)
        return false;  // no lock can be made here: the guard is off and every start runs
    askFirstInstance();
    return true;
}

void TInstanceGuard::acceptConnections()
{
    // A socket left by a crashed instance would block listening; the lock says it is ours now.
    QLocalServer::removeServer(serverName_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(serverName_))
        return;  // later starts still end (the lock is held); they only cannot raise us
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine())
                    return;
                const QByteArray line = peer->readLine(64);
                if (line == kActivate.toByteArray()) {
                    bringForward();
                    peer->write(kActivated.data(), kActivated.size());
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

void TInstanceGuard::bringForward()
{
    // A window not shown yet (the main window while its login runs) stays hidden.
    if (window_ && window_->isVisible()) {
        if (window_->isMinimized())
            window_->showNormal();
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    // A modal dialog of this instance (the login dialog before the main window exists) comes
    // over the window.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal && modal->isVisible() && modal->isEnabled()) {
        modal->raise();
        modal->activateWindow();
    }
    emit Activated();
}

bool TInstanceGuard::askFirstInstance()
{
    // The first instance may have taken the lock a moment ago and not listen yet.
    const QDeadlineTimer deadline(kAnswerWaitMs);
    const auto left = [&] { return static_cast<int>(qMax<qint64>(1, deadline.remainingTime())); };
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(left())) {
            socket.write(kActivate.data(), kActivate.size());
            if (!socket.waitForBytesWritten(left()))
                return false;
            while (!socket.canReadLine() && !deadline.hasExpired() &&
                   socket.waitForReadyRead(left()))
                ;
            answered_ = socket.readLine(64) == kActivated.toByteArray();
            return answered_;
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace marlox
