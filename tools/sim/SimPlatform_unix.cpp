/*
 * Carries SIGINT and SIGTERM from the signal handler into the event loop through a pipe: the
 * handler writes the signal's number as one byte, and a socket notifier reads it and runs the
 * callback there. The socket helpers are thin system calls.
 */
#include "SimPlatform.h"

#include "EventGuard.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SimPlatform {

namespace {
// Global because a signal handler is given nothing but the signal number; -1 means not made yet.
int g_pipe[2] = {-1, -1};

extern "C" void onStopSignal(int sig)
{
    const unsigned char b = static_cast<unsigned char>(sig);
    // Only async-signal-safe work here; the event loop picks the byte up.
    [[maybe_unused]] auto n = ::write(g_pipe[1], &b, 1);
}
} // namespace

void installStopHandler(QObject* context, std::function<void(int)> onSignal)
{
    if (g_pipe[0] < 0) {
        if (::pipe(g_pipe) != 0)
            return;
        // Non-blocking, so that the read loop below ends once the pipe is empty instead of
        // stalling the event loop.
        for (int fd : g_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    Guard::Bind(notifier, &QSocketNotifier::activated, context, [onSignal] {
        unsigned char b = 0;
        while (::read(g_pipe[0], &b, 1) == 1)
            onSignal(b);
    });
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // A client going away while we flood it must not kill us.
    ::signal(SIGPIPE, SIG_IGN);
}

void shrinkReceiveBuffer(qintptr socket, int bytes)
{
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void closeSocket(qintptr socket)
{
    ::close(static_cast<int>(socket));
}

} // namespace SimPlatform
