#include "InstanceLock.h"

#include "EventGuard.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

namespace {

const QByteArray ShowRequest = "show\n";
const QByteArray ShownAnswer = "shown\n";
const QByteArray NoWindowAnswer = "no window\n";

} // namespace

TInstanceLock::TInstanceLock(const QString& dataDir, QObject* parent)
    : QObject(parent), m_dataDir(dataDir),
      m_lock(std::make_unique<QLockFile>(QDir(dataDir).filePath(QStringLiteral("corvaneclock.lock"))))
{
    // never stale by age: only a holder that is no longer running gives the lock up
    m_lock->setStaleLockTime(0);
}

TInstanceLock::~TInstanceLock() = default;

QString TInstanceLock::ServerName(const QString& dataDir)
{
    QString path = QFileInfo(dataDir).canonicalFilePath();
    if (path.isEmpty())
        path = QDir(dataDir).absolutePath();
#ifdef Q_OS_WIN
    path = path.toLower(); // one folder, however its name is spelt
#endif
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("corvaneclock-") + QString::fromLatin1(hash.left(16));
}

TInstanceLock::TTake TInstanceLock::TryLock()
{
    if (m_lock->tryLock(0))
        return TTake::Taken;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        QString host;
        QString app;
        if (!m_lock->getLockInfo(&m_holder, &host, &app))
            m_holder = 0;
        // a lock of this machine whose program has ended is taken over where it can be removed, so one
        // left here stays because the folder cannot be written
        if (m_holder > 0 && host == QSysInfo::machineHostName() &&
            !InstancePlatform::ProcessRunning(m_holder)) {
            // (unless it ended just now, its lock gone meanwhile)
            if (m_lock->tryLock(0))
                return TTake::Taken;
            m_failure = QStringLiteral("the lock file corvaneclock.lock of process %1, which has ended, "
                                       "cannot be removed (no permission to write in the folder, or a "
                                       "read-only file system)")
                            .arg(m_holder);
            return TTake::Failed;
        }
        return TTake::Held;
    }
    case QLockFile::PermissionError:
        m_failure = QStringLiteral("the lock file corvaneclock.lock cannot be made there (no permission to "
                                   "write in the folder, or a read-only file system)");
        break;
    default:
        m_failure = QFileInfo(m_dataDir).isDir()
                        ? QStringLiteral("the lock file corvaneclock.lock cannot be made there")
                        : QStringLiteral("the folder does not exist");
        break;
    }
    return TTake::Failed;
}

bool TInstanceLock::HeldElsewhere()
{
    if (m_lock->tryLock(0)) {
        m_lock->unlock();
        return false;
    }
    return m_lock->error() == QLockFile::LockFailedError;
}

TInstanceLock::TAnswer TInstanceLock::AskHolderToShow(int timeoutMs)
{
    if (m_holder > 0)
        InstancePlatform::AllowForeground(m_holder);
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // a holder that is still starting listens a moment after it took the lock
    for (;;) {
        socket.connectToServer(ServerName(m_dataDir));
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return TAnswer::NoAnswer;
        QThread::msleep(200);
    }
    socket.write(ShowRequest);
    socket.flush();
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(int(deadline.remainingTime())))
        answer += socket.readAll();
    socket.disconnectFromServer();
    if (answer == ShownAnswer)
        return TAnswer::Shown;
    if (answer == NoWindowAnswer)
        return TAnswer::NoWindow;
    return TAnswer::NoAnswer;
}

bool TInstanceLock::Listen(std::function<bool()> show)
{
    const QString name = ServerName(m_dataDir);
    // a socket left by a holder that crashed; this process holds the folder now
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        m_listenError = m_server->errorString();
        return false;
    }
    Guard::Bind(m_server, &QLocalServer::newConnection, this, [this, show] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            Guard::Bind(socket, &QLocalSocket::disconnected, socket, [socket] { socket->deleteLater(); });
            Guard::Bind(socket, &QLocalSocket::readyRead, socket, [socket, show] {
                if (!socket->canReadLine())
                    return;
                const QByteArray request = socket->readLine(64);
                if (request != ShowRequest) {
                    socket->abort();
                    return;
                }
                socket->write(show() ? ShownAnswer : NoWindowAnswer);
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}
