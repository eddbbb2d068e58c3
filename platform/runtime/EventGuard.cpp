#include "EventGuard.h"

#include "StderrLine.h"

#include <QThread>
#include <QtGlobal>

#include <deque>
#include <mutex>

namespace {
// The handler runs on the thread of the object it was installed for (the clock line's); a failure
// of another thread's handler is posted there. Every one of these is read and written under g_mutex.
std::mutex g_mutex;
Guard::FailureHandler g_handler;
QObject* g_home = nullptr;
int g_count = 0;
QString g_last;
bool g_inHandler = false;

struct Waiting
{
    QObject* sender;
    QString message;
};
std::deque<Waiting> g_waiting;
} // namespace

QString FailureMessage(const std::exception& e)
{
    if (auto* f = dynamic_cast<const EFailure*>(&e))
        return f->Message();
    return QString::fromLocal8Bit(e.what());
}

namespace Guard {

void SetFailureHandler(FailureHandler handler, QObject* home)
{
    const std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
    g_home = home;
}

void ClearFailureHandler()
{
    const std::lock_guard lock(g_mutex);
    g_handler = nullptr;
    g_home = nullptr;
}

int FailureCount()
{
    const std::lock_guard lock(g_mutex);
    return g_count;
}

QString LastFailureMessage()
{
    const std::lock_guard lock(g_mutex);
    return g_last;
}

namespace {

// Runs the handler on its own thread.
void Handle(QObject* sender, QString message) noexcept
{
    std::unique_lock lock(g_mutex);
    if (!g_handler)
        return;
    // A failure that arrives while the handler runs (from an event loop nested in it) waits its turn:
    // each is handled once, in the order they came, after the current one, never by recursion.
    if (g_inHandler) {
        g_waiting.push_back({sender, std::move(message)});
        return;
    }
    g_inHandler = true;
    for (;;) {
        const FailureHandler handler = g_handler;
        lock.unlock();
        try {
            handler(sender, message);
        } catch (const std::exception& e) {
            StderrLine::Write(QStringLiteral("Failure: the failure handler raised: ") +
                              QString::fromLocal8Bit(e.what()));
        } catch (...) {
            StderrLine::Write(QStringLiteral("Failure: the failure handler raised an unknown failure"));
        }
        lock.lock();
        if (g_waiting.empty() || !g_handler)
            break;
        sender = g_waiting.front().sender;
        message = std::move(g_waiting.front().message);
        g_waiting.pop_front();
    }
    g_waiting.clear();
    g_inHandler = false;
}

} // namespace

void Deliver(QObject* sender, QString message) noexcept
{
    std::unique_lock lock(g_mutex);
    ++g_count;
    g_last = message;
    if (!g_handler)
        return;
    // The home cannot go while the lock is held: its destructor clears the handler first. Posted, the
    // failure is dropped if the home goes before it is handled, as a later one would be.
    if (g_home && g_home->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            g_home, [sender, message] { Handle(sender, message); }, Qt::QueuedConnection);
        return;
    }
    lock.unlock();
    Handle(sender, std::move(message));
}

} // namespace Guard
