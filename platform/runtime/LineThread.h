#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The clock line's own thread, and calls into it from another thread.
//
// An object tree that lives on a thread is touched only there. A caller on another thread asks with
// LineThread::Call, which runs the call on the object's thread (between two of its events, never inside
// one) and waits for it; the answer, or the exception it raised, comes back to the caller. What the
// object tells goes back through its signals, queued to the receiver's thread. The line's thread never
// waits for another thread, so a caller that waits for it cannot deadlock it.
namespace LineThread {

// Runs f on home's thread and waits for it to finish (blocking queued).
void Invoke(QObject* home, const std::function<void()>& f);

// f() run on home's thread, its answer handed back. A plain call when this is home's thread already, or
// when that thread is not running (no event loop would take the call; nothing else runs there either).
template <typename F> auto Call(QObject* home, F&& f) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    if (!home || home->thread() == QThread::currentThread() || !home->thread()->isRunning())
        return f();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        Invoke(home, [&] {
            try {
                f();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<R> answer;
        Invoke(home, [&] {
            try {
                answer.emplace(f());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*answer);
    }
}

} // namespace LineThread

// A thread of its own for one object tree: the tree is made on it, so every timer, socket and notifier of
// it belongs to that thread from the start, and destroyed on it; then the thread ends. It runs at the
// highest priority the system gives a thread of an ordinary process, so that a busy process (a window
// being dragged, a dialog, a repaint) does not delay its wake-ups.
class TLineThread
{
public:
    explicit TLineThread(const QString& name);
    // Ends the thread; whatever was made on it must be destroyed first (Destroy).
    ~TLineThread();
    TLineThread(const TLineThread&) = delete;
    TLineThread& operator=(const TLineThread&) = delete;

    // make() run on the thread, its answer (the tree's root, without a parent) handed back.
    template <typename F> auto Make(F&& make) { return LineThread::Call(m_anchor, std::forward<F>(make)); }
    // Destroys an object of the thread on it, with its children.
    void Destroy(QObject* object);
    QThread* Thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject* m_anchor = nullptr; // lives on the thread: what calls are queued to
};
