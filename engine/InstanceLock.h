#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

// One program per data folder, so that two never take the clock line (or the device server's one
// connection) from each other. The first start holds the lock file "corvaneclock.lock" in the folder
// while it runs and answers on a local socket named after the folder (a named pipe on Windows); a later
// start with the same folder finds the lock held and asks the holder over that socket to bring its
// window to the front. A headless service on the folder holds it the same way.
class TInstanceLock : public QObject
{
    Q_OBJECT
public:
    enum class TAnswer
    {
        Shown,    // the holder brought its window to the front
        NoWindow, // the holder runs without a window (headless)
        NoAnswer  // none within the time, or no one listens
    };

    enum class TTake
    {
        Taken,  // this process holds the folder
        Held,   // another running program holds it (HolderPid)
        Failed, // no lock can be had (FailureText): the folder is unguarded, so no clock line may start
    };

    explicit TInstanceLock(const QString& dataDir, QObject* parent = nullptr);
    ~TInstanceLock() override;

    // Takes the folder for this process, unless another running program holds it. A folder in which the
    // lock file cannot be made (not writable for this user, a read-only file system), or in which the
    // lock of a program that has ended cannot be removed, fails: a program that ran on without the lock
    // could not be kept from a second one on the same folder.
    TTake TryLock();
    // Why the lock could not be had, after TryLock failed.
    QString FailureText() const { return m_failure; }
    // Whether another running program holds the folder, without keeping it: a free folder's lock is
    // taken and given back at once.
    bool HeldElsewhere();
    // The process that holds the folder, after TryLock failed; 0 when unknown.
    qint64 HolderPid() const { return m_holder; }

    // Asks the holder to bring its window to the front, waiting at most timeoutMs for its answer.
    TAnswer AskHolderToShow(int timeoutMs);

    // Answers later starts: show brings the window to the front and says whether there is one. False
    // (with the reason in ListenError) when the socket cannot be had.
    bool Listen(std::function<bool()> show);
    QString ListenError() const { return m_listenError; }

    // The local socket's name for a data folder: the same for every spelling of the folder's path.
    static QString ServerName(const QString& dataDir);

private:
    QString m_dataDir;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    qint64 m_holder = 0;
    QString m_failure;
    QString m_listenError;
};

namespace InstancePlatform {
// Lets the process pid take the foreground from this one (Windows keeps it from a program that is not
// in front); elsewhere the window manager decides.
void AllowForeground(qint64 pid);
// Whether a process pid of this machine is running (one this user may not look at counts).
bool ProcessRunning(qint64 pid);
} // namespace InstancePlatform
