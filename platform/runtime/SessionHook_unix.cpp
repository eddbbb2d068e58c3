#include "SessionHook.h"

#include "StderrLine.h"

#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SessionHook {
namespace {

int g_pipe[2] = {-1, -1};

// A signal taken over from its former handling, which comes back when the window goes.
struct Taken
{
    int signal;
    struct sigaction former;
    bool taken;
};
Taken g_signals[] = {{SIGTERM, {}, false}, {SIGHUP, {}, false}, {SIGINT, {}, false}};
QPointer<QSocketNotifier> g_notifier;
const QObject* g_owner = nullptr;
Hook g_hook;
std::function<void()> g_reload;

// What the signal handler writes into the pipe for each signal. An end is also kept aside, so that a
// pipe that hang-ups have filled cannot lose it.
constexpr char EndByte = 1;
constexpr char HangUpByte = 2;
std::atomic<bool> g_endAsked = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set inside a signal handler");

void Report(const char* what)
{
    StderrLine::Write(QStringLiteral("Session end: %1 failed: %2")
                          .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))));
}

// Only async-signal-safe work here: one byte into the pipe, read later by the event loop.
extern "C" void OnSignal(int signal)
{
    const int saved = errno;
    if (signal != SIGHUP)
        g_endAsked = true;
    const char c = signal == SIGHUP ? HangUpByte : EndByte;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

bool SetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

bool CreatePipe()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        Report("socketpair");
        return false;
    }
    // a full pipe already says that the session ends; the handler must never block
    if (!SetNonBlocking(g_pipe[1]) || !SetNonBlocking(g_pipe[0])) {
        Report("fcntl");
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    return true;
}

void SetHandlers()
{
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (Taken& t : g_signals) {
        if (t.taken)
            continue;
        struct sigaction current = {};
        if (::sigaction(t.signal, nullptr, &current) != 0) {
            Report("sigaction");
            continue;
        }
        // a signal ignored when the program started stays ignored (nohup, a service manager)
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(t.signal, &sa, &t.former) != 0) {
            Report("sigaction");
            continue;
        }
        t.taken = true;
    }
}

void RestoreHandlers()
{
    for (Taken& t : g_signals) {
        if (t.taken && ::sigaction(t.signal, &t.former, nullptr) != 0)
            Report("sigaction");
        t.taken = false;
    }
}

void Drain()
{
    char buf[64];
    bool hangUp = false;
    ssize_t n;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            hangUp = hangUp || buf[i] == HangUpByte;
    }
    bool end = g_endAsked.exchange(false);
    if (hangUp && !g_reload)
        end = true;
    if (end) {
        if (g_hook)
            g_hook(EndSessionMessage, 1, 0); // wParam 1: the session is ending
    } else if (hangUp) {
        // a copy: the reload may set another one
        const std::function<void()> reload = g_reload;
        reload();
    }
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
            g_reload = nullptr;
            RestoreHandlers();
        }
    });
    SetHandlers();
}

void SetReload(std::function<void()> reload)
{
    g_reload = std::move(reload);
}

} // namespace SessionHook
