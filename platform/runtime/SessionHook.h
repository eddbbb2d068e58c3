#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

// Delivers the end of the desktop session to the window's hook as EndSessionMessage (WM_ENDSESSION): on
// Windows the real message; on Linux SIGTERM, SIGHUP (session or service manager ending the program)
// and SIGINT (Ctrl+C), turned into the message through a self-pipe, never acted on inside the signal
// handler. A signal ignored when the program started stays ignored (nohup, a service manager). On
// Windows, WM_CLOSE sent to the program's hidden top-level window of class "CorvaneClockSession" counts
// as the end of the session too: it is how another program (the uninstaller) asks this one to end.
namespace SessionHook {

constexpr unsigned EndSessionMessage = 22;

using Hook = std::function<bool(unsigned msg, uintptr_t wParam, intptr_t lParam)>;

void Install(QObject* owner, Hook hook);

// While set, SIGHUP asks the program to re-read its settings (reload runs on the event loop) instead of
// ending the session, as a daemon's hang-up does; unset, or with the hook gone, SIGHUP ends it again. A
// signal that ends the session wins over a hang-up that came with it. Windows has no such signal (its
// service manager's "parameters changed" comes through the service's own controls): there it does
// nothing.
void SetReload(std::function<void()> reload);

} // namespace SessionHook
