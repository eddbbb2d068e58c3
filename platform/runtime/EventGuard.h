#pragma once

#include "Failure.h"

#include <QObject>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

// Every handler bound to a Qt event runs through this guard, so no exception ever crosses Qt code:
// a failure escaping the handler goes to the application-wide failure handler instead.
namespace Guard {

using FailureHandler = std::function<void(QObject* sender, const QString& message)>;

// Installs the application-wide handler; an empty handler only counts the failure. With a home, the
// handler runs on the home's thread: a failure on any other thread is posted there.
void SetFailureHandler(FailureHandler handler, QObject* home = nullptr);
void ClearFailureHandler();

// Number of failures handed over since start (tests and diagnostics).
int FailureCount();
QString LastFailureMessage();

// Hands a failure to the handler, from any thread; one that arrives while the handler runs is handled
// after it, in order. A failure raised by the handler itself is dropped.
void Deliver(QObject* sender, QString message) noexcept;

template <typename F> void Run(QObject* sender, F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        Deliver(sender, FailureMessage(e));
    } catch (...) {
        Deliver(sender, QStringLiteral("Unknown failure"));
    }
}

// connect() whose handler runs inside the guard. The handler gets the signal's arguments, or none when
// it takes none (as for clicked(bool)).
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection Bind(Sender* sender, Signal signal, QObject* context, Handler handler,
                             Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(
        sender, signal, context,
        [sender, handler](auto&&... args) {
            Run(sender, [&] {
                if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                    handler(std::forward<decltype(args)>(args)...);
                else
                    handler();
            });
        },
        type);
}

} // namespace Guard
