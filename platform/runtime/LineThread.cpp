#include "LineThread.h"

#include "Failure.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace LineThread {

void Invoke(QObject* home, const std::function<void()>& f)
{
    // The caller and the call meet under a mutex of their own rather than Qt's blocking connection: what
    // the caller wrote before is seen by the call, and what the call wrote is seen by the caller after
    // it, through locks that a race detector sees too.
    struct Meeting
    {
        std::mutex mutex;
        std::condition_variable over;
        bool done = false;
        bool ran = false;
    };
    auto meeting = std::make_shared<Meeting>();
    // Ends the wait once the call has run, or once its event is gone without running (home destroyed):
    // whichever drops the last copy of it.
    std::shared_ptr<void> release(nullptr, [meeting](void*) {
        {
            const std::lock_guard lock(meeting->mutex);
            meeting->done = true;
        }
        meeting->over.notify_all();
    });
    {
        // what the caller wrote so far is the call's to read
        const std::lock_guard written(meeting->mutex);
    }
    QMetaObject::invokeMethod(
        home,
        [meeting, release = std::move(release), &f]() mutable {
            {
                const std::lock_guard seen(meeting->mutex);
                meeting->ran = true;
            }
            f();
            release.reset();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(meeting->mutex);
    meeting->over.wait(lock, [&] { return meeting->done; });
    if (!meeting->ran)
        throw EFailure(QStringLiteral("the clock line had ended before it could take the call"));
}

} // namespace LineThread

TLineThread::TLineThread(const QString& name)
{
    m_thread.setObjectName(name);
    m_anchor = new QObject;
    m_anchor->moveToThread(&m_thread);
    m_thread.start(QThread::TimeCriticalPriority);
}

TLineThread::~TLineThread()
{
    m_thread.quit();
    m_thread.wait();
    // nothing runs on the thread any more
    delete m_anchor;
}

void TLineThread::Destroy(QObject* object)
{
    LineThread::Call(m_anchor, [object] { delete object; });
}
