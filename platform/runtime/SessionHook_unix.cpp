#include "SessionHook.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SessionHook {
namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm;
struct sigaction g_oldHup;
struct sigaction g_oldInt;
bool g_intSet = false;
bool g_handlersSet = false;
QPointer<QSocketNotifier> g_notifier;
const QObject* g_owner = nullptr;
Hook g_hook;

// Only async-signal-safe work here: one byte into the pipe, read later by the event loop.
extern "C" void OnSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

bool CreatePipe()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return false;
    // a full pipe already says that the session ends; the handler must never block
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);
    return true;
}

void SetHandlers()
{
    if (g_handlersSet)
        return;
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, &g_oldTerm);
    ::sigaction(SIGHUP, &sa, &g_oldHup);
    // Ctrl+C ends the program cleanly too, unless the shell started it with interrupts ignored
    g_intSet = ::sigaction(SIGINT, nullptr, &g_oldInt) == 0 && g_oldInt.sa_handler != SIG_IGN &&
               ::sigaction(SIGINT, &sa, nullptr) == 0;
    g_handlersSet = true;
}

void RestoreHandlers()
{
    if (!g_handlersSet)
        return;
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::sigaction(SIGHUP, &g_oldHup, nullptr);
    if (g_intSet)
        ::sigaction(SIGINT, &g_oldInt, nullptr);
    g_intSet = false;
    g_handlersSet = false;
}

void Drain()
{
    char buf[64];
    bool any = false;
    while (::read(g_pipe[0], buf, sizeof buf) > 0)
        any = true;
    if (any && g_hook)
        g_hook(WM_ENDSESSION, 1, 0); // wParam 1: the session is ending
}

} // namespace

void Install(QObject* owner, Hook hook)
{
    if (!CreatePipe())
        return;
    delete g_notifier;
    g_hook = std::move(hook);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { Drain(); });
    g_notifier = notifier;
    g_owner = owner;
    // with the window gone nothing is left to end cleanly: the signals get their old meaning back
    QObject::connect(owner, &QObject::destroyed, [owner] {
        if (g_owner == owner) {
            g_owner = nullptr;
            g_hook = nullptr;
            RestoreHandlers();
        }
    });
    SetHandlers();
}

} // namespace SessionHook
