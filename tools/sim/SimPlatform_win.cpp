/*
 * Hands console control events to the event loop and wraps two socket calls. Windows runs the
 * handler on a thread of its own, so the callback is queued to the context object's thread.
 */
#include "SimPlatform.h"

#include "EventGuard.h"

#include <QMetaObject>
#include <QPointer>

// winsock2.h has to come before windows.h
#include <winsock2.h>

#include <windows.h>

namespace SimPlatform {

namespace {
QPointer<QObject> g_context;
std::function<void(int)> g_onSignal;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    // Uses the numbers of SIGINT and SIGTERM, so callers get the same values as on Unix.
    const int sig = event == CTRL_C_EVENT ? 2 : 15;
    if (g_context)
        QMetaObject::invokeMethod(
            g_context, [sig] { Guard::Run(g_context, [sig] { g_onSignal(sig); }); }, Qt::QueuedConnection);
    return TRUE;
}
} // namespace

void installStopHandler(QObject* context, std::function<void(int)> onSignal)
{
    g_context = context;
    g_onSignal = std::move(onSignal);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void shrinkReceiveBuffer(qintptr socket, int bytes)
{
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

void closeSocket(qintptr socket)
{
    closesocket(static_cast<SOCKET>(socket));
}

} // namespace SimPlatform
